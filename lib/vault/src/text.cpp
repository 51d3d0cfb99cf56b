/*
 * Decodes UTF-8 one code point at a time and uses that to trim Unicode white space. next reports a
 * broken byte as invalid with length 1, so trim keeps moving forward and treats it as content.
 */
#include "text.hpp"

#include <unicode/uchar.h>

namespace tovarn::vault::text {

CodePoint next(std::string_view s) {
  constexpr CodePoint kBroken{0, 1, false};
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF)
    len = 2, cp = b0 & 0x1Fu, min = 0x80;
  else if (b0 >= 0xE0 && b0 <= 0xEF)
    len = 3, cp = b0 & 0x0Fu, min = 0x800;
  else if (b0 >= 0xF0 && b0 <= 0xF4)
    len = 4, cp = b0 & 0x07u, min = 0x10000;
  else
    return kBroken;
  if (s.size() < len) return kBroken;
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = byte(i);
    if ((b & 0xC0) != 0x80) return kBroken;
    cp = cp << 6 | (b & 0x3Fu);
  }
  // Refuses values that a shorter form could hold, surrogates and those beyond Unicode: E0 80 80
  // decodes to 0, below its `min` of 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBroken;
  return {cp, len, true};
}

bool is_white_space(const CodePoint& c) {
  return c.valid && u_isUWhiteSpace(static_cast<UChar32>(c.value));
}

std::string_view trim(std::string_view s) {
  // The size serves as the mark for "nothing found yet"; " ab " ends with start 1 and end 3.
  std::size_t start = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    CodePoint c = next(s.substr(i));
    if (!is_white_space(c)) {
      if (start == s.size()) start = i;
      end = i + c.length;
    }
    i += c.length;
  }
  if (start == s.size()) return s.substr(0, 0);
  return s.substr(start, end - start);
}

}  // namespace tovarn::vault::text
