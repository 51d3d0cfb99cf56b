// Feeds arbitrary bytes to the PNG decoder: whatever it accepts must be whole RGBA rows, and must
// encode again and decode back to the same picture.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tovarn/clips/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovarn::clips::image;
  auto picture = decode_png(std::span(data, size));
  if (!picture) return 0;
  if (picture->pixels.size() != std::uint64_t{picture->width} * picture->height * 4) std::abort();
  auto png = encode_png(picture->width, picture->height, picture->pixels);
  if (!png) std::abort();
  auto back = decode_png(*png);
  if (!back || *back != *picture) std::abort();
  return 0;
}
