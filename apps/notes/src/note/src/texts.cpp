/*
 * Derives texts and answers from a note's raw bytes, holding no state between calls. Titles,
 * previews and searches read the text through the shared text library, while links are found by
 * plain scanning for brackets and the note scheme. What one function writes as a link, the others
 * must be able to read: the escaping of titles, the scheme and the id's length are agreed between
 * them. The export builds on this by turning each note link into a relative, percent-encoded file
 * path, or into its bare label.
 */
#include "tovarn/notes_app/note_texts.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "tovarn/base/hex.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::notes_app {
namespace {

constexpr std::string_view kNoteScheme = "note:";
// Contains kNoteScheme, so the two must change together; otherwise links would be written that
// linked_note_ids no longer finds.
constexpr std::string_view kLinkPattern = "](note:";
constexpr std::size_t kHexIdSize = 2 * proto::ItemId::kSize;
constexpr std::string_view kConflictMark = " (conflict copy)";
constexpr std::string_view kConflictTitle = "Conflict copy";

// The lines that the title rule reads, each in turn: split at "\n" (a "\r" before it dropped),
// code fences and table rules skipped, Markdown marks stripped, empty results skipped.
class TitleItems {
 public:
  explicit TitleItems(std::string_view text) : rest_(text) {}

  std::optional<base::SecretString> next() {
    while (!rest_.empty()) {
      const auto end = rest_.find('\n');
      auto line = rest_.substr(0, end);
      // Moved on before the line is judged, so a skipped line is never read again.
      rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
      // Only a "\r" that stood before a "\n" is dropped; on a last line without "\n" it is left
      // for the title rule.
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      if (!notes::note::is_title_line(line)) continue;
      auto item = notes::note::title_from_line(line);
      if (!item.empty()) return item;
    }
    return std::nullopt;
  }

 private:
  std::string_view rest_;
};

// The first position at or after `from` that `found` accepts, for scans whose start only ever
// moves forward: an earlier answer still at or after the start is reused, so a text full of
// unmatched brackets is read once, not once per bracket.
class ForwardSearch {
 public:
  // Each object serves one text and one predicate, with `from` never going down. With an answer at
  // 40, starts of 10 and 25 both return 40 and a start of 41 scans again; "none" is remembered
  // too, as no later start could change it.
  template <class Pred>
  std::size_t find(std::string_view text, std::size_t from, Pred found) {
    if (searched_ && (at_ == std::string_view::npos || at_ >= from)) return at_;
    searched_ = true;
    at_ = std::string_view::npos;
    for (std::size_t i = from; i < text.size(); ++i) {
      if (found(text, i)) {
        at_ = i;
        break;
      }
    }
    return at_;
  }

 private:
  bool searched_ = false;
  std::size_t at_ = std::string_view::npos;
};

// Whether the character at `i` follows an odd run of "\": in "\\]" the backslash is the one
// escaped, as in a link that note_link made for a title ending in "\".
bool is_escaped(std::string_view text, std::size_t i) {
  std::size_t run = 0;
  while (run < i && text[i - 1 - run] == '\\') ++run;
  return run % 2 == 1;
}

// Where the white space at the start of `text` ends.
std::size_t skip_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // The loop ends only because each character read has a length of at least 1, broken UTF-8
    // included.
    const auto c = text::next(text.substr(i));
    if (!text::is_white_space(c)) break;
    i += c.length;
  }
  return i;
}

// Where the last character of `text` that is not white space ends; 0 when there is none.
std::size_t end_of_non_white(std::string_view text) {
  // Read forwards, since characters vary in length; `end` stays behind over trailing white space,
  // so "ab c  " gives 4.
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = text::next(text.substr(i));
    i += c.length;
    if (!text::is_white_space(c)) end = i;
  }
  return end;
}

// The search's words, split at Unicode white space.
std::vector<std::string_view> words_of(std::string_view search) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < search.size()) {
    i += skip_white_space(search.substr(i));
    std::size_t end = i;
    while (end < search.size()) {
      const auto c = text::next(search.substr(end));
      if (text::is_white_space(c)) break;
      end += c.length;
    }
    // Trailing white space leaves `end` equal to `i`, and no empty word is added. The words are
    // views into `search`, which must outlive them.
    if (end > i) words.push_back(search.substr(i, end - i));
    i = end;
  }
  return words;
}

}  // namespace

std::optional<proto::ItemId> parse_hex_id(std::string_view text) {
  proto::ItemId id;
  // The length is left to from_hex to refuse: rewrite_note_links passes whatever follows "note:",
  // however long.
  if (!base::from_hex(text, id.bytes)) return std::nullopt;
  return id;
}

