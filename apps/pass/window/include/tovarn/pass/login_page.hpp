#pragma once
// The unlocked vault's page: a header with the window's toolbar, a banner for the first login a
// browser offered to save, the login list on the left and, on the right, exactly one of the
// editor, the opened login, the summary of several selected logins, or a line of help. Rebuilt
// from `UnlockedView` every frame; it binds its buttons and keeps only the "Move to" chooser and
// the toolbar between frames.
//
//   if (app.active.unlocked()) login_editor_view(app, b, body);
//
// Main thread only.

#include <string>
#include <vector>

#include "tovarn/pass/app.hpp"
#include "tovarn/pass/pages.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/id.hpp"

namespace tovarn::pass {

// Builds the page under `parent` and returns its root; only while the active vault is unlocked.
ui::WidgetId login_editor_view(PassApp& app, ui::Builder& b, ui::WidgetId parent);

// The banner's question for the first offer of `view`'s queue on the active server.
[[nodiscard]] std::string save_offer_question(const PassApp& app, const UnlockedView& view);

// The places the selection can move to, flattened as the chooser's cache compares them.
[[nodiscard]] std::vector<MoveToKey> move_to_keys(std::span<const KeyringChoice> choices);

// The place all selected logins share, or 0 when they differ.
[[nodiscard]] int preselected_place(const UnlockedView& view, std::span<const MoveToKey> keys);

}  // namespace tovarn::pass
