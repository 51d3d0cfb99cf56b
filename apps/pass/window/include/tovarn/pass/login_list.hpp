#pragma once
// The left side of the unlocked vault's page: the search field, the shared and the private
// logins in their sections and collections, the items that do not open, and a line when nothing
// matches. Rebuilt from `UnlockedView` on every frame; while it builds it binds its headings and
// buttons, and writes into the view what the update reads back: the shown ids top to bottom, the
// list's widget id, the row lookups (login rows, drop targets, collection rows, collection menu
// buttons) and the selection pruned to the shown logins.
//
//   WidgetId list = b.column(page, Style{}.fixed_width(280));
//   login_list_view(app, b, list);
//
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovarn/pass/app.hpp"
#include "tovarn/pass/collection_dialogs.hpp"
#include "tovarn/ui/action_map.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/style.hpp"
#include "tovarn/vault/items.hpp"

namespace tovarn::pass {

// Section numbers of the login list, also its folded-set keys for the sections.
inline constexpr std::uint32_t kPrivateSection = 0;
inline constexpr std::uint32_t kSharedSection = 1;

// Builds the list under `parent` while the active vault is unlocked; nothing otherwise.
void login_list_view(PassApp& app, ui::Builder& b, ui::WidgetId parent);

// A 14 × 14 chevron: pointing right for a folded section, down for an open one.
void section_chevron(ui::Builder& b, ui::WidgetId parent, bool folded, ui::Paint tint);

// One row of the login list; returns its id and binds nothing. `knew` names the departed
// accounts that knew the password (the first `knew_count` of them), `depth` is 1 inside a
// collection.
ui::WidgetId login_row(ui::Builder& b, ui::WidgetId parent, const vault::LoginEntry& login,
                       bool selected, std::uint32_t depth, std::span<const std::string> knew,
                       std::size_t knew_count, const ui::RgbaImage* site_icon);

// The dialog that creates, renames or deletes a collection, over the unlocked page; `server` is
// the name its texts show ("the server" when empty). Returns the card's id, records the name
// field in `dialog` and takes the focus request.
ui::WidgetId collection_dialog(ui::Builder& b, ui::WidgetId parent,
                               ui::ActionMap<PassAction>& actions, CollectionDialog& dialog,
                               std::string_view server);

}  // namespace tovarn::pass
