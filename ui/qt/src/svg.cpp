/*
 * Turns an SVG document into a square RGBA picture with straight alpha. The bytes are first
 * rewritten without outside references, then loaded by QSvgRenderer while a temporary message
 * handler collects the reason for a failure. The result is painted on a premultiplied canvas and
 * converted pixel by pixel. The handler and its target string are process-wide, so a mutex lets
 * one render run at a time.
 */
#include "tovarn/ui/qt/svg.hpp"

#include "straight.hpp"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace tovarn::ui::qt {

namespace {

// The renderer reports parse faults through Qt's message handler; keep the first one.
std::mutex capture_mutex;
// Points at a local string of the running render, and is null between renders so that the handler
// never writes to a dead one.
QString* captured = nullptr;
QtMessageHandler previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (captured && captured->isEmpty() && type != QtDebugMsg) *captured = message;
  (void)context;
}

// Drops references to anything outside the document (files, links); internal "#id" references
// and data: URIs stay. Malformed XML is passed on unchanged for the renderer to refuse.
QByteArray self_contained(const QByteArray& in) {
  QXmlStreamReader reader(in);
  QByteArray out;
  QXmlStreamWriter writer(&out);
  bool changed = false;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.hasError()) return in;
    if (reader.tokenType() == QXmlStreamReader::StartElement) {
      writer.writeStartElement(reader.namespaceUri().toString(), reader.name().toString());
      for (const auto& ns : reader.namespaceDeclarations())
        writer.writeNamespace(ns.namespaceUri().toString(), ns.prefix().toString());
      for (const QXmlStreamAttribute& a : reader.attributes()) {
        // name() is the local name without its prefix, so both href and xlink:href match. "#shape"
        // and "data:image/png;..." are kept, while "other.svg" loses the attribute but keeps its
        // element.
        if (a.name() == QLatin1String("href")) {
          QString v = a.value().toString().trimmed();
          if (!v.startsWith(QLatin1Char('#')) &&
              !v.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
            changed = true;
            continue;
          }
        }
        writer.writeAttribute(a);
      }
    } else {
      writer.writeCurrentToken(reader);
    }
  }
  // An unchanged document is returned byte for byte, so rewriting affects only those that lost a
  // reference.
  return changed ? out : in;
}

}  // namespace

Result<RgbaImage> render_svg_icon(std::span<const std::uint8_t> document, std::uint32_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(document.data()),
                   static_cast<qsizetype>(document.size()));
  QString message;
  bool loaded;
  {
    std::lock_guard lock(capture_mutex);
    captured = &message;
    previous = qInstallMessageHandler(capture);
    QSvgRenderer renderer;
    loaded = renderer.load(self_contained(bytes)) && renderer.isValid();
    // Restored before any return below, as captured points at a local that dies with this call.
    qInstallMessageHandler(previous);
    captured = nullptr;
    if (!loaded) {
      std::string text =
          message.isEmpty() ? std::string("the document could not be read") : message.toStdString();
      return std::unexpected(QtError::InvalidSvg{std::move(text)});
    }
    constexpr std::uint32_t kLargest = 8192;
    QImage canvas;
    // A size of 0 or above 8192 leaves the canvas null, as does a failed allocation, and all three
    // end in the PictureSize error.
    if (size > 0 && size <= kLargest)
      canvas = QImage(static_cast<int>(size), static_cast<int>(size),
                      QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return std::unexpected(QtError::PictureSize{size});
    canvas.fill(Qt::transparent);
    {
      QPainter painter(&canvas);
      painter.setRenderHint(QPainter::Antialiasing);
      // The picture is always square, so a document of another shape is stretched to fill it.
      renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
      renderer.render(&painter, QRectF(0, 0, size, size));
    }
    // Rows are packed without padding: a size of 64 takes 64 * 64 * 4 = 16384 bytes. The
    // multiplication is done in size_t.
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{size} * size * 4);
    std::uint8_t* out = pixels->data();
    for (std::uint32_t y = 0; y < size; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(static_cast<int>(y)));
      for (std::uint32_t x = 0; x < size; ++x, out += 4) {
        auto px = straight_pixel(line[x]);
        std::copy(px.begin(), px.end(), out);
      }
    }
    return RgbaImage{size, size, std::move(pixels)};
  }
}

}  // namespace tovarn::ui::qt
