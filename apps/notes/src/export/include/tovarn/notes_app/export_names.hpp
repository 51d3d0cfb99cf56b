#pragma once
// Names of the files and folders a Markdown export writes, made from note titles and folder names
// that may hold anything a user types.
//
//   safe_file_name("Plan: 2025/26")  → "Plan- 2025-26"
//   safe_file_name("  ..  ")         → "Untitled"

#include <cstddef>
#include <string_view>

#include "tovarn/base/secret.hpp"

namespace tovarn::notes_app::export_md {

// A name is cut to this many characters before it is trimmed, and to at most this many bytes (at
// a character's start), so that " (99)" and an extension still fit in a file system's 255.
inline constexpr std::size_t kMaxNameChars = 100;
inline constexpr std::size_t kMaxNameBytes = 200;
// The name of a title or folder name that leaves nothing.
inline constexpr std::string_view kUntitled = "Untitled";

// The text as one component of a path on any desktop: its first kMaxNameChars characters (and no
// more than kMaxNameBytes bytes of them), every
// control character and each of / \ : * ? " < > | turned into "-", white space and dots trimmed
// at both ends (so never "." or ".."), "Untitled" when nothing is left. Other characters, letters
// of any script included, stay; a broken UTF-8 byte counts as one character and stays.
[[nodiscard]] base::SecretString safe_file_name(std::string_view text);

}  // namespace tovarn::notes_app::export_md
