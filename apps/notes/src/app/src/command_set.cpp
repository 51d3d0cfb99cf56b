/*
 * Keeps the table of the notes commands and what is read from it: labels, shortcuts, tooltips,
 * icons and the action set behind menus, chords and the palette. A command's place in the table
 * gives its action id, and command_of turns an id back into a command. State flows one way:
 * command_enabled works out from the app whether a command may run, set_command_flags writes that
 * into the action set, and the event functions read those flags. So the flags have to be set again
 * after the app changes and before its events are handled. Chosen commands end in run_command.
 */
#include "tovarn/notes_app/command_set.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "tovarn/base/check.hpp"
#include "tovarn/notes_app/commands.hpp"

namespace tovarn::notes_app {
namespace {

// The shapes of the commands' icons, 24 × 24 stroked lines.
constexpr std::string_view kPlus = R"(<path d="M12 5v14M5 12h14"/>)";
constexpr std::string_view kMagnifier = R"(<circle cx="11" cy="11" r="7"/><path d="M16 16l5 5"/>)";
constexpr std::string_view kPage =
    R"(<path d="M6 3h9l4 4v14H6z"/><path d="M15 3v4h4"/><path d="M9 12h7M9 16h7"/>)";
// Used by both InsertLink and CopyLink, so a change here shows on both.
constexpr std::string_view kChain =
    R"(<path d="M10 14a4.5 4.5 0 0 0 6.4 0l3.2-3.2a4.5 4.5 0 0 0-6.4-6.4L12 5.6"/>)"
    R"(<path d="M14 10a4.5 4.5 0 0 0-6.4 0l-3.2 3.2a4.5 4.5 0 0 0 6.4 6.4l1.2-1.2"/>)";
// Shared by Delete and DeleteFolder.
constexpr std::string_view kBin =
    R"(<path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13"/><path d="M10 11v6M14 11v6"/>)";
constexpr std::string_view kArrows =
    R"(<path d="M20 12a8 8 0 0 1-14 5.3M4 12a8 8 0 0 1 14-5.3"/><path d="M18 3v4h-4M6 21v-4h4"/>)";
constexpr std::string_view kFolderPlus =
    R"(<path d="M3 6h6l2 2h10v11H3z"/><path d="M12 11v5M9.5 13.5h5"/>)";
constexpr std::string_view kPencil = R"(<path d="M4 20l1-4L16 5l3 3L8 19z"/><path d="M14 7l3 3"/>)";
constexpr std::string_view kDots =
    R"(<circle cx="6" cy="6" r="2"/><circle cx="18" cy="9" r="2"/><circle cx="9" cy="18" r="2"/>)"
    R"(<path d="M8 6.6l8 1.8M7.2 16.2l9.6-5.4"/>)";
constexpr std::string_view kEye =
    R"(<path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>)";
constexpr std::string_view kPeople =
    R"(<circle cx="9" cy="8" r="3"/><path d="M3 20c0-3.5 2.7-6 6-6s6 2.5 6 6"/>)"
    R"(<circle cx="17" cy="9" r="2.5"/><path d="M16 14c2.8 0 5 2 5 5"/>)";
constexpr std::string_view kPrinter =
    R"(<path d="M6 9V3h12v6M6 18H4V9h16v9h-2"/><path d="M6 14h12v7H6z"/>)";
constexpr std::string_view kExport = R"(<path d="M12 15V3M7 8l5-5 5 5M4 14v6h16v-6"/>)";
constexpr std::string_view kPadlock =
    R"(<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>)";

// The strings are views of literals, which live as long as the program, so the table can be
// constexpr and command_label can hand out its view without a copy. The tooltip becomes the
// action's description; command_tooltip does not read it and builds its text from label and
// shortcut.
struct CommandRow {
  Cmd cmd;
  std::string_view label;
  // Has to be text that ui::parse_chord can read: command_shortcut_text and make_command_set both
  // demand a parsed chord.
  std::string_view shortcut;  // empty: none
  std::string_view tooltip;   // empty: none
  std::string_view icon;      // empty: none
};

// In the order of registration, which is each command's place and so its action id.
constexpr std::array<CommandRow, kCommandCount> kCommands = {{
    {Cmd::New, "New note", "Ctrl+N", "", kPlus},
    {Cmd::Find, "Find", "Ctrl+F", "Search the notes by text or #tag", kMagnifier},
    {Cmd::GoTo, "Go to note", "Ctrl+O", "Open a note by a few letters of its title or folder",
     kPage},
    {Cmd::InsertLink, "Insert link to note", "",
     "At the caret in the editor; typing [[ there does it too", kChain},
    {Cmd::Delete, "Delete note", "", "Delete the open note on all your devices", kBin},
    {Cmd::Sync, "Sync now", "", "", kArrows},
    {Cmd::NewFolder, "New folder", "Ctrl+Shift+N",
     "A folder at the top; right-click a folder for one inside it", kFolderPlus},
    {Cmd::RenameFolder, "Rename folder", "", "Rename the chosen folder", kPencil},
    {Cmd::DeleteFolder, "Delete folder", "",
     "Delete the chosen folder; what it holds moves up a level", kBin},
    {Cmd::ToggleFolders, "Show folders", "Ctrl+Shift+B", "", ""},
    {Cmd::Graph, "Graph", "Ctrl+G",
     "Every note as a dot, and the links between them; again to go back", kDots},
    {Cmd::ToggleView, "Edit or preview", "Ctrl+E",
     "Switch the open note between its Markdown and how it looks", kEye},
    {Cmd::CopyLink, "Copy link to note", "", "A link to the open note, to paste into another one",
     kChain},
    {Cmd::Send, "Send to...", "", "A copy of the open note, into another user's Inbox", kPeople},
    {Cmd::Print, "Print...", "Ctrl+P", "The open note, as the preview shows it", kPrinter},
    {Cmd::ExportPdf, "Export as PDF...", "", "The open note, as the preview shows it", kExport},
    {Cmd::ExportMarkdown, "Export as Markdown...", "", "The open note, as a .md file", kExport},
    {Cmd::ExportAll, "Export all notes as Markdown...", "",
     "Every note as a .md file, folders as folders", kExport},
    {Cmd::Lock, "Lock", "Ctrl+L", "Lock the vaults, and with them the notes", kPadlock},
    {Cmd::Palette, "Command palette", "Ctrl+Shift+P", "", ""},
}};

// Indexed by the numeric value of Cmd, not by place in kCommands, so it must follow the order of
// the enum. The two orders differ: Lock is the seventh name here but the nineteenth row above. A
// new command needs an entry in both arrays; one left out here would leave an empty name at the
// end, as std::array fills up with empty views.
constexpr std::array<std::string_view, kCommandCount> kCmdNames = {
    "New",           "Find",      "GoTo",           "InsertLink",   "Delete",
    "Sync",          "Lock",      "NewFolder",      "RenameFolder", "DeleteFolder",
    "ToggleFolders", "Graph",     "ToggleView",     "CopyLink",     "Send",
    "Print",         "ExportPdf", "ExportMarkdown", "ExportAll",    "Palette"};

// Searches by value instead of indexing, because the table's order is not that of the enum. The
// reference points into the constexpr table, so it stays valid for the whole run.
const CommandRow& row_of(Cmd cmd) {
  for (const CommandRow& row : kCommands)
    if (row.cmd == cmd) return row;
  base::expects(false, "every Cmd is in the set");
  return kCommands.front();
}

}  // namespace

