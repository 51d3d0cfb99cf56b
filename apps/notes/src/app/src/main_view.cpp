// The notes window's frame: server row, hub screen or main row, status bar, then the overlays,
// rebuilt from the state on every frame.

#include "tovarn/notes_app/main_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "tovarn/notes_app/body/choosers.hpp"
#include "tovarn/notes_app/command_set.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/editor_pane.hpp"
#include "tovarn/notes_app/folders/dialogs.hpp"
#include "tovarn/notes_app/folders/sidebar.hpp"
#include "tovarn/notes_app/note_list.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/notes_app/notes_graph.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::notes_app {
namespace {

using ui::Style;

const ui::Icon& cloud_off_icon() {
  static const ui::Icon icon = line_icon(
      R"(<path d="M8 19h9.5a4 4 0 0 0 .8-7.9A6 6 0 0 0 7 9.5 4.5 4.5 0 0 0 8 19zM3 3l18 18"/>)");
  return icon;
}
const ui::Icon& tick_icon() {
  static const ui::Icon icon =
      line_icon(R"(<circle cx="12" cy="12" r="9"/><path d="M8 12.5l2.7 2.7L16.5 9.5"/>)");
  return icon;
}
const ui::Icon& warning_icon() {
  static const ui::Icon icon = line_icon(
      R"(<path d="M12 3.5L22 20.5H2zM12 10v4.5"/><circle cx="12" cy="17.5" r="0.8" fill="black"/>)");
  return icon;
}

// Drops the widget's entry from the click table, keeping the index in step.
void forget_click(NotesApp& app, ui::WidgetId widget) {
  const auto at = app.click_at.find(widget);
  if (at == app.click_at.end()) return;
  const std::size_t i = at->second;
  app.click_at.erase(at);
  // The last entry fills the gap and only its index changes, so removal does not shift the others.
  // Removing position 1 of 4 moves entry 3 to 1 and leaves three. If the removed entry is the last
  // one, this step must be skipped, or it would put the erased index back.
  if (i + 1 != app.clicks.size()) {
    app.clicks[i] = std::move(app.clicks.back());
    app.click_at[app.clicks[i].widget] = i;
  }
  app.clicks.pop_back();
}

// Only the vault's own keyring counts. A server for which the hub lends just shared keys is
// labelled as locked, in line with how take_keys treats it.
bool keys_lent(const NotesApp& app, std::string_view server) {
  return std::ranges::any_of(app.hub_vaults, [&](const HubVault& v) {
    return v.server == server && v.keyring.has_value();
  });
}

void server_row(NotesApp& app, ui::Builder& b, ui::WidgetId root) {
  // With fewer than two servers there is nothing to choose, and no row is made.
  if (app.profiles.size() < 2) return;
  ui::WidgetId row = b.row(root, Style{}.pad(ui::Edges{12, 12, 6, 6}).spacing(6));
  for (std::size_t i = 0; i < app.profiles.size(); ++i) {
    // Keyed by the server's name and not its position, so a button stays the same widget when a
    // profile before it goes.
    b.key(ui::Key("server", app.profiles[i].name));
    const bool chosen = i == app.chosen;
    ui::WidgetId button =
        b.button(row, server_button_label(app, i),
                 {.look = chosen ? ui::ButtonLook::Primary : ui::ButtonLook::Flat});
    // The message carries the position, which can change between frames. Registering again
    // replaces the stored message, so a kept button sends the current index.
    register_click(app, button, NotesMsg::ChooseServer{i});
  }
}

void hub_screen_view(NotesApp& app, ui::Builder& b, ui::WidgetId root) {
  const HubScreen screen = hub_screen(app);
  Style s = Style{}.pad(24).spacing(10).grow_by(1);
  ui::WidgetId column = b.column(root, s);
  Style icon_style;
  icon_style.min_width = ui::Dim::px(48);
  icon_style.min_height = ui::Dim::px(48);
  icon_style.margin.bottom = 4;
  b.icon(column, command_icon(Cmd::Lock), 48, ui::Paint::of(ui::Role::Text), icon_style);
  b.text(column, screen.title, ui::TextStyle{.size = 18, .weight = 700});
  b.text(column, screen.text, ui::TextStyle{.wrap = true, .max_width = 460});
  // The last branch of hub_screen gives no button, and the screen is then just the icon, title and
  // text.
  if (screen.button) {
    Style button_style;
    button_style.margin.top = 6;
    button_style.self_align = ui::Align::Start;
    b.key("hub-action");
    ui::WidgetId button =
        b.button(column, screen.button->first, {.look = ui::ButtonLook::Primary}, button_style);
    register_click(app, button, NotesMsg::Hub{screen.button->second});
  }
}

// Nothing of the editor pane is shown: its widgets report nothing.
void drop_pane_outputs(NotesApp& app) {
  app.pane.editor.reset();
  app.pane.preview.reset();
  app.pane.view_switch.widget.reset();
  app.pane.folder_picker.widget.reset();
}

void main_row(NotesApp& app, ui::Builder& b, ui::WidgetId root, bool folder_column) {
  ui::WidgetId main = b.row(root, Style{}.grow_by(1));
  // Cleared before the sidebar adds its entries, and also when the folder column is hidden, since
  // the sidebar does not run then.
  clear_frame_tables(app.nav);
  if (folder_column) sidebar(app, b, main);
  // The graph takes the room of both the note list and the editor. The pane's widget ids are
  // dropped because those widgets are not built in this frame.
  if (app.graph.is_shown) {
    drop_pane_outputs(app);
    graph_panel(app, b, main);
    return;
  }
  note_list(app, b, main, folder_column);
  editor_pane(app, b, main);
}

// The hub lends no keys: what the notes' views kept of the last server goes.
void discard_note_views(NotesApp& app) {
  drop_pane_outputs(app);
  discard_trees(app.nav);
  // The test keeps the graph from being built anew on every frame of the hub screen: one that is
  // neither shown nor built from notes has nothing to discard.
  if (app.graph.is_shown || app.graph.built_from) app.graph = build_notes_graph();
}

void status_bar(NotesApp& app, ui::Builder& b, ui::WidgetId root) {
  Style s = Style{}.pad(ui::Edges{6, 6, 4, 4}).spacing(16);
  ui::WidgetId bar = b.row(root, s);
  const SyncItem sync = sync_item(app);
  // The tone from sync_item picks the icon. Muted, used while syncing or while changes wait, has
  // no case below and keeps the arrows.
  const ui::Icon* icon = &command_icon(Cmd::Sync);  // two arrows
  if (sync.tone == ui::Role::Warning) icon = &cloud_off_icon();
  if (sync.tone == ui::Role::Success) icon = &tick_icon();
  if (sync.tone == ui::Role::Error) icon = &warning_icon();
  // Relies on set_command_flags having run earlier in the frame, so that the enabled flag is
  // current.
  const ui::Action* action = app.commands->find(action_id(Cmd::Sync));
  const bool can_sync = action != nullptr && action->enabled;
  // One key serves both forms, so the item can remain the same widget when the command turns on or
  // off. That is why the plain form has to drop a click entry the button form left behind.
  b.key("sync-item");
  if (can_sync) {
    // Clickable: the same icon and text on a flat button.
    b.tooltip(command_tooltip(Cmd::Sync));
    ui::WidgetId item = b.button(bar, "", {.look = ui::ButtonLook::Flat, .focusable = false},
                                 Style{}.spacing(6).align_items(ui::Align::Center));
    b.icon(item, *icon, 14, ui::Paint::of(sync.tone));
    b.text(item, sync.text, ui::TextStyle{}.role(sync.tone).sized(12));
    register_click(app, item, NotesMsg::Command{Cmd::Sync});
  } else {
    ui::WidgetId item = ui::status_item(b, bar, sync.text, sync.tone, *icon);
    // Kept entries outlive their widget's frame; this one must not outlive the command's state.
    forget_click(app, item);
  }
  b.key("count-item");
  ui::status_item(b, bar, count_item(app));
}

}  // namespace

