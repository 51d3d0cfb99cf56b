#pragma once
// The login editor in the right pane of the unlocked page, and saving it. The form is rebuilt
// from `UnlockedView::editor` every frame; its widgets are keyed under ("edit", editor number),
// so each opening starts with fresh fields. The fields' texts live in the window state; saving
// reads them from there, checks them and writes the login: in place when it stays in its vault
// (a conflict copy when another device changed it meanwhile), moved under its own id when it
// changes vault (asked first), or added.
//
//   if (view.editor) login_editor_form(app, b, right);
//   ... update: editor_events(view, window, events); on Save: open::save_login(app, ctx, window);
//
// Main thread only.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/window_state.hpp"
#include "tovarn/vault/record.hpp"

namespace tovarn::pass {

// The example site of the title's and the websites' placeholders.
inline constexpr std::string_view kExampleSite = "example.com";

// Builds the open editor's form under `parent`; nothing when no editor is open.
void login_editor_form(PassApp& app, ui::Builder& b, ui::WidgetId parent);

// Takes this frame's tags and the place and colour choosers' choices into the editor.
bool editor_events(UnlockedView& view, ui::WindowState& window, std::span<const ui::Event> events);

// Whether the open editor holds anything that differs from the login it opened with.
[[nodiscard]] bool editor_has_changes(const UnlockedView& view, const ui::WindowState& window);

// The websites field's text as the login keeps it: one entry per line, a carriage return before
// a line feed dropped, each trimmed, empty lines left out.
[[nodiscard]] std::vector<base::SecretString> split_websites(std::string_view text);

// The tile look of the typed letter (first character, upper-cased), the colour choice (above
// 255 counts as automatic) and the letter-only flag; none when all three say nothing.
[[nodiscard]] std::optional<vault::LoginIcon> icon_of_choice(std::string_view typed,
                                                             std::size_t colour, bool letter_only);

namespace open {

// Saves the open editor; its outcomes are notices, a confirmation in the general slot, or the
// closed editor with the saved login opened. Nothing unless the vault is unlocked, the editor is
// open and its title field has been built.
void save_login(PassApp& app, ui::Context& ctx, ui::WindowState& window);

}  // namespace open

}  // namespace tovarn::pass
