#include "text.hpp"

#include <cstdint>

namespace tovarn::proto::text {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    auto cp = next(s);
    if (!cp.valid || !is_white_space(cp.value)) break;
    s.remove_prefix(cp.length);
  }
  // From the back: find the start of the last code point (at most 4 bytes back).
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80)
      --start;
    auto cp = next(s.substr(start));
    if (!cp.valid || start + cp.length != s.size() || !is_white_space(cp.value)) break;
    s.remove_suffix(cp.length);
  }
  return s;
}

}  // namespace tovarn::proto::text
