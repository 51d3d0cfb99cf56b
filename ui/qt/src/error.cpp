#include "tovarn/ui/qt/error.hpp"

#include <fmt/format.h>

#include "tovarn/base/overloaded.hpp"

namespace tovarn::ui::qt {

std::string to_string(const QtError& e) {
  return std::visit(
      base::Overloaded{
          [](const QtError::NoDisplay&) {
            return std::string("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
          },
          [](const QtError::InvalidSvg&) { return std::string("the icon is not valid SVG"); },
          [](const QtError::PictureSize& v) {
            return fmt::format("no picture {} pixels square", v.size);
          },
          [](const QtError::WriteFailed& v) { return fmt::format("could not write {}", v.path); },
      },
      e.kind);
}

std::optional<base::Cause> cause(const QtError& e) {
  if (auto* svg = e.get_if<QtError::InvalidSvg>()) return base::Cause::text(svg->reason);
  return std::nullopt;
}

}  // namespace tovarn::ui::qt
