/*
 * Rewrites a text by a chosen transform, and counts the characters, words and lines of a text.
 * apply switches on the Transform and hands the text to one helper, which builds its result in a
 * SecretString; a helper that can refuse its input returns an Outcome with a message instead. The
 * helpers work on views into the caller's text and keep nothing between calls. A number from
 * elsewhere goes through from_number first, which checks the range that label insists on.
 */
#include "tovarn/clips/transform.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <numeric>
#include <span>
#include <unordered_set>
#include <vector>

#include "json_rewrite.hpp"
#include "lines.hpp"
#include "tovarn/base/check.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::clips::transform {
namespace {

using Outcome = base::Result<base::SecretString, std::string>;

// Copies the message, so the error owns its text and converts to a failed Outcome on return.
std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// label uses the transform's number as the index here, so the rows must stay in the order of the
// enumerators. A row too few would still compile and leave an empty label at the end.
constexpr std::array<std::string_view, kTransformCount> kLabels = {
    "Remove tracking from the link",
    "Trim spaces",
    "UPPERCASE",
    "lowercase",
    "Title Case",
    "Sort lines",
    "Remove duplicate lines",
    "Encode as Base64",
    "Decode Base64",
    "Encode for a URL",
    "Decode from a URL",
    "Format JSON",
    "Compact JSON",
};

// What a broken byte becomes where a transform writes characters.
constexpr std::string_view kReplacement = "\uFFFD";

// --- Links

// Query parameters that only tell the linked site where the visitor came from.
constexpr std::array<std::string_view, 13> kTrackingNames = {
    "si",     "gclid",  "dclid",  "yclid",  "_hsmi",  "fbclid",  "gbraid",
    "wbraid", "mc_cid", "mc_eid", "igshid", "_hsenc", "msclkid",
};

// Compares the name in lower case, so "UTM_Source=x" counts as tracking too. With no '=', find
// gives npos and the whole piece is the name.
bool is_tracking(std::string_view piece) {
  const std::string_view name = piece.substr(0, piece.find('='));
  // Empty pieces go as well: "a=1&&b=2" comes out as "a=1&b=2".
  if (name.empty()) return true;
  const base::SecretString lower = text::to_lower(name);
  return lower.view().starts_with("utm_") ||
         std::ranges::find(kTrackingNames, lower.view()) != kTrackingNames.end();
}

// Drops the tracking pieces of the query and copies the rest byte for byte in their order, with
// nothing decoded: "?utm_source=x&id=7&si=q#top" becomes "?id=7#top".
Outcome remove_tracking(std::string_view text) {
  const std::string_view link = text::trim(text);
  if (!link.starts_with("https://") && !link.starts_with("http://")) return fail(kNotWebLink);
  // The fragment is cut off before the search for '?', because a '?' after the '#' belongs to the
  // fragment and starts no query.
  const std::size_t hash = link.find('#');
  const std::string_view address = link.substr(0, hash);
  const std::size_t question = address.find('?');
  if (question == std::string_view::npos) return base::SecretString(link);

  base::SecretString out;
  out.reserve(link.size());
  out.append(address.substr(0, question));
  const std::string_view query = address.substr(question + 1);
  bool first = true;
  // The exit is in the middle because the last piece has no '&' after it and must still be
  // handled. An empty query gives one empty piece, which is dropped.
  for (std::size_t start = 0;;) {
    const std::size_t end = query.find('&', start);
    const std::string_view piece =
        query.substr(start, end == std::string_view::npos ? end : end - start);
    if (!is_tracking(piece)) {
      // The first piece that is kept takes the '?', wherever it stood. If none is kept, no '?' is
      // written at all.
      out.push_back(first ? '?' : '&');
      out.append(piece);
      first = false;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (hash != std::string_view::npos) {
    out.push_back('#');
    out.append(link.substr(hash + 1));
  }
  return out;
}

// --- Case

// The case mappings of single characters. ICU is asked once per call for each ASCII character,
// which most texts are made of; other characters are asked for each time.
class CharCaser {
 public:
  // The view returned points into this object. For a character outside ASCII it holds only until
  // the next such call, so use it before asking again.
  std::string_view upper(std::string_view c) { return map(c, upper_, text::to_upper); }
  std::string_view lower(std::string_view c) { return map(c, lower_, text::to_lower); }

 private:
  using Cache = std::array<base::SecretString, 128>;

  // c must hold exactly one character and not be empty, since its first byte is read at once. A
  // single byte of 128 or more is no ASCII character and bypasses the cache.
  std::string_view map(std::string_view c, Cache& cache,
                       base::SecretString (*mapping)(std::string_view)) {
    const auto byte = static_cast<unsigned char>(c.front());
    if (c.size() == 1 && byte < cache.size()) {
      // No character maps to an empty text, so an empty slot is one not asked for yet.
      base::SecretString& slot = cache[byte];
      if (slot.empty()) slot = mapping(c);
      return slot.view();
    }
    other_ = mapping(c);
    return other_.view();
  }

  Cache upper_;
  Cache lower_;
  base::SecretString other_;
};

// Letters and digits are upper-cased while word_start is set and lower-cased otherwise. In "don't"
// the apostrophe starts no word, but in "well-known" the hyphen does, which gives "Don't" and
// "Well-Known". A digit uses up the start: "3D" becomes "3d".
base::SecretString title_case(std::string_view text) {
  CharCaser caser;
  base::SecretString out;
  out.reserve(text.size());
  bool word_start = true;
  while (!text.empty()) {
    const text::CodePoint c = text::next(text);
    const std::string_view bytes = text.substr(0, c.length);
    text.remove_prefix(c.length);
    if (text::is_alphabetic(c) || text::is_numeric(c)) {
      out.append(word_start ? caser.upper(bytes) : caser.lower(bytes));
      word_start = false;
    } else {
      out.append(c.valid ? bytes : kReplacement);
      word_start = text::is_white_space(c) || (c.valid && c.value == U'-');
    }
  }
  return out;
}

// --- Lines

base::SecretString join_lines(std::span<const std::string_view> lines) {
  // Counts one line feed between neighbours and none at the end. The test for no lines keeps 0 - 1
  // from wrapping to a huge size.
  std::size_t size = lines.empty() ? 0 : lines.size() - 1;
  for (std::string_view line : lines) size += line.size();
  base::SecretString out;
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

// Sorts without regard to case by ordering indices, so that each line stays paired with its
// lower-cased key, which is made once. Equal keys keep their order: "b", "A", "B" has the keys b,
// a, b, the order 1, 0, 2 and the result "A", "b", "B".
base::SecretString sort_lines(std::string_view text) {
  std::vector<std::string_view> lines = detail::split_lines(text);
  std::vector<base::SecretString> keys;
  keys.reserve(lines.size());
  for (std::string_view line : lines) keys.push_back(text::to_lower(line));
  std::vector<std::size_t> order(lines.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // string_view compares its bytes as unsigned char, which is the code point order of UTF-8.
  std::ranges::stable_sort(
      order, [&](std::size_t a, std::size_t b) { return keys[a].view() < keys[b].view(); });
  std::vector<std::string_view> sorted;
  sorted.reserve(lines.size());
  for (std::size_t i : order) sorted.push_back(lines[i]);
  return join_lines(sorted);
}

// Keeps the first of equal lines, in the old order; lines that differ in case or spaces are not
// equal. The set's views point into text and not into the vector, so they stay good while erase_if
// moves elements.
base::SecretString dedup_lines(std::string_view text) {
  std::vector<std::string_view> lines = detail::split_lines(text);
  std::unordered_set<std::string_view> seen;
  seen.reserve(lines.size());
  std::erase_if(lines, [&](std::string_view line) { return !seen.insert(line).second; });
  return join_lines(lines);
}

// --- Base64

constexpr std::string_view kBase64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and writes them as four digits of 6 bits. n bytes fill n + 1
// digits and '=' takes the other places: "Hi" is 0x4869, padded to 0x486900, which gives the
// digits 18, 6 and 36, so "SGk=".
base::SecretString encode_base64(std::string_view text) {
  base::SecretString out;
  out.reserve((text.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < text.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, text.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(text[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k)
      out.push_back(k <= n ? kBase64Digits[group >> (18 - 6 * k) & 0x3f] : '=');
  }
  return out;
}

// Both alphabets at once: the standard one and the URL-safe one.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  // '=' lands here too, so padding anywhere but at the end is refused by decode_base64.
  return -1;
}

Outcome decode_base64(std::string_view text) {
  // A vertical tab is not skipped: it is no white space that a Base64 wrapper writes.
  base::SecretString digits;
  for (char c : text::trim(text))
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') digits.push_back(c);
  // rest is a view into digits, which must not change from here on.
  std::string_view rest = digits.view();
  // Padding is optional: "SGk" and "SGk=" decode alike. At most two signs are taken off; a third
  // stays and fails as a digit.
  if (rest.ends_with("=="))
    rest.remove_suffix(2);
  else if (rest.ends_with('='))
    rest.remove_suffix(1);
  // One digit left over from the groups of four carries 6 bits, too few for a byte.
  if (rest.empty() || rest.size() % 4 == 1) return fail(kNotBase64);

  base::SecretString bytes;
  bytes.reserve(rest.size() / 4 * 3 + 2);
  // A short last group is filled up with zero bits: "SGk" has n = 3, makes the group 0x486900 and
  // yields the two bytes 0x48 and 0x69.
  for (std::size_t i = 0; i < rest.size(); i += 4) {
    const std::size_t n = std::min<std::size_t>(4, rest.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int value = k < n ? base64_value(rest[i + k]) : 0;
      if (value < 0) return fail(kNotBase64);
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    // n digits carry n - 1 whole bytes; the bits after them are dropped.
    for (std::size_t k = 0; k + 1 < n; ++k)
      bytes.push_back(static_cast<char>(group >> (16 - 8 * k) & 0xff));
  }
  // The result has to be text, so bytes that are not UTF-8 are refused: "/w" decodes to the single
  // byte 0xff.
  if (!text::is_utf8(bytes.view())) return fail(kBase64NotText);
  return bytes;
}

// --- URLs

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Works byte by byte, so a character outside ASCII becomes several escapes: "é" is C3 A9 and gives
// "%C3%A9". A space becomes "%20", never '+'.
base::SecretString encode_url(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  const auto kept = static_cast<std::size_t>(std::ranges::count_if(text, is_unreserved));
  base::SecretString out;
  out.reserve(kept + 3 * (text.size() - kept));
  for (char c : text) {
    if (is_unreserved(c)) {
      out.push_back(c);
    } else {
      // Where char is signed, a byte such as 0xC3 would be negative and its shift would index
      // before kHex.
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads '+' as a space, as in form data. This does not disturb what encode_url wrote, since it
// turns a real plus into "%2B".
Outcome decode_url(std::string_view text) {
  base::SecretString out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // An escape needs the '%' and two more bytes. i is below the size, so the subtraction cannot
      // wrap.
      if (text.size() - i < 3) return fail(kNotUrlEncoded);
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return fail(kNotUrlEncoded);
      out.push_back(static_cast<char>(high << 4 | low));
      // The loop's own step moves past the third byte.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Checked only at the end, because one character may be spread over several escapes: neither
  // "%C3" nor "%A9" is UTF-8 alone, but together they are.
  if (!text::is_utf8(out.view())) return fail(kNotUrlEncoded);
  return out;
}

// --- Counts

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return n == 1 ? fmt::format("1 {}", one) : fmt::format("{} {}", n, many);
}

}  // namespace

std::string_view label(Transform transform) {
  const auto number = static_cast<std::size_t>(transform);
  base::expects(number < kLabels.size(), "a transform that does not exist");
  return kLabels[number];
}

// The range is checked before the cast, so a number at or past kTransformCount gives nullopt and
// never becomes a Transform.
std::optional<Transform> from_number(unsigned number) {
  if (number >= kTransformCount) return std::nullopt;
  return static_cast<Transform>(number);
}

base::Result<base::SecretString, std::string> apply(Transform transform, std::string_view text) {
  switch (transform) {
    case Transform::RemoveTracking:
      return remove_tracking(text);
    case Transform::Trim:
      return base::SecretString(text::trim(text));
    case Transform::Upper:
      return text::to_upper(text);
    case Transform::Lower:
      return text::to_lower(text);
    case Transform::Title:
      return title_case(text);
    case Transform::SortLines:
      return sort_lines(text);
    case Transform::DedupLines:
      return dedup_lines(text);
    case Transform::EncodeBase64:
      return encode_base64(text);
    case Transform::DecodeBase64:
      return decode_base64(text);
    case Transform::EncodeUrl:
      return encode_url(text);
    case Transform::DecodeUrl:
      return decode_url(text);
    case Transform::FormatJson:
      return detail::rewrite_json(text, detail::JsonLayout::Indented);
    case Transform::CompactJson:
      return detail::rewrite_json(text, detail::JsonLayout::Compact);
  }
  // Reached only by a value that is none of the enumerators, such as one cast from a bad number.
  base::fault("a transform that does not exist");
}

std::string count_text(std::string_view text) {
  std::size_t characters = 0;
  for (std::string_view rest = text; !rest.empty(); rest.remove_prefix(text::next(rest).length))
    ++characters;
  // As many lines as detail::split_lines finds, without making them: one per line feed, and one
  // for a last line that has none.
  std::size_t lines = static_cast<std::size_t>(std::ranges::count(text, '\n'));
  // "a\nb" has one line feed and a last line without one, so 2 lines; "a\n" has 1.
  if (!text.empty() && text.back() != '\n') ++lines;
  return fmt::format("{}, {}", counted(characters, "character", "characters"),
                     counted(std::max<std::size_t>(lines, 1), "line", "lines"));
}

// A word is a run without white space, so punctuation standing alone counts: "one - two" gives "3
// words, 9 characters, 1 line". An empty text still reports 1 line.
std::string count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::string_view rest = text; !rest.empty();) {
    const text::CodePoint c = text::next(rest);
    rest.remove_prefix(c.length);
    const bool space = text::is_white_space(c);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return fmt::format("{}, {}", counted(words, "word", "words"), count_text(text));
}

}  // namespace tovarn::clips::transform
