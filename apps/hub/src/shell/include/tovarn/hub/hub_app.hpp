#pragma once
// The whole state of tovarn-hub while its loop runs: the vault window's state first, then what the
// hub's own windows and workers need (the home window, the quick note, the clip history, one
// `ServerSlot`, clip store and notes record per server). Built once by `hub_main`; the loop hands
// it to every hook through `HubShell`. Main thread only: workers reach it through the channel
// ends kept in the pages and stores.
//
//   HubApp hub(std::move(pass), std::move(records), icon, StartMode::Home, notes_path, profile);
//   HubShell shell(hub, desktop);
//   ui::qt::run(options, shell);
//
// The vault index ties a server's vault in `PassApp` to its slot, clip store and notes record:
// 0, 1, 2 ... in server order at start; a server added later gets what the vault window assigns.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovarn/client/servers.hpp"
#include "tovarn/hub/clip_history.hpp"
#include "tovarn/hub/clip_picker.hpp"
#include "tovarn/hub/notes_store.hpp"
#include "tovarn/hub/server_page.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/shell.hpp"
#include "tovarn/ui/action_map.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/icon.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/kit/dialog.hpp"
#include "tovarn/ui/kit/password_field.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::hub {

// Which window a start asks for: none (the tray), the vault window, or the home window.
enum class StartMode : std::uint8_t { Background = 0, Pass = 1, Home = 2 };

// What start-up made for one server, in the order of the server list.
struct ServerRecord {
  client::ServerDirs dirs;
  ServerPage page;
};

// The hub's record of one server.
struct ServerSlot {
  // Unlocks the server's vault from its card in the home window.
  ui::PasswordField password{"Master password"};
  ServerPage page;
  client::ServerDirs dirs;
  // The vault state the home window last showed; none while it is closed.
  std::optional<pass::SummaryState> shown_state;
  std::uint64_t vault_index = 0;

  ServerSlot(std::uint64_t index, client::ServerDirs server_dirs, ServerPage server_page);
};

// ---- the quick note's state (its functions live beside its window)

// What the quick note's buttons stand for.
namespace quick_note_view_action {
struct Save {
  friend bool operator==(const Save&, const Save&) = default;
};
struct Target {
  std::uint64_t server = 0;  // a vault index
  friend bool operator==(const Target&, const Target&) = default;
};
}  // namespace quick_note_view_action

struct QuickNoteViewAction
    : base::OneOf<quick_note_view_action::Save, quick_note_view_action::Target> {
  using Save = quick_note_view_action::Save;
  using Target = quick_note_view_action::Target;
  using OneOf::OneOf;
};

struct QuickNoteServer {
  std::uint64_t server = 0;  // the vault index
  std::string name;
  friend bool operator==(const QuickNoteServer&, const QuickNoteServer&) = default;
};

// The quick-note window's state, present only while the window is open.
struct QuickNote {
  ui::PasswordField password{"Master password"};
  std::vector<QuickNoteServer> servers;  // in the hub's order
  base::SecretString text;
  std::optional<std::string> error;
  ui::ActionMap<QuickNoteViewAction> actions;
  std::uint64_t target = 0;  // a vault index
  ui::WidgetId editor{};
  ui::WindowId window{};
  bool save_pending = false;  // until the target vault opens
  bool escape_once = false;
  bool focus_wanted = true;
};

// ---- the home window's state

enum class HomePage : std::uint8_t { Home = 0, Server = 1, This = 2 };

inline constexpr std::array<std::string_view, 3> kPageChoices = {"Home", "Server", "This device"};
inline constexpr std::array<std::string_view, 3> kKeepClipsChoices = {"1 day", "7 days", "30 days"};

// What a widget of the home window stands for. The kinds keep their numbers: Lock, ShowVault,
// OpenPass, OpenNotes, AddServer and SetClips are carried out by the hub shell
// (`host::app_event`), the rest by the home window's update.
enum class HomeActionKind : std::uint8_t {
  Unlock = 0,
  Lock = 1,
  ShowVault = 2,
  OpenPass = 3,
  OpenNotes = 4,
  ShowServerPage = 5,
  ShowServer = 6,
  AddServer = 7,
  RemoveServer = 8,
  SetQuickNoteShortcut = 9,
  SetClips = 10,
  SetRecordClips = 11,
  ConnectNotes = 12,
  DisconnectNotes = 13,
};

struct HomeAction {
  HomeActionKind kind = HomeActionKind::OpenPass;
  std::uint64_t server = 0;  // a vault index, for the kinds that name a server
  bool on = false;           // a switch's new position
  friend bool operator==(const HomeAction&, const HomeAction&) = default;
};

// The Server page's banner: what adding or removing a server came to.
struct HomeNotice {
  ui::BannerKind kind = ui::BannerKind::Info;
  std::string text;
  friend bool operator==(const HomeNotice&, const HomeNotice&) = default;
};

// "Remove {} from this device?", asked before a server's folders go.
struct RemoveConfirmation {
  ui::MessageDialog dialog;
  std::uint64_t server = 0;  // a vault index
};

// Deletes a folder with everything in it; the error's text when that fails.
using RemoveFolder = std::function<std::optional<std::string>(const std::filesystem::path&)>;

