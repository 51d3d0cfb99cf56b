/*
 * Wraps an error code or a plain text as the last link of an error chain, and quotes text for
 * messages. Both wrappers go through Cause::of, whose Model finds their to_string and cause by
 * argument-dependent lookup.
 */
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

std::string debug_quoted(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 sequences, are not negative and taken for
    // control characters; they pass unchanged.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += "\\u{";
          if (u >= 0x10) out += digits[u >> 4];
          out += digits[u & 0xf];
          out += '}';
        } else {
          out.push_back(c);
        }
    }
  }
  out += '"';
  return out;
}

Cause Cause::io(std::error_code code) {
  return of(IoCause{code});
}
Cause Cause::text(std::string message) {
  return of(TextCause{std::move(message)});
}

}  // namespace tovarn::base
