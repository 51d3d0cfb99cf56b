// The settings page, the generator and the master-password dialogs through the real main view and
// update, on a real pass.db with the real vault worker against the test server; pass.device read
// back with jq and pass.db with sqlite3.

#include "tovarn/pass/settings_page.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tovarn/base/hex.hpp"
#include "tovarn/pass/main_view.hpp"
#include "tovarn/pass/settings_dialogs.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/testing/driver.hpp"
#include "tovarn/ui/testing/loop.hpp"
#include "tovarn/vault/record.hpp"

namespace tovarn::pass {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovarn::testing::TempDir;
using tovarn::testing::TestServer;

// Passed by make_app to every app here, so both devices of the password test derive their keys
// with the same settings.
constexpr vault::KdfParams kFast{8192, 1, 1};
constexpr std::string_view kPassword = "correct horse battery";

// One device's folders on disk. The profile is built from paths inside temp, so temp has to be
// declared first; it is then also destroyed last, after the profile.
struct Device {
  TempDir temp;
  client::Profile profile{temp / "config", temp / "data"};

  // Prepares server "s" on disk before any app exists. The device key has to be there first,
  // because its public half is what the test server is told to allow under the name in who. With
  // "ann/one" and "ann/two" the same account gets two devices.
  ServerStart server(const TestServer& on, const std::string& who) {
    client::ServerDirs dirs = profile.server("s");
    EXPECT_TRUE(dirs.create_config_dir());
    fs::create_directories(dirs.data);
    auto key = dirs.device_key();
    EXPECT_TRUE(key);
    EXPECT_TRUE(on.admin({"allow", proto::to_string(key->public_key), who}));
    EXPECT_TRUE(dirs.set_address(on.address()));
    return {"s", "home", dirs, PassFiles::locate(dirs.data, temp / "data")};
  }
};

// Builds an app that knows one server. The text passed last takes the clipboard's place, so these
// tests do not depend on a desktop clipboard.
PassApp make_app(ServerStart start) {
  auto app = pass_app_new({std::move(start)}, kFast, std::string("no clipboard in these tests"));
  if (!app) ADD_FAILURE() << base::error_chain(app.error());
  return std::move(*app);
}

// The hub's part around the vault window: the real view and update, the workers' events on each
// tick.
class Window final : public ui::App {
 public:
  // Keeps a reference only, so the app has to outlive the window; Session declares them in that
  // order.
  explicit Window(PassApp& a) : app(a) {}
  PassApp& app;
  ui::WindowId main;

  // The window id is assigned here, so nothing may use main until the loop has been started.
  void start(ui::Context& ctx) override {
    servers::start_workers(app, ctx);
    main = ctx.open_window({.title = "tovarn pass", .width = 960, .height = 640});
  }
  // Redraws only when pass_update reports a change, so a test that alters the app behind its back
  // has to request the redraw itself.
  void update(ui::WindowContext& w, std::span<const ui::Event> events) override {
    if (pass_update(app, w.loop, w.state, events)) w.redraw();
  }
  // Runs the same update with no input events, which lets results from the workers reach the state
  // while the user does nothing. The window state can be null, in which case the tick does
  // nothing.
  void tick(ui::Context& ctx) override {
    if (ui::WindowState* state = ctx.window_state(main))
      if (pass_update(app, ctx, *state, {})) ctx.request_redraw(main);
  }
  void view(ui::WindowContext& w, ui::Builder& b) override { pass_main_view(app, w.window, b); }
};

// Waits for something a worker brings about. The loop is settled before the first check, so work
// already queued counts. done() is asked before the deadline is looked at, so a condition that has
// come true passes even when it came late; a single wait lasts at most 500 ms, which bounds the
// time between checks.
template <class F>
bool run_until(ui::testing::HeadlessLoop& loop, F done, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  loop.settle();
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    (void)loop.wait(500ms);
    loop.settle();
  }
  return true;
}

// Returns what the command prints, without trailing newlines, so that it can be compared with a
// literal. The exit status is not looked at and a pipe that cannot be opened gives "", so a failed
// command shows up only as a text that differs.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 256> buf{};
  while (std::fgets(buf.data(), buf.size(), pipe)) out += buf.data();
  pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Reads in binary so that a before and after comparison covers each byte. A file that cannot be
