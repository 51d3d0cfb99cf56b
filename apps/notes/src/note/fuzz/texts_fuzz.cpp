// Feeds arbitrary bytes to the note-text functions, as notes synced from other devices may hold
// them: the note's text, then after a zero byte the search, then after another a tag. Nothing may
// crash, hang or read out of bounds, and what the functions promise of each other must hold.
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tovarn/notes/note.hpp"
#include "tovarn/notes_app/note_texts.hpp"

namespace {
using namespace tovarn;
using namespace tovarn::notes_app;

void check(bool ok) {
  if (!ok) std::abort();
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view take_until_zero(std::string_view& rest) {
  const auto end = rest.find('\0');
  const auto part = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const auto text = take_until_zero(rest);
  const auto search = take_until_zero(rest);
  const auto tag = rest;

  // Every id found is written after "](note:" and before ")" somewhere in the text, once.
  const auto ids = note::linked_note_ids(text);
  const auto lower = ascii_lower(text);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    check(lower.find("](note:" + proto::to_string(ids[i]) + ")") != std::string::npos);
    for (std::size_t j = 0; j < i; ++j) check(!(ids[i] == ids[j]));
  }

  // A link made for any title is found again, and the export rewrites it whole.
  proto::ItemId id;
  for (std::size_t i = 0; i < id.bytes.size() && i < search.size(); ++i)
    id.bytes[i] = static_cast<std::uint8_t>(search[i]);
  const auto link = note::note_link(text, id);
  const auto found = note::linked_note_ids(link.view());
  check(!found.empty() && found.back() == id);
  const auto label = link.view().substr(1, link.size() - 1 - 40);
  const export_md::ExportedPaths paths{{id, "/out/a (b)/c.md"}};
  check(export_md::rewrite_note_links(link.view(), paths, "/out/d").view() ==
        "[" + std::string(label) + "](../a%20%28b%29/c.md)");
  check(export_md::rewrite_note_links(link.view(), {}, "/out/d").view() == label);
  (void)export_md::rewrite_note_links(text, paths, "/out/d");

  // The search: no words match everything, and so does "#".
  notes::Tags tags;
  tags.emplace_back(tag);
  check(note::matches_search(text, tags, ""));
  check(note::matches_search(text, tags, "#"));
  (void)note::matches_search(text, tags, search);

  check(note::preview_line(text).size() <= text.size());
  check(note::title_or_empty(text).size() > 0);

  // The conflict copy is the text with its mark put in at one place, or a title line before it.
  const auto copy = note::conflict_copy_text(text);
  const std::string_view mark = " (conflict copy)";
  const auto c = copy.view();
  // Unless the text has no non-white character: the same bytes before and after one place, and
  // the mark at that place.
  if (!(c.starts_with("Conflict copy\n") && c.substr(14) == text)) {
    check(c.size() == text.size() + mark.size());
    std::size_t same_start = 0;
    while (same_start < text.size() && c[same_start] == text[same_start]) ++same_start;
    std::size_t same_end = 0;
    while (same_end < text.size() && c[c.size() - 1 - same_end] == text[text.size() - 1 - same_end])
      ++same_end;
    bool marked = false;
    for (std::size_t at = text.size() - same_end; at <= same_start && !marked; ++at)
      marked = c.substr(at, mark.size()) == mark;
    check(marked);
  }

  // 32 hex digits read back as the same digits.
  if (auto parsed = parse_hex_id(text)) check(proto::to_string(*parsed) == lower);

  // The name order is an order.
  check(note::name_order(text, text) == 0);
  const auto ab = note::name_order(text, search);
  const auto ba = note::name_order(search, text);
  check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
  return 0;
}
