// The clip picker as the hub runs it: the whole shell in the headless loop over the desktop's
// fakes, a real vault on the test server, real clips.db and notes.db files.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tick_host.hpp"
#include "tovarn/clips/store.hpp"
#include "tovarn/hub/hub.hpp"
#include "tovarn/hub/hub_shell.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/notes/seal.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/pass/vault_worker.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/desktop/fakes/desktop.hpp"

namespace tovarn::hub {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::run_until;
using tovarn::testing::TempDir;
using tovarn::testing::TestServer;
using Board = ui::desktop::fakes::FakeClipboard;

// The same parameters go to the worker that creates the vault and to the pass app that later
// unlocks it.
constexpr vault::KdfParams kFast{8192, 1, 1};
constexpr std::string_view kPassword = "bob's password";

// Bob's device with one server folder on the test server and his vault made there; then the
// hub over it, as tovarn-hub builds it, in the headless loop.
struct PickerHub {
  // GoogleTest's ASSERT macros return from the function they stand in, which a constructor does
  // not allow, so the checks here are EXPECT and a failed one does not stop the set-up.
  PickerHub() {
    dirs = profile.server("s");
    EXPECT_TRUE(dirs.create_config_dir());
    fs::create_directories(dirs.data);
    auto key = dirs.device_key();
    EXPECT_TRUE(key);
    // The server is told of the device's public key under the name bob/laptop before the worker or
    // the hub gets these folders.
    EXPECT_TRUE(server.admin({"allow", proto::to_string(key->public_key), "bob/laptop"}));
    EXPECT_TRUE(dirs.set_address(server.address()));
    // The vault is made before the hub exists, so the hub starts over a vault that is already
    // there and locked.
    create_vault();

    // Without a readable display name the folder's own name stands in for it.
    auto name = dirs.display_name();
    std::vector<pass::ServerStart> starts{{dirs.name, name ? *name : dirs.name, dirs,
                                           pass::PassFiles::locate(dirs.data, profile.data)}};
    auto page = ServerPage::create(dirs.config, dirs.config, std::string("not yet"));
    EXPECT_TRUE(page);
    std::vector<ServerRecord> records;
    records.push_back({dirs, std::move(*page)});
    auto made = pass::pass_app_new(std::move(starts), kFast, std::string("not yet"));
    EXPECT_TRUE(made);
    // The hub takes over the app and the records. The shell is then built over the hub and the
    // desktop, and the loop over the shell, so the three are filled in this order.
    hub.emplace(std::move(*made), std::move(records), ui::RgbaImage{}, StartMode::Background,
                "/bin/true", profile);
    shell.emplace(*hub, desktop);
    loop.emplace(*shell);
    loop->start();
  }

  // Runs a vault worker of its own, with no loop behind its waker: the answer is read straight
  // from the event channel. It is a separate void function so that ASSERT can be used; a failure
  // ends this function, not the constructor that called it.
  void create_vault() {
    auto shared = std::make_shared<ui::detail::LoopShared>();
    auto ends = pass::vault_worker::spawn(dirs, pass::PassFiles::locate(dirs.data, profile.data),
                                          kFast, ui::Waker(shared));
    ASSERT_TRUE(ends.commands.send(pass::VaultCommand::Create{base::SecretString(kPassword)}));
    // Events of other kinds are passed over until Opened comes. The 60 seconds count anew for each
    // event, not for the whole loop.
    for (;;) {
      auto e = ends.events.recv_for(60s);
      ASSERT_TRUE(e) << "no answer to creating the vault";
      if (const auto* opened = std::get_if<pass::VaultEvent::Opened>(&e->kind)) {
        ASSERT_TRUE(opened->result) << base::error_chain(opened->result.error());
        return;
      }
    }
  }

  // False also while the hub has no state for the vault yet, so it can be polled from the start.
  bool unlocked() {
    auto state = host::vault_state_of(*hub, 0);
    return state && state->is<pass::SummaryState::Unlocked>();
  }

