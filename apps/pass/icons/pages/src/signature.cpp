/*
 * Reads an icon file's format and declared size from its header bytes, without decoding pixels.
 * read_signature picks the format by the leading bytes. PNG and BMP sizes then go through
 * `checked`, which turns a missing or unfit size into an error text, while ico_signature weighs
 * the directory's entries against each other and skips unfit ones. The byte readers do no bounds
 * checks, so callers compare the length first.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "tovarn/pass/icon_pages.hpp"

namespace tovarn::pass::siteicons {
namespace {

constexpr std::uint8_t kPngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Needs at + 4 <= b.size(). Each byte is widened before the shift, since 0x80 or more shifted by
// 24 would reach the sign bit of an int.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at + 3]} << 24 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 1]} << 8 | b[at];
}
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at + 1] << 8 | b[at]);
}

bool is_png(std::span<const std::uint8_t> b) {
  return b.size() >= 8 && std::equal(b.begin(), b.begin() + 8, std::begin(kPngMagic));
}

struct Size {
  std::uint32_t width = 0, height = 0;
};

// A PNG's IHDR, which must be its first chunk.
std::optional<Size> png_size(std::span<const std::uint8_t> b) {
  // 24 bytes cover the 8-byte signature, the chunk's length and type (4 each) and both sides (4
  // each). The length of an IHDR is 13.
  if (b.size() < 24 || be32(b, 8) != 13 || b[12] != 'I' || b[13] != 'H' || b[14] != 'D' ||
      b[15] != 'R')
    return std::nullopt;
  return Size{be32(b, 16), be32(b, 20)};
}

// A BMP's information header, `at` bytes in: the old 12-byte core header has 16-bit sides, the
// others signed 32-bit ones, a negative height meaning top-down rows.
std::optional<Size> dib_size(std::span<const std::uint8_t> b, std::size_t at) {
  // The header starts with its own length, which decides how the sides are stored.
  if (b.size() < at + 4) return std::nullopt;
  const std::uint32_t header = le32(b, at);
  if (header == 12) {
    if (b.size() < at + 8) return std::nullopt;
    return Size{le16(b, at + 4), le16(b, at + 6)};
  }
  if (header < 16 || b.size() < at + 12) return std::nullopt;
  const auto width = static_cast<std::int32_t>(le32(b, at + 4));
  const auto height = static_cast<std::int32_t>(le32(b, at + 8));
  const auto magnitude = [](std::int32_t v) {
    // Negated as unsigned because the lowest 32-bit value has no positive counterpart: -16 gives
    // 16, and -2147483648 gives 2147483648.
    return v < 0 ? std::uint32_t{0} - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
  };
  return Size{magnitude(width), magnitude(height)};
}

bool fits(Size s) {
  return s.width >= 1 && s.height >= 1 && s.width <= kMaxSide && s.height <= kMaxSide;
}

// An absent size covers a PNG whose first chunk is not IHDR as well as a short file; both get the
// same text.
base::Result<ImageSignature, std::string> checked(ImageFormat format, std::optional<Size> size) {
  if (!size) return std::unexpected(std::string("the picture's header is cut short"));
  // Zero sides fail `fits` too, so they are caught first to get their own message.
  if (size->width == 0 || size->height == 0)
    return std::unexpected(std::string("the picture declares no pixels"));
  if (!fits(*size))
    return std::unexpected(fmt::format("the picture is {} x {} pixels, more than {} on a side",
                                       size->width, size->height, kMaxSide));
  return ImageSignature{format, size->width, size->height, 0};
}

// An ICO's directory: six bytes (0, type 1, count), then 16 bytes per picture (width and height
// as one byte each, 0 meaning 256, ..., the data's length and offset). A picture's data is a PNG
// or a BMP information header whose height counts the colour rows and the mask rows together.
base::Result<ImageSignature, std::string> ico_signature(std::span<const std::uint8_t> b) {
  const std::size_t count = le16(b, 4);
  std::optional<ImageSignature> best;
  std::uint64_t best_area = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    // Later entries lie further on, so once one is cut off the rest are as well.
    if (b.size() < entry + 16) break;
    const Size listed{b[entry] == 0 ? 256u : b[entry], b[entry + 1] == 0 ? 256u : b[entry + 1]};
    // Held in 64 bits so that offset + length, each up to 4294967295, cannot wrap round and pass
    // the bounds check.
    const std::uint64_t length = le32(b, entry + 8);
    const std::uint64_t offset = le32(b, entry + 12);
    if (offset + length > b.size() || length < 8) continue;
    const auto data = b.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    std::optional<Size> inner;
    if (is_png(data)) {
      inner = png_size(data);
    } else if (auto dib = dib_size(data, 0)) {
      // Halving drops the mask rows: 16 x 32 is a 16 x 16 picture. A height of 1 becomes 0 and
      // fails `fits`.
      inner = Size{dib->width, dib->height / 2};
    }
    if (!inner || !fits(*inner) || !fits(listed)) continue;
    const std::uint64_t area = std::uint64_t{inner->width} * inner->height;
    // On equal areas the earlier entry stays. With 16 x 16 (256) then 48 x 48 (2304), the second
    // wins.
    if (!best || area > best_area) {
      // The index counts skipped entries too, so it is the position in the file's directory. The
      // size is the embedded header's, not the listed one.
      best = ImageSignature{ImageFormat::Ico, inner->width, inner->height, static_cast<int>(i)};
      best_area = area;
    }
  }
  if (!best) return std::unexpected(std::string("the icon file holds no picture that can be read"));
  return *best;
}

}  // namespace

base::Result<ImageSignature, std::string> read_signature(std::span<const std::uint8_t> bytes) {
  if (is_png(bytes)) return checked(ImageFormat::Png, png_size(bytes));
  // A BMP file has a 14-byte file header before its information header; a BMP inside an ICO has
  // none and is read from 0.
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
    return checked(ImageFormat::Bmp, dib_size(bytes, 14));
  // A directory that counts no pictures is reported as an unknown format, not as an ICO with
  // nothing readable.
  if (bytes.size() >= 6 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0 &&
      le16(bytes, 4) > 0)
    return ico_signature(bytes);
  return std::unexpected(std::string("not a PNG, ICO or BMP picture"));
}

}  // namespace tovarn::pass::siteicons
