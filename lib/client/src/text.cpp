/*
 * Trims by decoded code point, not by byte, so multi-byte spaces such as U+3000 go too.
 */
#include "text.hpp"

#include "tovarn/wire/codec.hpp"

namespace tovarn::client::text {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  // begin at s.size() means no text seen yet; empty or all-blank input keeps begin >= end and
  // gives an empty view.
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < s.size();) {
    auto cp = wire::codec::next_code_point(s.substr(at));
    if (!cp.valid || !is_white_space(cp.value)) {
      if (begin == s.size()) begin = at;
      end = at + cp.length;
    }
    at += cp.length;
  }
  if (begin >= end) return {};
  return s.substr(begin, end - begin);
}

}  // namespace tovarn::client::text
