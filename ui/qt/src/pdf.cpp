/*
 * Renders a Markdown document to PDF bytes in memory. The document becomes HTML, a QTextDocument
 * breaks it into pages as large as the room inside the margins, and each page is painted through a
 * window that slides down the one long layout. Failures come back as a page size error or a
 * writing error, and the finished bytes move into a SecretBytes.
 */
#include "tovarn/ui/qt/pdf.hpp"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QByteArray>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPalette>
#include <QPdfWriter>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

#include "markdown.hpp"

namespace tovarn::ui::qt {

namespace {

QString css_colour(Color c) {
  return QColor::fromRgbF(c.r, c.g, c.b).name();
}

}  // namespace

Result<base::SecretBytes> markdown_pdf(const MarkdownDoc& doc, const PreviewStyle& style,
                                       const PdfLayout& layout) {
  const double inner_width = layout.width - 2 * layout.margin;
  const double inner_height = layout.height - 2 * layout.margin;
  // The finite checks are needed because NaN would pass the comparisons below them. A page of 595
  // by 842 with a margin of 50 leaves 495 by 742.
  if (!std::isfinite(inner_width) || !std::isfinite(inner_height) || layout.margin < 0 ||
      inner_width < 1 || inner_height < 1)
    return std::unexpected(QtError::PdfPageSize{layout.width, layout.height});

  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setTitle(QString::fromUtf8(layout.title.data(), std::ssize(layout.title)));
    const QMarginsF margins(layout.margin, layout.margin, layout.margin, layout.margin);
    if (!writer.setPageLayout(QPageLayout(QPageSize(QSizeF(layout.width, layout.height),
                                                    QPageSize::Point, {}, QPageSize::ExactMatch),
                                          QPageLayout::Portrait, margins, QPageLayout::Point)))
      return std::unexpected(QtError::PdfPageSize{layout.width, layout.height});

    QTextDocument text;
    // The writer's page layout already holds the margins; the text document's own default margin
    // would come on top of them.
    text.setDocumentMargin(0);
    // The default style sheet is applied while HTML is parsed, so it has to be set before setHtml.
    text.setDefaultStyleSheet(QStringLiteral("a { color: %1; }").arg(css_colour(style.link)));
    text.setHtml(preview_html(doc, style));
    // One pixel of the view is one point on paper (the print style's sizes are meant so); the
    // document breaks into pages of the room inside the margins.
    text.setPageSize(QSizeF(inner_width, inner_height));

    QPainter painter;
    if (!painter.begin(&writer))
      return std::unexpected(QtError::PdfNotWritten{"the PDF writer did not start"});
    // Maps points to the writer's dots. At 1200 dots per inch, a width of 495 points is 8250 dots,
    // a scale of about 16.7.
    painter.scale(writer.width() / inner_width, writer.height() / inner_height);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text,
                             QColor::fromRgbF(style.text.r, style.text.g, style.text.b));
    const int pages = text.pageCount();
    for (int page = 0; page < pages; ++page) {
      if (page > 0 && !writer.newPage())
        return std::unexpected(QtError::PdfNotWritten{"a page could not be added"});
      // The layout draws every line that touches the clip: a line that begins where the next
      // page does would go onto this one too, drawn beyond the margin.
      constexpr double kHair = 0.25;
      // The pages lie below one another in the layout. With an inner height of 742, page index 2
      // starts at 1484 and is shifted up by that much.
      const double top = page * inner_height;
      context.clip = QRectF(0, top + kHair, inner_width, inner_height - 2 * kHair);
      painter.save();
      painter.translate(0, -top);
      painter.setClipRect(QRectF(0, top, inner_width, inner_height));
      text.documentLayout()->draw(&painter, context);
      painter.restore();
    }
    // Ending the painter completes the PDF, so this must come before the bytes are looked at.
    if (!painter.end()) return std::unexpected(QtError::PdfNotWritten{"the PDF writer failed"});
  }
  if (!bytes.startsWith("%PDF"))
    return std::unexpected(QtError::PdfNotWritten{"the PDF writer gave no PDF"});
  base::SecretBytes out(bytes.size());
  std::copy(bytes.begin(), bytes.end(), out.begin());
  // Overwrites the plain buffer, which is no longer needed once its bytes are copied.
  base::wipe(std::span<char>(bytes.data(), static_cast<std::size_t>(bytes.size())));
  return out;
}

}  // namespace tovarn::ui::qt