namespace note {

base::SecretString note_link(std::string_view title, const proto::ItemId& id) {
  base::SecretString link;
  // The 4 covers "[", "](" and ")"; escapes come on top.
  link.reserve(title.size() + kNoteScheme.size() + kHexIdSize + 4);
  link.push_back('[');
  for (char c : title) {
    // Without the escapes, rewrite_note_links would end the label too early: the title "a]b" is
    // written "a\]b". A final "\" is doubled, so the closing "]" follows an even run and still
    // counts.
    if (c == '[' || c == ']' || c == '\\') link.push_back('\\');
    link.push_back(c);
  }
  link.append("](");
  link.append(kNoteScheme);
  link.append(proto::to_string(id));
  link.push_back(')');
  return link;
}

std::vector<proto::ItemId> linked_note_ids(std::string_view text) {
  std::vector<proto::ItemId> ids;
  std::set<proto::ItemId> seen;  // a long note may link to very many notes
  for (auto at = text.find(kLinkPattern); at != std::string_view::npos;
       at = text.find(kLinkPattern, at + 1)) {
    const auto rest = text.substr(at + kLinkPattern.size());
    // At least 33 bytes must follow the pattern, 32 digits and the ")", before the byte at index
    // 32 may be read.
    if (rest.size() <= kHexIdSize || rest[kHexIdSize] != ')') continue;
    auto id = parse_hex_id(rest.substr(0, kHexIdSize));
    // The set only tells whether an id is new; the vector keeps the order of appearance.
    if (id && seen.insert(*id).second) ids.push_back(*id);
  }
  return ids;
}

bool matches_search(std::string_view text, std::span<const base::SecretString> tags,
                    std::string_view search) {
  const auto words = words_of(search);
  std::optional<base::SecretString> lower_text;  // made once, for the first plain word
  for (const auto word : words) {
    // Must come before the prefix test: an empty prefix would match only notes that have some tag,
    // while "#" also matches those with none.
    if (word == "#") continue;
    if (word.starts_with('#')) {
      const auto prefix = text::to_lower(word.substr(1));
      const bool tagged = std::any_of(tags.begin(), tags.end(), [&](const auto& tag) {
        return tag.view().starts_with(prefix.view());
      });
      if (!tagged) return false;
      continue;
    }
    const auto lower = text::to_lower(word);
    if (!lower_text) lower_text = text::to_lower(text);
    if (lower_text->view().find(lower.view()) != std::string_view::npos) continue;
    const bool in_tag = std::any_of(tags.begin(), tags.end(), [&](const auto& tag) {
      return tag.view().find(lower.view()) != std::string_view::npos;
    });
    if (!in_tag) return false;
  }
  return true;
}

base::SecretString preview_line(std::string_view text) {
  TitleItems items(text);
  base::SecretString preview;
  // The first item is the title, which the preview leaves out.
  if (!items.next()) return preview;
  // The size is tested before a line is added, not after. With lines of 50 bytes the preview grows
  // to 50, 101 and then 152, where it stops.
  while (preview.size() <= kPreviewBytes) {
    auto item = items.next();
    if (!item) break;
    if (!preview.empty()) preview.push_back(' ');
    preview.append(item->view());
  }
  return preview;
}

base::SecretString title_or_empty(std::string_view text) {
  auto title = notes::note::title(text);
  return title ? std::move(*title) : base::SecretString(kEmptyNoteTitle);
}

base::SecretString conflict_copy_text(std::string_view text) {
  // Passes blank lines as well as indents, so the line starts at a non-white character unless the
  // whole text is white space; only then is `end` 0 below.
  const auto start = skip_white_space(text);
  const auto line = text.substr(start, text.substr(start).find('\n'));
  const auto end = end_of_non_white(line);
  base::SecretString copy;
  copy.reserve(text.size() + std::max(kConflictMark.size(), kConflictTitle.size() + 1));
  if (end == 0) {
    copy.append(kConflictTitle);
    copy.push_back('\n');
    copy.append(text);
    return copy;
  }
  // `end` counts from the line, not the text. For "\n  Plan \r\nx", start is 3 and end is 4, so
  // the mark goes in at 7, before the space and the "\r".
  const auto at = start + end;
  copy.append(text.substr(0, at));
  copy.append(kConflictMark);
  copy.append(text.substr(at));
  return copy;
}

std::weak_ordering name_order(std::string_view a, std::string_view b) {
  const auto lower_a = text::to_lower(a);
  const auto lower_b = text::to_lower(b);
  // char_traits<char> compares as unsigned bytes, a prefix first.
  const int c = lower_a.view().compare(lower_b.view());
  return c < 0   ? std::weak_ordering::less
         : c > 0 ? std::weak_ordering::greater
                 : std::weak_ordering::equivalent;
}

std::weak_ordering name_order(const KindAndName& a, const KindAndName& b) {
  // Names are lower-cased only when the kinds are equal.
  if (a.kind != b.kind) return a.kind <=> b.kind;
  return name_order(a.name, b.name);
}

}  // namespace note