  // Ctrl+Alt+V as the desktop reports it.
  void shortcut() {
    ASSERT_TRUE(desktop.shortcuts().press(kClipPickerShortcut));
    loop->settle();
  }
  // Empty while the picker is closed. Each opening may give another window id, so the tests ask
  // again after the shortcut instead of keeping an old one.
  std::optional<ui::WindowId> picker_window() {
    return hub->picker ? std::optional(hub->picker->window) : std::nullopt;
  }
  // Needs an open picker: the optional is dereferenced without a check.
  ui::testing::WindowDriver& window() { return loop->window(*picker_window()); }

  // A copy another program makes, kept by the hub.
  void copy(std::string_view text) {
    // The loop settles after each copy, so that copies made in a row reach the hub one by one and
    // in order.
    desktop.board().other_copies_text(text);
    loop->settle();
  }

  // Goes back from the newest recorded call and gives the first text write found, plain or secret,
  // so the latest of the two kinds wins. Calls of other kinds are skipped, and with no write at
  // all the answer is "(nothing)".
  std::string clipboard_text() {
    const auto& calls = desktop.board().calls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (const auto* t = std::get_if<Board::WroteText>(&*it)) return t->text;
      if (const auto* s = std::get_if<Board::WroteSecret>(&*it)) return std::string(s->text.view());
    }
    return "(nothing)";
  }

  // The order of the members matters. The profile is built from the temp folder and so comes after
  // it. Destruction runs backwards: the loop goes before the shell it runs, the shell before the
  // hub and the desktop it was given, and the folder and the server go last.
  TestServer server;
  TempDir temp;
  client::Profile profile{temp / "config", temp / "data"};
  client::ServerDirs dirs;
  ui::desktop::fakes::FakeDesktop desktop;
  std::optional<HubApp> hub;
  std::optional<HubShell> shell;
  std::optional<ui::testing::HeadlessLoop> loop;
};

TEST(PickerShell, TheShortcutOpensUnlocksPicksAndClosesTheOneWay) {
  PickerHub h;
  // The vault's state arrives from its worker, so the shortcut waits until the hub knows one.
  ASSERT_TRUE(run_until(*h.loop, [&] { return host::vault_state_of(*h.hub, 0).has_value(); }));
  h.shortcut();
  ASSERT_TRUE(h.picker_window());
  const ui::WindowId first = *h.picker_window();
  EXPECT_EQ(h.loop->options(first).title, "tovarn clips");
  EXPECT_EQ(h.loop->options(first).width, 840);
  EXPECT_EQ(h.loop->options(first).height, 540);
  // Pressed again: closed.
  h.shortcut();
  EXPECT_FALSE(h.hub->picker);
  EXPECT_FALSE(h.loop->is_open(first));

  // Locked: the master password in the picker opens the vault, and the list follows.
  h.shortcut();
  // The window is looked up anew in each round, as the picker was closed and opened again since
  // the first id was taken.
  ASSERT_TRUE(run_until(*h.loop, [&] {
    return static_cast<bool>(
        h.window().try_find_text("The vault is locked. Unlock it to see your clips."));
  }));
  auto& w = h.window();
  w.type(w.field("clips-unlock"), std::string(kPassword));
  w.press("Enter");
  ASSERT_TRUE(run_until(*h.loop, [&] { return h.unlocked(); }));
  ASSERT_TRUE(
      run_until(*h.loop, [&] { return static_cast<bool>(h.window().try_find("clips-search")); }));

  // Copied from 20 down to 1, so "row 1" is the newest clip and heads the list, and row numbers
  // match positions counted from one.
  for (int i = 20; i >= 1; --i) h.copy("row " + std::to_string(i));
  auto& list = h.window();
  ASSERT_TRUE(run_until(*h.loop, [&] { return h.hub->picker->entries.size() == 20; }));
  // From the first row, 14 steps down reach the fifteenth, "row 15". With 20 entries and 12 more
  // announced, eight rows are drawn; "row 15" shown and "row 7" not shown fits rows 8 to 15.
  for (int i = 0; i < 14; ++i) list.press("Down");
  h.loop->settle();
  EXPECT_TRUE(list.try_find_text("row 15"));
  EXPECT_FALSE(list.try_find_text("row 7"));
  EXPECT_TRUE(list.try_find_text("12 more; type to narrow them down."));
  list.press("Enter");
  h.loop->settle();
  EXPECT_FALSE(h.hub->picker);
  EXPECT_EQ(h.clipboard_text(), "row 15");
  // The clip moved to the top: opened again, Enter copies it.
  h.shortcut();
  // An open picker is not enough: Enter needs a row to copy, so the entries are waited for as
  // well.
  ASSERT_TRUE(run_until(*h.loop, [&] { return h.hub->picker && !h.hub->picker->entries.empty(); }));
  h.window().press("Enter");
  h.loop->settle();
  EXPECT_EQ(h.clipboard_text(), "row 15");

  // Losing the focus closes it too, with the caches.
  h.shortcut();
  ASSERT_TRUE(h.picker_window());
  const ui::WindowId opened = *h.picker_window();
  // Put in by hand under a random id, so that the cache has something to lose when the picker
  // closes.
  h.hub->clips.thumbnails.emplace(*proto::ItemId::random(), ui::RgbaImage{});
  h.loop->context().set_keep_running(true);
  const ui::WindowId other = h.loop->context().open_window({.title = "other"});
  h.loop->settle();
  // The picker gets the focus first; moving it to the other window is then a real loss of focus.
  h.loop->focus_window(opened);
  h.loop->focus_window(other);
  h.loop->settle();
  EXPECT_FALSE(h.hub->picker);
  EXPECT_FALSE(h.loop->is_open(opened));
  EXPECT_TRUE(h.hub->clips.thumbnails.empty());
}

