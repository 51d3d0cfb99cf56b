#pragma once
// One row of the note list and the tag chip. A row is a keyed subtree that the toolkit takes over
// unchanged while its fingerprint stays the same, so a frame of a long list builds only the rows
// whose note, time text or look changed.
//
//   NoteRow row = ...;                                   // what the row shows
//   const ui::WidgetId id = note_row(app, b, column, row);   // keyed "note" and the id
//   register_click(app, id, NotesMsg::OpenNote{row.id});

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tovarn/base/secret.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/notes_app/app.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/style.hpp"

namespace tovarn::notes_app {

// What one note row shows. The texts are the note's own, so they wipe themselves.
struct NoteRow {
  base::SecretString title;    // the note's title, "Empty note" or "Unreadable note"
  base::SecretString preview;  // the lines after the title; for an unreadable note its error
  notes::Tags tags;            // as stored: lower case, without "#"
  base::SecretString path;     // the folder path, or empty
  std::string time;            // "5 min ago"
  proto::ItemId id{};
  bool is_open = false;   // the note in the editor
  bool unsynced = false;  // changed here, not yet accepted by the server
  bool shared = false;    // in "notes-shared"
};

inline constexpr std::string_view kUnreadableNote = "Unreadable note";

// Eight chip backgrounds; a tag's colour is its FNV-1a hash & 7, the same on every device.
inline constexpr std::array<ui::Color, 8> kTagChipColours = {{
    {0.9F, 0.3F, 0.3F, 0.3F},
    {0.95F, 0.6F, 0.2F, 0.3F},
    {0.9F, 0.8F, 0.2F, 0.3F},
    {0.35F, 0.75F, 0.35F, 0.3F},
    {0.2F, 0.7F, 0.7F, 0.3F},
    {0.3F, 0.5F, 0.95F, 0.3F},
    {0.6F, 0.4F, 0.9F, 0.3F},
    {0.9F, 0.4F, 0.7F, 0.3F},
}};
// The colour index of a tag: its 32-bit FNV-1a hash & 7; 5 for the empty tag.
[[nodiscard]] std::size_t tag_chip_index(std::string_view tag);

// SipHash-1-3 under the all-zero key, fed piece by piece; the row fingerprints use it so that
// every build, and every other program drawing the same rows, agrees on them.
class RowHasher {
 public:
  RowHasher& bytes(std::span<const std::uint8_t> data);
  // The text's bytes, then 0xFF, so ("ab", "c") and ("a", "bc") differ.
  RowHasher& text(std::string_view text);
  RowHasher& u8(std::uint8_t n) { return bytes(std::span(&n, 1)); }
  RowHasher& u32(std::uint32_t n);  // little-endian
  RowHasher& u64(std::uint64_t n);  // little-endian
  [[nodiscard]] std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;  // the bytes not yet compressed, little-endian
  std::uint64_t length_ = 0;
};

// Everything a row shows, in field order, then the display scale's bits and the theme's
// generation.
[[nodiscard]] std::uint64_t note_row_fingerprint(const NoteRow& row, float scale,
                                                 std::uint64_t theme_generation);
[[nodiscard]] std::uint64_t new_note_row_fingerprint(std::string_view title, float scale,
                                                     std::uint64_t theme_generation);

// A chip for one tag: "#tag" at 12 px on its colour. The caller registers its click.
ui::WidgetId tag_chip(ui::Builder& b, ui::WidgetId parent, std::string_view tag);

// The row of one note under the list's column, keyed "note" and the note's id; its tag chips'
// clicks are registered here (they search for the tag). Cached: built only when its fingerprint
// changed, so a row taken over keeps the chips' entries of the click table.
ui::WidgetId note_row(NotesApp& app, ui::Builder& b, ui::WidgetId column, const NoteRow& row);

// The row of the open note that was never saved, keyed "draft".
ui::WidgetId new_note_row(ui::Builder& b, ui::WidgetId column, std::string_view title);

}  // namespace tovarn::notes_app
