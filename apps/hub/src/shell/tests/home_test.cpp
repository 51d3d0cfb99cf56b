// The home window through the hub shell in the headless loop: real server folders and vaults,
// the device settings file, the notes program's token, and removing a server from the device.

#include "tovarn/hub/home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

#include "hub_testing.hpp"
#include "tick_host.hpp"
#include "tovarn/hub/tick.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/qt/run.hpp"

namespace tovarn::hub::test {
namespace {

using tovarn::testing::TestServer;
using ui::testing::WindowDriver;
using Kind = ui::Kind;

constexpr std::string_view kLockedText =
    "Unlock it once for tovarn pass, tovarn notes and your browser.";

// A file that cannot be opened gives an empty string, not a failure.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs the jq program, which has to be installed. Its -c option prints compact JSON with a newline
// at the end, which is why the expected values below end in one.
std::string jq(std::string_view filter, const fs::path& file) {
  auto out = tovarn::testing::run_program({"jq", "-c", std::string(filter), file.string()});
  EXPECT_TRUE(out.exited_zero) << out.text;
  return out.text;
}

bool has_text(const WindowDriver& w, std::string_view text) {
  return static_cast<bool>(w.try_find_text(text));
}

// Gathers plain texts first and buttons after them; other kinds of widget, such as switches, are
// not looked at.
std::vector<std::string> texts_starting(const WindowDriver& w, std::string_view start) {
  std::vector<std::string> out;
  for (Kind kind : {Kind::Text, Kind::Button})
    for (const auto& widget : w.all(kind))
      if (widget.text().starts_with(start)) out.emplace_back(widget.text());
  return out;
}

// Server folders labelled by their `name` files; `vaults` also makes each one's vault on a test
// server, locked again when the hub starts. The folders keep no address, so the Server pages
// stay quiet and the labels stay.
struct Home {
  // Folders are named s0, s1 and so on, in the order of the labels. The callback for each server
  // refers to the labels and to this object, and is used while the fixture is built here.
  explicit Home(const std::vector<std::string>& labels, bool vaults = false,
                HubFixture::Options options = {}) {
    auto app = ui::qt::ensure_application({.app_name = "tovarn-hub-test"});
    EXPECT_TRUE(app) << base::error_chain(app.error());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < labels.size(); ++i) names.push_back(fmt::format("s{}", i));
    options.each_server = [&](const client::Profile& profile, const client::ServerDirs& dirs) {
      // Reads the position back from the folder name, "s1" giving 1. It looks at a single digit,
      // so a test can have at most ten servers.
      const std::size_t i = dirs.name[1] - '0';
      HubFixture::write(dirs.config / "name", labels[i]);
      if (!vaults) return;
      // The first vault starts the test server and later ones share it, each under its own user:
      // u0, u1 and so on.
      if (!server) server.emplace();
      auto key = dirs.device_key();
      ASSERT_TRUE(key);
      ASSERT_TRUE(
          server->admin({"allow", proto::to_string(key->public_key), fmt::format("u{}/desk", i)}));
      // The address is in the folder only while the vault is made; it is removed right after.
      ASSERT_TRUE(dirs.set_address(server->address()));
      make_vault(profile, dirs, "pw");
      fs::remove(dirs.config / "server.addr");
    };
    f.emplace(names, options);
    f->start();
  }

  HubApp& hub() { return f->app(); }
  // Also works when the window is already open, as raising it again leads to the same one. The
  // vault fields and icons can be checked as soon as this returns.
  WindowDriver& open() {
    host::raise_home(hub(), f->ctx());
    f->loop->settle();
    EXPECT_TRUE(hub().home_window);
    return f->loop->window(*hub().home_window);
  }
  // For use only while the home window is open, since it reads the window id without checking it.
  WindowDriver& window() { return f->loop->window(*hub().home_window); }
  // The page's enum value doubles as its position in the chooser: Home is 0, Server 1 and This 2.
  void page(HomePage page) {
    window().choose(window().find("page"), static_cast<std::uint32_t>(page));
    f->loop->settle();
  }
  void click(std::string_view text) {
    window().click(window().find_text(text));
    f->loop->settle();
  }
  // Compares only which state it is. The argument just names the type, so Locked{} also matches a
  // locked vault that is busy or carries an error.
  bool state_is(std::uint64_t index, auto kind) {
    auto state = host::vault_state_of(hub(), index);
    return state && state->template is<decltype(kind)>();
  }

