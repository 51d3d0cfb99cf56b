// The small text rules of logins that the editors and the import share.

#include <algorithm>

#include "tovarn/text/text.hpp"
#include "tovarn/vault/record.hpp"

namespace tovarn::vault {
namespace {

constexpr std::size_t kMaxTagChars = 32;

}  // namespace

namespace format {

// Turns "  ##Work " into "work"; a tag of nothing but # signs gives nothing. White space has to go
// first, or the # signs behind it would not stand at the front.
std::optional<base::SecretString> normalize_tag(std::string_view tag) {
  auto trimmed = text::trim(tag);
  auto start = trimmed.find_first_not_of('#');
  if (start == std::string_view::npos) return std::nullopt;
  trimmed.remove_prefix(start);
  // Counted after lower-casing, which may change the number of characters.
  auto lower = text::to_lower(trimmed);
  auto kept = text::first_chars(lower.view(), kMaxTagChars);
  if (kept.empty()) return std::nullopt;
  return base::SecretString(kept);
}

void slice_sort_texts(std::vector<base::SecretString>& texts) {
  std::stable_sort(texts.begin(), texts.end(),
                   [](const auto& a, const auto& b) { return a.view() < b.view(); });
}

}  // namespace format

// Sorting comes before std::unique, which removes only equal neighbours: "#Work", "home" and
// "work" end as "home" and "work".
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
  // Blank input returns this as it is: no letter, with the colour and letter_only of `icon` kept.
  LoginIcon out{base::SecretString(), icon.colour, icon.letter_only};
  auto first = text::first_chars(text::trim(typed), 1);
  if (first.empty()) return out;
  auto upper = text::to_upper(first);
  // Upper-casing one character can give several, as ß can become SS, so the result is cut to one
  // again.
  out.letter = base::SecretString(text::first_chars(upper.view(), 1));
  return out;
}

}  // namespace tovarn::vault
