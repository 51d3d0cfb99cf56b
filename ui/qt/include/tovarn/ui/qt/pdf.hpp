#pragma once
// A Markdown view drawn into a PDF, laid out on pages as the preview lays it out on screen: the
// same document (`preview_html`) in the style given, page after page, with the margins given on
// every side and no page numbers. Needs the Qt application (`ensure_application`), for its fonts;
// no display.
//
//   auto pdf = markdown_pdf(parse_markdown(text), PreviewStyle::print(), {.title = "Plan"});
//   // A4 with 2 cm margins unless told otherwise; fonts embedded; bytes in a zeroing buffer.

#include <string>

#include "tovarn/base/secret.hpp"
#include "tovarn/ui/markdown.hpp"
#include "tovarn/ui/qt/error.hpp"

namespace tovarn::ui::qt {

struct PdfLayout {
  std::string title{};       // the document's title
  double width = 595.2756;   // points: A4, 210 mm
  double height = 841.8898;  // 297 mm
  double margin = 56.69292;  // 20 mm, on each of the four sides
};

// Fails with PdfPageSize for a page that leaves no room inside its margins, PdfNotWritten when the
// PDF writer gives no PDF.
[[nodiscard]] Result<base::SecretBytes> markdown_pdf(const MarkdownDoc& doc,
                                                     const PreviewStyle& style,
                                                     const PdfLayout& layout);

}  // namespace tovarn::ui::qt
