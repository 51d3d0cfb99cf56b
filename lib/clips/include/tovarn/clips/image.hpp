#pragma once
// Picture copies between raw pixels and PNG. The clipboard hands over raw pixels; a picture clip
// keeps them as PNG, and the preview, the thumbnail and the clipboard get raw pixels back.
//
// Raw pixels are 8-bit red, green, blue and alpha per pixel, rows from top to bottom, pixels
// from left to right, no gaps between rows: exactly width x height x 4 bytes. A copied picture
// may be a secret (a screenshot of a password), so pixels and PNG bytes live in buffers that
// wipe themselves.
//
// Failures are texts for the caller to show or log:
//   encode_png  "{} x {} pixels need {} bytes, not {}"       the byte count is not w x h x 4
//               "could not write the picture as PNG: {}"     the PNG writer's message
//   decode_png  "the picture does not read: {}"              not a PNG, damaged, or a decoded
//                                                            frame over kDecodeLimit bytes
//               "the picture is too large to read"           the frame's size overflows
//               "the picture's colors ({}) are not RGBA"     cannot happen with our transforms

#include <cstdint>
#include <span>
#include <string>

#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"

namespace tovarn::clips::image {

// The most a decoded frame (and any one ancillary chunk) may take: 64 MiB.
inline constexpr std::uint64_t kDecodeLimit = 64ull << 20;

struct RawPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  base::SecretBytes pixels;  // RGBA, width x height x 4 bytes
  friend bool operator==(const RawPicture&, const RawPicture&) = default;
};

template <class T>
using ImageResult = base::Result<T, std::string>;

// An 8-bit RGBA PNG with the writer's default compression and filtering.
[[nodiscard]] ImageResult<base::SecretBytes> encode_png(std::uint32_t width, std::uint32_t height,
                                                        std::span<const std::uint8_t> rgba);

// Any PNG colour type and depth, as 8-bit RGBA: palettes, low-bit grey and transparency chunks
// are expanded, 16-bit channels keep their high byte, a missing alpha is 0xff. Interlaced
// pictures decode too. Only the picture itself is read, not the chunks after it.
[[nodiscard]] ImageResult<RawPicture> decode_png(std::span<const std::uint8_t> png);

}  // namespace tovarn::clips::image
