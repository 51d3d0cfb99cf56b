/*
 * Turns the bytes of a site's picture into a pixel Icon, with Qt doing the decoding. The signature
 * picks one Qt format and the reader is held to it; the size limit is checked before the decoding
 * and again on the decoded image. What passes is converted to packed RGBA and handed to fit_icon
 * for scaling. Each failure comes back as IconError::Unreadable with a text.
 */
#include <fmt/format.h>
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cstring>
#include <span>
#include <string>

#include "tovarn/pass/icon_fetch.hpp"
#include "tovarn/pass/icon_pages.hpp"

namespace tovarn::pass::siteicons {
namespace {

constexpr int kAllocationLimitMiB = 32;

IconError unreadable(std::string text) {
  return IconError::Unreadable{std::move(text)};
}

const char* qt_format(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "png";
    case ImageFormat::Ico:
      return "ico";
    case ImageFormat::Bmp:
      return "bmp";
  }
  return "png";
}

bool too_large(QSize size) {
  return size.width() > static_cast<int>(kMaxSide) || size.height() > static_cast<int>(kMaxSide);
}

std::string too_large_text(QSize size) {
  return fmt::format("the picture is {} x {} pixels, more than {} on a side", size.width(),
                     size.height(), kMaxSide);
}

}  // namespace

base::Result<Icon, IconError> decode_icon(std::span<const std::uint8_t> bytes) {
  // The format comes from the bytes alone, and only its own reader ever sees them.
  auto signature = read_signature(bytes);
  if (!signature) return std::unexpected(unreadable(signature.error()));

  // fromRawData copies nothing, so the caller's bytes must stay alive until the read is done; they
  // do, as data, buffer and reader all end with this call.
  QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::ReadOnly))
    return std::unexpected(unreadable("cannot open the bytes"));
  QImageReader reader(&buffer, qt_format(signature->format));
  reader.setAutoDetectImageFormat(false);
  reader.setDecideFormatFromContent(false);
  reader.setAllocationLimit(kAllocationLimitMiB);
  // A new reader already stands at image 0, so only a later entry of an ICO needs the jump.
  if (signature->format == ImageFormat::Ico && signature->ico_index > 0 &&
      !reader.jumpToImage(signature->ico_index))
    return std::unexpected(unreadable(reader.errorString().toStdString()));
  // The reader's own idea of the size, before it allocates anything.
  if (const QSize size = reader.size(); size.isValid() && too_large(size))
    return std::unexpected(unreadable(too_large_text(size)));

  QImage image;
  if (!reader.read(&image)) return std::unexpected(unreadable(reader.errorString().toStdString()));
  if (image.isNull() || image.width() < 1 || image.height() < 1)
    return std::unexpected(unreadable("the picture has no pixels"));
  // Checked again because the size above may be invalid when a reader cannot tell it beforehand.
  if (too_large(image.size())) return std::unexpected(unreadable(too_large_text(image.size())));

  image.convertTo(QImage::Format_RGBA8888);
  const auto width = static_cast<std::uint32_t>(image.width());
  const auto height = static_cast<std::uint32_t>(image.height());
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  // Copied row by row so that the result is packed at width * 4 bytes a row whatever stride QImage
  // uses.
  for (std::uint32_t y = 0; y < height; ++y)
    std::memcpy(pixels.data() + std::size_t{y} * width * 4,
                image.constScanLine(static_cast<int>(y)), std::size_t{width} * 4);
  return fit_icon(width, height, pixels);
}

}  // namespace tovarn::pass::siteicons
