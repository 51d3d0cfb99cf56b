#include "tovarn/notes_app/app.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <utility>

#include "tovarn/base/check.hpp"
#include "tovarn/notes_app/messages.hpp"
#include "tovarn/notes_app/storage.hpp"

namespace tovarn::notes_app {
namespace {

ui::Icon line_icon(std::string_view body) {
  return ui::Icon::svg(fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" )"
      R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round">{}</svg>)",
      body));
}

// The shapes of the commands' icons, 24 × 24 stroked lines.
constexpr std::string_view kPlus = R"(<path d="M12 5v14M5 12h14"/>)";
constexpr std::string_view kMagnifier = R"(<circle cx="11" cy="11" r="7"/><path d="M16 16l5 5"/>)";
constexpr std::string_view kPage =
    R"(<path d="M6 3h9l4 4v14H6z"/><path d="M15 3v4h4"/><path d="M9 12h7M9 16h7"/>)";
constexpr std::string_view kChain =
    R"(<path d="M10 14a4.5 4.5 0 0 0 6.4 0l3.2-3.2a4.5 4.5 0 0 0-6.4-6.4L12 5.6"/>)"
    R"(<path d="M14 10a4.5 4.5 0 0 0-6.4 0l-3.2 3.2a4.5 4.5 0 0 0 6.4 6.4l1.2-1.2"/>)";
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

struct CommandRow {
  Cmd cmd;
  std::string_view label;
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

constexpr std::array<std::string_view, kCommandCount> kCmdNames = {
    "New",           "Find",      "GoTo",           "InsertLink",   "Delete",
    "Sync",          "Lock",      "NewFolder",      "RenameFolder", "DeleteFolder",
    "ToggleFolders", "Graph",     "ToggleView",     "CopyLink",     "Send",
    "Print",         "ExportPdf", "ExportMarkdown", "ExportAll",    "Palette"};

std::shared_ptr<ui::ActionSet> make_commands() {
  auto set = std::make_shared<ui::ActionSet>();
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const CommandRow& row = kCommands[i];
    ui::Action action;
    action.id = kCommandBase + static_cast<std::uint32_t>(i);
    action.label = std::string(row.label);
    if (!row.icon.empty()) action.icon = line_icon(row.icon);
    if (!row.shortcut.empty()) {
      auto chord = ui::parse_chord(row.shortcut);
      base::expects(chord.has_value(), "the notes commands' shortcuts read");
      action.shortcut = *chord;
    }
    action.description = std::string(row.tooltip);
    action.enabled = row.cmd != Cmd::Sync;
    if (row.cmd == Cmd::ToggleFolders) action.checked = true;
    set->add(std::move(action));
  }
  return set;
}

}  // namespace

std::string_view cmd_name(Cmd cmd) {
  const auto value = static_cast<std::size_t>(cmd);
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
  if (id < kCommandBase || id - kCommandBase >= kCommands.size()) return std::nullopt;
  return kCommands[id - kCommandBase].cmd;
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

notes::Note OpenNote::to_note(std::uint64_t now) const {
  notes::Note note;
  note.text = text;
  note.tags = tags;
  note.folder = folder;
  note.extra = extra;
  note.created = created != 0 ? created : now;
  note.modified = now;
  return note;
}

std::string to_string(const AppError& e) {
  return std::visit([](const auto& c) { return to_string(c.error); }, e.kind);
}

std::optional<base::Cause> cause(const AppError& e) {
  return std::visit([](const auto& c) { return cause(c.error); }, e.kind);
}

NotesApp::NotesApp(std::vector<ServerProfile> profiles_in, sync::LocalStore store_in,
                   std::filesystem::path socket, std::filesystem::path token)
    : profiles(std::move(profiles_in)),
      store(std::move(store_in)),
      socket_path(std::move(socket)),
      token_path(std::move(token)),
      commands(make_commands()) {
  base::expects(!profiles.empty(), "at least one server profile");
}

NotesApp::~NotesApp() {
  // The drop never fails: an edit that cannot be stored is told on standard error only.
  if (auto stored = store_open_note(*this); !stored)
    fmt::print(stderr, "tovarn-notes: could not save the open note: {}\n",
               base::error_chain(stored.error()));
}

void NotesApp::set_profile(client::Profile base_folders) {
  profile.reset();
  profile.emplace(std::move(base_folders));
}

client::ServerDirs NotesApp::server_dirs() const {
  const ServerProfile& p = server();
  return client::ServerDirs{
      .name = p.name, .config = p.profile_dir, .data = p.notes_db.parent_path()};
}

void NotesApp::set_hub_state(ui::Context& ctx, HubState state) {
  if (vault_keyring) {
    if (auto stored = store_open_note(*this); !stored)
      report(*this, ctx, "Could not save the note before locking",
             base::error_chain(stored.error()));
    open = OpenNote{};
    save_due.reset();
    dialogs = DialogsView{};
    loaded_notes.clear();
    loaded_folders.clear();
  }
  vault_keyring.reset();
  shared_keyring.reset();
  old_shared_keyring.reset();
  hub_state = std::move(state);
}

base::Result<std::unique_ptr<NotesApp>, AppError> notes_app_new(std::vector<ServerProfile> profiles,
                                                                std::filesystem::path socket_path,
                                                                std::filesystem::path token_path) {
  base::expects(!profiles.empty(), "at least one server profile");
  if (auto made = client::servers::ensure_private_dir(profiles.front().profile_dir); !made)
    return std::unexpected(AppError::Profile{std::move(made.error())});
  auto store = sync::LocalStore::open(profiles.front().notes_db);
  if (!store) return std::unexpected(AppError::Store{std::move(store.error())});
  auto app = std::make_unique<NotesApp>(std::move(profiles), std::move(*store),
                                        std::move(socket_path), std::move(token_path));
  if (auto loaded = load_notes(*app); !loaded)
    return std::unexpected(AppError::Store{std::move(loaded.error())});
  return app;
}

}  // namespace tovarn::notes_app
