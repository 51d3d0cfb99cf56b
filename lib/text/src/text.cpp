#include "tovarn/text/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "tovarn/base/check.hpp"

namespace tovarn::text {
namespace {

// Every unit of a case-mapped text passes through here, so it wipes itself too.
using U16 = std::vector<UChar, base::ZeroingAllocator<UChar>>;
using Chars = std::vector<char, base::ZeroingAllocator<char>>;

constexpr UChar32 kReplacement = 0xFFFD;

// The length limit keeps every buffer on the way within ICU's int32_t lengths.
std::int32_t length_of(std::size_t n) {
  base::expects(n <= 0x7fffffff, "a buffer beyond ICU's lengths");
  return static_cast<std::int32_t>(n);
}

// Runs an ICU conversion into `out`, growing it once when ICU asks for more room.
template <class Buffer, class Convert>
void convert_into(Buffer& out, Convert convert) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = convert(out.data(), length_of(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(length) + 1);
      continue;
    }
    base::expects(U_SUCCESS(status), "ICU fails a conversion on a sized buffer");
    out.resize(static_cast<std::size_t>(length));
    return;
  }
}

U16 to_utf16(std::string_view s) {
  U16 out(s.size() + 1);
  convert_into(out, [&](UChar* dest, std::int32_t capacity, UErrorCode* status) {
    std::int32_t length = 0;
    u_strFromUTF8WithSub(dest, capacity, &length, s.data(), length_of(s.size()), kReplacement,
                         nullptr, status);
    return length;
  });
  return out;
}

base::SecretString to_utf8(const U16& s) {
  // At most three bytes per UTF-16 unit.
  Chars out(s.size() * 3 + 1);
  convert_into(out, [&](char* dest, std::int32_t capacity, UErrorCode* status) {
    std::int32_t length = 0;
    u_strToUTF8WithSub(dest, capacity, &length, s.data(), length_of(s.size()), kReplacement,
                       nullptr, status);
    return length;
  });
  return base::SecretString(std::string_view(out.data(), out.size()));
}

// The empty locale is the root locale: no language's special rules.
template <auto Map>
base::SecretString map_case(std::string_view text) {
  base::expects(text.size() <= kMaxCaseMappedLength, "a text too long to case-map");
  U16 in = to_utf16(text);
  // Full mappings rarely grow a text; the retry covers those that do.
  U16 out(in.size() + 16);
  convert_into(out, [&](UChar* dest, std::int32_t capacity, UErrorCode* status) {
    return Map(dest, capacity, in.data(), length_of(in.size()), "", status);
  });
  return to_utf8(out);
}

}  // namespace

CodePoint next(std::string_view s) {
  base::expects(!s.empty(), "text::next on an empty text");
  constexpr CodePoint kBroken{0, 1, false};
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF)
    len = 2, cp = b0 & 0x1Fu, min = 0x80;
  else if (b0 >= 0xE0 && b0 <= 0xEF)
    len = 3, cp = b0 & 0x0Fu, min = 0x800;
  else if (b0 >= 0xF0 && b0 <= 0xF4)
    len = 4, cp = b0 & 0x07u, min = 0x10000;
  else
    return kBroken;
  if (s.size() < len) return kBroken;
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = byte(i);
    if ((b & 0xC0) != 0x80) return kBroken;
    cp = cp << 6 | (b & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBroken;
  return {cp, len, true};
}

bool is_utf8(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  for (std::size_t at = 0; at < text.size();) {
    // Most stored text is ASCII, which is checked eight bytes at a time, then byte by byte.
    if (text.size() - at >= 8) {
      std::uint64_t eight;
      std::memcpy(&eight, text.data() + at, sizeof eight);
      if ((eight & kHighBits) == 0) {
        at += sizeof eight;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    CodePoint c = next(text.substr(at));
    if (!c.valid) return false;
    at += c.length;
  }
  return true;
}

bool is_utf8(std::span<const std::uint8_t> bytes) {
  return is_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) end += next(text.substr(end)).length;
  return text.substr(0, end);
}

bool is_white_space(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_alphabetic(char32_t c) {
  return u_isUAlphabetic(static_cast<UChar32>(c));
}

bool is_numeric(char32_t c) {
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_white_space(const CodePoint& c) {
  return c.valid && is_white_space(c.value);
}

bool is_alphabetic(const CodePoint& c) {
  return c.valid && is_alphabetic(c.value);
}

bool is_numeric(const CodePoint& c) {
  return c.valid && is_numeric(c.value);
}

namespace {

// The last character of a non-empty text, as next() would reach it walking from the front: a
// lead byte is always where a character starts, so the walk meets the one found here.
CodePoint last(std::string_view s) {
  std::size_t start = s.size() - 1;
  while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
    --start;
  CodePoint c = next(s.substr(start));
  if (c.length == s.size() - start) return c;
  return {0, 1, false};  // the last byte is left over from a broken sequence
}

}  // namespace

// Walks in from both ends only, so trimming a long text costs its white space.
std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    CodePoint c = next(s);
    if (!is_white_space(c)) break;
    s.remove_prefix(c.length);
  }
  while (!s.empty()) {
    CodePoint c = last(s);
    if (!is_white_space(c)) break;
    s.remove_suffix(c.length);
  }
  return s;
}

// Texts that are all ASCII (most titles, user names and addresses) map byte by byte: the root
// locale's full mappings of ASCII letters are the plain ones, and searching thousands of logins
// in a frame should not go through UTF-16 for each.
template <char From, char To>
std::optional<base::SecretString> map_ascii(std::string_view text) {
  base::expects(text.size() <= kMaxCaseMappedLength, "a text too long to case-map");
  if (!std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::nullopt;
  base::SecretString out(text);
  char* p = out.data();
  for (std::size_t i = 0; i < out.size(); ++i)
    if (p[i] >= From && p[i] <= static_cast<char>(From + 25))
      p[i] = static_cast<char>(p[i] - From + To);
  return out;
}

base::SecretString to_lower(std::string_view text) {
  if (auto ascii = map_ascii<'A', 'a'>(text)) return std::move(*ascii);
  return map_case<u_strToLower>(text);
}

base::SecretString to_upper(std::string_view text) {
  if (auto ascii = map_ascii<'a', 'A'>(text)) return std::move(*ascii);
  return map_case<u_strToUpper>(text);
}

std::string capitalize_tail(char32_t first, std::string_view rest) {
  if (first > 0x10FFFF || (first >= 0xD800 && first <= 0xDFFF)) first = kReplacement;
  char encoded[4];
  std::size_t length = 0;
  auto put = [&](char32_t bits) { encoded[length++] = static_cast<char>(bits); };
  if (first < 0x80) {
    put(first);
  } else if (first < 0x800) {
    put(0xC0 | first >> 6), put(0x80 | (first & 0x3F));
  } else if (first < 0x10000) {
    put(0xE0 | first >> 12), put(0x80 | (first >> 6 & 0x3F)), put(0x80 | (first & 0x3F));
  } else {
    put(0xF0 | first >> 18), put(0x80 | (first >> 12 & 0x3F)), put(0x80 | (first >> 6 & 0x3F));
    put(0x80 | (first & 0x3F));
  }
  base::SecretString upper = to_upper(std::string_view(encoded, length));
  std::string out;
  out.reserve(upper.size() + rest.size());
  out.append(upper.view());
  out.append(rest);
  return out;
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  CodePoint c = next(text);
  return capitalize_tail(c.valid ? c.value : kReplacement, text.substr(c.length));
}

}  // namespace tovarn::text
