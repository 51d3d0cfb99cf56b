#pragma once
// Unicode white space at the ends of the small text files.

#include <string_view>

namespace tovarn::client::text {

// The White_Space property.
bool is_white_space(char32_t c);

// `s` without white space at either end; an invalid byte counts as text.
std::string_view trim(std::string_view s);

}  // namespace tovarn::client::text
