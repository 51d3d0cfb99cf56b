#pragma once
// The notes window's command set: the twenty commands' texts, shortcuts and icons, the rules that
// enable them frame by frame, and the turns from a frame's events (shortcuts, the palette, the
// "Print or export" menu) into the commands that `run_command` (commands.hpp) carries out.
//
//   app.commands = make_command_set();             // once, with the state
//   set_command_flags(app);                        // every frame, before the window binds it
//   b.install(app.commands);                       // rebinds only when the revision moved
//   auto cmds = triggered_commands(app, events);   // the shortcuts pressed, enabled ones only
//   ui_tooltip = command_tooltip(Cmd::Sync);       // "Sync now"; "New folder (Ctrl+Shift+N)"
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/notes_app/app.hpp"
#include "tovarn/ui/actions.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/icon.hpp"

namespace tovarn::notes_app {

// "New note", "Print...", ...
[[nodiscard]] std::string_view command_label(Cmd cmd);
// The shortcut as shown: "Ctrl+Shift+N"; none for a command without one.
[[nodiscard]] std::optional<std::string> command_shortcut_text(Cmd cmd);
// "{label} ({shortcut})", or the label alone for a command without a shortcut.
[[nodiscard]] std::string command_tooltip(Cmd cmd);
// The command's 24 × 24 line icon; an empty icon for the two that have none.
[[nodiscard]] const ui::Icon& command_icon(Cmd cmd);

// The set as it starts: every command enabled but "Sync now", "Show folders" checked.
[[nodiscard]] std::shared_ptr<ui::ActionSet> make_command_set();

}  // namespace tovarn::notes_app
