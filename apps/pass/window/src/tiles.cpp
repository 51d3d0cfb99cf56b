/*
 * Works out how a login is shown: its tile's colour and letter, the line about its last edit, and
 * the one-time-code key that may sit in its notes. The colour and the letter both prefer what the
 * stored icon says and fall back to the title, and letter_tile draws them unless an image takes
 * their place. Other functions build small form widgets or fill the editor's password field; the
 * page and entries they read stay with the caller.
 */
#include "tovarn/pass/tiles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "tovarn/text/text.hpp"
#include "tovarn/ui/time.hpp"
#include "tovarn/vault/totp.hpp"

namespace tovarn::pass {
namespace {

bool usable_letter(const text::CodePoint& c) {
  if (!c.valid) return false;
  if (c.value < 0x80) {
    auto ch = static_cast<char>(c.value);
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
  }
  return text::is_alphabetic(c) || text::is_numeric(c);
}

// The lines of a text split at every line feed; a final line feed gives a last, empty line.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> lines;
  for (;;) {
    std::size_t nl = s.find('\n');
    lines.push_back(s.substr(0, nl));
    if (nl == std::string_view::npos) return lines;
    s.remove_prefix(nl + 1);
  }
}

bool blank(std::string_view line) {
  return text::trim(line).empty();
}

}  // namespace

std::uint32_t fnv1a(std::string_view bytes) {
  std::uint32_t h = 0x811c9dc5u;
  for (char c : bytes) {
    // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed, which
    // would change the hash from platform to platform.
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x01000193u;
  }
  return h;
}

std::size_t tile_colour(std::string_view title, const vault::LoginIcon* icon) {
  // Stored colours count from 1, so a stored 3 is palette index 2; 0 or a number past the palette
  // falls through to the title's hash. Lower-casing first gives "Mail" and "mail" the same colour.
  if (icon && icon->colour >= 1 && icon->colour <= kTilePalette.size()) return icon->colour - 1u;
  return fnv1a(text::to_lower(title).view()) % kTilePalette.size();
}

// An icon's own letter is returned as stored. Otherwise leading characters that are no letter or
// digit are skipped, so "--zebra" gives "Z"; a title with none gives "?".
base::SecretString tile_letter(std::string_view title, const vault::LoginIcon* icon) {
  if (icon && !icon->letter.empty()) return icon->letter;
  for (std::string_view rest = title; !rest.empty();) {
    text::CodePoint c = text::next(rest);
    if (usable_letter(c)) return text::to_upper(rest.substr(0, c.length));
    rest.remove_prefix(c.length);
  }
  return base::SecretString("?");
}

std::vector<std::string> colour_choices() {
  // "Automatic" takes position 0, so a position in this list is the number that tile_colour
  // expects in an icon.
  std::vector<std::string> labels{"Automatic"};
  for (const TileColour& c : kTilePalette) labels.emplace_back(c.name);
  return labels;
}

namespace open {

ui::WidgetId letter_tile(ui::Builder& b, ui::WidgetId parent, std::string_view title,
                         const vault::LoginIcon* icon, float size, const ui::RgbaImage* image) {
  ui::Style tile = ui::Style{}.fixed_width(size).fixed_height(size).rounded(size / 4);
  tile.align = ui::Align::Center;
  tile.justify = ui::Justify::Center;
  tile.shrink = 0;
  if (image && !image->empty()) {
    tile.background = ui::Paint::of(ui::Color{0.97f, 0.97f, 0.97f, 1});
    ui::WidgetId id = b.column(parent, tile);
    b.image(id, *image, size - 4, size - 4);
    return id;
  }
  tile.background = ui::Paint::of(kTilePalette[tile_colour(title, icon)].color);
  ui::WidgetId id = b.column(parent, tile);
  ui::TextStyle letter = ui::TextStyle{}.sized(size / 2).bold();
  letter.color = ui::Paint::of(ui::Color{1, 1, 1, 1});
  b.text(id, tile_letter(title, icon).view(), letter);
  return id;
}

ui::WidgetId field_row(ui::Builder& b, ui::WidgetId parent, std::string_view label, float top) {
  ui::WidgetId row = b.row(parent, ui::Style{}.spacing(10));
  ui::Style column = ui::Style{}.fixed_width(90);
  column.shrink = 0;
  column.padding.top = top;
  b.text(b.column(row, column), label, ui::TextStyle{}.role(ui::Role::Muted));
  return row;
}

ui::WidgetId svg_button(ui::Builder& b, ui::WidgetId parent, std::string svg,
                        std::string_view tooltip) {
  b.tooltip(tooltip);
  ui::Style face = ui::Style{}.fixed_width(28).fixed_height(28);
  face.align = ui::Align::Center;
  face.justify = ui::Justify::Center;
  ui::WidgetId button = b.button(parent, "", {.look = ui::ButtonLook::Flat}, face);
  b.icon(button, ui::Icon::svg(svg), 18, ui::Paint::of(ui::Role::Text));
  return button;
}

}  // namespace open

