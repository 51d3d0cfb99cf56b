#pragma once
// Unicode helpers for keys typed or pasted by people: the input is UTF-8 that may be broken, and
// broken bytes are simply characters that are not white space.

#include <cstddef>
#include <string_view>

namespace tovarn::vault::text {

struct CodePoint {
  char32_t value;      // meaningful only when valid
  std::size_t length;  // bytes taken, at least 1
  bool valid;
};

// Decodes the code point at the start of a non-empty text; a malformed sequence takes one byte.
CodePoint next(std::string_view s);

// Unicode White_Space.
bool is_white_space(const CodePoint& c);

// The text without Unicode white space at either end.
std::string_view trim(std::string_view s);

}  // namespace tovarn::vault::text
