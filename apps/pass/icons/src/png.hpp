#pragma once
// Icons as the PNG files of the cache.

#include <cstdint>
#include <string>
#include <vector>

#include "tovarn/base/result.hpp"
#include "tovarn/pass/icon_fetch.hpp"

namespace tovarn::pass::siteicons {

// An 8-bit RGBA PNG of the icon; a failure is the encoder's text.
[[nodiscard]] base::Result<std::vector<std::uint8_t>, std::string> encode_png(const Icon& icon);

}  // namespace tovarn::pass::siteicons
