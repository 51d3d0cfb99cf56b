/*
 * Turns a UiError into readable text by visiting its variant with one lambda for each alternative;
 * a new alternative does not compile until it is given a text here.
 */
#include "tovarn/ui/error.hpp"

#include <fmt/format.h>

#include "tovarn/base/overloaded.hpp"

namespace tovarn::ui {

std::string to_string(const UiError& e) {
  return std::visit(
      base::Overloaded{
          [](const UiError::WindowGone&) { return std::string("the window is gone"); },
          [](const UiError::EmptyChordPart&) { return std::string("an empty part"); },
          [](const UiError::UnknownKey& v) { return fmt::format("no key is called {}", v.name); },
          [](const UiError::NotAModifier& v) {
            return fmt::format("{} is not a modifier", v.name);
          },
          [](const UiError::BadWeight& v) {
            return fmt::format("node {} has a weight that is not positive and finite", v.index);
          },
      },
      e.kind);
}

// The answer is empty for each kind of error, whatever it carries.
std::optional<base::Cause> cause(const UiError&) {
  return std::nullopt;
}

}  // namespace tovarn::ui