// opened gives an empty string.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> notices(const PassApp& app) {
  std::vector<std::string> out;
  for (const ui::Notice& n : app.toasts.items()) out.push_back(n.text);
  return out;
}

bool has_notice(const PassApp& app, std::string_view text) {
  for (const std::string& n : notices(app))
    if (n == text) return true;
  return false;
}

// The reference points into the widget's node. A test that needs the list across later frames
// takes a copy, as the lock test does with offered. A widget that is not a choice makes std::get
// throw.
const std::vector<std::string>& labels(const ui::testing::Widget& w) {
  return std::get<ui::ChoiceProps>(w.node()->props).labels;
}

// A text that is not in the list gives the list's size, for example 12 for twelve entries, which
// is not a valid choice.
std::size_t index_of(const std::vector<std::string>& list, std::string_view text) {
  return static_cast<std::size_t>(std::ranges::find(list, text) - list.begin());
}

// One device whose vault is created through the lock form and synced.
struct Session {
  // The device is not named in the initializer list but is ready for device.server(), because
  // members are built in the order of their declaration. Starting the loop opens the window and
  // starts the workers.
  explicit Session(TestServer& server, const std::string& who = "ann/one")
      : app(make_app(device.server(server, who))), window(app), loop(window) {
    loop.start();
  }
  // Each member uses the one before it: the app works on the device's files, the window refers to
  // the app and the loop to the window. Reordering them would break construction, and destruction,
  // which runs backwards.
  Device device;
  PassApp app;
  Window window;
  ui::testing::HeadlessLoop loop;

  ui::testing::WindowDriver& w() { return loop.window(window.main); }
  ui::Context& ctx() { return loop.context(); }
  // Hands an action straight to the handler, without a widget being clicked. No update reports the
  // change in that case, so the redraw is requested by hand before settling.
  void act(PassAction action) {
    app::handle_action(app, ctx(), w().state(), action);
    ctx().request_redraw(window.main);
    loop.settle();
  }
  // Takes a fresh account from no vault to unlocked and synced. Return in the repeat field submits
  // the form. Waiting for Synced as well as unlocked lets the first sync finish before a test
  // counts pushes or sets up server faults.
  void create() {
    ASSERT_TRUE(run_until(loop, [&] { return app.active.state.is<VaultState::NoVault>(); }));
    w().type(w().field("create-password"), kPassword);
    w().type(w().field("create-repeat"), kPassword);
    w().focus(w().field("create-repeat"));
    w().press("Return");
    ASSERT_TRUE(run_until(loop, [&] { return app.active.unlocked(); }));
    ASSERT_TRUE(run_until(loop, [&] { return app.active.sync.is<SyncStatus::Synced>(); }));
  }
  // Valid only while the vault is unlocked, since the pointer is dereferenced unchecked.
  UnlockedView& view() { return *app.active.view(); }
  // Null when no screen is open. The pointer leads into the view's optional, so it is fetched
  // again after each step that may close or replace the screen.
  ModalScreen* modal() { return view().modal ? &*view().modal : nullptr; }
  fs::path device_file() const { return app.shell.device.path; }
};

// Reads the shortcut from the app's own action table, so the test presses whatever keys Lock is
// bound to there.
ui::Chord lock_keys(const PassApp& app) {
  return app.actions->find(static_cast<std::uint32_t>(PassCommand::Lock))->shortcut;
}

// Counts only pushes of the private vault's namespace: "pass-shared" does not match, and an entry
// without a namespace reads as "" and is passed over.
std::size_t pass_pushes(const TestServer& server) {
  std::size_t n = 0;
  for (const auto& entry : server.log())
    if (entry["kind"] == "Push" && entry.value("namespace", "") == "pass") ++n;
  return n;
}

// ---- the settings page

