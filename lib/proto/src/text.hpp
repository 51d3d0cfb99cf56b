#pragma once
// Unicode white space in UTF-8 text, for keys and codes that users copy around.

#include <cstddef>
#include <string_view>

namespace tovarn::proto::text {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes taken; 1 for a byte that starts no valid sequence
  bool valid;
};

// The code point at the front of `s` (which must not be empty).
CodePoint next(std::string_view s);

// The White_Space property.
bool is_white_space(char32_t c);

// `s` without white space at either end.
std::string_view trim(std::string_view s);

}  // namespace tovarn::proto::text