TEST(PickerShell, CtrlNSavesAClipAsANoteTaggedClip) {
  PickerHub h;
  ASSERT_TRUE(run_until(*h.loop, [&] { return host::vault_state_of(*h.hub, 0).has_value(); }));
  // Unlocks through the pass app directly, without the picker's password field, which the test
  // above covers.
  pass::servers::unlock_server(h.hub->pass, 0, base::SecretString(kPassword));
  ASSERT_TRUE(run_until(*h.loop, [&] { return h.unlocked(); }));
  h.copy("Call the plumber");
  h.shortcut();
  ASSERT_TRUE(run_until(*h.loop, [&] { return h.hub->picker && !h.hub->picker->entries.empty(); }));
  h.window().press("Ctrl+N");
  h.loop->settle();
  // Unlike Enter, saving leaves the picker open, and the message appears in it.
  EXPECT_TRUE(h.window().try_find_text("Saved to tovarn notes, tagged \"clip\"."));
  EXPECT_TRUE(h.hub->picker);

  // A second handle on the notes.db in the server's data folder, to read what the hub has written
  // there.
  auto store = sync::LocalStore::open(h.dirs.data / "notes.db");
  ASSERT_TRUE(store);
  auto rows = store->list("notes");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  auto keys = pass::app::vault_keys(h.hub->pass, 0);
  ASSERT_TRUE(keys);
  // The row's body is opened with the keys of the unlocked vault and the row's own id, which shows
  // that the note was sealed for this vault.
  auto opened = notes::note::open_item(false, rows->front().body, notes::seal_keys::Private{*keys},
                                       rows->front().id);
  ASSERT_TRUE(opened);
  const auto& note = std::get<notes::Note>(opened->item);
  EXPECT_EQ(note.text.view(), "Call the plumber");
  ASSERT_EQ(note.tags.size(), 1u);
  EXPECT_EQ(note.tags[0].view(), "clip");
}

}  // namespace
}  // namespace tovarn::hub