TEST(SettingsPage, LockChoicesSaveAndSyncAndQuickKeysStoreNoDefault) {
  TestServer server;
  Session s(server);
  s.create();
  // 2700 s are 45 minutes. The list has to offer the stored value at its sorted place, between 30
  // minutes and 1 hour.
  s.act(PassAction::Modal{ModalAction::LockAfter{2700}});
  ASSERT_EQ(s.view().settings.idle_lock(), 2700s);
  s.act(PassAction::Modal{ModalAction::OpenSettings{}});
  ASSERT_TRUE(s.modal() && s.modal()->kind == ModalScreen::Kind::Settings);

  auto lock = s.w().find("lock-after");
  const std::vector<std::string> offered = labels(lock);
  ASSERT_EQ(offered.size(), 12u);
  const auto chosen = static_cast<std::size_t>(lock.chosen_index());
  // With the first entry chosen, chosen - 1 below would wrap around to a huge index.
  ASSERT_GT(chosen, 0u);
  EXPECT_EQ(offered.at(chosen), "45 minutes");
  EXPECT_EQ(offered.at(chosen - 1), "30 minutes");
  EXPECT_EQ(offered.at(chosen + 1), "1 hour");

  // The server takes the push after the save but never answers it, so the row stays dirty for
  // sqlite3 to see.
  ASSERT_TRUE(server.admin({"faults", "drop-before-reply=Push"}));
  // Counted before the choice, so pushes made while the vault was created cannot satisfy the wait
  // below.
  const std::size_t pushes = pass_pushes(server);
  s.w().choose(lock, static_cast<std::uint32_t>(index_of(offered, "10 minutes")));
  s.loop.settle();
  EXPECT_EQ(s.view().settings.idle_lock(), 600s);
  ASSERT_TRUE(run_until(s.loop, [&] { return pass_pushes(server) > pushes; }));
  // sqlite3's hex() prints capital letters, so the query puts the id through upper() before
  // comparing.
  const std::string id = base::to_hex(vault::format::kSettingsItemId.bytes);
  EXPECT_EQ(run(fmt::format("sqlite3 '{}' \"SELECT dirty FROM items WHERE namespace = 'pass' AND "
                            "hex(id) = upper('{}')\"",
                            s.app.active.files.db.string(), id)),
            "1");
  // The widget is looked up again, so this reads the dropdown as drawn after the save and not the
  // handle from before it.
  EXPECT_EQ(s.w().find("lock-after").chosen_index(),
            static_cast<int>(index_of(offered, "10 minutes")));

  // The keys: another choice is stored, the default is stored as absent.
  s.w().click(s.w().find(ui::Key("section", "Quick access")));
  s.loop.settle();
  auto keys = s.w().find("quick-keys");
  EXPECT_EQ(labels(keys).at(static_cast<std::size_t>(keys.chosen_index())), "Ctrl+Alt+P");
  const std::string jq = fmt::format("jq -c .quick_keys '{}'", s.device_file().string());
  // Entry 1 is Ctrl+Alt+K and entry 0 the default Ctrl+Alt+P. jq prints a string with its quotes
  // and prints null for a field that is not there, which is how the default shows in the last
  // check.
  s.w().choose(keys, 1);
  s.loop.settle();
  EXPECT_EQ(run(jq), "\"Ctrl+Alt+K\"");
  s.w().choose(s.w().find("quick-keys"), 0);
  s.loop.settle();
  EXPECT_EQ(run(jq), "null");
}

TEST(SettingsPage, AFailedDeviceWriteKeepsTheIconsAndTheOldState) {
  TestServer server;
  Session s(server);
  s.create();
  // Icons are turned on in the settings and written out first, so the file holds a known state for
  // the failing write to leave alone.
  s.app.shell.device.settings.site_icons = true;
  ASSERT_TRUE(s.app.shell.device.save());
  // An entry in the icon folder whose presence later tells whether the kept icons were removed.
  fs::create_directories(s.app.shell.icons / "example.com");
  s.act(PassAction::Modal{ModalAction::OpenSettings{}});
  s.w().click(s.w().find(ui::Key("section", "Icons")));
  s.loop.settle();

  // A folder where the write puts its temporary file.
  const fs::path file = s.device_file();
  const std::string before = file_bytes(file);
  // The inner folder makes the blocking one non-empty, so a plain remove cannot clear it out of
  // the way either.
  fs::create_directories(fs::path(file.string() + ".new") / "in-the-way");
  s.w().toggle(s.w().find_text("Show each site's own icon"));
  s.loop.settle();
  s.loop.settle();
  ASSERT_FALSE(notices(s.app).empty());
  // Only the beginning is compared, because the rest describes the system's own error; the full
  // text is printed when the check fails.
  EXPECT_TRUE(notices(s.app).back().starts_with("Could not save this device's settings: "))
      << notices(s.app).back();
  // The failed save has to leave all three as they were: the box still on, the file identical to
  // the byte, and the icons in place. Removing icons before the save succeeded would break the
  // last one.
  EXPECT_TRUE(s.w().find_text("Show each site's own icon").on());
  EXPECT_EQ(file_bytes(file), before);
  EXPECT_TRUE(fs::exists(s.app.shell.icons / "example.com"));

  // Once it can be written, turning icons off removes what was kept.
  fs::remove_all(file.string() + ".new");
  s.w().toggle(s.w().find_text("Show each site's own icon"));
  s.loop.settle();
  EXPECT_FALSE(s.w().find_text("Show each site's own icon").on());
  EXPECT_EQ(run(fmt::format("jq .site_icons '{}'", file.string())), "false");
  EXPECT_FALSE(fs::exists(s.app.shell.icons));
}

