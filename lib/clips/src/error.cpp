/*
 * Renders a clip's sealing, opening or decoding failure as text that stands without a cause.
 */
#include <fmt/format.h>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/clips/record.hpp"

namespace tovarn::clips {

std::string to_string(const ClipSealError& e) {
  // There is no generic fallback, so a new ClipSealError alternative does not compile until it
  // gets a text here.
  return std::visit(
      base::Overloaded{
          [](const ClipSealError::NewerFormat& c) {
            // fmt prints a std::uint8_t as a number: version 2 gives "clip format 2".
            return fmt::format("clip format {} is from a newer tovarn clips", c.version);
          },
          [](const ClipSealError::Decode& c) {
            return fmt::format("the clip does not read: {}", wire::to_string(c.error));
          },
          [](const ClipSealError::NotSealed&) { return std::string("the clip is not sealed"); },
          [](const ClipSealError::Open& c) {
            return fmt::format("the clip does not open: {}", c.reason);
          },
      },
      e.kind);
}

// The texts of the wrapped errors are already part of the clip's own text.
std::optional<base::Cause> cause(const ClipSealError&) {
  // Returning one would make an error chain print the same reason twice.
  return std::nullopt;
}

}  // namespace tovarn::clips
