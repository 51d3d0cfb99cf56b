/*
 * Builds the rows of the note list and lets b.cached reuse a row while its fingerprint stays the
 * same. note_row and new_note_row first hash what the row shows together with the scale and theme
 * generation, then pass a key, that fingerprint and a building lambda to b.cached. The hash is
 * SipHash with one compression round and three finishing rounds, fed through chained RowHasher
 * calls. Anything new that build_row draws must also go into note_row_fingerprint, or a changed
 * row could keep its old look.
 */
#include "tovarn/notes_app/note_rows.hpp"

#include <fmt/format.h>

#include <bit>
#include <string>

#include "list_icons.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/messages.hpp"

namespace tovarn::notes_app {
namespace {

using ui::Paint;
using ui::Role;
using ui::Style;
using ui::TextStyle;
using ui::WidgetId;

// One SipHash round: additions, rotations and xors mix the four words in place. The rotation
// counts and the order of the steps define the hash, so changing either changes every fingerprint.
void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

// The row frame: the selection colour for the open note, else none.
Style row_frame(bool chosen) {
  Style style = Style{}.pad(ui::Edges{8, 8, 6, 6}).spacing(3).rounded(4);
  if (chosen) style.background = Paint::of(Role::Selection);
  return style;
}

TextStyle small_muted() {
  return TextStyle{}.sized(11).role(Role::Muted);
}

WidgetId build_row(NotesApp& app, ui::Builder& b, WidgetId column, const NoteRow& row) {
  const WidgetId frame = b.button(
      column, "",
      {.look = ui::ButtonLook::Row, .chosen = row.is_open, .focusable = false, .draggable = true},
      row_frame(row.is_open));
  const WidgetId lines = b.column(frame, Style{}.spacing(3).grow_by(1));

  const WidgetId head = b.row(lines, Style{}.spacing(6).align_items(ui::Align::Center));
  // A cut text takes only the room its row leaves over; a growing column leaves it the rest.
  b.text(b.column(head, Style{}.grow_by(1)), row.title.view(), TextStyle{}.bold().elided());
  if (row.shared) {
    b.tooltip("Shared with everyone on the server");
    b.icon(head, list_icons::people(), 14, Paint::of(Role::Muted));
  }
  if (row.unsynced) {
    b.tooltip("Not synced yet");
    b.column(head, Style{}.fixed_width(8).fixed_height(8).rounded(4).fill(Paint::of(Role::Accent)));
  }

  // An empty preview adds no widget, so the row closes up and the time line follows the title
  // directly.
  if (!row.preview.empty())
    b.text(lines, row.preview.view(), TextStyle{}.role(Role::Muted).elided());

  const WidgetId second =
      b.row(lines, Style{}.spacing(4).align_items(ui::Align::Center).wrapping());
  b.text(second, row.time, small_muted());
  if (!row.path.empty()) {
    b.icon(second, list_icons::folder(), 12, Paint::of(Role::Muted));
    b.text(second, row.path.view(), small_muted());
  }
  for (const base::SecretString& tag : row.tags) {
    const WidgetId chip = tag_chip(b, second, tag.view());
    // The message holds its own copy of the tag, so a later click does not depend on the row still
    // existing.
    register_click(app, chip, NotesMsg::SearchTag{std::string(tag.view())});
  }
  return frame;
}

}  // namespace

std::size_t tag_chip_index(std::string_view tag) {
  // The loop would give the same for no characters, since 0xC5 & 7 is 5.
  if (tag.empty()) return 5;
  // Only the lowest three bits are read, and they depend only on the hash's lowest byte.
  std::uint8_t hash = 0xC5;  // the low byte of 0x811C9DC5
  for (const char c : tag)
    hash = static_cast<std::uint8_t>((hash ^ static_cast<std::uint8_t>(c)) * 0x93U);
  // The result is 0 to 7 and indexes kTagChipColours unchecked, so that table needs at least eight
  // entries. For "a": 0xC5 ^ 0x61 is 0xA4, times 0x93 ends in the bits 100, so the index is 4.
  return hash & 7U;
}

RowHasher& RowHasher::bytes(std::span<const std::uint8_t> data) {
  for (const std::uint8_t byte : data) {
    // Packs bytes lowest first: 0x01 then 0x02 makes 0x0201. A partial word waits in tail_ for the
    // next call, so how the input is split between calls does not change the hash.
    tail_ |= std::uint64_t{byte} << (8 * (length_ % 8));
    ++length_;
    if (length_ % 8 == 0) {
      compress(tail_);
      tail_ = 0;
    }
  }
  return *this;
}

RowHasher& RowHasher::text(std::string_view text) {
  bytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // The end mark keeps neighbouring texts apart: "ab", "c" and "a", "bc" would otherwise hash
  // alike. The byte 0xFF never occurs in valid UTF-8.
  return u8(0xFF);
}

RowHasher& RowHasher::u32(std::uint32_t n) {
  for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(n >> (8 * i)));
  return *this;
}