ui::WidgetId ui_button(ui::Builder& b, ui::WidgetId parent, std::string_view label,
                       const ui::Style& style) {
  return b.button(parent, label, {}, style);
}

// Each widget has one entry: a new one is appended at the index just recorded, and a known one has
// its message replaced. The entries in clicks and the positions in click_at must change together,
// since click_message goes through both.
void register_click(NotesApp& app, ui::WidgetId widget, NotesMsg msg) {
  const auto [at, added] = app.click_at.try_emplace(widget, app.clicks.size());
  if (added)
    app.clicks.push_back({widget, std::move(msg)});
  else
    app.clicks[at->second].msg = std::move(msg);
}

// The pointer leads into the clicks vector and holds only until an entry is added or removed. Null
// means that a click on the widget does nothing here.
const NotesMsg* click_message(const NotesApp& app, ui::WidgetId widget) {
  const auto at = app.click_at.find(widget);
  return at == app.click_at.end() ? nullptr : &app.clicks[at->second].msg;
}

std::string server_button_label(const NotesApp& app, std::size_t index) {
  // The bounds-checked at() throws on an index past the list. A server labelled "Home" without
  // lent keys reads "Home (locked)".
  const ServerProfile& p = app.profiles.at(index);
  return keys_lent(app, p.name) ? p.label : fmt::format("{} (locked)", p.label);
}

