#pragma once
// The texts tovarn-notes derives from a note: links between notes, the search, the preview of a
// note row, titles, conflict copies, and the order of named entries in the views.
//
// A note points to another with an ordinary Markdown link whose target is "note:" and the other
// note's id in hex:
//
//   [Shopping list](note:0123456789abcdef0123456789abcdef)
//
// Every function here takes any bytes: broken UTF-8 is carried through (case mapping turns it
// into U+FFFD) and nothing fails. Texts that hold note content come back in zeroing buffers.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/proto/item.hpp"

namespace tovarn::notes_app {

// 32 hex digits of either case as an id; anything else, including another length, gives none.
[[nodiscard]] std::optional<proto::ItemId> parse_hex_id(std::string_view text);

namespace note {

// What a note with no title is called wherever a title is shown or linked.
inline constexpr std::string_view kEmptyNoteTitle = "Empty note";

// "[title](note:<id>)" with every "[", "\" and "]" of the title escaped by a "\".
[[nodiscard]] base::SecretString note_link(std::string_view title, const proto::ItemId& id);

// The ids of every "](note:" followed by 32 hex digits and ")", each once, in order of first
// appearance; whether the brackets around it form a link does not matter.
[[nodiscard]] std::vector<proto::ItemId> linked_note_ids(std::string_view text);

// Whether every word of the search matches: "#" alone matches any note, "#abc" a note with a tag
// beginning with "abc", any other word a note whose text (compared in lower case) or one of whose
// tags contains it. A search without words matches every note.
[[nodiscard]] bool matches_search(std::string_view text, std::span<const base::SecretString> tags,
                                  std::string_view search);

// The lines after the title, as titles are read, joined by single spaces; lines are added until
// the preview passes 120 bytes (that line is kept whole). Empty for a note with a title only.
inline constexpr std::size_t kPreviewBytes = 120;
[[nodiscard]] base::SecretString preview_line(std::string_view text);

// The note's title, or kEmptyNoteTitle.
[[nodiscard]] base::SecretString title_or_empty(std::string_view text);

// The text of the separate note that keeps a local edit when the stored note moved on: " (conflict
// copy)" right after the first line's last non-white character, everything else as it was; a
// text with no such line gets the line "Conflict copy" put before it.
[[nodiscard]] base::SecretString conflict_copy_text(std::string_view text);

// An entry of a sorted list in the views: entries sort by kind first, then by name.
struct KindAndName {
  std::uint32_t kind = 0;
  std::string_view name;
};
// By the names' full lower-case forms compared as UTF-8 bytes, a prefix first; equal forms are
// equivalent, so a stable sort keeps their order.
[[nodiscard]] std::weak_ordering name_order(std::string_view a, std::string_view b);
[[nodiscard]] std::weak_ordering name_order(const KindAndName& a, const KindAndName& b);

}  // namespace note

// Markdown export of notes: links to other notes become relative links between the exported files.
namespace export_md {

// Where each exported note is written.
using ExportedPaths = std::map<proto::ItemId, std::filesystem::path>;

// The path from `folder` to `file`: the components both begin with are dropped, then one ".." per
// component left of the folder, then the rest of the file's.
[[nodiscard]] std::filesystem::path relative_path(const std::filesystem::path& folder,
                                                  const std::filesystem::path& file);
// A relative path as a Markdown link target: its components joined by "/", with space, "#", "%",
// "(", ")", "<" and ">" percent-encoded.
[[nodiscard]] std::string link_path(const std::filesystem::path& relative);

// The note's text with every note link rewritten: a link to an exported note points to that
// note's file relative to `folder` (the folder of this note's file); a link to a note left out
// becomes its label alone, since "note:" means nothing outside tovarn-notes. Other links, and a
// "[" escaped by "\", stay as they are.
[[nodiscard]] base::SecretString rewrite_note_links(std::string_view text,
                                                    const ExportedPaths& paths,
                                                    const std::filesystem::path& folder);

}  // namespace export_md
}  // namespace tovarn::notes_app
