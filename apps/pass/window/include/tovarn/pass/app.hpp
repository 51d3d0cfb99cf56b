#pragma once
// The vault window's whole state: one vault slot per joined server, the window's commands with
// their menu and palette, its dialogs and notices, the paired browsers and apps, the clipboard,
// the socket and shortcut bookkeeping and the window shell. The hub builds it once with
// `pass_app_new`, keeps it as the first member of its own state and hands it to every hook of
// the vault window. Main thread only.
//
//   auto app = pass_app_new(std::move(starts), kdf, std::string("the clipboard opens as ..."));
//   if (!app) { print("error: " + base::error_chain(app.error())); return 1; }
//   app::set_desktop(*app, desktop);   // before the loop's start hook
//   ... each update: app::update_actions(*app);
//
// When it ends, a secret it copied is cleared from the clipboard first; then the fields go in
// their order of declaration (workers end with their channels, the socket closes).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tovarn/agent/messages.hpp"
#include "tovarn/base/channel.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/base/io.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/pass/browser_socket.hpp"
#include "tovarn/pass/collection_dialogs.hpp"
#include "tovarn/pass/device.hpp"
#include "tovarn/pass/install.hpp"
#include "tovarn/pass/pairings.hpp"
#include "tovarn/pass/pass_action.hpp"
#include "tovarn/pass/passkey_window.hpp"
#include "tovarn/pass/quick.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/shell.hpp"
#include "tovarn/pass/siteicons.hpp"
#include "tovarn/pass/subscriptions.hpp"
#include "tovarn/ui/action_map.hpp"
#include "tovarn/ui/actions.hpp"
#include "tovarn/ui/desktop/clipboard.hpp"
#include "tovarn/ui/desktop/services.hpp"
#include "tovarn/ui/kit/dialog.hpp"
#include "tovarn/ui/kit/menus.hpp"
#include "tovarn/ui/kit/notices.hpp"
#include "tovarn/ui/kit/toolbar.hpp"
#include "tovarn/ui/time.hpp"
#include "tovarn/vault/crypto.hpp"
#include "tovarn/vault/generate.hpp"

namespace tovarn::pass {

// The window's commands; the value is the action's id in `PassApp::actions`.
enum class PassCommand : std::uint32_t {
  NewLogin = 0,
  Find = 1,
  CopyUsername = 2,
  CopyPassword = 3,
  CopyCode = 4,
  SyncNow = 5,
  Settings = 6,
  Lock = 7,
  Palette = 8,
  Quit = 9,
};
inline constexpr std::uint32_t kPassCommands = 10;

// Which file of the import dialog a file chooser fills.
enum class ImportFile : std::uint8_t { Database, KeyFile };

struct FileChooser {
  std::uint64_t request = 0;  // the desktop's request id
  ImportFile field = ImportFile::Database;
};

// A browser's request to pair, waiting for the user's answer in the window or a notification.
// Its request stays unanswered until the question ends.
struct WaitingPairing {
  ui::MessageDialog question;  // "Pair a browser?", buttons "Deny" and "Allow"
  PendingRequest request;
  base::SecretString token;
  std::string name;  // as shown and stored
  std::string code;  // the pairing code both sides show, "ddd ddd"
  ui::Instant asked_at;
  bool wake_asked = false;  // the loop wakes at asked_at + 120 s
};

// What was last sent to keys subscribers: whether the first vault was unlocked and its keyring's
// generation, and which server that first vault was (a removed first server must send again).
struct KeysPublished {
  bool unlocked = false;
  std::uint32_t generation = 0;
  std::string server;
  friend bool operator==(const KeysPublished&, const KeysPublished&) = default;
};

using ClipboardSlot = std::variant<ui::desktop::Clipboard*, std::string>;
using MemoryProtection = std::variant<device::PtraceScope, std::string>;
using BrowserInstallSlot = std::variant<install::BrowserInstall, std::string>;

inline constexpr std::string_view kNoBrowserInstall = "Setting up Brave is not available here.";

struct PassApp {
  ServerVault active;
  std::vector<ServerVault> others;
  // What the main window's widgets do; the pages bind while they build, bindings of widgets
  // that are gone are pruned before each build.
  ui::ActionMap<PassAction> widget_actions;
  std::shared_ptr<ui::ActionSet> actions;
  ui::WindowMenu menu;
  ui::Toolbar toolbar;  // the unlocked page's, with its overflow menu
  ui::CommandPalette palette;
  ui::Notices toasts;
  std::optional<ui::MessageDialog> login_dialog;
  std::optional<ConfirmDialog> confirm;
  std::optional<ui::MessageDialog> close_dialog;
  ClipboardSlot clipboard;
  std::optional<CopiedSecret> copied_secret;
  std::vector<FileChooser> choosers;
  std::optional<BrowserSocket> browser_socket;  // the listening socket until the start hook
  std::optional<base::Receiver<PendingRequest>> agent_requests;
  Pairings browsers;
  Pairings apps;
  std::filesystem::path notes_token_path;
  AppSubscriptions app_subscriptions;
  std::vector<VaultListEntry> published_vaults;
  BrowserInstallSlot browser_install;
  MemoryProtection memory_protection;
  std::optional<WaitingPairing> pairing_prompt;
  // Set when a pairing question or an offer to save comes; the router asks the desktop to draw
  // the user's attention to the window and clears it.
  bool attention_request = false;
  // A page of the hub's home window an app asked to bring forward; the hub's tick takes it.
  std::optional<agent::ShowPage> show_request;
  std::function<std::int64_t()> clock;  // milliseconds since 1970
  WindowShell shell;
  // The tiles' site icons: the pictures of the hosts asked for and the thread that gets them.
  siteicons::SiteIcons icons;
  std::optional<QuickAccess> quick;
  std::optional<PasskeyWindow> passkey_window;
  // The one passkey creation or sign-in that waits; answered ones stay until the window closes.
  std::optional<PasskeyRequest> passkey_request;
  ShortcutBook shortcuts;
  std::optional<std::uint64_t> menu_revision;
  KeysPublished keys_published;
  std::optional<ui::Instant> last_input_elsewhere;
  vault::Recipe generator;
  vault::KdfParams kdf;
  bool raise_request = false;
  std::optional<ImportFile> chooser_request;
  // The desktop's services, handed over before the start hook.
  ui::desktop::Services* desktop = nullptr;

