// How a note is shown in one line: its title, and the rules for tags.

#include <algorithm>

#include "tovarn/notes/note.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/vault/record.hpp"

namespace tovarn::notes::note {
namespace {

constexpr std::size_t kMaxHeadingLevel = 6;
constexpr std::size_t kMaxListNumberDigits = 9;

std::string_view trim_start(std::string_view s) {
  while (!s.empty()) {
    auto c = text::next(s);
    if (!text::is_white_space(c)) break;
    s.remove_prefix(c.length);
  }
  return s;
}

bool remove_prefix(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Codes 33 to 47, 58 to 64, 91 to 96 and 123 to 126.
bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

bool is_alphanumeric(const text::CodePoint& c) {
  return text::is_alphabetic(c) || text::is_numeric(c);
}

// One round of removing the marks at a line's start: a heading or quote, a list bullet, a task
// box, a list number, then white space.
std::string_view remove_leading_marks(std::string_view s) {
  const auto hashes = std::min(s.find_first_not_of('#'), s.size());
  if (hashes >= 1 && hashes <= kMaxHeadingLevel && hashes < s.size() && s[hashes] == ' ') {
    s.remove_prefix(hashes);  // its space goes with the white space below
  } else {
    remove_prefix(s, "> ");
  }
  for (std::string_view bullet : {"- ", "* ", "+ "}) remove_prefix(s, bullet);
  for (std::string_view box : {"[ ] ", "[x] ", "[X] "}) remove_prefix(s, box);
  std::size_t digits = 0;
  while (digits < s.size() && is_ascii_digit(s[digits])) ++digits;
  if (digits >= 1 && digits <= kMaxListNumberDigits) {
    auto rest = s.substr(digits);
    if (rest.starts_with(". ") || rest.starts_with(") ")) s = rest.substr(2);
  }
  return trim_start(s);
}

// Positions found by searching forward from some point, kept while the walk has not passed them,
// so a line full of "[" or "(" is searched once, not once per bracket.
class ForwardSearch {
 public:
  // The first position at or after `from` that `found` accepts, or npos.
  template <class F>
  std::size_t next(std::string_view s, std::size_t from, F&& found) {
    if (searched_from_ == std::string_view::npos || from < searched_from_ ||
        (at_ != std::string_view::npos && at_ < from)) {
      at_ = std::string_view::npos;
      for (std::size_t i = from; i < s.size(); ++i) {
        if (found(i)) {
          at_ = i;
          break;
        }
      }
      searched_from_ = from;
    }
    return at_;
  }

 private:
  std::size_t searched_from_ = std::string_view::npos;
  std::size_t at_ = std::string_view::npos;
};

}  // namespace

bool is_title_line(std::string_view line) {
  const auto t = text::trim(line);
  if (t.size() >= 3 && (t.starts_with("```") || t.starts_with("~~~"))) return false;
  const bool table_rule =
      t.starts_with('|') && t.find_first_not_of("|-: ") == std::string_view::npos;
  return !table_rule;
}

base::SecretString title_from_line(std::string_view line) {
  auto t = text::trim(line);
  for (;;) {
    const auto before = t.size();
    t = remove_leading_marks(t);
    if (t.size() == before) break;
  }
  const auto last = t.find_last_not_of("# ");
  t = last == std::string_view::npos ? std::string_view() : t.substr(0, last + 1);
  return strip_inline_markdown(t);
}

std::optional<base::SecretString> title(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!is_title_line(line)) continue;
    auto t = title_from_line(line);
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

base::SecretString strip_inline_markdown(std::string_view s) {
  base::SecretString out;
  out.reserve(s.size());
  ForwardSearch close_bracket;
  ForwardSearch close_paren;
  // The character before the one at `i`, for the underscore's rule; none at the start.
  std::optional<text::CodePoint> before;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = text::next(s.substr(i));
    const char b = s[i];
    const bool has_next = i + 1 < s.size();
    const char after = has_next ? s[i + 1] : '\0';
    std::size_t used = c.length;
    if (b == '*' || b == '`') {
      // dropped
    } else if (b == '!' && after == '[') {
      // an image: what follows is read as a link
    } else if (b == '~' && after == '~') {
      used = 2;
    } else if (b == '\\' && has_next && is_ascii_punctuation(after)) {
      out.push_back(after);
      used = 2;
    } else if (b == '_') {
      const bool inside_word = before && is_alphanumeric(*before) && has_next &&
                               is_alphanumeric(text::next(s.substr(i + 1)));
      if (inside_word) out.push_back('_');
    } else if (b == '[') {
      const auto close = close_bracket.next(
          s, i + 1, [&](std::size_t k) { return s[k] == ']' && s[k - 1] != '\\'; });
      std::size_t target_end = std::string_view::npos;
      if (close != std::string_view::npos && close + 1 < s.size() && s[close + 1] == '(') {
        target_end = close_paren.next(s, close + 2, [&](std::size_t k) { return s[k] == ')'; });
      }
      if (target_end != std::string_view::npos) {
        // The link text holds no unescaped "]", so it holds no link: this nests once at most.
        out.append(strip_inline_markdown(s.substr(i + 1, close - i - 1)).view());
        used = target_end + 1 - i;
      } else {
        out.push_back('[');
      }
    } else {
      out.append(s.substr(i, c.length));
    }
    // Whatever took more than the character ends in an ASCII one.
    before = used == c.length ? c : text::next(s.substr(i + used - 1));
    i += used;
  }
  const auto trimmed = text::trim(out.view());
  if (trimmed.size() == out.size()) return out;
  return base::SecretString(trimmed);
}

std::optional<base::SecretString> normalize_tag(std::string_view tag) {
  return vault::format::normalize_tag(tag);
}

bool merge_tags(Tags& tags, std::span<const base::SecretString> added) {
  bool grew = false;
  for (const auto& tag : added) {
    const bool present = std::any_of(tags.begin(), tags.end(),
                                     [&](const base::SecretString& t) { return t == tag; });
    if (present) continue;
    tags.push_back(tag);
    grew = true;
  }
  std::sort(tags.begin(), tags.end(),
            [](const auto& a, const auto& b) { return a.view() < b.view(); });
  return grew;
}

}  // namespace tovarn::notes::note