TEST(SettingsPage, SectionsShowWhatTheWindowHolds) {
  TestServer server;
  Session s(server);
  s.create();
  // create() waits for the unlock and the sync but not for the shared keyring, so this test waits
  // for it before looking at the shared key.
  ASSERT_TRUE(run_until(s.loop, [&] { return s.view().shared_keyring.has_value(); }));
  s.act(PassAction::Modal{ModalAction::OpenSettings{}});
  // Opens a section by its key in the page's navigation and settles, so that the lookups after it
  // see the new section.
  auto section = [&](std::string_view name) {
    s.w().click(s.w().find(ui::Key("section", name)));
    s.loop.settle();
  };

  section("Security");
  EXPECT_TRUE(s.w().try_find_text("Shared key"));
  EXPECT_EQ(s.w().find("replace-shared").text(), "Replace...");
  // Set by hand, so the button's busy look can be checked without running a replacement. Nothing
  // reports this change, hence the redraw request.
  s.view().shared_key_flags.show_next_outcome = true;  // a replacement runs
  s.ctx().request_redraw(s.window.main);
  s.loop.settle();
  EXPECT_EQ(s.w().find("replace-shared").text(), "Replacing...");
  EXPECT_FALSE(s.w().find("replace-shared").enabled());
  s.view().shared_key_flags.show_next_outcome = false;
  s.ctx().request_redraw(s.window.main);
  s.loop.settle();
  // With the flag cleared the button works again, but a click only asks for confirmation. The
  // question is dropped unanswered, so no replacement starts.
  s.w().click(s.w().find("replace-shared"));
  s.loop.settle();
  ASSERT_TRUE(s.app.confirm);
  s.app.confirm.reset();

  // No tray icons: the box is off and fixed whatever the file says.
  s.app.shell.tray.available = false;
  s.app.shell.device.settings.close_to_tray = true;
  section("Background");
  auto keep = s.w().find_text("Keep running when the window closes");
  EXPECT_FALSE(keep.on());
  EXPECT_FALSE(keep.enabled());

  // One state of the desktop's shortcut support and what the section shows for it. An empty
  // support means that nothing was reported; title and error are texts that have to be on the
  // page, checked only when given.
  struct Case {
    const char* what;
    std::optional<ui::desktop::ShortcutSupport> support;
    bool on;
    std::optional<std::string> error;
    bool keys_dropdown;
    std::optional<std::string> title;
  };
  // The dropdown shows for direct, unknown and unreported support. It is gone when the portal
  // decides the keys, and in the last row, where support is direct but quick access is off.
  const Case cases[] = {
      {"not reported yet", std::nullopt, true, std::nullopt, true, std::nullopt},
      {"unknown", ui::desktop::ShortcutsUnknown{}, true, std::nullopt, true, std::nullopt},
      {"direct", ui::desktop::ShortcutsDirect{}, true, std::nullopt, true, std::nullopt},
      {"portal unconfirmed", ui::desktop::ShortcutsPortal{}, true, std::nullopt, false,
       "Keys: not confirmed yet"},
      {"off, with a failed registration", ui::desktop::ShortcutsDirect{}, false, "taken", false,
       std::nullopt},
  };
  // Taken before the loop, so that a toast raised by any of the cases changes the count.
  const std::size_t shown = notices(s.app).size();
  for (const Case& c : cases) {
    // These writes request no redraw; the click in section() is what gets the page drawn with
    // them.
    s.app.shortcuts.support = c.support;
    s.app.shell.device.settings.quick_access = c.on;
    s.app.shortcuts.quick_error = c.error;
    section("Quick access");
    EXPECT_EQ(static_cast<bool>(s.w().try_find("quick-keys")), c.keys_dropdown) << c.what;
    if (c.title) {
      EXPECT_TRUE(s.w().try_find_text(*c.title)) << c.what;
    }
    if (c.error) {
      EXPECT_TRUE(s.w().try_find_text(*c.error)) << c.what;
    }
    EXPECT_EQ(notices(s.app).size(), shown) << c.what << ": reasons are banners";
  }

  section("Browsers");
  EXPECT_TRUE(
      s.w().try_find_text("No browser paired yet. Once one is set up, open its tovarn "
                          "pass extension and click Pair."));
  // Adds a pairing directly, without a browser. It is the only one, so its row has the key
  // ("paired", 0), and clicking that row's button has to bring back the text for an empty list.
  ASSERT_TRUE(s.app.browsers.add("tok", "Brave on desk"));
  s.ctx().request_redraw(s.window.main);
  s.loop.settle();
  s.w().click(s.w().find(ui::Key("paired", 0)).descendant(ui::Kind::Button));
  s.loop.settle();
  EXPECT_TRUE(has_notice(s.app,
                         "Brave on desk is no longer paired; it has to pair again to fill "
                         "logins."));
  EXPECT_TRUE(
      s.w().try_find_text("No browser paired yet. Once one is set up, open its tovarn "
                          "pass extension and click Pair."));

  s.w().click(s.w().find_text("Close"));
  s.loop.settle();
  EXPECT_EQ(s.modal(), nullptr);
}

