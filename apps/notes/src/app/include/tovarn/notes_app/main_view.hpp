#pragma once
// The notes window's frame: the server row when there are two servers or more, then the hub's
// screen while no keys are lent or else the main row (the note list and the editor pane), the
// status bar, and over them the dialogs, menus, the palette and the notices.
//
//   MainView view;
//   ... the view hook:   notes_main_view(app, view, builder);
//   ... inside it, each view: register_click(app, ui_button(b, row, "New", {}), Cmd...);
//   ... the update hook: click_message(app, event.widget) is what that click asks for

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/messages.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/style.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::notes_app {

// What the last frame drew that the update reads back beyond the states in NotesApp (the editor
// pane keeps its outputs in `NotesApp::pane`); nothing so far.
struct MainView {};

// A plain button with a text label under `parent`, for the views' own buttons.
ui::WidgetId ui_button(ui::Builder& b, ui::WidgetId parent, std::string_view label,
                       const ui::Style& style = {});

// Makes a click on `widget` send `msg`, replacing what it sent before. Views call it as they
// build; the table keeps entries across frames until their widget leaves the window.
void register_click(NotesApp& app, ui::WidgetId widget, NotesMsg msg);
// The message registered for a widget, none for others.
[[nodiscard]] const NotesMsg* click_message(const NotesApp& app, ui::WidgetId widget);

// One frame of the window.
void notes_main_view(NotesApp& app, MainView& view, ui::Builder& b);

// Below this width in logical px the folder column gives way to the note list's own breadcrumb.
inline constexpr float kFolderColumnMinWidth = 900;
// Whether the frame shows the folder column: "Show folders" is on and the window, as last laid
// out, is wide enough (the first frame, with no layout yet, shows it).
[[nodiscard]] bool folder_column_shown(const NotesApp& app, const ui::WindowState& state);

// The hub screen of a state: its title, text and button (label and action) when it has one.
struct HubScreen {
  std::string title;
  std::string text;
  std::optional<std::pair<std::string, HubAction>> button{};
  friend bool operator==(const HubScreen&, const HubScreen&) = default;
};
[[nodiscard]] HubScreen hub_screen(const NotesApp& app);

// The status bar's sync item: text, icon and tone.
struct SyncItem {
  std::string text;
  ui::Role tone = ui::Role::Muted;
  friend bool operator==(const SyncItem&, const SyncItem&) = default;
};
[[nodiscard]] SyncItem sync_item(const NotesApp& app);
// "Locked" while the notes are closed, else "1 note" or "{} notes".
[[nodiscard]] std::string count_item(const NotesApp& app);
// A server row button's text: the name, with " (locked)" unless the hub lends its keys.
[[nodiscard]] std::string server_button_label(const NotesApp& app, std::size_t index);

}  // namespace tovarn::notes_app