  PassApp(ServerVault first, std::shared_ptr<ui::ActionSet> action_set, ClipboardSlot clip,
          WindowShell window_shell, Pairings browser_list, Pairings app_list,
          vault::KdfParams params);
  PassApp(PassApp&&) noexcept;
  PassApp& operator=(PassApp&&) = delete;
  ~PassApp();
};

// Why `pass_app_new` failed; the hub prints "error: " and the text.
namespace app_error {
struct Message {
  std::string text;
  friend bool operator==(const Message&, const Message&) = default;
};
}  // namespace app_error
struct AppError : base::ErrorVariant<app_error::Message> {
  using Message = app_error::Message;
  using ErrorVariant::ErrorVariant;
};
std::string to_string(const AppError& e);
std::optional<base::Cause> cause(const AppError& e);

// Builds the state in the order the hub relies on: the device files of the first server, the
// shell, the pairing lists, one slot per server, the commands, the memory probe, and the notes
// program's pairing unless the user turned it off.
[[nodiscard]] base::Result<PassApp, AppError> pass_app_new(std::vector<ServerStart> servers,
                                                           const vault::KdfParams& kdf,
                                                           ClipboardSlot clipboard);

namespace app {

// The clipboard handle, none while there is only the text why not.
[[nodiscard]] ui::desktop::Clipboard* clipboard(const PassApp& app);

// The ten commands with their chords, groups, descriptions and icons.
[[nodiscard]] std::shared_ptr<ui::ActionSet> make_actions();

void set_desktop(PassApp& app, ui::desktop::Services& desktop);
void set_clipboard(PassApp& app, ClipboardSlot clipboard);
void set_browser_socket(PassApp& app, BrowserSocket socket);
void set_browser_install(PassApp& app, install::BrowserInstall install);
// The hub's own global shortcuts, registered after the quick-access one.
void set_extra_shortcuts(PassApp& app, std::vector<GlobalShortcut> shortcuts);
// As the desktop reported it at start; none before.
[[nodiscard]] std::optional<ui::desktop::ShortcutSupport> shortcut_support(const PassApp& app);

// Whether the active vault's page runs an operation that must finish first.
[[nodiscard]] bool busy(const PassApp& app);
// Enables the commands by the active vault's state; rebuilds the menu when the set changed.
void update_actions(PassApp& app);

}  // namespace app

}  // namespace tovarn::pass
