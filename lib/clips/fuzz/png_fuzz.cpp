// Feeds arbitrary bytes to the PNG decoder: whatever it accepts must be whole RGBA rows, and must
// encode again and decode back to the same picture. Every chunk's CRC is mended first, or nearly
// every mutation would stop at the CRC check instead of reaching the chunk and pixel readers.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tovarn/clips/image.hpp"

namespace {

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xffffffff;
  for (auto b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// Chunks after the 8-byte signature: a big-endian length, a type, the data, the CRC of type
// and data.
void mend_crcs(std::vector<std::uint8_t>& png) {
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                               std::size_t{png[at + 2]} << 8 | png[at + 3];
    if (length > png.size() - at - 12) break;
    const std::uint32_t crc = crc32(std::span(png).subspan(at + 4, length + 4));
    for (int i = 0; i < 4; ++i)
      png[at + 8 + length + static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += length + 12;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovarn::clips::image;
  std::vector<std::uint8_t> input(data, data + size);
  mend_crcs(input);
  auto picture = decode_png(input);
  if (!picture) return 0;
  if (picture->pixels.size() != std::uint64_t{picture->width} * picture->height * 4) std::abort();
  auto png = encode_png(picture->width, picture->height, picture->pixels);
  if (!png) std::abort();
  auto back = decode_png(*png);
  if (!back || *back != *picture) std::abort();
  return 0;
}
