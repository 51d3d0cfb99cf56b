#include "tovarn/base/error.hpp"

namespace tovarn::base {
namespace {

struct IoCause {
  std::error_code code;
};
std::string to_string(const IoCause& c) {
  return io_text(c.code);
}
std::optional<Cause> cause(const IoCause&) {
  return std::nullopt;
}

struct TextCause {
  std::string text;
};
std::string to_string(const TextCause& c) {
  return c.text;
}
std::optional<Cause> cause(const TextCause&) {
  return std::nullopt;
}

}  // namespace

std::string io_text(const std::error_code& code) {
  return code.message();
}

Cause Cause::io(std::error_code code) {
  return of(IoCause{code});
}
Cause Cause::text(std::string message) {
  return of(TextCause{std::move(message)});
}

}  // namespace tovarn::base
