#pragma once
// The text transforms of the clip picker's "Change and copy" menu and the count texts of a clip's
// row. All are pure functions of a text. A clip may be a secret, so every transformed text comes
// back in a buffer that wipes itself; a failure is a sentence for the user, shown as it stands.
//
// Texts are those of clips: at most a store body (32 MiB). White space is Unicode White_Space, a
// letter or digit has the Alphabetic or Numeric property, and the lines of a text are its pieces
// between line feeds, a carriage return before a line feed belonging to the break.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"

namespace tovarn::clips::transform {

// In menu order; the value is the number the menu passes.
enum class Transform : std::uint8_t {
  // A web link without its tracking parameters (utm_*, gclid, fbclid, ...): the trimmed text
  // must begin with "https://" or "http://"; the other parameters and the fragment stay as
  // written.
  RemoveTracking = 0,
  Trim = 1,
  // Unicode default full case mappings: "ß" becomes "SS", a word-final capital sigma "ς".
  Upper = 2,
  Lower = 3,
  // Character by character: a letter or digit that starts a word (at the start, or after white
  // space or "-") is upper-cased, any other lower-cased; so "o'neil-smith" gives "O'neil-Smith".
  Title = 4,
  // The lines sorted stably by their lower-case forms (byte order), joined by line feeds.
  SortLines = 5,
  // Each line at its first occurrence only (exact comparison), joined by line feeds.
  DedupLines = 6,
  // RFC 4648 with padding, of the untrimmed text.
  EncodeBase64 = 7,
  // Lenient: both alphabets, ASCII white space (not vertical tab) and final padding skipped.
  DecodeBase64 = 8,
  // Every byte except A-Z, a-z, 0-9 and "-._~" as "%XX" in upper-case hexadecimal.
  EncodeUrl = 9,
  // "%XX" in either case and "+" as a space; the result must be UTF-8.
  DecodeUrl = 10,
  // Two spaces per level, ": " after a name, "{}" and "[]" when empty. Members keep their order
  // and numbers and strings are copied as written, escapes included.
  FormatJson = 11,
  // Without any white space outside strings.
  CompactJson = 12,
};

inline constexpr unsigned kTransformCount = 13;

// The menu's text, e.g. "Format JSON".
[[nodiscard]] std::string_view label(Transform transform);

// The transform that the menu's number stands for; nothing for a number past the last.
[[nodiscard]] std::optional<Transform> from_number(unsigned number);

// The failure texts.
inline constexpr std::string_view kNotWebLink = "This is not a web link.";
inline constexpr std::string_view kNotBase64 = "This is not Base64.";
inline constexpr std::string_view kBase64NotText = "The Base64 is not text.";
inline constexpr std::string_view kNotUrlEncoded = "This is not URL-encoded text.";
// "This is not JSON: " and the reader's message (its quote of what it last read shortened).
inline constexpr std::string_view kNotJsonPrefix = "This is not JSON: ";
// Two spaces of indent per level make a deeply nested value grow with the square of its depth;
// past this size the formatted text is not made.
inline constexpr std::size_t kMaxFormattedJson = std::size_t{64} << 20;
inline constexpr std::string_view kJsonTooLarge = "The formatted JSON would be too large.";

// The transformed text, or the failure text. Only RemoveTracking, DecodeBase64, DecodeUrl,
// FormatJson and CompactJson can fail. Call it as transform::apply: unqualified, a std::string
// argument brings std::apply into the overloads.
[[nodiscard]] base::Result<base::SecretString, std::string> apply(Transform transform,
                                                                  std::string_view text);

// Characters (a broken UTF-8 byte counts as one) and lines (at least 1), e.g.
// "12 characters, 1 line" or "0 characters, 1 line".
[[nodiscard]] std::string count_text(std::string_view text);

// Words (maximal runs of non-white-space) in front of count_text, e.g.
// "2 words, 11 characters, 1 line".
[[nodiscard]] std::string count_words(std::string_view text);

}  // namespace tovarn::clips::transform
