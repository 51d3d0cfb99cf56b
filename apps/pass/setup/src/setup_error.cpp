/*
 * Turns a SetupError into words and into the system error behind it. to_string gives the sentence
 * without the reason, code picks out the stored error code, and cause wraps that code for the
 * error chain. text joins them into what the user sees, such as "writing /x: Is a directory".
 * Paths pass through display on the way, so messages hold valid UTF-8.
 */
#include "tovarn/pass/setup_error.hpp"

#include <fmt/format.h>

#include <variant>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::pass {

std::string to_string(const SetupError& e) {
  using namespace setup_error;
  // There is no catch-all here, so a new kind of error does not compile until it has a sentence.
  return std::visit(
      base::Overloaded{
          [](const HomeNotSet&) { return std::string("HOME is not set"); },
          [](const NoConfigBase&) {
            return std::string("neither XDG_CONFIG_HOME nor HOME is set");
          },
          [](const NoSelf&) { return std::string("could not find tovarn-pass itself"); },
          [](const NoDirectory&) { return std::string("tovarn-pass has no directory"); },
          [](const NoProgramPath&) { return std::string("could not find this program's path"); },
          [](const BridgeMissing& c) {
            return fmt::format("{} is missing; it is built and installed with tovarn-pass",
                               display(c.bridge));
          },
          [](const InvalidUtf8&) { return std::string("path contains invalid UTF-8 characters"); },
          [](const Creating& c) { return fmt::format("creating {}", display(c.folder)); },
          [](const Writing& c) { return fmt::format("writing {}", display(c.file)); },
          [](const Removing& c) { return fmt::format("removing {}", display(c.file)); },
      },
      e.kind);
}

std::error_code code(const SetupError& e) {
  using namespace setup_error;
  // The last lambda takes the kinds without a system error. A new kind that carries a code needs
  // its own line, or it falls through to the empty code and loses its cause.
  return std::visit(base::Overloaded{
                        [](const NoSelf& c) { return c.code; },
                        [](const NoProgramPath& c) { return c.code; },
                        [](const Creating& c) { return c.code; },
                        [](const Writing& c) { return c.code; },
                        [](const Removing& c) { return c.code; },
                        [](const auto&) { return std::error_code(); },
                    },
                    e.kind);
}

std::optional<base::Cause> cause(const SetupError& e) {
  // An error code tests false when its value is zero, so kinds without a system error have no
  // cause.
  if (auto c = code(e)) return base::Cause::io(c);
  return std::nullopt;
}

std::string text(const SetupError& e) {
  return base::error_chain(e);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    // The name before "::" is looked up among namespaces and types only, so the function text
    // above does not get in the way.
    const auto c = text::next(bytes);
    if (c.valid) {
      out.append(bytes.substr(0, c.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    bytes.remove_prefix(c.length);
  }
  return out;
}

std::string display(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

}  // namespace tovarn::pass