namespace editor {

void put_password(UnlockedView& page, ui::WindowState& state, const base::SecretString& text) {
  if (!page.editor) return;
  ui::WidgetId field = page.editor->fields.password_field;
  if (!field.valid() || !state.exists(field)) return;
  state.set_secret_text(field, text);
}

}  // namespace editor

std::string edited_line(const UnlockedView& page, const vault::LoginEntry& login,
                        std::uint64_t now_ms) {
  std::string when = ui::time_ago(login.modified, now_ms);
  const vault::CollectionEntry* in = nullptr;
  // The shared flag must match as well as the id, so a private login is not placed in a shared
  // collection.
  if (login.login.collection)
    for (const vault::CollectionEntry& c : page.collections)
      if (c.id == *login.login.collection && c.shared == login.shared) in = &c;
  if (!login.shared) {
    if (in) return fmt::format("In {}, edited {}", in->name.view(), when);
    return fmt::format("Edited {}", when);
  }
  // Keeps what stands before the first slash: "anna/laptop" gives "anna", and a device without a
  // slash is kept whole.
  std::string_view who = std::string_view(login.device).substr(0, login.device.find('/'));
  if (who.empty() || login.dirty || who == page.account_name) who = "you";
  if (in) return fmt::format("Shared, in {}, edited by {} {}", in->name.view(), who, when);
  return fmt::format("Shared, edited by {} {}", who, when);
}

std::optional<ImportedFields> imported_fields_view(std::string_view notes) {
  static constexpr std::string_view kPrefix = "TOTP:";
  static constexpr std::string_view kHeading = "Imported fields:";
  std::vector<std::string_view> lines = lines_of(notes);
  std::optional<std::size_t> at;
  base::SecretString key;
  for (std::size_t i = 0; i < lines.size() && !at; ++i) {
    if (lines[i].size() <= 4 || !lines[i].starts_with(kPrefix)) continue;
    // A line whose key does not normalize is passed over, so a later line can still supply it.
    auto normalized = vault::totp::normalize_key(lines[i].substr(kPrefix.size()));
    if (!normalized) continue;
    key = std::move(*normalized);
    at = i;
  }
  if (!at) return std::nullopt;

  // The remaining lines, each with where it stood.
  std::vector<std::pair<std::string_view, std::size_t>> rest;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (i != *at) rest.emplace_back(lines[i], i);
  auto last =
      std::find_if(rest.rbegin(), rest.rend(), [](const auto& l) { return !blank(l.first); });
  // The heading goes only if nothing but blank lines follows it among the rest and it stood right
  // above the key. "Hi", "Imported fields:" and then the key leaves "Hi"; another field after the
  // key keeps the heading. The base() step turns the reverse iterator into a forward one on the
  // same line.
  if (last != rest.rend() && last->first == kHeading && last->second + 1 == *at)
    rest.erase(std::prev(last.base()), rest.end());
  while (!rest.empty() && blank(rest.back().first)) rest.pop_back();

  std::size_t length = 0;
  for (const auto& l : rest) length += l.first.size() + 1;
  base::SecretString joined;
  joined.reserve(length);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i) joined.push_back('\n');
    joined.append(rest[i].first);
  }
  return ImportedFields{std::move(key), std::move(joined)};
}

std::uint64_t unix_now(std::int64_t clock_ms) {
  // A clock before the epoch gives 0, as the cast would otherwise wrap to a huge number; 1999 ms
  // gives 1.
  return clock_ms < 0 ? 0 : static_cast<std::uint64_t>(clock_ms / 1000);
}

}  // namespace tovarn::pass
