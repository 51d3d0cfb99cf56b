#pragma once
// The notes window's command set: the twenty commands' texts, shortcuts and icons, the rules that
// enable them frame by frame, and the turns from a frame's events (shortcuts, the palette, the
// "Print or export" menu) into the commands that `run_command` (commands.hpp) carries out.
//
//   app.commands = make_command_set();             // once, with the state
//   set_command_flags(app);                        // every frame, before the window binds it
//   b.install(app.commands);                       // rebinds only when the revision moved
//   auto cmds = triggered_commands(app, events);   // the shortcuts pressed, enabled ones only
//   app.palette.view(b, b.root());                 // an overlay while open; follows the set
//   auto picked = palette_events(app, state, events).chosen;   // appended after them
//   run_commands(app, ctx, cmds);                  // after the clicked widgets' messages
//   open_output_menu(app, button);                 // "Print or export", below its button
//   output_menu_events(app, ctx, state, events);   // a choice runs at once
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
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/icon.hpp"
#include "tovarn/ui/kit/menus.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::notes_app {

// "New note", "Print...", ...
[[nodiscard]] std::string_view command_label(Cmd cmd);
// The shortcut as shown: "Ctrl+Shift+N"; none for a command without one.
[[nodiscard]] std::optional<std::string> command_shortcut_text(Cmd cmd);
// "{label} ({shortcut})", or the label alone for a command without a shortcut.
[[nodiscard]] std::string command_tooltip(Cmd cmd);
// The command's 24 × 24 line icon; an empty icon for the two that have none.
[[nodiscard]] const ui::Icon& command_icon(Cmd cmd);
// An icon in the commands' frame (24 × 24 view box, no fill, black strokes of width 2, round caps
// and joins) around the SVG shapes `body`; the window's other icons share it.
[[nodiscard]] ui::Icon line_icon(std::string_view body);

// The set as it starts: every command enabled but "Sync now", "Show folders" checked.
[[nodiscard]] std::shared_ptr<ui::ActionSet> make_command_set();

// Whether the state lets a command run now; "Command palette" always can.
[[nodiscard]] bool command_enabled(const NotesApp& app, Cmd cmd);
// Sets every command's enabled flag but the palette's from the state; the set's revision moves
// only when a flag changes, so the window rebinds the shortcuts only then.
void set_command_flags(NotesApp& app);
// The command of one of the set's action ids while it is enabled; none otherwise.
[[nodiscard]] std::optional<Cmd> enabled_command(const NotesApp& app, std::uint32_t action_id);

// ---- a frame's commands, in the order the update asks for them

// The commands whose shortcuts the frame's events invoked, enabled ones only, in event order.
[[nodiscard]] std::vector<Cmd> triggered_commands(const NotesApp& app,
                                                  std::span<const ui::Event> events);

// What the palette made of the frame's events: a chosen command for the frame's command list,
// or it closed, or it only changed itself (typing, moving the highlight).
struct PaletteOutcome {
  std::vector<Cmd> chosen{};
  bool closed = false;
  bool consumed = false;
  [[nodiscard]] bool any() const { return !chosen.empty() || closed || consumed; }
};
// Nothing unless the palette was built in the last frame.
[[nodiscard]] PaletteOutcome palette_events(NotesApp& app, const ui::WindowState& state,
                                            std::span<const ui::Event> events);

// Runs the frame's command list in order, each through `run_command`.
void run_commands(NotesApp& app, ui::Context& ctx, std::span<const Cmd> cmds);

// The "Print or export" menu's items: Print, PDF, Markdown, a separator, the link, Send.
[[nodiscard]] std::vector<ui::MenuItem> output_menu_items();
// Opens that menu below `below` (its left edge, under its bottom), or at the window's top left.
void open_output_menu(NotesApp& app, std::optional<ui::WidgetId> below);
// A choice in that menu runs its command at once when it is still enabled; a dismissal closes
// the menu. True when the menu reported anything.
bool output_menu_events(NotesApp& app, ui::Context& ctx, const ui::WindowState& state,
                        std::span<const ui::Event> events);

}  // namespace tovarn::notes_app
