#pragma once

#include <string>
#include <string_view>

namespace tovarn::sync {

// The text between double quotes, with quotes, backslashes and control characters escaped by a
// backslash: how names appear inside error texts.
std::string quoted(std::string_view text);

}  // namespace tovarn::sync
