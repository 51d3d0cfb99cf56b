#pragma once
// Formatting and compacting a JSON text without building its value: the platform reader checks
// the text, then the tokens are copied in the new layout, so members keep their order, numbers
// and strings their lexemes, and no depth of nesting takes stack.

#include <string>
#include <string_view>

#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"

namespace tovarn::clips::detail {

enum class JsonLayout { Indented, Compact };

// The trimmed text as one JSON value in the layout, or the failure text for the user.
[[nodiscard]] base::Result<base::SecretString, std::string> rewrite_json(std::string_view text,
                                                                         JsonLayout layout);

}  // namespace tovarn::clips::detail
