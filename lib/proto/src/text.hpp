#pragma once
// Unicode white space in UTF-8 text, for keys and codes that users copy around.

#include <cstddef>
#include <string_view>

#include "tovarn/wire/codec.hpp"

namespace tovarn::proto::text {

using wire::codec::CodePoint;
inline CodePoint next(std::string_view s) {
  return wire::codec::next_code_point(s);
}

// The White_Space property.
bool is_white_space(char32_t c);

// `s` without white space at either end.
std::string_view trim(std::string_view s);

}  // namespace tovarn::proto::text
