#pragma once
// tovarn-notes' whole state: the server profiles and the one shown, its notes.db, the keys the
// hub lends for it, the hub link's and the sync worker's ends, what the server said, the loaded
// notes and folders, the open note, where the user is, the views' states and the command set.
// One per process, built by `notes_app_new` before the loop starts and changed only on the main
// thread.
//
//   auto app = notes_app_new(profiles, socket, token);
//   if (!app) { print("error: " + base::error_chain(app.error())); return 1; }
//   (*app)->set_profile(client::Profile(config, data));
//   ... on each vault list of the hub: app.hub_vaults = list; apply_vault_keys(app, ctx);
//
// Dropping it first stores the open note's pending edit (a failure goes to standard error only),
// then releases everything; keyrings, note texts and bodies wipe themselves.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tovarn/base/channel.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/base/one_of.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/client/error.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/notes_app/body/completion.hpp"
#include "tovarn/notes_app/folders/dialogs.hpp"
#include "tovarn/notes_app/folders/nav.hpp"
#include "tovarn/notes_app/folders/place.hpp"
#include "tovarn/notes_app/folders/share.hpp"
#include "tovarn/notes_app/hub_link.hpp"
#include "tovarn/notes_app/notes_graph.hpp"
#include "tovarn/notes_app/output.hpp"
#include "tovarn/notes_app/sync_worker.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/proto/messages.hpp"
#include "tovarn/sync/error.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/ui/actions.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/desktop/services.hpp"
#include "tovarn/ui/kit/chooser.hpp"
#include "tovarn/ui/kit/dialog.hpp"
#include "tovarn/ui/kit/menus.hpp"
#include "tovarn/ui/kit/notices.hpp"
#include "tovarn/ui/kit/search_field.hpp"
#include "tovarn/ui/kit/tag_field.hpp"
#include "tovarn/ui/markdown.hpp"
#include "tovarn/ui/time.hpp"
#include "tovarn/vault/keyring.hpp"