namespace export_md {

// Works on the components alone, without asking the disk. From "/out/d" to "/out/a (b)/c.md", "/"
// and "out" are dropped, "d" becomes "..", and the result is "../a (b)/c.md".
std::filesystem::path relative_path(const std::filesystem::path& folder,
                                    const std::filesystem::path& file) {
  auto f = folder.begin();
  auto t = file.begin();
  while (f != folder.end() && t != file.end() && *f == *t) {
    ++f;
    ++t;
  }
  std::filesystem::path out;
  for (; f != folder.end(); ++f) {
    // A folder written with a trailing "/" ends in an empty component, which must not add a "..".
    if (!f->empty()) out /= "..";
  }
  // Both paths must be absolute or both relative: appending a root with "/=" would replace what
  // was built so far.
  for (; t != file.end(); ++t) out /= *t;
  return out;
}

std::string link_path(const std::filesystem::path& relative) {
  std::string out;
  for (const auto& part : relative) {
    const auto name = part.native();
    if (name.empty()) continue;
    if (!out.empty()) out.push_back('/');
    for (char c : name) {
      switch (c) {
        case ' ':
          out += "%20";
          break;
        case '#':
          out += "%23";
          break;
        // Encoded so that a name holding "%20" is not read back as a space: "a%20b" becomes
        // "a%2520b".
        case '%':
          out += "%25";
          break;
        case '(':
          out += "%28";
          break;
        case ')':
          out += "%29";
          break;
        case '<':
          out += "%3C";
          break;
        case '>':
          out += "%3E";
          break;
        default:
          out.push_back(c);
      }
    }
  }
  return out;
}

base::SecretString rewrite_note_links(std::string_view text, const ExportedPaths& paths,
                                      const std::filesystem::path& folder) {
  base::SecretString out;
  out.reserve(text.size());
  ForwardSearch close_bracket;
  ForwardSearch close_paren;
  std::size_t done = 0;  // copied up to here
  std::size_t from = 0;  // the next "[" is looked for from here
  while (true) {
    const auto open = text.find('[', from);
    if (open == std::string_view::npos) break;
    // Moved on before the tests, so each `continue` resumes just after this bracket and leaves the
    // text to be copied later.
    from = open + 1;
    if (is_escaped(text, open)) continue;
    const auto close = close_bracket.find(text, open + 1, [](std::string_view t, std::size_t i) {
      return t[i] == ']' && !is_escaped(t, i);
    });
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != '(') {
      continue;
    }
    const auto end = close_paren.find(
        text, close + 2, [](std::string_view t, std::size_t i) { return t[i] == ')'; });
    if (end == std::string_view::npos) continue;

    const auto link = text.substr(open, end + 1 - open);
    const auto label = text.substr(open + 1, close - open - 1);
    const auto target_at = link.rfind("](") + 2;
    const auto target = link.substr(target_at, link.size() - 1 - target_at);
    out.append(text.substr(done, open - done));
    done = end + 1;
    // Brackets inside a link already handled are not looked at again.
    from = end + 1;

    std::optional<proto::ItemId> id;
    if (target.starts_with(kNoteScheme)) id = parse_hex_id(target.substr(kNoteScheme.size()));
    if (!id) {
      out.append(link);
      continue;
    }
    if (auto path = paths.find(*id); path != paths.end()) {
      out.push_back('[');
      out.append(label);
      out.append("](");
      out.append(link_path(relative_path(folder, path->second)));
      out.push_back(')');
    } else {
      // The label keeps its escapes here as in a rewritten link, so Markdown still shows the same
      // title: "See [Plan](note:<id>)." becomes "See Plan."
      out.append(label);
    }
  }
  // Copies what follows the last link, or the whole text when no link was found.
  out.append(text.substr(done));
  return out;
}

}  // namespace export_md
}  // namespace tovarn::notes_app