RowHasher& RowHasher::u64(std::uint64_t n) {
  for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(n >> (8 * i)));
  return *this;
}

void RowHasher::compress(std::uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);  // one compression round
  v0_ ^= m;
}

std::uint64_t RowHasher::finish() const {
  // Works on a copy, so the hasher itself stays unchanged and can take more input.
  RowHasher h = *this;
  // At most seven bytes are pending, so they fill the low 56 bits and leave the top byte for the
  // length modulo 256.
  h.compress((length_ << 56) | tail_);
  h.v2_ ^= 0xFF;
  for (int i = 0; i < 3; ++i) sip_round(h.v0_, h.v1_, h.v2_, h.v3_);  // three finishing rounds
  return h.v0_ ^ h.v1_ ^ h.v2_ ^ h.v3_;
}

std::uint64_t note_row_fingerprint(const NoteRow& row, float scale,
                                   std::uint64_t theme_generation) {
  RowHasher h;
  // The tag count goes in before the tags, so a last tag cannot be mistaken for the path that
  // follows. The row's id is not hashed, as note_row puts it in the cache key.
  h.text(row.title.view()).text(row.preview.view()).u64(row.tags.size());
  for (const base::SecretString& tag : row.tags) h.text(tag.view());
  h.text(row.path.view()).text(row.time);
  h.u8(row.is_open ? 1 : 0).u8(row.unsynced ? 1 : 0).u8(row.shared ? 1 : 0);
  return h.u32(std::bit_cast<std::uint32_t>(scale)).u64(theme_generation).finish();
}

std::uint64_t new_note_row_fingerprint(std::string_view title, float scale,
                                       std::uint64_t theme_generation) {
  return RowHasher{}
      .text(title)
      .u32(std::bit_cast<std::uint32_t>(scale))
      .u64(theme_generation)
      .finish();
}

WidgetId tag_chip(ui::Builder& b, WidgetId parent, std::string_view tag) {
  Style style = Style{}
                    .pad(ui::Edges{8, 8, 2, 2})
                    .rounded(10)
                    .fill(Paint::of(kTagChipColours[tag_chip_index(tag)]));
  // Keeps the chip at its full width; the wrapping line in build_row moves it down instead.
  style.shrink = 0;
  style.align = ui::Align::Center;
  const WidgetId chip =
      b.button(parent, "", {.look = ui::ButtonLook::Flat, .focusable = false}, style);
  b.text(chip, fmt::format("#{}", tag), TextStyle{}.sized(12));
  return chip;
}

WidgetId note_row(NotesApp& app, ui::Builder& b, WidgetId column, const NoteRow& row) {
  const ui::Theme& theme = b.theme();
  const std::uint64_t print = note_row_fingerprint(row, b.state().scale(), theme.generation);
  return b.cached(column, ui::Key("note", proto::to_string(row.id)), print,
                  [&](ui::Builder& builder) { return build_row(app, builder, column, row); });
}

WidgetId new_note_row(ui::Builder& b, WidgetId column, std::string_view title) {
  const std::uint64_t print =
      new_note_row_fingerprint(title, b.state().scale(), b.theme().generation);
  // The key is fixed, so a column has room for one draft row. Its second text is constant and
  // needs no place in the fingerprint.
  return b.cached(column, ui::Key("draft"), print, [&](ui::Builder& builder) {
    const WidgetId frame = builder.column(column, row_frame(true));
    builder.text(frame, title, TextStyle{}.bold().elided());
    builder.text(frame, "Not saved yet", small_muted());
    return frame;
  });
}

}  // namespace tovarn::notes_app