// Chooses title, text and button by the hub state. States without a branch of their own, Unlocked
// among them, get the connecting text and no button.
HubScreen hub_screen(const NotesApp& app) {
  constexpr std::string_view kHeld =
      "Your notes are encrypted with your vault's keys, which tovarn hub holds.";
  return std::visit(
      [&](const auto& s) -> HubScreen {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, HubState::NotRunning>) {
          std::string text = std::string(kHeld) + " Start it and unlock your vault.";
          // The state's own text is added only when it says more than the title does. A text of
          // "no reply" ends the message with " (no reply.)".
          if (s.text != "tovarn hub is not running") text += fmt::format(" ({}.)", s.text);
          return {"tovarn hub is not running", std::move(text),
                  std::pair{std::string("Start tovarn hub"), HubAction::StartHub}};
        } else if constexpr (std::is_same_v<S, HubState::NotConnected>) {
          return {"tovarn notes is not connected",
                  "tovarn hub gives tovarn notes your vault's keys while it is connected. Connect "
                  "it on tovarn hub's This device page.",
                  std::pair{std::string("Open tovarn hub"), HubAction::ShowDevicePage}};
        } else if constexpr (std::is_same_v<S, HubState::Locked>) {
          // With a single server the text speaks of "your vault"; from two on it names the shown
          // one, so it is clear which vault to unlock.
          if (app.profiles.size() < 2)
            return {"Your vault is locked",
                    "Your notes open as soon as you unlock it in tovarn hub.",
                    std::pair{std::string("Open tovarn hub"), HubAction::ShowHome}};
          const std::string& name = app.server().label;
          return {
              fmt::format("{} is locked", name),
              fmt::format("Its notes open as soon as you unlock {}'s vault in tovarn hub.", name),
              std::pair{std::string("Open tovarn hub"), HubAction::ShowHome}};
        } else {
          return {"Connecting to tovarn hub", std::string(kHeld)};
        }
      },
      app.hub_state.kind);
}