  // Declared before the fixture so that it is destroyed after it: the hub goes away while its test
  // server still runs.
  std::optional<TestServer> server;
  std::optional<HubFixture> f;
};

TEST(HomeWindow, OneServerCardUnlockLockAndNoServerChoices) {
  Home h({"Home"}, true);
  WindowDriver& w = h.open();
  EXPECT_EQ(h.hub().home.app_icons[2].has_value(), true) << "the icons load when it opens";
  EXPECT_EQ(h.f->loop->options(*h.hub().home_window).title, "tovarn hub");

  // The header and the locked card, its field focused.
  EXPECT_TRUE(has_text(w, "tovarn"));
  EXPECT_TRUE(has_text(w, "Vault locked"));
  EXPECT_TRUE(has_text(w, kLockedText));
  EXPECT_EQ(w.field("password").placeholder(), "Master password");
  // The focus is compared by widget id, so it has to be this very field and not just one like it.
  EXPECT_EQ(w.focused().id(), w.field("password").id());
  EXPECT_TRUE(has_text(w, "Apps"));
  for (auto [name, text] : {std::pair{"tovarn pass",
                                      "Your logins, filled in the browser, with "
                                      "one-time codes."},
                            std::pair{"tovarn notes",
                                      "Notes in Markdown, in folders, linked to "
                                      "each other."}}) {
    EXPECT_TRUE(has_text(w, text));
    EXPECT_EQ(w.find(name == std::string_view("tovarn pass") ? "app-pass" : "app-notes").tooltip(),
              fmt::format("Open {}", name));
  }
  // Opening the window drew the current states and remembered them, so nothing counts as changed.
  EXPECT_FALSE(host::vault_states_changed(h.hub()));

  // Unlock with an empty field does nothing; a wrong password comes back into the card.
  h.click("Unlock");
  // The state alone would also be Locked during an attempt, so the check after it makes sure that
  // none is under way.
  EXPECT_TRUE(h.state_is(0, pass::SummaryState::Locked{}));
  EXPECT_FALSE(
      pass::servers::summaries(h.hub().pass)[0].state.get_if<pass::SummaryState::Locked>()->busy);
  w.type(w.field("password"), "wrong");
  w.press("Enter");
  h.f->loop->settle();
  // The password is tried in the background, so the test runs the loop until the error arrives.
  // The state may be missing or of another kind on the way, hence the null checks.
  ASSERT_TRUE(run_until(*h.f->loop, [&] {
    auto s = host::vault_state_of(h.hub(), 0);
    const auto* l = s ? s->get_if<pass::SummaryState::Locked>() : nullptr;
    return l && l->error;
  }));
  const std::string error =
      *host::vault_state_of(h.hub(), 0)->get_if<pass::SummaryState::Locked>()->error;
  EXPECT_TRUE(has_text(w, error));
  // The field comes back empty and focused, so the right password can be typed next without
  // deleting the wrong one.
  EXPECT_EQ(w.field("password").text(), "");
  EXPECT_EQ(w.focused().id(), w.field("password").id());

  w.type(w.field("password"), "pw");
  h.click("Unlock");
  ASSERT_TRUE(run_until(*h.f->loop, [&] { return h.state_is(0, pass::SummaryState::Unlocked{}); }));
  h.f->loop->settle();
  EXPECT_TRUE(has_text(w, "Vault unlocked"));
  EXPECT_TRUE(has_text(w, "tovarn pass, tovarn notes and your browser can use it."));
  EXPECT_FALSE(w.try_find("password"));
  // Locking needs no background work, so the state is checked straight after the click.
  h.click("Lock");
  EXPECT_TRUE(h.state_is(0, pass::SummaryState::Locked{}));
  EXPECT_TRUE(has_text(w, "Vault locked"));
  EXPECT_EQ(w.focused().id(), w.field("password").id());

  // One server: no server buttons, no Clips section, no remove button.
  h.page(HomePage::Server);
  EXPECT_EQ(w.find("page").chosen_index(), 1);
  EXPECT_TRUE(has_text(w, "Add a server..."));
  EXPECT_FALSE(w.try_find(ui::Key("server", 0)));
  EXPECT_FALSE(w.try_find("record-clips"));
  EXPECT_EQ(texts_starting(w, "Remove "), std::vector<std::string>{});
  // The password field belongs to the Home page's card and must not appear here, although the
  // vault is locked.
  EXPECT_FALSE(w.try_find("password"));
}

TEST(HomeWindow, TwoServersNameTheirCardsAndOfferChoosingRecordingAndRemoving) {
  Home h({"Home", "Work"}, true);
  WindowDriver& w = h.open();
  // With a second server each card starts with its server's label, and the plain "Vault locked" of
  // the single card is gone.
  EXPECT_TRUE(has_text(w, "Home: vault locked"));
  EXPECT_TRUE(has_text(w, "Work: vault locked"));
  EXPECT_FALSE(has_text(w, "Vault locked"));
  // The first locked card takes the focus.
  EXPECT_EQ(w.focused().id(), w.find(ui::Key("vault", 0)).descendant(Kind::TextField).id());

  h.page(HomePage::Server);
  EXPECT_TRUE(w.find(ui::Key("server", 0)).chosen());
  EXPECT_FALSE(w.find(ui::Key("server", 1)).chosen());
  EXPECT_TRUE(has_text(w, "Record clips here"));
  EXPECT_TRUE(has_text(w,
                       "What you copy on this device goes to every unlocked server that records "
                       "clips. The clips window shows those of every unlocked server either "
                       "way."));
  // Only the chosen server can be removed, so one button is expected although there are two
  // servers.
  EXPECT_EQ(texts_starting(w, "Remove "),
            std::vector<std::string>{"Remove Home from this device..."});

  h.click("Work");
  EXPECT_TRUE(w.find(ui::Key("server", 1)).chosen());
  EXPECT_EQ(texts_starting(w, "Remove "),
            std::vector<std::string>{"Remove Work from this device..."});
  // The settings file on disk, read with jq below to see what was really saved.
  const fs::path device = h.hub().pass.shell.device.path;
  w.toggle(w.find_text("Record clips here"));
  h.f->loop->settle();
  // The file lists the servers that do not record, by folder name and not by label: turning off
  // "Work" writes "s1".
  EXPECT_EQ(jq(".clips_off", device), "[\"s1\"]\n");
  EXPECT_FALSE(w.find_text("Record clips here").on());
  w.toggle(w.find_text("Record clips here"));
  h.f->loop->settle();
  // Turning it on again takes the name out and leaves an empty list.
  EXPECT_EQ(jq(".clips_off", device), "[]\n");

  // The status in the header shows the Server page too.
  h.page(HomePage::Home);
  // Clicks the second server's status text in the header, found by asking its page for the same
  // text.
  w.click(w.find_text(h.hub().slots[1].page.status_line().second));
  h.f->loop->settle();
  EXPECT_EQ(h.hub().home.page, HomePage::Server);
  EXPECT_EQ(w.find("page").chosen_index(), 1);
}

TEST(HomeWindow, KeepClipsForShowsOddDaysAsSevenAndSavesTheChoice) {
  HubFixture::Options options;
  // 14 days is none of the choices tested here, so the page has to show a neighbouring one.
  options.device_json = R"({"clips_days": 14})";
  Home h({"Home"}, false, options);
  const fs::path device = h.hub().pass.shell.device.path;
  const std::string before = read_file(device);
  WindowDriver& w = h.open();
  h.page(HomePage::This);
  // Position 1 stands for 7 days and position 2 for 30, as the saved values further down show.
  EXPECT_EQ(w.find("keep-clips").chosen_index(), 1);
  EXPECT_TRUE(has_text(w, "Keep clips for"));
  EXPECT_TRUE(has_text(w, "Pinned clips stay until you unpin them."));
  // Showing 7 must not write 7: the file keeps its 14 days until the user chooses.
  EXPECT_EQ(read_file(device), before);

  w.choose(w.find("keep-clips"), 2);
  h.f->loop->settle();
  EXPECT_EQ(jq(".clips_days", device), "30\n");
  EXPECT_EQ(w.find("keep-clips").chosen_index(), 2);
  EXPECT_FALSE(texts_starting(w, "Could not save").size());

  // A folder with something in it where the file goes: no rename replaces it, root or not.
  fs::remove(device);
  fs::create_directories(device / "in the way");
  w.choose(w.find("keep-clips"), 2);
  h.f->loop->settle();
  const auto notices = texts_starting(w, "Could not save the setting: ");
  ASSERT_EQ(notices.size(), 1u);
  // The notice has to name the file, so that the user can find what is in the way.
  EXPECT_NE(notices[0].find(device.string()), std::string::npos) << notices[0];
  // The choice stays as picked even though it could not be saved.
  EXPECT_EQ(w.find("keep-clips").chosen_index(), 2);

  // Two choices in one batch are both applied; the last stays.
  fs::remove_all(device);
  // Both choices are made before the loop runs, so they reach the window together. Applied in
  // order, position 1 comes last and 7 is saved.
  w.choose(w.find("keep-clips"), 0);
  w.choose(w.find("keep-clips"), 1);
  h.f->loop->settle();
  EXPECT_EQ(jq(".clips_days", device), "7\n");
  // The save that worked takes away the notice of the failed one.
  EXPECT_EQ(texts_starting(w, "Could not save").size(), 0u);
}

TEST(HomeWindow, ThisDevicePageTextsWithAndWithoutGlobalShortcuts) {
  // The switches' state, the banner and the hint about confirming keys each depend on the kind of
  // shortcut support alone.
  struct Case {
    std::optional<ui::desktop::ShortcutSupport> support;
    bool enabled;
    std::optional<std::string> banner;
    bool confirm_hint;
  };
  // Direct support shows neither text, the portal adds the hint because the desktop asks about the
  // keys itself, and missing support disables the switches and shows the banner.
  const Case cases[] = {
      {ui::desktop::ShortcutsDirect{}, true, std::nullopt, false},
      {ui::desktop::ShortcutsPortal{}, true, std::nullopt, true},
      {ui::desktop::ShortcutsUnavailable{ui::desktop::DesktopError::NoGlobalShortcuts{}}, false,
       "This desktop has no global shortcuts: this desktop offers no global shortcuts to programs",
       false},
  };
  for (const Case& c : cases) {
    HubFixture::Options options;
    options.device_json = R"({"quick_note": true})";
    Home h({"Home"}, false, options);
    // Set after the hub has started and before the window opens, so the first drawing of the page
    // already uses it in place of what the test desktop reported.
    h.hub().pass.shortcuts.support = c.support;
    WindowDriver& w = h.open();
    h.page(HomePage::This);
    const auto note = w.find_text("Write a note from any app with Ctrl+Alt+N");
    const auto clips =
        w.find_text("Keep a history of what you copy, on all your devices (Ctrl+Alt+V)");
    EXPECT_EQ(note.enabled(), c.enabled);
    EXPECT_EQ(clips.enabled(), c.enabled);
    // Both switches show on in all three cases: missing support disables them but does not change
    // the setting they show.
    EXPECT_TRUE(note.on());
    EXPECT_TRUE(clips.on());
    for (std::string_view text :
         {"Quick note", "Clips", "tovarn notes",
          "A small window saves it to tovarn notes, unfiled. While the vault is locked, it asks "
          "for the master password first.",
          "Each clip is sealed with its server's vault keys, recorded while that vault is "
          "unlocked. Passwords are never kept: tovarn pass's copies, nor those other password "
          "managers mark. What looks like an API key or a token stays on this device for a minute "
          "only. Ctrl+S in the clips window keeps what is on the clipboard, also while paused.",
          "tovarn notes seals your notes with your vaults' keys, and gets them from tovarn hub "
          "while a vault is unlocked. Disconnected, it gets none, also after a restart, until you "
          "connect it here again."})
      EXPECT_TRUE(has_text(w, text)) << text;
    EXPECT_EQ(texts_starting(w, "This desktop has no global shortcuts"),
              c.banner ? std::vector<std::string>{*c.banner} : std::vector<std::string>{});
    EXPECT_EQ(has_text(w,
                       "The desktop asks you to confirm the keys once and keeps them; change "
                       "them in its settings (KDE: System Settings, Keyboard, Shortcuts, tovarn "
                       "hub)."),
              c.confirm_hint);
    // A disabled switch cannot be toggled, so the rest is for the two cases with support.
    if (!c.enabled) continue;

    // The quick note off: saved, and only the clip picker's shortcut stays the hub's.
    w.toggle(note);
    h.f->loop->settle();
    EXPECT_EQ(jq(".quick_note", h.hub().pass.shell.device.path), "false\n");
    // With the note's shortcut dropped, the list of the hub's extra shortcuts holds just the clip
    // picker's.
    ASSERT_EQ(h.hub().pass.shortcuts.extra.size(), 1u);
    EXPECT_EQ(h.hub().pass.shortcuts.extra[0].id, kClipPickerShortcut);
    // Looked up again, because the widget held in note was found before the toggle.
    EXPECT_FALSE(w.find_text("Write a note from any app with Ctrl+Alt+N").on());
  }
}

TEST(HomeWindow, ConnectingTheNotesProgramWritesItsTokenAndDisconnectingTakesItAway) {
  Home h({"Home"});
  WindowDriver& w = h.open();
  h.page(HomePage::This);
  const fs::path token = h.hub().pass.notes_token_path;
  // Starts from a missing token whether or not the hub's start left one there.
  fs::remove(token);
  h.f->loop->settle();
  // Leaving the page and coming back makes it look at the token again; the file was removed behind
  // the hub's back.
  h.page(HomePage::Home);
  h.page(HomePage::This);
  EXPECT_TRUE(has_text(w, "Not connected"));

  h.click("Connect");
  EXPECT_TRUE(has_text(w, "Connected"));
  // The match is against the whole file: 64 lowercase hex digits and at most one newline, nothing
  // before or after.
  EXPECT_TRUE(std::regex_match(read_file(token), std::regex("[0-9a-f]{64}\n?")))
      << read_file(token);
  struct stat st {};
  ASSERT_EQ(::stat(token.c_str(), &st), 0);
  // The mask keeps the special bits too, so the mode has to be exactly read and write for the
  // owner and nothing for others.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  h.click("Disconnect");
  EXPECT_TRUE(has_text(w, "Not connected"));
  EXPECT_FALSE(fs::exists(token));

  // A token that cannot be read is the state's text; a failed connect is the section's notice.
  fs::create_directories(token / "in the way");
  // Switches pages again so that the folder now standing in the token's place is noticed.
  h.page(HomePage::Home);
  h.page(HomePage::This);
  // The reason follows the colon, which sets this apart from the plain "Not connected" of a
  // missing token.
  EXPECT_EQ(texts_starting(w, "Not connected: reading ").size(), 1u);
  h.click("Connect");
  EXPECT_EQ(texts_starting(w, "Could not connect tovarn notes: ").size(), 1u);
}

TEST(HomeWindow, RemovingAServerDeletesItsFoldersOrSaysWhichOneStayed) {
  struct Case {
    bool profile_fails;
    std::string_view why;
  };
  // The first round deletes for real. In the second one the removal of the profile folder is made
  // to fail, without touching any permissions.
  for (const Case c : {Case{false, ""}, Case{true, "Permission denied"}}) {
    Home h({"Home", "Work"});
    // A copy, because removing the server takes its slot, and the folders' paths with it, out of
    // the hub.
    const client::ServerDirs gone = h.hub().slots[0].dirs;
    if (c.profile_fails)
      h.hub().home.remove_folder = [&](const fs::path& folder) -> std::optional<std::string> {
        // Only the profile folder is refused. Any other folder is really deleted, so a data folder
        // still there at the end shows that the hub did not go on to it.
        if (folder == gone.config) return std::string(c.why);
        return host::remove_folder(folder);
      };
    WindowDriver& w = h.open();
    h.page(HomePage::Server);

    // Cancel only closes the question.
    h.click("Remove Home from this device...");
    EXPECT_TRUE(has_text(w, "Remove Home from this device?"));
    h.click("Cancel");
    EXPECT_FALSE(has_text(w, "Remove Home from this device?"));
    // Asking and cancelling must leave the hub's state alone, not just close the text.
    EXPECT_EQ(h.hub().slots.size(), 2u);

    h.click("Remove Home from this device...");
    EXPECT_TRUE(has_text(w,
                         "This device forgets Home: its key there, and its logins, notes and "
                         "clips on this device are deleted. The server keeps its copy; with a "
                         "new invite, this device can join again."));
    h.click("Remove");
    // A failed deletion still counts as removed from the hub, and the banner names the folder that
    // stayed and why.
    const std::string banner =
        c.profile_fails ? fmt::format("Home is gone from tovarn, but {} could not be deleted: {}",
                                      gone.config.string(), c.why)
                        : "Removed Home from this device.";
    EXPECT_TRUE(has_text(w, banner))
        << banner << " / " << (h.hub().home.notice ? h.hub().home.notice->text : "");
    // Both folders go or both stay: in the failing case neither is deleted.
    EXPECT_EQ(fs::exists(gone.config), c.profile_fails);
    EXPECT_EQ(fs::exists(gone.data), c.profile_fails) << "the data folder goes after the profile";

    // Everything of the server is gone from the hub; the other one is shown, alone.
    ASSERT_EQ(h.hub().slots.size(), 1u);
    // "Work" moves up to position 0 in the list of slots.
    EXPECT_EQ(h.hub().slots[0].page.server_label(), "Work");
    EXPECT_EQ(h.hub().home.shown_server, h.hub().slots[0].vault_index);
    // Vault indexes are not renumbered: the server left over keeps index 1 although it is now the
    // first. Code that uses the index as a position in the slots would go wrong here.
    EXPECT_EQ(pass::servers::indexes(h.hub().pass), std::vector<std::uint64_t>{1});
    ASSERT_EQ(h.hub().clips.stores.size(), 1u);
    EXPECT_EQ(h.hub().clips.stores[0].vault_id, 1u);
    ASSERT_EQ(h.hub().notes.size(), 1u);
    EXPECT_EQ(h.hub().notes[0].server, 1u);
    // With a single server left the page drops its server buttons, its recording switch and its
    // remove button, as it does for a hub that started with one.
    EXPECT_FALSE(w.try_find(ui::Key("server", 1)));
    EXPECT_FALSE(w.try_find("record-clips"));
    EXPECT_EQ(texts_starting(w, "Remove "), std::vector<std::string>{});

    // Choosing a server clears the banner.
    h.page(HomePage::Home);
    EXPECT_TRUE(has_text(w, "No vault yet"));
    EXPECT_TRUE(has_text(w, "tovarn pass creates one, or finds yours on the server."));
    h.click("Open tovarn pass");
    // The button opens the vault of the server that remains, by its unchanged index.
    EXPECT_EQ(h.hub().pass.active.index, 1u);
  }
}

// A profile folder this user may not empty. Root deletes anything, so as root the test runs
// itself again as an unprivileged user.
TEST(HomeWindow, AProfileFolderWithoutPermissionStaysAndIsNamed) {
  // Only the user id of the running process matters here; the second run comes back with another
  // one and takes the path below.
  if (::geteuid() == 0) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    auto out = tovarn::testing::run_program(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self.string(),
         "--gtest_filter=HomeWindow.AProfileFolderWithoutPermissionStaysAndIsNamed"});
    EXPECT_TRUE(out.exited_zero) << out.text;
    // The exit code is not enough, as a filter that matches no test also ends with success. The
    // printed line proves that one test ran.
    EXPECT_NE(out.text.find("[  PASSED  ] 1 test"), std::string::npos) << out.text;
    return;
  }
  Home h({"Home", "Work"});
  const client::ServerDirs gone = h.hub().slots[0].dirs;
  // Read and execute without write: the folder can be listed and entered, but nothing in it can be
  // deleted.
  fs::permissions(gone.config, fs::perms::owner_read | fs::perms::owner_exec);
  WindowDriver& w = h.open();
  h.page(HomePage::Server);
  h.click("Remove Home from this device...");
  h.click("Remove");
  EXPECT_TRUE(has_text(w, fmt::format("Home is gone from tovarn, but {} could not be deleted: "
                                      "Permission denied",
                                      gone.config.string())))
      << (h.hub().home.notice ? h.hub().home.notice->text : "");
  // The file inside is still there, so the failed attempt did not empty the folder halfway.
  EXPECT_TRUE(fs::exists(gone.config / "name"));
  EXPECT_TRUE(fs::exists(gone.data));
  ASSERT_EQ(h.hub().slots.size(), 1u);
  EXPECT_EQ(h.hub().slots[0].page.server_label(), "Work");
  // Gives the rights back, so that the folder can be deleted again when the test's files are
  // cleared away.
  fs::permissions(gone.config, fs::perms::owner_all);
}

