// The small text rules of logins that the editors and the import share.

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>

#include "text.hpp"
#include "tovarn/vault/record.hpp"

namespace tovarn::vault {
namespace {

constexpr std::size_t kMaxTagChars = 32;

// Tags and letters are parts of secret records, so every buffer that holds them wipes itself.
using U16 = std::vector<UChar, base::ZeroingAllocator<UChar>>;

// UTF-8 to UTF-16; a broken sequence becomes U+FFFD.
U16 to_utf16(std::string_view s) {
  U16 out(s.size() + 1);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

base::SecretString to_utf8(std::span<const UChar> s) {
  // At most three bytes per UTF-16 unit.
  std::vector<char, base::ZeroingAllocator<char>> buffer(s.size() * 3 + 1);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8WithSub(buffer.data(), static_cast<int32_t>(buffer.size()), &length, s.data(),
                     static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  return base::SecretString(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
}

// Full case mapping in the root locale (so no Turkish dotless i by accident), with final sigma.
template <auto Map>
U16 map_case(std::span<const UChar> s) {
  // Full mappings grow a text at most threefold.
  U16 out(s.size() * 3 + 1);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = Map(out.data(), static_cast<int32_t>(out.size()), s.data(),
                       static_cast<int32_t>(s.size()), "", &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

// The length in units of the first `chars` code points.
std::size_t prefix_units(std::span<const UChar> s, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < chars && i < s.size(); ++n) {
    bool pair = U16_IS_LEAD(s[i]) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1]);
    i += pair ? 2 : 1;
  }
  return i;
}

}  // namespace

namespace format {

std::optional<base::SecretString> normalize_tag(std::string_view tag) {
  auto trimmed = text::trim(tag);
  auto start = trimmed.find_first_not_of('#');
  if (start == std::string_view::npos) return std::nullopt;
  trimmed.remove_prefix(start);
  auto lower = map_case<u_strToLower>(to_utf16(trimmed));
  std::span<const UChar> kept(lower.data(), prefix_units(lower, kMaxTagChars));
  if (kept.empty()) return std::nullopt;
  return to_utf8(kept);
}

void slice_sort_texts(std::vector<base::SecretString>& texts) {
  std::stable_sort(texts.begin(), texts.end(),
                   [](const auto& a, const auto& b) { return a.view() < b.view(); });
}

}  // namespace format

void Login::normalize_tags() {
  std::vector<base::SecretString> normalized;
  normalized.reserve(tags.size());
  for (const auto& tag : tags) {
    if (auto t = format::normalize_tag(tag.view())) normalized.push_back(std::move(*t));
  }
  format::slice_sort_texts(normalized);
  normalized.erase(std::unique(normalized.begin(), normalized.end()), normalized.end());
  tags = std::move(normalized);
}

LoginIcon LoginIcon::with_letter(const LoginIcon& icon, std::string_view typed) {
  LoginIcon out{base::SecretString(), icon.colour, icon.letter_only};
  auto trimmed = to_utf16(text::trim(typed));
  if (trimmed.empty()) return out;
  std::span<const UChar> first(trimmed.data(), prefix_units(trimmed, 1));
  auto upper = map_case<u_strToUpper>(first);
  out.letter = to_utf8(std::span<const UChar>(upper.data(), prefix_units(upper, 1)));
  return out;
}

}  // namespace tovarn::vault
