/*
 * Builds the vault window's application record, tears it down, and keeps its table of commands in
 * step with what the user can do right now. `pass_app_new` gathers what can fail first (device
 * start, pairing lists, one slot per server) and constructs the record from the finished pieces,
 * so a failure returns an error before a `PassApp` exists, save for the notes link, which needs
 * the record. The menu, toolbar and palette are built on the one `ActionSet` that `make_actions`
 * fills, and they name its entries by the numeric value of `PassCommand`. `update_actions`
 * switches those entries on and off from the active slot's state. Moving the record hands that set
 * over, and the destructor uses its absence to tell a moved-from record from a live one.
 */
#include "tovarn/pass/app.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "tovarn/base/check.hpp"
#include "tovarn/pass/idle.hpp"
#include "tovarn/pass/pairing.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_states.hpp"

namespace tovarn::pass {

namespace {

// 24×24 stroked outlines, drawn in the text colour.
std::string outline(std::string_view shapes) {
  // The shapes go in unescaped, so they must be well-formed SVG elements on the 24-unit grid. With
  // no fill, a closed shape shows as its outline.
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 "
         "24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
         "stroke-linejoin=\"round\">" +
         std::string(shapes) + "</svg>";
}

// Each icon is a function-local static: built on first use and alive until the program ends, which
// lets `make_actions` keep plain pointers to it in its table.
const ui::Icon& plus_icon() {
  static const ui::Icon i = ui::Icon::svg(outline("<path d=\"M12 5v14M5 12h14\"/>"));
  return i;
}
// The handle runs from (21,21) to (16,16), about 7.07 from the centre (11,11), so it just meets
// the rim of radius 7.
const ui::Icon& magnifier_icon() {
  static const ui::Icon i =
      ui::Icon::svg(outline("<circle cx=\"11\" cy=\"11\" r=\"7\"/><path d=\"M21 21l-5-5\"/>"));
  return i;
}
// The front sheet spans 9 to 21 both ways. The back sheet, 3 to 15, is an open path that stops
// short of where the front one covers it.
const ui::Icon& copy_icon() {
  static const ui::Icon i = ui::Icon::svg(
      outline("<rect x=\"9\" y=\"9\" width=\"12\" height=\"12\" rx=\"2\"/>"
              "<path d=\"M5 15H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1\"/>"));
  return i;
}
// The second arc and arrowhead are the first pair turned half round the centre (12,12): (20,11)
// becomes (4,13).
const ui::Icon& sync_icon() {
  static const ui::Icon i =
      ui::Icon::svg(outline("<path d=\"M20 11a8 8 0 0 0-14.9-3M4 4v4h4\"/>"
                            "<path d=\"M4 13a8 8 0 0 0 14.9 3M20 20v-4h-4\"/>"));
  return i;
}
const ui::Icon& sliders_icon() {
  static const ui::Icon i = ui::Icon::svg(
      outline("<path d=\"M4 6h16M4 12h16M4 18h16\"/><circle cx=\"8\" cy=\"6\" r=\"2\"/>"
              "<circle cx=\"16\" cy=\"12\" r=\"2\"/><circle cx=\"10\" cy=\"18\" r=\"2\"/>"));
  return i;
}
const ui::Icon& padlock_icon() {
  static const ui::Icon i =
      ui::Icon::svg(outline("<rect x=\"5\" y=\"11\" width=\"14\" height=\"10\" rx=\"2\"/>"
                            "<path d=\"M8 11V7a4 4 0 0 1 8 0v4\"/>"));
  return i;
}

// For fixed texts of the program, not user input: a text that does not parse fails the check
// before the empty result could be dereferenced.
ui::Chord chord(std::string_view text) {
  auto c = ui::parse_chord(text);
  base::expects(c.has_value(), "the window's shortcuts parse");
  return *c;
}

// Both the constructor and the rebuild in `update_actions` take the layout from here, so the menu
// keeps its entries and order. Each id must be one that `make_actions` adds.
std::vector<std::optional<std::uint32_t>> menu_layout() {
  return {static_cast<std::uint32_t>(PassCommand::NewLogin), std::nullopt,
          static_cast<std::uint32_t>(PassCommand::Settings),
          static_cast<std::uint32_t>(PassCommand::Lock)};
}

std::vector<std::uint32_t> toolbar_buttons() {
  return {static_cast<std::uint32_t>(PassCommand::NewLogin),
          static_cast<std::uint32_t>(PassCommand::SyncNow),
          static_cast<std::uint32_t>(PassCommand::Lock)};
}

// Holds the seven commands that `toolbar_buttons` leaves out, so between them the two lists cover
// all ten. A new command has to be put in one of them to appear on the toolbar.
std::vector<std::optional<std::uint32_t>> toolbar_overflow() {
  auto id = [](PassCommand c) { return std::optional(static_cast<std::uint32_t>(c)); };
  return {id(PassCommand::Find),
          std::nullopt,
          id(PassCommand::CopyUsername),
          id(PassCommand::CopyPassword),
          id(PassCommand::CopyCode),
          std::nullopt,
          id(PassCommand::Settings),
          id(PassCommand::Palette),
          std::nullopt,
          id(PassCommand::Quit)};
}

// Wall-clock time, which may jump either way when the system's clock is set; differences between
// two readings can be negative.
std::int64_t system_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Moves the value into a temporary that dies at the end of the statement, for members emptied
// without a `reset` or `clear`. The field itself stays behind moved-from and is destroyed again
// with the record, so its type must allow that.
template <class T>
void release(T& field) {
  (void)T(std::move(field));
}

}  // namespace

// Members initialise in their order of declaration, not in the order written here: `actions` must
// be declared before `menu`, `toolbar` and `palette`, and `shell` before `icons`, because those
// read the member after the parameter was moved from.
PassApp::PassApp(ServerVault first, std::shared_ptr<ui::ActionSet> action_set, ClipboardSlot clip,
                 WindowShell window_shell, Pairings browser_list, Pairings app_list,
                 vault::KdfParams params)
    : active(std::move(first)),
      actions(std::move(action_set)),
      menu(actions, menu_layout()),
      toolbar(actions, toolbar_buttons(), toolbar_overflow()),
      palette(actions),
      toasts(std::chrono::seconds(4)),
      clipboard(std::move(clip)),
      browsers(std::move(browser_list)),
      apps(std::move(app_list)),
      browser_install(std::string(kNoBrowserInstall)),
      memory_protection(std::string()),
      clock(system_ms),
      shell(std::move(window_shell)),
      icons(shell.icons),
      generator(vault::Recipe::Characters{.length = 20,
                                          .lower = true,
                                          .upper = true,
                                          .digits = true,
                                          .symbols = true,
                                          .avoid_ambiguous = false}),
      kdf(params) {}

// A moved-from `shared_ptr` is guaranteed to be null, and the destructor's first test depends on
// that.
PassApp::PassApp(PassApp&&) noexcept = default;

// The clipboard is cleared first, while both `copied_secret` and the clipboard slot still hold
// their values; further down both are emptied.
PassApp::~PassApp() {
  // A record moved away from holds no actions; its clipboard is the new record's to clear.
  if (!actions) return;
  // A secret left on the clipboard must not outlive the program.
  if (copied_secret) app::clear_clipboard_at_exit(copied_secret, app::clipboard(*this));
  // Members go in reverse order of declaration by themselves; the workers, the socket and the
  // lists are released here in declaration order instead, as the rest of the program expects.
  release(active);
  others.clear();
  // From here on no slot is left, neither the active one nor the others, so what follows is
  // released with no vault open in this record.
  release(widget_actions);
  menu_revision.reset();
  login_dialog.reset();
  confirm.reset();
  close_dialog.reset();
  clipboard = std::string();
  copied_secret.reset();
  choosers.clear();
  browser_socket.reset();
  agent_requests.reset();
  release(browsers);
  release(apps);
  release(app_subscriptions);
  published_vaults.clear();
  pairing_prompt.reset();
  release(shell);
  quick.reset();
  passkey_window.reset();
  passkey_request.reset();
  release(shortcuts);
}

// The visitor takes the one kind of error there is; a further alternative will not compile until
// it is handled here.
std::string to_string(const AppError& e) {
  return std::visit([](const app_error::Message& m) { return m.text; }, e.kind);
}

// No cause to give: `pass_app_new` has already flattened the chain of the underlying error into
// the message text.
std::optional<base::Cause> cause(const AppError&) {
  return std::nullopt;
}

namespace {
AppError message(std::string text) {
  return AppError::Message{std::move(text)};
}
}  // namespace

// Steps run in order and the first failure ends the start; whatever was built until then is
// released by its own destructor on return.
base::Result<PassApp, AppError> pass_app_new(std::vector<ServerStart> servers,
                                             const vault::KdfParams& kdf, ClipboardSlot clipboard) {
  if (servers.empty()) return std::unexpected(message("tovarn pass needs a server's vault"));
  // Taken from the first server, yet used for the whole window: device state, both pairing lists
  // and the notes token. The emptiness test above must come first, since `front()` on an empty
  // vector is undefined.
  const PassFiles files = servers.front().files;

  auto shell = window_start(files.device);
  if (!shell) return std::unexpected(message(base::error_chain(shell.error())));

  auto browsers = Pairings::read(files.browsers);
  if (!browsers)
    return std::unexpected(message(fmt::format("reading {}: {}", files.browsers.string(),
                                               base::error_chain(browsers.error()))));
  auto apps = Pairings::read(files.apps);
  if (!apps)
    return std::unexpected(message(
        fmt::format("reading {}: {}", files.apps.string(), base::error_chain(apps.error()))));

  std::vector<ServerVault> slots;
  // The position in `servers` becomes the slot's index. With three servers, slot 0 turns into
  // `active` and slots 1 and 2 into `others[0]` and `others[1]`.
  for (std::size_t i = 0; i < servers.size(); ++i) {
    auto slot = servers::open_vault(i, servers[i], kdf);
    if (!slot) return std::unexpected(message(base::error_chain(slot.error())));
    slots.push_back(std::move(*slot));
  }

  PassApp app(std::move(slots.front()), app::make_actions(), std::move(clipboard),
              std::move(*shell), std::move(*browsers), std::move(*apps), kdf);
  app.notes_token_path = files.notes_token;
  // Starts at 1 because slot 0 was moved into the record above.
  for (std::size_t i = 1; i < slots.size(); ++i) app.others.push_back(std::move(slots[i]));

  // Informational: a failed reading is kept as text in the same field and does not stop the start.
  if (auto scope = device::ptrace_scope())
    app.memory_protection = *scope;
  else
    app.memory_protection = base::error_chain(scope.error());

  // Skipped when the settings say the user disconnected notes or when the link already stands.
  // Otherwise a failed connection fails the whole start.
  if (!app.shell.device.settings.notes_disconnected &&
      !app::notes_link_status(app).is<NotesLink::Connected>()) {
    if (auto paired = app::connect_notes(app); !paired)
      return std::unexpected(
          message(fmt::format("connecting tovarn notes: {}", base::error_chain(paired.error()))));
  }
  // Moves the record into the result; the local one is then destroyed without touching the
  // clipboard.
  return app;
}

namespace app {

std::shared_ptr<ui::ActionSet> make_actions() {
  auto set = std::make_shared<ui::ActionSet>();
  struct Row {
    PassCommand cmd;
    std::string_view label, keys, description, group;
    const ui::Icon* icon;
  };
  const Row rows[] = {
      {PassCommand::NewLogin, "New login", "Ctrl+N", "", "Logins", &plus_icon()},
      {PassCommand::Find, "Find", "Ctrl+F", "Search the logins, or #tag for a tag", "Logins",
       &magnifier_icon()},
      {PassCommand::CopyUsername, "Copy username", "Ctrl+B", "", "Logins", &copy_icon()},
      {PassCommand::CopyPassword, "Copy password", "Ctrl+C", "", "Logins", &copy_icon()},
      {PassCommand::CopyCode, "Copy one-time code", "Ctrl+T", "", "Logins", &copy_icon()},
      {PassCommand::SyncNow, "Sync now", "", "", "Vault", &sync_icon()},
      {PassCommand::Settings, "Settings", "", "", "Vault", &sliders_icon()},
      {PassCommand::Lock, "Lock", "Ctrl+L", "Lock the vault", "Vault", &padlock_icon()},
      {PassCommand::Palette, "Command palette", "Ctrl+Shift+P", "", "", nullptr},
      {PassCommand::Quit, "Quit", "Ctrl+Q", "End tovarn pass, also in the tray", "tovarn pass",
       nullptr},
  };
  // An empty `keys` or a null icon leaves that field of the action at its default: "Sync now" gets
  // an icon but no shortcut, "Command palette" a shortcut but no icon.
  for (const Row& r : rows) {
    ui::Action a;
    a.id = static_cast<std::uint32_t>(r.cmd);
    a.label = std::string(r.label);
    if (r.icon) a.icon = *r.icon;
    if (!r.keys.empty()) a.shortcut = chord(r.keys);
    a.group = std::string(r.group);
    a.description = std::string(r.description);
    set->add(std::move(a));
  }
  return set;
}

// Null when the slot holds something other than a desktop clipboard, such as the empty string that
// `set_clipboard` and the destructor put there.
ui::desktop::Clipboard* clipboard(const PassApp& app) {
  const auto* handle = std::get_if<ui::desktop::Clipboard*>(&app.clipboard);
  return handle ? *handle : nullptr;
}

// Keeps just the address, so `desktop` must outlive the record's use of it.
void set_desktop(PassApp& app, ui::desktop::Services& desktop) {
  app.desktop = &desktop;
}

// Passing through the empty string destroys the old content before the new one moves in, even when
// both are of the same kind.
void set_clipboard(PassApp& app, ClipboardSlot handle) {
  app.clipboard = std::string();
  app.clipboard = std::move(handle);
}

// The old socket is gone before the new one takes its place, though the caller has already made
// the new one by then.
void set_browser_socket(PassApp& app, BrowserSocket socket) {
  app.browser_socket.reset();
  app.browser_socket.emplace(std::move(socket));
}

void set_browser_install(PassApp& app, install::BrowserInstall install) {
  app.browser_install = std::move(install);
}

void set_extra_shortcuts(PassApp& app, std::vector<GlobalShortcut> shortcuts) {
  app.shortcuts.extra = std::move(shortcuts);
}

std::optional<ui::desktop::ShortcutSupport> shortcut_support(const PassApp& app) {
  return app.shortcuts.support;
}

// False while the vault is locked or no dialog is open; an open dialog counts only while its
// operation runs.
bool busy(const PassApp& app) {
  const UnlockedView* view = app.active.view();
  if (!view || !view->modal) return false;
  return view->modal->operation_running();
}

// A running dialog operation switches off New login and Settings, but Find and Lock stay available
// while the vault is unlocked.
void update_actions(PassApp& app) {
  const UnlockedView* view = app.active.view();
  const bool unlocked = view != nullptr;
  const bool idle = unlocked && !busy(app);
  auto set = [&](PassCommand cmd, bool on) {
    app.actions->set_enabled(static_cast<std::uint32_t>(cmd), on);
  };
  set(PassCommand::NewLogin, idle);
  set(PassCommand::Settings, idle);
  set(PassCommand::Find, unlocked);
  set(PassCommand::Lock, unlocked);
  // Stays null when locked, while the editor is open, or when the opened id is no longer among the
  // logins; all three copy commands are then off. Otherwise each depends on its own field: a login
  // without a one-time code still offers username and password.
  const vault::LoginEntry* opened = nullptr;
  if (view && !view->editor && view->opened)
    for (const vault::LoginEntry& l : view->logins)
      if (l.id == *view->opened) opened = &l;
  set(PassCommand::CopyUsername, opened && !opened->login.username.empty());
  set(PassCommand::CopyPassword, opened && !opened->login.password.empty());
  set(PassCommand::CopyCode, opened && !opened->login.totp.empty());
  set(PassCommand::SyncNow,
      app.active.commands.has_value() && !app.active.sync.is<SyncStatus::Syncing>());
  set(PassCommand::Palette, true);
  set(PassCommand::Quit, true);
  // Compared after all the switches above, so their changes are seen in the same call. An empty
  // `menu_revision` differs from every revision and so forces a rebuild; an unchanged revision
  // keeps the present menu object.
  if (app.menu_revision != app.actions->revision()) {
    app.menu = ui::WindowMenu(app.actions, menu_layout());
    app.menu_revision = app.actions->revision();
  }
}

}  // namespace app
}  // namespace tovarn::pass
