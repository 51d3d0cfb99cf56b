#pragma once
// What the login list, the opened login and the editor share: the letter tile that stands for a
// login, the editor's password put from the generator, the opened login's line about its last
// edit, the one-time-code key found among imported notes, the form row and the icon button, and
// the time in whole seconds.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/icon.hpp"
#include "tovarn/vault/items.hpp"
#include "tovarn/vault/record.hpp"

namespace tovarn::pass {

struct TileColour {
  std::string_view name;
  ui::Color color;
};

// The tile colours; a tile look's colour byte 1 to 8 names entry 0 to 7.
inline constexpr std::array<TileColour, 8> kTilePalette{{
    {"Red", {0.78f, 0.25f, 0.25f, 1}},
    {"Orange", {0.80f, 0.45f, 0.10f, 1}},
    {"Gold", {0.62f, 0.52f, 0.05f, 1}},
    {"Green", {0.20f, 0.55f, 0.30f, 1}},
    {"Teal", {0.10f, 0.52f, 0.55f, 1}},
    {"Blue", {0.20f, 0.42f, 0.80f, 1}},
    {"Purple", {0.52f, 0.32f, 0.75f, 1}},
    {"Pink", {0.78f, 0.28f, 0.55f, 1}},
}};

// 32-bit FNV-1a.
[[nodiscard]] std::uint32_t fnv1a(std::string_view bytes);

// The palette entry a tile is drawn in: the look's colour byte when it is 1 to 8, else one
// picked by the lower-cased title, so a title keeps its colour however it is written.
[[nodiscard]] std::size_t tile_colour(std::string_view title, const vault::LoginIcon* icon);
// The look's letter when it has one, else the upper-case form of the title's first letter or
// digit (possibly two letters: "ß" gives "SS"), else "?".
[[nodiscard]] base::SecretString tile_letter(std::string_view title, const vault::LoginIcon* icon);

// "Automatic", then the palette's names: the editor's tile colour choice.
[[nodiscard]] std::vector<std::string> colour_choices();

namespace open {

// The tile of a login at `size` (22 in the list, 30 in the editor, 36 in the opened login): the
// site's icon on light grey when one is shown, else the letter on the tile's colour.
ui::WidgetId letter_tile(ui::Builder& b, ui::WidgetId parent, std::string_view title,
                         const vault::LoginIcon* icon, float size,
                         const ui::RgbaImage* image = nullptr);

// A form row: the label in a 90-pixel column, moved down by `top` (5 in the editor, 0 in the
// opened login); the caller adds the value.
ui::WidgetId field_row(ui::Builder& b, ui::WidgetId parent, std::string_view label, float top);

// A 28 × 28 button showing the SVG at 18 × 18, explained by its tooltip.
ui::WidgetId svg_button(ui::Builder& b, ui::WidgetId parent, std::string svg,
                        std::string_view tooltip);

}  // namespace open

namespace editor {
// Puts `text` into the open editor's password field once that has been drawn; else nothing.
void put_password(UnlockedView& page, ui::WindowState& state, const base::SecretString& text);
}  // namespace editor

// "Edited 5 min ago", "In Work, edited just now", "Shared, edited by ann 2 days ago": the
// opened login's footer. `now_ms` is on the clock of the listed times.
[[nodiscard]] std::string edited_line(const UnlockedView& page, const vault::LoginEntry& login,
                                      std::uint64_t now_ms);

// A one-time-code key that imported notes hold on a line "TOTP:<key>", and the notes without
// that line (nor the "Imported fields:" heading left with nothing under it).
struct ImportedFields {
  base::SecretString key;  // as the vault keeps keys: an otpauth link
  base::SecretString notes;
};
[[nodiscard]] std::optional<ImportedFields> imported_fields_view(std::string_view notes);

// Whole seconds since 1970 from the window's clock in milliseconds; 0 before 1970.
[[nodiscard]] std::uint64_t unix_now(std::int64_t clock_ms);

}  // namespace tovarn::pass
