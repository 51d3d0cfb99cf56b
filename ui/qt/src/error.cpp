/*
 * Describes a QtError in two parts: to_string gives the sentence to show, and cause gives the
 * underlying reason where the error carries one.
 */
#include "tovarn/ui/qt/error.hpp"

#include <fmt/format.h>

#include "tovarn/base/overloaded.hpp"

namespace tovarn::ui::qt {

std::string to_string(const QtError& e) {
  // std::visit needs a callable for each alternative, so a new kind of error does not compile
  // until it has a sentence here.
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
          [](const QtError::PdfPageSize& v) {
            return fmt::format("a page of {} x {} points is not one to print", v.width, v.height);
          },
          [](const QtError::PdfNotWritten&) { return std::string("the PDF could not be written"); },
      },
      e.kind);
}

std::optional<base::Cause> cause(const QtError& e) {
  // New kinds that carry a reason must be added by hand; without that they fall through to
  // nullopt.
  if (auto* svg = e.get_if<QtError::InvalidSvg>()) return base::Cause::text(svg->reason);
  if (auto* pdf = e.get_if<QtError::PdfNotWritten>()) return base::Cause::text(pdf->reason);
  return std::nullopt;
}

}  // namespace tovarn::ui::qt
