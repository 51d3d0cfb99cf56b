// Feeds arbitrary bytes to the signature and declared-size check that runs before any decoder
// sees an icon: whatever it lets through must claim a size within the limit.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tovarn/pass/icon_pages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovarn::pass::siteicons;
  const auto signature = read_signature(std::span(data, size));
  if (!signature) return 0;
  if (signature->width < 1 || signature->height < 1 || signature->width > kMaxSide ||
      signature->height > kMaxSide || signature->ico_index < 0)
    std::abort();
  return 0;
}