// ---- the generator

TEST(Generator, NumberValuesAndRecipeEdits) {
  // Halves round up, so 2.5 gives 3 and 0.5 gives 1, where rounding to even would give 2 and 0.
  // Results outside the range are clamped: -2.5 gives 0 and 1e30 the largest 32-bit value. NaN
  // gives 0.
  struct Case {
    double value;
    std::uint32_t whole;
  };
  for (const Case& c : {Case{2.5, 3}, Case{2.49, 2}, Case{-2.5, 0}, Case{0.5, 1}, Case{NAN, 0},
                        Case{1e30, UINT32_MAX}})
    EXPECT_EQ(modal::whole_number(c.value), c.whole) << c.value;

  // Only the length is set and no kind of character, so there is nothing to draw from. The reason
  // then stands in the preview's place, with error set.
  const GeneratorPreview none = generator_preview(vault::Recipe::Characters{.length = 20});
  EXPECT_TRUE(none.error);
  EXPECT_EQ(none.text.view(), "Choose at least one kind of character.");
  const GeneratorDialog words = generator_form(starting_recipe(true));
  EXPECT_EQ(words.number_label, "Word count");
  EXPECT_EQ(words.separator, 0);
  EXPECT_FALSE(words.preview_error);
}

TEST(Generator, ThroughTheWindow) {
  TestServer server;
  Session s(server);
  s.create();
  // From the editor's "Generate".
  s.act(PassAction::Open{OpenAction::NewLogin{}});
  ASSERT_TRUE(s.view().editor);
  s.w().click(s.w().find("generate"));
  s.loop.settle();
  ASSERT_TRUE(s.modal() && s.modal()->generator);

  // One toggle each leaves no box on, since all four start on. That brings up the error line and
  // disables "Use password" until one kind is chosen again.
  for (std::string_view box : {"Lowercase a-z", "Uppercase A-Z", "Digits 0-9", "Symbols !#$%"}) {
    s.w().toggle(s.w().find_text(box));
    s.loop.settle();
  }
  auto reason = s.w().find_text("Choose at least one kind of character.");
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason.color_role(), ui::Role::Error);
  EXPECT_FALSE(s.w().find_text("Use password").enabled());
  s.w().toggle(s.w().find_text("Digits 0-9"));
  s.loop.settle();
  EXPECT_TRUE(s.w().find_text("Use password").enabled());
  EXPECT_FALSE(s.modal()->generator->preview_error);
  EXPECT_EQ(s.modal()->generator->preview.view().find_first_not_of("0123456789"),
            std::string_view::npos);

  // Looks the field up anew on each call, because switching the kind of recipe changes what the
  // screen shows.
  auto number = [&] { return s.w().all(ui::Kind::NumberField).at(0); };
  // 200 is above the limit and becomes 128. The recipe, the field and the preview all have to show
  // the clamped value, not the typed one.
  s.w().enter_number(number(), 200);
  s.loop.settle();
  EXPECT_EQ(std::get<vault::Recipe::Characters>(s.app.generator.kind).length, 128u);
  EXPECT_EQ(number().value(), 128);
  EXPECT_EQ(s.modal()->generator->preview.size(), 128u);
  EXPECT_TRUE(s.w().try_find_text(
      fmt::format("Strength: about {} bits", std::lround(s.app.generator.strength()))));

  // Segment 0 stands for characters and segment 1 for words.
  auto kind = [&](std::uint32_t segment) {
    s.w().choose(s.w().find("generator-kind"), segment);
    s.loop.settle();
  };
  kind(1);
  // For words the lower limit is 3, so 1 becomes 3.
  s.w().enter_number(number(), 1);
  s.loop.settle();
  EXPECT_EQ(std::get<vault::Recipe::Words>(s.app.generator.kind).count, 3u);
  s.w().choose(s.w().find("generator-separator"), 2);
  s.loop.settle();
  // Going to characters and back starts the words over: the count is 6 again and not the 3 from
  // before.
  kind(0);
  kind(1);
  const vault::Recipe::Words words = std::get<vault::Recipe::Words>(s.app.generator.kind);
  EXPECT_EQ(words.count, 6u);
  EXPECT_EQ(words.separator, U'-');
  // Copied out before the screen closes, to compare with what arrives in the editor. Six words
  // have five separators between them, so five hyphens are the least.
  const std::string phrase(s.modal()->generator->preview.view());
  // Some list words hold a hyphen of their own.
  EXPECT_GE(std::ranges::count(phrase, '-'), 5) << phrase;
  EXPECT_EQ(number().value(), 6);

  s.w().click(s.w().find_text("Use password"));
  s.loop.settle();
  EXPECT_EQ(s.modal(), nullptr);
  ASSERT_TRUE(s.view().editor);
  // The password field's text is kept as a secret in the window's state, and the pointer is null
  // when there is none for that field.
  const base::SecretString* put = s.w().state().secret_text(s.view().editor->fields.password_field);
  ASSERT_NE(put, nullptr);
  EXPECT_EQ(put->view(), phrase);

  // The recipe outlives the screen; the window's Lock keys close the screen, not the vault.
  s.act(PassAction::Modal{ModalAction::OpenGenerator{}});
  EXPECT_EQ(number().value(), 6);
  // Focus has to be inside the screen, so that the keys are pressed there.
  s.w().focus(s.w().find_text("Regenerate"));
  s.w().press(lock_keys(s.app));
  s.loop.settle();
  EXPECT_EQ(s.modal(), nullptr);
  EXPECT_TRUE(s.app.active.unlocked());
}