struct HomeState {
  HomePage page = HomePage::Home;
  // The selectors' widgets in the last frame that drew them; choices are read only from these.
  std::optional<ui::WidgetId> page_selector;
  std::optional<ui::WidgetId> keep_clips_selector;
  std::size_t keep_clips = 1;  // in kKeepClipsChoices
  std::optional<RemoveConfirmation> confirm;
  std::optional<HomeNotice> notice;
  std::optional<std::string> notes_notice;  // "Could not connect tovarn notes: ..."
  // The vault index whose status the header and the Server page show; the first server when it
  // names none.
  std::optional<std::uint64_t> shown_server;
  // The hub's, the vault window's and the notes program's, while the window is open.
  std::array<std::optional<ui::RgbaImage>, 3> app_icons;
  ui::ActionMap<HomeAction> actions;
  // How a removed server's folders are deleted (tests put a failure in its place).
  RemoveFolder remove_folder;
  // The next Home page gives the keyboard focus to the first locked vault's password field.
  bool focus_password = true;
};

// ---- the whole state

class HubApp final : public PickerHost {
 public:
  // `records` holds at least one server; the vault window's state has one vault per record, in
  // the same order.
  HubApp(pass::PassApp pass_app, std::vector<ServerRecord> records, ui::RgbaImage hub_icon,
         StartMode start_mode, std::filesystem::path notes_program, client::Profile profile);
  HubApp(const HubApp&) = delete;
  HubApp& operator=(const HubApp&) = delete;
  ~HubApp() override;

  pass::PassApp pass;
  HomeState home;
  std::optional<QuickNote> quick_note;
  history::ClipHistory clips;
  std::optional<clips::ClipPicker> picker;  // while "tovarn clips" is open
  std::vector<ServerSlot> slots;            // in the order of the vault window's vaults
  std::filesystem::path notes_program;
  client::Profile profile;
  std::vector<NotesStore> notes;               // one per server, in server order
  std::optional<std::string> quick_note_keys;  // the quick note's shortcut as the desktop says it
  std::optional<std::string> settings_error;   // "Could not save the setting: ..."
  std::optional<ui::WindowId> home_window;
  ui::RgbaImage icon;  // 128 pixels; the home and quick-note windows'
  bool quick_note_close = false;
  StartMode start;

  void add_server_slot(ServerSlot slot);

  // ---- the clip history's view of the hub
  [[nodiscard]] std::optional<vault::Keyring> vault_keys(std::uint64_t vault_id) override;
  [[nodiscard]] history::VaultState vault_state(std::uint64_t vault_id) override;
  [[nodiscard]] history::ClipSettings settings() override;
  [[nodiscard]] std::string device_name(std::uint64_t vault_id) override;
  void set_tray_label(history::TrayItem item, std::string_view label) override;

  // ---- the clip picker's
  [[nodiscard]] history::ClipHistory& clip_history() override { return clips; }
  [[nodiscard]] std::optional<clips::ClipPicker>& picker_state() override { return picker; }
  [[nodiscard]] Vault vault(std::uint64_t vault_id) override;
  [[nodiscard]] std::size_t server_count() override { return slots.size(); }
  [[nodiscard]] std::string server_label(std::uint64_t vault_id) override;
  void unlock_server(std::uint64_t vault_id, base::SecretString password) override;
  [[nodiscard]] std::optional<std::string> save_note(std::uint64_t vault_id,
                                                     const vault::Keyring& keys,
                                                     std::string_view text,
                                                     std::span<const std::string> tags) override;
  [[nodiscard]] ui::desktop::Opener* opener() override;
};

// The hub's tray items, its own numbers.
enum class HubTray : std::uint32_t {
  OpenHub = 1,
  OpenNotes = 2,
  Unlock = 3,  // the vault window's "Unlock..." handed over
  Pause = 4,
  Collect = 5,
};

// The hub's global shortcuts.
inline constexpr std::uint32_t kQuickNoteShortcut = 100;
inline constexpr std::uint32_t kClipPickerShortcut = 101;

namespace clips {
// The clip picker's shortcut: Ctrl+Alt+V.
[[nodiscard]] pass::GlobalShortcut register_hotkey();
}  // namespace clips

namespace host {

// The hub's shortcuts: the quick note's when `quick_note` is on, then the clip picker's when
// `clips` is on.
[[nodiscard]] std::vector<pass::GlobalShortcut> hub_hotkeys(bool quick_note, bool clips);

// The tray icon: the hub icon's lidded body in black with the network cut out, 24 units.
[[nodiscard]] pass::HubTrayIcon tray_icon();

// One record per slot, in order.
[[nodiscard]] std::vector<NotesStore> stores_at_start(const std::vector<ServerSlot>& slots);
[[nodiscard]] std::vector<history::ClipStore> clip_stores_at_start(
    const std::vector<ServerSlot>& slots);

// pass.db, notes.db and clips.db in a server's data folder, in the order they are wiped.
[[nodiscard]] std::array<std::filesystem::path, 3> store_paths(const std::filesystem::path& data);

// That server's vault as the vault window summarises it; none without such a vault.
[[nodiscard]] std::optional<pass::SummaryState> vault_state_of(const HubApp& hub,
                                                               std::uint64_t vault_index);

// The SVG drawn at 128 pixels, or the error's text.
[[nodiscard]] base::Result<ui::RgbaImage, std::string> app_icon(std::string_view svg);

// A square of `size` showing the icon, or an empty box of that size while there is none.
ui::WidgetId icon_image(ui::Builder& b, ui::WidgetId parent,
                        const std::optional<ui::RgbaImage>& icon, float size);

// The slot of a vault index, none when no slot has it.
[[nodiscard]] ServerSlot* slot_of(HubApp& hub, std::uint64_t vault_index);

}  // namespace host

// Removes every entry equal to `name`, keeping the order of the rest.
void retain_other_names(std::vector<std::string>& names, std::string_view name);

}  // namespace tovarn::hub