// Wraps the inner elements of a shape in an svg element that sets the stroke for all of them, so a
// body carries only geometry. The body is an argument and not part of the format string, so braces
// in it would not be read as placeholders.
ui::Icon line_icon(std::string_view body) {
  return ui::Icon::svg(fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" )"
      R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round">{}</svg>)",
      body));
}

std::string_view command_label(Cmd cmd) {
  return row_of(cmd).label;
}

// Gives nothing for a command without a shortcut, such as Sync, which lets command_tooltip leave
// out the brackets.
std::optional<std::string> command_shortcut_text(Cmd cmd) {
  const std::string_view chord = row_of(cmd).shortcut;
  if (chord.empty()) return std::nullopt;
  // Through the toolkit's own text, so it reads as the menus show it.
  auto parsed = ui::parse_chord(chord);
  base::expects(parsed.has_value(), "the notes commands' shortcuts read");
  return ui::to_string(*parsed);
}

std::string command_tooltip(Cmd cmd) {
  auto shortcut = command_shortcut_text(cmd);
  if (!shortcut) return std::string(command_label(cmd));
  return fmt::format("{} ({})", command_label(cmd), *shortcut);
}

// Builds the icons once, on the first call, and hands out references that last until the program
// ends. They are stored by enum value, unlike the rows they come from.
const ui::Icon& command_icon(Cmd cmd) {
  static const std::array<ui::Icon, kCommandCount> icons = [] {
    // Rows without an icon, ToggleFolders and Palette, keep a default ui::Icon.
    std::array<ui::Icon, kCommandCount> out{};
    for (const CommandRow& row : kCommands)
      if (!row.icon.empty()) out.at(static_cast<std::size_t>(row.cmd)) = line_icon(row.icon);
    return out;
  }();
  // Going through row_of checks first that the command is in the table; at() would throw for a
  // value outside the array.
  return icons.at(static_cast<std::size_t>(row_of(cmd).cmd));
}

