/*
 * Encodes an icon as a PNG in memory through Qt.
 */
#include "png.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

namespace tovarn::pass::siteicons {

base::Result<std::vector<std::uint8_t>, std::string> encode_png(const Icon& icon) {
  // The size check matters because QImage below takes the dimensions on faith and would read past
  // a shorter buffer.
  if (icon.width == 0 || icon.height == 0 ||
      icon.pixels.size() != std::size_t{icon.width} * icon.height * 4)
    return std::unexpected(std::string("the icon's pixels do not match its size"));
  // This QImage only borrows the icon's pixels, so the icon must outlive it; the explicit stride
  // says the rows are packed.
  const QImage image(icon.pixels.data(), static_cast<int>(icon.width),
                     static_cast<int>(icon.height), static_cast<qsizetype>(icon.width) * 4,
                     QImage::Format_RGBA8888);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly))
    return std::unexpected(std::string("cannot open a buffer"));
  QImageWriter writer(&buffer, "png");
  if (!writer.write(image)) return std::unexpected(writer.errorString().toStdString());
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace tovarn::pass::siteicons
