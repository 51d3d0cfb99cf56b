/*
 * Decodes UTF-8 one code point at a time and uses that to trim Unicode white space from both ends
 * of a string. Malformed bytes count as text, so trimming stops at them.
 */
#include "text.hpp"

#include <cstdint>

namespace tovarn::proto::text {

// s must not be empty, as its first byte is read unchecked. An invalid sequence reports length 1,
// so a caller can step past it.
CodePoint next(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t c = byte(0);
  if (c < 0x80) return {c, 1, true};
  std::size_t len;
  char32_t cp;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07u;
  } else {
    return {0, 1, false};
  }
  if (s.size() < len) return {0, 1, false};
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return {0, 1, false};
    cp = (cp << 6) | (byte(k) & 0x3Fu);
  }
  // Rejects overlong forms, surrogates and values past U+10FFFF: E0 80 80 decodes to 0, below
  // 0x800.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return {0, 1, false};
  return {cp, len, true};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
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
    while (start > 0 && s.size() - start < 4 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80)
      --start;
    auto cp = next(s.substr(start));
    // The length check makes sure the code point ends exactly at the end of s, with no stray
    // continuation bytes after it.
    if (!cp.valid || start + cp.length != s.size() || !is_white_space(cp.value)) break;
    s.remove_suffix(cp.length);
  }
  return s;
}

}  // namespace tovarn::proto::text
