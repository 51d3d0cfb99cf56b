#pragma once
// What the Qt backend reports: no display to open, an icon that does not render, a picture that
// could not be written, a PDF that could not be made.

#include <cstdint>
#include <optional>
#include <string>

#include "tovarn/base/error.hpp"
#include "tovarn/base/result.hpp"

namespace tovarn::ui::qt {

namespace qt_error {
struct NoDisplay {
  friend bool operator==(const NoDisplay&, const NoDisplay&) = default;
};
// The renderer's own complaint is the cause.
struct InvalidSvg {
  std::string reason;
  friend bool operator==(const InvalidSvg&, const InvalidSvg&) = default;
};
struct PictureSize {
  std::uint32_t size;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};
struct WriteFailed {
  std::string path;
  friend bool operator==(const WriteFailed&, const WriteFailed&) = default;
};
struct PdfPageSize {  // a page with no room inside its margins
  double width;       // points
  double height;
  friend bool operator==(const PdfPageSize&, const PdfPageSize&) = default;
};
struct PdfNotWritten {
  std::string reason;
  friend bool operator==(const PdfNotWritten&, const PdfNotWritten&) = default;
};
}  // namespace qt_error

struct QtError
    : base::ErrorVariant<qt_error::NoDisplay, qt_error::InvalidSvg, qt_error::PictureSize,
                         qt_error::WriteFailed, qt_error::PdfPageSize, qt_error::PdfNotWritten> {
  using NoDisplay = qt_error::NoDisplay;
  using InvalidSvg = qt_error::InvalidSvg;
  using PictureSize = qt_error::PictureSize;
  using WriteFailed = qt_error::WriteFailed;
  using PdfPageSize = qt_error::PdfPageSize;
  using PdfNotWritten = qt_error::PdfNotWritten;
  using ErrorVariant::ErrorVariant;
};

// "no display: neither DISPLAY nor WAYLAND_DISPLAY is set", "the icon is not valid SVG",
// "no picture {size} pixels square", "could not write {path}", "a page of {width} x {height}
// points is not one to print", "the PDF could not be written".
std::string to_string(const QtError& e);
std::optional<base::Cause> cause(const QtError& e);

template <class T>
using Result = base::Result<T, QtError>;

}  // namespace tovarn::ui::qt