// Registers the commands in table order, so row i gets the id kCommandBase + i: New gets
// kCommandBase itself, and Lock, at index 18, gets kCommandBase + 18. action_id and command_of
// count on the same sum. The flags given here are only a start; set_command_flags brings them in
// line with the app.
std::shared_ptr<ui::ActionSet> make_command_set() {
  auto set = std::make_shared<ui::ActionSet>();
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const CommandRow& row = kCommands[i];
    ui::Action action;
    action.id = kCommandBase + static_cast<std::uint32_t>(i);
    action.label = std::string(row.label);
    action.icon = command_icon(row.cmd);
    if (!row.shortcut.empty()) {
      auto chord = ui::parse_chord(row.shortcut);
      base::expects(chord.has_value(), "the notes commands' shortcuts read");
      action.shortcut = *chord;
    }
    action.description = std::string(row.tooltip);
    // Sync starts disabled because it needs a worker and a known sync status, as command_enabled
    // asks.
    action.enabled = row.cmd != Cmd::Sync;
    // The tick starts on, and run_command later sets it from folders_shown, so the two have to
    // begin alike.
    if (row.cmd == Cmd::ToggleFolders) action.checked = true;
    set->add(std::move(action));
  }
  return set;
}

std::string_view cmd_name(Cmd cmd) {
  const auto value = static_cast<std::size_t>(cmd);
  // Checked first, since operator[] on the array does not check its index.
  base::expects(value < kCmdNames.size(), "a notes command");
  return kCmdNames[value];
}

std::uint32_t action_id(Cmd cmd) {
  for (std::size_t i = 0; i < kCommands.size(); ++i)
    if (kCommands[i].cmd == cmd) return kCommandBase + static_cast<std::uint32_t>(i);
  base::expects(false, "a notes command");
  return 0;
}

std::optional<Cmd> command_of(std::uint32_t id) {
  // The lower bound is tested first: the subtraction is unsigned, so an id below kCommandBase
  // would wrap round to a huge number. With 20 rows, kCommandBase + 19 gives Palette and
  // kCommandBase + 20 gives nothing.
  if (id < kCommandBase || id - kCommandBase >= kCommands.size()) return std::nullopt;
  return kCommands[id - kCommandBase].cmd;
}

bool command_enabled(const NotesApp& app, Cmd cmd) {
  const bool available = app.vault_keyring.has_value();
  // A note just begun counts as open but not as saved. Commands that need a stored item, such as
  // links and exports, stay off until it has one.
  const bool open = app.open.state != OpenNote::State::None;
  const bool saved = app.open.state == OpenNote::State::Stored;
  switch (cmd) {
    case Cmd::New:
    case Cmd::Find:
    case Cmd::Lock:
    case Cmd::NewFolder:
    case Cmd::ToggleFolders:
    case Cmd::Graph:
      return available;
    case Cmd::Delete:
    case Cmd::ToggleView:
      return available && open;
    case Cmd::CopyLink:
    case Cmd::Print:
    case Cmd::ExportPdf:
    case Cmd::ExportMarkdown:
      return available && saved;
    case Cmd::Send: {
      // Until the own name is known, anyone listed may be someone else.
      const bool someone_else = std::ranges::any_of(
          app.users, [&](const std::string& u) { return !app.user || u != *app.user; });
      // Matches the two ways of sealing in send_copy. A padlock list that is not empty need not
      // hold the chosen user, so send_copy looks that user up again.
      const bool can_seal = !app.padlocks.empty() || app.old_shared_keyring.has_value();
      return saved && someone_else && can_seal;
    }
    case Cmd::ExportAll:
    case Cmd::GoTo:
      return available && !app.loaded_notes.empty();
    // The link goes in at the editor's caret, so preview mode rules it out, while a new note not
    // yet stored will do.
    case Cmd::InsertLink:
      return available && open && app.open.mode != ViewMode::Preview;
    case Cmd::RenameFolder:
    case Cmd::DeleteFolder:
      return available && app.place.is<SidebarPlace::InFolder>();
    // Off until a first status has come, and off while a sync is running, so that no second one is
    // asked for on top of it.
    case Cmd::Sync:
      return app.worker_commands.has_value() && app.sync_status.has_value() &&
             !app.sync_status->is<worker_event::Syncing>();
    case Cmd::Palette:
      return true;
  }
  base::expects(false, "a notes command");
  return false;
}