// A missing status, as after a server switch, reads as syncing. When synced, the pending count
// decides the text: 0 gives "All notes synced", 1 gives "1 change waiting to sync" and 5 gives "5
// changes waiting to sync". The tone matters beyond colour, as status_bar picks its icon by it.
SyncItem sync_item(const NotesApp& app) {
  if (!app.sync_status) return {"Syncing...", ui::Role::Muted};
  return std::visit(
      [&](const auto& s) -> SyncItem {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, WorkerEvent::NotSetUp>) {
          return {"Not syncing: set up the server in tovarn hub", ui::Role::Warning};
        } else if constexpr (std::is_same_v<S, WorkerEvent::Synced>) {
          if (app.pending_changes == 0) return {"All notes synced", ui::Role::Success};
          if (app.pending_changes == 1) return {"1 change waiting to sync", ui::Role::Muted};
          return {fmt::format("{} changes waiting to sync", app.pending_changes), ui::Role::Muted};
        } else if constexpr (std::is_same_v<S, WorkerEvent::Failed>) {
          return {fmt::format("Sync failed: {}. Retrying every 30 s.", s.text), ui::Role::Error};
        } else {
          return {"Syncing...", ui::Role::Muted};
        }
      },
      app.sync_status->kind);
}

// Tests the same keyring by which notes_main_view chooses the hub screen, so "Locked" and that
// screen appear together. No notes at all reads "0 notes".
std::string count_item(const NotesApp& app) {
  if (!app.vault_keyring) return "Locked";
  const std::size_t n = app.loaded_notes.size();
  return n == 1 ? std::string("1 note") : fmt::format("{} notes", n);
}

// The setting comes before the width: switched off, the column stays hidden in a wide window too.
// While the window's size is not known the column is shown, and a window of exactly the minimum
// width still has it.
bool folder_column_shown(const NotesApp& app, const ui::WindowState& state) {
  if (!app.folders_shown) return false;
  const auto size = state.size();
  return !size || size->first >= kFolderColumnMinWidth;
}

void notes_main_view(NotesApp& app, MainView& /*view*/, ui::Builder& b) {
  // Entries are kept for as long as their widget exists, not emptied each frame, so a click on a
  // widget of the last frame can still be matched. Those of vanished widgets go here.
  std::erase_if(app.clicks, [&](const ClickEntry& e) { return !b.state().exists(e.widget); });  // 1
  // The removal above shifts positions, so the whole index is made again before the first
  // register_click of the frame relies on it.
  app.click_at.clear();
  for (std::size_t i = 0; i < app.clicks.size(); ++i) app.click_at.emplace(app.clicks[i].widget, i);
  app.output_button.reset();
  // Done before any widget is built, because status_bar asks whether the sync command is enabled.
  set_command_flags(app);  // 2
  b.install(app.commands);
  // Worked out once, so the main row and the note list agree on whether the folder column is
  // there.
  const bool folder_column = folder_column_shown(app, b.state());  // 3

  ui::WidgetId root = b.column(b.root(), Style{}.grow_by(1).fill_width().fill_height());  // 4
  server_row(app, b, root);                                                               // 5
  // The keyring held by the app decides here, not hub_state, which only chooses what the hub
  // screen says.
  if (!app.vault_keyring) {                                                               // 6
    discard_note_views(app);
    hub_screen_view(app, b, root);
  } else {  // 7
    main_row(app, b, root, folder_column);
  }
  status_bar(app, b, root);  // 8

  // 9: the overlays, the notices over everything.
  if (app.dialogs.delete_note) app.dialogs.delete_note->view(b, b.root());
  if (app.folder_delete) app.folder_delete->dialog.view(b, b.root());
  if (app.folder_dialog) folder_dialog_view(app, b, b.root());
  if (app.folder_menu.menu.is_open()) app.folder_menu.menu.view(b, b.root());
  if (app.dialogs.share) app.dialogs.share->dialog.view(b, b.root());
  if (app.output_menu.is_open()) app.output_menu.view(b, b.root());
  app.palette.view(b, b.root());
  chooser_overlays(app, b, shown_editor(app));
  app.notices.view(b, b.root());
}

}  // namespace tovarn::notes_app