TEST(HomeWindow, VaultStatesChangedSeesNewServersAndUnlockingFlags) {
  Home h({"Home"}, true);
  // Nothing has been drawn yet, so no state is remembered and everything counts as new.
  EXPECT_TRUE(host::vault_states_changed(h.hub())) << "never drawn";
  h.open();
  EXPECT_FALSE(host::vault_states_changed(h.hub()));
  // The test changes what the hub believes it last showed and leaves the vault itself alone. Each
  // step differs from the real state in one field, so each field is seen to take part in the
  // comparison.
  h.hub().slots[0].shown_state = pass::SummaryState::Locked{.error = std::nullopt, .busy = true};
  EXPECT_TRUE(host::vault_states_changed(h.hub())) << "the unlocking flag";
  h.hub().slots[0].shown_state = pass::SummaryState::Locked{.error = "x", .busy = false};
  EXPECT_TRUE(host::vault_states_changed(h.hub())) << "the notice";
  // A plain Locked is the vault's real state, so the two agree again.
  h.hub().slots[0].shown_state = pass::SummaryState::Locked{};
  EXPECT_FALSE(host::vault_states_changed(h.hub()));
}

TEST(HomeWindow, AnAppsRequestOpensTheHomeWindowOnItsPage) {
  Home h({"Home"}, true);
  EXPECT_FALSE(h.hub().home_window);
  // Puts the request straight where the hub's tick looks for it. Setting a field wakes nobody, so
  // the loop is woken by hand afterwards.
  h.hub().pass.show_request = agent::ShowPage::Device;
  (void)h.f->ctx().waker().wake();
  h.f->loop->settle();
  ASSERT_TRUE(h.hub().home_window);
  // The tick takes the request out, so later ticks do not raise the window again.
  EXPECT_FALSE(h.hub().pass.show_request);
  EXPECT_EQ(h.hub().home.page, HomePage::This);
  WindowDriver& w = h.window();
  EXPECT_EQ(w.find("page").chosen_index(), 2);
  EXPECT_TRUE(has_text(w, "Keep clips for"));

  h.hub().pass.show_request = agent::ShowPage::Home;
  (void)h.f->ctx().waker().wake();
  h.f->loop->settle();
  // The second request changes the page of the open window and does not open another one.
  EXPECT_EQ(h.f->loop->windows().size(), 1u);
  EXPECT_EQ(w.find("page").chosen_index(), 0);
  // A request for Home also puts the focus in the password field, ready for unlocking.
  EXPECT_EQ(w.focused().id(), w.field("password").id());
}

TEST(HomeWindow, ClosingForgetsTheIconsAndWhatWasShown) {
  Home h({"Home"});
  h.open();
  ASSERT_TRUE(h.hub().home.app_icons[0]);
  // Copied first, because closing clears the hub's own window id.
  const ui::WindowId id = *h.hub().home_window;
  h.f->loop->request_close(id);
  h.f->loop->settle();
  EXPECT_FALSE(h.hub().home_window);
  EXPECT_FALSE(h.hub().home.app_icons[0]);
  // With no remembered state the cards count as never drawn, so the next opening starts afresh.
  EXPECT_FALSE(h.hub().slots[0].shown_state);
}

}  // namespace
}  // namespace tovarn::hub::test