void set_command_flags(NotesApp& app) {
  for (const CommandRow& row : kCommands) {
    // The palette is available in every state and was registered enabled, so its flag never needs
    // setting here.
    if (row.cmd == Cmd::Palette) continue;
    app.commands->set_enabled(action_id(row.cmd), command_enabled(app, row.cmd));
  }
}

// Asks the flag in the action set, not command_enabled, so the answer is as fresh as the last
// set_command_flags. An id outside the table gives nothing before the set is asked.
std::optional<Cmd> enabled_command(const NotesApp& app, std::uint32_t id) {
  auto cmd = command_of(id);
  if (!cmd || !app.commands->enabled(id)) return std::nullopt;
  return cmd;
}

// Only collects the commands; running them is left to the caller, for instance through
// run_commands.
std::vector<Cmd> triggered_commands(const NotesApp& app, std::span<const ui::Event> events) {
  std::vector<Cmd> cmds;
  for (const std::uint32_t id : app.commands->triggered(events))
    if (auto cmd = enabled_command(app, id)) cmds.push_back(*cmd);
  return cmds;
}

// Sums up a batch of palette events without running anything. A pick whose command is disabled by
// now is dropped, and closing is reported apart from picking, so either can come without the
// other.
PaletteOutcome palette_events(NotesApp& app, const ui::WindowState& state,
                              std::span<const ui::Event> events) {
  PaletteOutcome out;
  for (const ui::PaletteEvent& e : app.palette.events(state, events)) {
    switch (e.kind) {
      case ui::PaletteEvent::Kind::Picked:
        if (auto cmd = enabled_command(app, e.action)) out.chosen.push_back(*cmd);
        break;
      case ui::PaletteEvent::Kind::Closed:
        out.closed = true;
        break;
      case ui::PaletteEvent::Kind::Redraw:
        out.consumed = true;
        break;
    }
  }
  return out;
}

// run_command checks the flag again for each one, so a command that an earlier one in the list has
// disabled is passed over.
void run_commands(NotesApp& app, ui::Context& ctx, std::span<const Cmd> cmds) {
  for (const Cmd cmd : cmds) run_command(app, ctx, cmd);
}

std::vector<ui::MenuItem> output_menu_items() {
  const auto item = [](Cmd cmd) { return ui::MenuItem::action(action_id(cmd)); };
  return {item(Cmd::Print),          item(Cmd::ExportPdf), item(Cmd::ExportMarkdown),
          ui::MenuItem::separator(), item(Cmd::CopyLink),  item(Cmd::Send)};
}

// With no widget to hang from, the menu opens at the point 0, 0.
void open_output_menu(NotesApp& app, std::optional<ui::WidgetId> below) {
  app.output_menu.open(ui::menu_from_items(*app.commands, output_menu_items()),
                       below ? ui::MenuAnchor::below(*below) : ui::MenuAnchor::point(0, 0));
}

// Gives true when the menu reported anything at all, not just a choice, so a true result does not
// mean that a command ran.
bool output_menu_events(NotesApp& app, ui::Context& ctx, const ui::WindowState& state,
                        std::span<const ui::Event> events) {
  if (!app.output_menu.is_open()) return false;
  bool any = false;
  for (const ui::MenuResult& r : app.output_menu.events(state, events)) {
    any = true;
    if (r.kind != ui::MenuResult::Kind::Chosen) continue;
    // The menu was drawn a frame ago; the command may have been disabled since.
    if (auto cmd = enabled_command(app, r.id)) run_command(app, ctx, *cmd);
  }
  return any;
}

}  // namespace tovarn::notes_app