namespace tovarn::notes_app {

struct ClickEntry;  // messages.hpp

// One server folder of this device, as the window lists it.
struct ServerProfile {
  std::string name;                   // the server folder's name, as the hub names it too
  std::string label;                  // for lists: the hub's name, else the folder's display name
  std::filesystem::path profile_dir;  // <profile>/servers/<name>
  std::filesystem::path notes_db;     // <data>/servers/<name>/notes.db
  friend bool operator==(const ServerProfile&, const ServerProfile&) = default;
};

// The window's commands. The value is what events and the palette's recent list carry; the
// action id is the base plus the command's place in the set, which differs from the value (Lock
// is registered after ExportAll).
enum class Cmd : std::uint8_t {
  New = 0,
  Find = 1,
  GoTo = 2,
  InsertLink = 3,
  Delete = 4,
  Sync = 5,
  Lock = 6,
  NewFolder = 7,
  RenameFolder = 8,
  DeleteFolder = 9,
  ToggleFolders = 10,
  Graph = 11,
  ToggleView = 12,
  CopyLink = 13,
  Send = 14,
  Print = 15,
  ExportPdf = 16,
  ExportMarkdown = 17,
  ExportAll = 18,
  Palette = 19,
};
inline constexpr std::size_t kCommandCount = 20;
// The first action id of the set: far above any id another set of the window hands out.
inline constexpr std::uint32_t kCommandBase = 2147483648U;

// "New", "Lock", ...
std::string_view cmd_name(Cmd cmd);
// The action id of a command in `NotesApp::commands`.
[[nodiscard]] std::uint32_t action_id(Cmd cmd);
// The command of an action id of the set; none for an id outside it.
[[nodiscard]] std::optional<Cmd> command_of(std::uint32_t action_id);

namespace hub_state {
// At start, until the hub link's first report.
struct Connecting {
  friend bool operator==(const Connecting&, const Connecting&) = default;
};
// The hub's socket cannot be used; the text says why ("tovarn hub is not running", ...).
struct NotRunning {
  std::string text;
  friend bool operator==(const NotRunning&, const NotRunning&) = default;
};
// The notes program is not paired with the hub.
struct NotConnected {
  friend bool operator==(const NotConnected&, const NotConnected&) = default;
};
// The hub lends no key for the shown server.
struct Locked {
  friend bool operator==(const Locked&, const Locked&) = default;
};
// The shown server's keys are applied.
struct Unlocked {
  friend bool operator==(const Unlocked&, const Unlocked&) = default;
};
}  // namespace hub_state

struct HubState : base::OneOf<hub_state::Connecting, hub_state::NotRunning, hub_state::NotConnected,
                              hub_state::Locked, hub_state::Unlocked> {
  using Connecting = hub_state::Connecting;
  using NotRunning = hub_state::NotRunning;
  using NotConnected = hub_state::NotConnected;
  using Locked = hub_state::Locked;
  using Unlocked = hub_state::Unlocked;
  using OneOf::OneOf;
  friend bool operator==(const HubState&, const HubState&) = default;
};

// The sync worker's latest status event.
struct SyncStatus : base::OneOf<worker_event::NotSetUp, worker_event::Syncing, worker_event::Synced,
                                worker_event::Failed> {
  using OneOf::OneOf;
  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

// One listed note, with what its store row says.
struct LoadedNote {
  std::string device;                     // who made the row's change; empty: this device
  notes::Result<notes::Note> content;     // or why it does not open
  std::optional<std::uint32_t> sealed{};  // the generation that opened it; none: stored plain
  proto::ItemId id{};
  std::uint64_t modified = 0;  // the row's, ms since 1970
  std::int64_t version = 0;    // what an edit of it names
  bool shared = false;         // in "notes-shared"
  bool dirty = false;          // changed here, not yet accepted by the server
};

// One listed folder.
struct LoadedFolder {
  notes::Folder folder;
  std::optional<std::uint32_t> sealed{};
  proto::ItemId id{};
  std::uint64_t modified = 0;
  std::int64_t version = 0;
  bool shared = false;
};

// How the open note is shown.
enum class ViewMode : std::uint8_t { Edit = 0, EditAndPreview = 1, Preview = 2 };

// The note in the editor.
struct OpenNote {
  enum class State : std::uint8_t {
    None,    // no note open
    New,     // begun in the editor, not stored yet
    Stored,  // `id` at `version`
  };
  State state = State::None;
  proto::ItemId id{};
  std::int64_t version = 0;
  base::SecretString text{};  // the editor's
  notes::Tags tags{};
  std::optional<proto::ItemId> folder{};
  base::SecretString extra{};  // the note's second text, kept as read
  std::uint64_t created = 0;   // ms since 1970; 0: unknown
  bool shared = false;
  ViewMode mode = ViewMode::Preview;

  // The record to store: the texts, tags and folder as they are, created kept (`now_ms` when it
  // is 0) and modified `now_ms`.
  [[nodiscard]] notes::Note to_note(std::uint64_t now_ms) const;
};

// The wall clock in ms since 1970, for the times notes carry.
[[nodiscard]] std::uint64_t now_ms();

// The views' own states; the views fill them in.
inline constexpr std::string_view kSearchPlaceholder = "Search, or #tag";
// A listed note's title and preview as its stored row gave them; kept while the row's version
// stays, so a frame reads each note's Markdown only after it changed.
struct ListedText {
  std::int64_t version = 0;
  bool shared = false;
  bool filled = false;     // the texts are read
  std::uint64_t seen = 0;  // the build that last saw the note loaded
  base::SecretString title{};
  base::SecretString preview{};
};
struct NoteListView {
  ui::SearchField search{{.placeholder = kSearchPlaceholder}};
  std::map<proto::ItemId, ListedText> texts{};
  std::uint64_t builds = 0;
  // The rows of the last build, by widget, for dragging a note onto a folder.
  std::vector<std::pair<ui::WidgetId, proto::ItemId>> drag_sources{};
};
// The open note's tags: the field, made afresh for each note opened or begun, and the list it
// reported in this frame when the user changed it.
struct TagFieldView {
  ui::TagField field{};
  std::optional<std::vector<std::string>> output{};
};

// One entry of the editor pane's folder picker: a folder, or none, in one of the namespaces.
struct FolderChoice {
  std::string text{};
  bool shared = false;
  std::optional<proto::ItemId> folder{};
  // What names the entry across frames: the shared flag, whether it has a folder, then the
  // folder's 16 bytes (zeros for none).
  using Key = std::array<std::uint8_t, 18>;
  [[nodiscard]] Key key() const;
  friend bool operator==(const FolderChoice&, const FolderChoice&) = default;
};

// The folder picker's state: remade only when its entries, their keys or the chosen position
// change, so an open list survives the frames in between.
struct FolderPickerView {
  bool made = false;
  std::uint64_t made_count = 0;  // up for each state made; keys the field, so it starts afresh
  std::vector<FolderChoice> entries{};
  std::vector<std::string> texts{};
  std::vector<FolderChoice::Key> keys{};
  std::size_t position = 0;  // the note's own entry at the last build
  std::size_t shown = 0;     // what the field shows: that, or what the user picked since
  std::optional<ui::WidgetId> widget{};  // the field as the last frame built it
  std::optional<std::size_t> picked{};   // the entry picked in this frame
};

// The three views of the open note, in the pane's order.
inline constexpr std::array<std::string_view, 3> kViewModeLabels = {"Edit", "Edit and preview",
                                                                    "Preview"};

// The view switch, made once with the state; starts on Preview.
struct ViewSwitchView {
  ViewMode chosen = ViewMode::Preview;
  std::optional<ui::WidgetId> widget{};  // as the last frame built it
};

// What the body of the pane was last made for; another value makes it afresh.
struct BodyRecord {
  ViewMode mode = ViewMode::Preview;
  std::uint64_t generation = 0;  // the open-note count
  std::uint64_t text_version = 0;
  ui::PreviewStyle look{};  // the colours its previews were styled with
  friend bool operator==(const BodyRecord&, const BodyRecord&) = default;
};

// The Markdown editor as the last frame mounted it.
struct EditorOutput {
  ui::WidgetId text_area{};
  ui::Caret caret{};
  bool focused = false;  // the keyboard focus was on the text area
};

// The editor pane's states kept across frames.
struct EditorPaneView {
  std::optional<BodyRecord> record{};
  // Up whenever the open note's text stops being the text the body's state holds (a reload, a
  // conflict, a task box toggled in the preview), so the body is made afresh from it.
  std::uint64_t text_version = 0;
  base::SecretString body_text{};  // the text the body's state holds
  // The previews' document: the full preview's, or the live preview's beside the editor.
  std::shared_ptr<const ui::MarkdownDoc> doc{};
  std::optional<EditorOutput> editor{};   // none while no editor is mounted
  std::optional<ui::WidgetId> preview{};  // the preview mounted in the last frame
  ViewSwitchView view_switch{};
  FolderPickerView folder_picker{};
};
// The window's dialogs; each is open while present.
struct DialogsView {
  std::optional<ui::MessageDialog> delete_note{};  // "Delete this note?"
  std::uint64_t delete_note_for = 0;               // the open-note count it asks about
  // "Share ... with everyone on ...?" or "Make ... private?" (folders/share.hpp)
  std::optional<ShareConfirm> share{};
};
// The folder context menu, over `folder` while it is open.
struct FolderMenu {
  std::optional<proto::ItemId> folder{};
  ui::PopupMenu menu{};
};

struct NotesApp {
  // ---- server profiles
  std::vector<ServerProfile> profiles;
  std::size_t chosen = 0;
  // ---- base folders, set right after building
  std::optional<client::Profile> profile{};

  // ---- the chosen server's store
  sync::LocalStore store;
  std::optional<std::int64_t> last_data_version{};
  std::uint64_t pending_changes = 0;
  std::optional<ui::Instant> poll_due{};

  // ---- hub link
  std::filesystem::path socket_path;
  std::filesystem::path token_path;
  HubState hub_state = HubState::Connecting{};
  std::vector<HubVault> hub_vaults{};  // as the hub last named them
  std::optional<base::Sender<HubCommand>> hub_commands{};
  std::optional<base::Receiver<HubEvent>> hub_events{};

  // ---- keys of the chosen server; each wipes itself
  std::optional<vault::Keyring> vault_keyring{};
  std::optional<vault::Keyring> shared_keyring{};      // the current one, from the hub
  std::optional<vault::Keyring> old_shared_keyring{};  // from shared.keys
  std::optional<std::string> shared_problem{};         // why the shared notes do not open

  // ---- sync worker
  std::optional<base::Sender<WorkerCommand>> worker_commands{};
  std::optional<base::Receiver<WorkerEvent>> worker_events{};
  std::optional<SyncStatus> sync_status{};
  std::optional<sync_worker::Waker> waker{};  // from the start hook; new workers get a copy

  // ---- what the sync worker last reported of the server
  std::optional<std::string> user{};  // this account's user name
  std::vector<std::string> users{};
  std::vector<proto::PadlockEntry> padlocks{};

  // ---- loaded items, in list order
  std::vector<LoadedNote> loaded_notes{};
  std::vector<LoadedFolder> loaded_folders{};

  // ---- the open note
  OpenNote open{};
  std::optional<ui::Instant> save_due{};  // when its pending edit is stored
  std::uint64_t open_count = 0;           // up by one for each note opened or begun

  // ---- navigation
  SidebarPlace place = SidebarPlace::AllNotes{};
  std::set<proto::ItemId> collapsed_folders{};  // rows folded in the sidebar
  PlaceNav nav{};                               // the trees, the breadcrumb and their tables
  bool folders_shown = true;
  std::string search{};

  // ---- view states
  NoteListView note_list{};
  ui::Chooser go_to{"Go to note", "No note matches"};
  ui::Chooser insert_link{"Link to note", "No note matches"};
  ui::Chooser send_to{"Send to", "Nobody of that name"};
  // Whether the editor held the keyboard focus as "Link to note" opened over it: the link then
  // goes to its caret. None until the chooser's first frame.
  std::optional<bool> link_over_editor{};
  LinkCompletion completion{};  // the editor's "[["
  // Over `commands`, recently chosen ones first; its recent list lives as long as the state.
  ui::CommandPalette palette{nullptr, ui::PaletteRanking::Recent};
  TagFieldView tag_field{};
  EditorPaneView pane{};
  ui::Notices notices{};
  DialogsView dialogs{};
  std::optional<FolderDialog> folder_dialog{};         // a new folder, rename, delete for everyone
  std::optional<FolderDeleteConfirm> folder_delete{};  // "Delete the folder “{}”?"
  NotesGraph graph = build_notes_graph();              // shown in place of the list and editor
  ui::PopupMenu output_menu{};                         // "Print or export"
  std::optional<ui::WidgetId> output_button{};         // the menu opens below it; none: top left
  FolderMenu folder_menu{};                            // a folder's, opened by a right click
  bool focus_editor = false;                           // the next frame focuses the editor
  bool focus_search = false;                           // ... the search field
  // The message a click on each widget sends, kept across frames: each frame drops the widgets
  // gone from the window and registers its own again (`register_click`, main_view.hpp).
  std::vector<ClickEntry> clicks;
  // Where each widget's entry stands in `clicks`: a list registers thousands of rows and chips
  // a frame, so a lookup must not walk the table.
  std::unordered_map<ui::WidgetId, std::size_t> click_at{};

  // ---- printing and exports
  std::vector<OutputRequest> output_queue{};  // queued by commands, taken by the update hook
  std::vector<OutputJob> output_jobs{};       // whose file dialogs are open
  std::optional<DeferredNotice> deferred_notice{};
  PdfMaker make_pdf{};  // set before the loop runs

  // ---- the desktop (clipboard, file dialogs); set before the loop runs, outlives the state
  ui::desktop::Services* desktop = nullptr;

  // ---- commands; the views install the set, so it is shared
  std::shared_ptr<ui::ActionSet> commands;

  NotesApp(std::vector<ServerProfile> profiles, sync::LocalStore store,
           std::filesystem::path socket_path, std::filesystem::path token_path);
  NotesApp(const NotesApp&) = delete;
  NotesApp& operator=(const NotesApp&) = delete;
  // Stores the open note's pending edit first.
  ~NotesApp();

  // Replaces the base folders held.
  void set_profile(client::Profile profile);
  // The chosen profile, and its folders as the sync worker takes them.
  [[nodiscard]] const ServerProfile& server() const { return profiles.at(chosen); }
  [[nodiscard]] client::ServerDirs server_dirs() const;

  // Closes the notes when they are open (the open note stored first, the keyrings wiped, the
  // lists and the open note dropped), then takes the state.
  void set_hub_state(ui::Context& ctx, HubState state);
};

namespace app_error {
// The profile folder could not be made.
struct Profile {
  client::ClientError error;
  friend bool operator==(const Profile&, const Profile&) = default;
};
// notes.db did not open or read.
struct Store {
  sync::SyncError error;
  friend bool operator==(const Store&, const Store&) = default;
};
}  // namespace app_error

// Why the state could not be built: the wrapped error as it is.
struct AppError : base::ErrorVariant<app_error::Profile, app_error::Store> {
  using Profile = app_error::Profile;
  using Store = app_error::Store;
  using ErrorVariant::ErrorVariant;
};
std::string to_string(const AppError& e);
std::optional<base::Cause> cause(const AppError& e);

// The state on the first profile: its profile folder made sure of, its notes.db opened (created
// when missing), the commands registered and the store read once (without keys that only counts).
// `profiles` must not be empty.
[[nodiscard]] base::Result<std::unique_ptr<NotesApp>, AppError> notes_app_new(
    std::vector<ServerProfile> profiles, std::filesystem::path socket_path,
    std::filesystem::path token_path);

// Brings the profiles in step with the hub's vault list (new servers appended, unnamed ones
// dropped, labels from the hub) and takes the shown server's keys; failures become notices and
// lines on standard error.
void apply_vault_keys(NotesApp& app, ui::Context& ctx);

// Shows the profile at `index`: its notes.db, a new sync worker when the loop runs, and its keys
// from the held vault list. An index out of range or the shown one does nothing; a server whose
// store or folder does not open leaves everything as it was.
void switch_server(NotesApp& app, ui::Context& ctx, std::size_t index);

}  // namespace tovarn::notes_app
