#pragma once
// Unicode for texts typed, pasted or stored by people. Input is UTF-8 that may be broken: the
// code-point walk and the character classes see a broken byte as one character of no class, and
// the case mappings turn each broken sequence into U+FFFD. Case-mapped texts may be secrets (tags,
// titles, notes), so they come back in buffers that wipe themselves, and so does every buffer
// used on the way.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tovarn/base/secret.hpp"

namespace tovarn::text {

struct CodePoint {
  char32_t value;      // meaningful only when valid
  std::size_t length;  // bytes taken, at least 1
  bool valid;
};

// Decodes the code point at the start of a non-empty text. A malformed sequence (a stray or
// missing continuation byte, an overlong form, a surrogate, a value above U+10FFFF) takes one
// byte and is not valid.
[[nodiscard]] CodePoint next(std::string_view text);

// Whether the whole text is well-formed UTF-8: no byte that next() finds broken.
[[nodiscard]] bool is_utf8(std::string_view text);
[[nodiscard]] bool is_utf8(std::span<const std::uint8_t> bytes);

// The first `count` characters of the text as next() walks it (a broken byte is one).
[[nodiscard]] std::string_view first_chars(std::string_view text, std::size_t count);

// Unicode White_Space: tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
[[nodiscard]] bool is_white_space(char32_t c);
// Unicode Alphabetic (letters, letter numbers, and marks that are parts of letters).
[[nodiscard]] bool is_alphabetic(char32_t c);
// The number categories Nd, Nl and No: decimal digits of any script, Roman numerals, "½", "²".
[[nodiscard]] bool is_numeric(char32_t c);
// The same three for what next() gives; a broken byte is in no class.
[[nodiscard]] bool is_white_space(const CodePoint& c);
[[nodiscard]] bool is_alphabetic(const CodePoint& c);
[[nodiscard]] bool is_numeric(const CodePoint& c);

// The text without Unicode white space at either end; broken bytes stay.
[[nodiscard]] std::string_view trim(std::string_view text);

// Full case mapping in the root locale, so the result does not depend on the user's language:
// "ß" upper-cases to "SS", "i" to "I" (never to a dotted capital), and a sigma at the end of a
// word lower-cases to the final form "ς". The result is valid UTF-8.
// Callers bound their texts (a store body is at most 32 MiB); a longer one than this is a caller
// fault.
inline constexpr std::size_t kMaxCaseMappedLength = std::size_t{64} << 20;
[[nodiscard]] base::SecretString to_lower(std::string_view text);
[[nodiscard]] base::SecretString to_upper(std::string_view text);

// A lower-case text turned into a sentence: the full upper-case mapping of its first character
// (which may be several characters: "ß" gives "SS") followed by the rest unchanged. For texts
// shown to people, such as error texts, which are not secrets. A broken first byte becomes
// U+FFFD; an empty text stays empty.
[[nodiscard]] std::string capitalize_first(std::string_view text);
// The same with the first character given apart; a value that is no Unicode scalar value (a
// surrogate, above U+10FFFF) upper-cases as U+FFFD.
[[nodiscard]] std::string capitalize_tail(char32_t first, std::string_view rest);

}  // namespace tovarn::text