// ---- the master-password dialogs

std::uint32_t generation(const PassApp& app) {
  // Reads the file anew on each call. Text that is not a number, including the empty text of a
  // file that cannot be opened, makes stoul throw.
  return static_cast<std::uint32_t>(std::stoul(file_bytes(app.active.files.generation_file)));
}

// The steps build on each other: refused forms first, then a real password change, then a new
// vault key under the changed password, and finally a second device that has to tell the old
// password from the new one.
TEST(PasswordDialogs, ChangeReplaceAndASecondDevice) {
  TestServer server;
  Session s(server);
  s.create();
  s.act(PassAction::Modal{ModalAction::OpenSettings{}});
  s.w().click(s.w().find(ui::Key("section", "Security")));
  s.loop.settle();
  s.w().click(s.w().find_text("Change..."));
  s.loop.settle();
  ASSERT_TRUE(s.modal() && s.modal()->kind == ModalScreen::Kind::ChangePassword);
  EXPECT_EQ(s.w().focused().id(), s.w().field(ui::Key("form", "current")).id());

  // Both dialogs key their fields as ("form", name), so this helper serves the change and the key
  // replacement alike.
  auto field = [&](std::string_view name) { return s.w().field(ui::Key("form", name)); };
  auto submit = [&] {
    s.w().click(s.w().find_text("Change password"));
    s.loop.settle();
  };
  struct Case {
    std::string_view current, fresh, repeat, error;
  };
  // The form is checked in this order, and each row passes the check before it: a current
  // password, a new one, then both copies equal.
  const Case refused[] = {
      {"", "", "", "Enter the current master password."},
      {kPassword, "", "", "Choose a new master password."},
      {kPassword, "new one here", "new one there", "The new passwords differ."},
  };
  // Clears each field before typing, so text left from the previous row cannot mix with the new
  // one. The form is fetched on each call, since the screen may have been replaced.
  auto fill = [&](std::string_view current, std::string_view fresh, std::string_view repeat) {
    PasswordForm& form = s.modal()->password;
    for (auto [f, name, text] : {std::tuple(&form.current, "current", current),
                                 std::tuple(&form.new_password, "new", fresh),
                                 std::tuple(&form.repeat, "repeat", repeat)}) {
      f->clear(s.w().state());
      s.w().type(field(name), text);
    }
    s.loop.settle();
  };
  for (const Case& c : refused) {
    fill(c.current, c.fresh, c.repeat);
    submit();
    // Not busy means that the form was refused in the window and nothing is awaited from the
    // worker.
    EXPECT_FALSE(s.modal()->password.busy) << c.error;
    EXPECT_EQ(s.modal()->password.error, std::string(c.error));
    EXPECT_TRUE(s.w().try_find_text(c.error));
  }
  // The strength follows the new field.
  EXPECT_TRUE(s.modal()->password.strength.has_value());

  // A worker that is gone.
  auto commands = std::move(s.app.active.commands);
  s.app.active.commands.reset();
  fill(kPassword, "new one here", "new one here");
  submit();
  EXPECT_FALSE(s.modal()->password.busy);
  EXPECT_EQ(s.modal()->password.error, std::string(kWorkerStoppedText));
  s.app.active.commands = std::move(commands);

  const std::string fresh = "new one here";
  fill(kPassword, fresh, fresh);
  submit();
  EXPECT_TRUE(s.w().try_find_text("Changing the password..."));
  // The dialog stays open with its progress text while the worker runs and closes itself once the
  // change is done.
  ASSERT_TRUE(run_until(s.loop, [&] { return s.modal() == nullptr; }));
  EXPECT_TRUE(has_notice(s.app,
                         "The master password was changed. Other devices ask for the new "
                         "one when they unlock."))
      << fmt::format("{}", fmt::join(notices(s.app), " | "));

  // "Replace vault key" without a new password: Enter in the current field submits.
  const std::uint32_t before = generation(s.app);
  s.act(PassAction::Modal{ModalAction::OpenReplaceVaultKey{}});
  // The box starts on; turning it off removes the fields for a new password, which leaves only the
  // current one to fill in.
  s.w().toggle(s.w().find_text("A new master password too (recommended)"));
  s.loop.settle();
  EXPECT_FALSE(s.w().try_find(ui::Key("form", "new")));
  s.w().type(field("current"), fresh);
  s.w().focus(field("current"));
  s.w().press("Return");
  s.loop.settle();
  EXPECT_TRUE(s.w().try_find_text("Replacing the key..."));
  ASSERT_TRUE(run_until(s.loop, [&] { return s.modal() == nullptr; }));
  EXPECT_EQ(generation(s.app), before + 1);

  // Another device of the account unlocks only with the new password.
  Session other(server, "ann/two");
  ASSERT_TRUE(
      run_until(other.loop, [&] { return other.app.active.state.is<VaultState::Locked>(); }));
  // True means only that the attempt has ended, by leaving the locked state or by the form no
  // longer being busy. Whether the password was right is for the caller to check with unlocked().
  auto unlock = [&](std::string_view password) {
    other.w().type(other.w().field("unlock-password"), password);
    other.w().focus(other.w().field("unlock-password"));
    other.w().press("Return");
    return run_until(other.loop, [&] {
      const auto* locked = other.app.active.state.get_if<VaultState::Locked>();
      return !locked || !locked->form.busy;
    });
  };
  ASSERT_TRUE(unlock(kPassword));
  EXPECT_FALSE(other.app.active.unlocked());
  ASSERT_TRUE(unlock(fresh));
  EXPECT_TRUE(other.app.active.unlocked());
}

}  // namespace
}  // namespace tovarn::pass
