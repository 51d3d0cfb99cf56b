/*
 * Builds a hub over temporary server folders and checks what its parts hold in memory, on disk and
 * on the fake desktop. Most tests make a HubFixture, call start() so the shell runs in the
 * headless loop, then act through the host functions or by setting state directly. Work that the
 * loop does shows up after settle(), so checks on windows and drawn pages come after it. One rule
 * runs through the tests: a server has the same number in the vault window, the slots, the clip
 * stores and the notes records. The tray icon and detached start tests need no hub and call their
 * functions directly.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "hub_testing.hpp"
#include "tovarn/hub/quick_note.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/shell.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/ui/qt/run.hpp"
#include "tovarn/ui/qt/svg.hpp"

namespace tovarn::hub::test {
namespace {

namespace d = ui::desktop;

// Items are the hub's own small numbers; adding kHubTrayBase gives the id under which the vault
// window's action table keeps them. A number with no action becomes "?", so a mismatch shows in
// the compared lists instead of ending in a null read.
std::vector<std::string> tray_labels(const HubApp& hub, const std::vector<std::uint32_t>& items) {
  std::vector<std::string> out;
  for (std::uint32_t n : items) {
    const ui::Action* a = hub.pass.shell.tray.actions.find(pass::kHubTrayBase + n);
    out.push_back(a ? a->label : "?");
  }
  return out;
}

// Entries that are not items become "--", which keeps each label at its position in the menu, so
// positions in the result can be compared.
std::vector<std::string> menu_labels(const d::TrayDescription& tray) {
  std::vector<std::string> out;
  for (const d::TrayEntry& e : tray.menu)
    out.push_back(std::holds_alternative<d::TrayItem>(e) ? std::get<d::TrayItem>(e).label : "--");
  return out;
}

TEST(HubState, TwoServersKeepTheVaultWindowsOrder) {
  HubFixture f({"alpha", "beta"});
  HubApp& hub = f.app();

  // An ASSERT, because the loop below indexes the slots and must not run past a shorter vector.
  ASSERT_EQ(hub.slots.size(), 2u);
  EXPECT_EQ(pass::servers::indexes(hub.pass), (std::vector<std::uint64_t>{0, 1}));
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string name = i == 0 ? "alpha" : "beta";
    EXPECT_EQ(hub.slots[i].vault_index, i);
    EXPECT_EQ(hub.slots[i].dirs.name, name);
    EXPECT_EQ(pass::servers::slot(hub.pass, i).server, name);
    EXPECT_EQ(hub.clips.stores[i].vault_id, i);
    EXPECT_EQ(hub.clips.stores[i].name, name);
    EXPECT_EQ(hub.notes[i].server, i);
    EXPECT_EQ(hub.notes[i].notes_db, hub.slots[i].dirs.data / "notes.db");
    EXPECT_FALSE(hub.slots[i].shown_state);
    EXPECT_EQ(hub.slots[i].password.placeholder(), "Master password");
  }

  // The hub's tray items: "Open tovarn hub" before the vault window's own, the rest after, and the
  // vault window's unlock item handed back as 3.
  const pass::TrayState& tray = hub.pass.shell.tray;
  EXPECT_EQ(tray.hub_before, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(tray.hub_after, (std::vector<std::uint32_t>{2, 4, 5}));
  EXPECT_EQ(tray_labels(hub, tray.hub_before), (std::vector<std::string>{"Open tovarn hub"}));
  EXPECT_EQ(tray_labels(hub, tray.hub_after),
            (std::vector<std::string>{"Open tovarn notes", "Pause clips for 15 minutes",
                                      "Collect copies"}));
  // 3 is absent from both groups above because it takes the place of the vault window's own unlock
  // item.
  EXPECT_EQ(tray.unlock_replacement, 3u);
  ASSERT_TRUE(tray.hub_icon);
  EXPECT_EQ(tray.hub_icon->svg, host::tray_icon().svg);

  // The desktop sees the two groups around the vault window's items.
  f.start();
  ASSERT_TRUE(f.desktop.tray().shown());
  const auto labels = menu_labels(*f.desktop.tray().shown());
  // A label that is not in the menu gets labels.size(), one past the last position. The strict
  // comparisons below therefore prove presence as well as order: the last one shows that "Collect
  // copies" is there, and the ones before it could not hold if an earlier label were missing.
  const auto at = [&](std::string_view l) { return std::ranges::find(labels, l) - labels.begin(); };
  EXPECT_LT(at("Open tovarn hub"), at("Open tovarn pass"));
  EXPECT_LT(at("Open tovarn pass"), at("Open tovarn notes"));
  EXPECT_LT(at("Open tovarn notes"), at("Pause clips for 15 minutes"));
  EXPECT_LT(at("Pause clips for 15 minutes"), at("Collect copies"));
  EXPECT_LT(at("Collect copies"), static_cast<std::ptrdiff_t>(labels.size()));

  // The vault window hands its "Unlock..." back as the hub's 3.
  EXPECT_EQ(pass::background::tray_item(hub.pass, f.ctx(),
                                        pass::background::tray_entry_id(pass::TrayItemId::Unlock)),
            3u);
}

TEST(HubState, StartModeDecidesWhetherTheVaultWindowWasAskedFor) {
  for (StartMode mode : {StartMode::Background, StartMode::Pass, StartMode::Home}) {
    HubFixture f({"alpha"}, {.mode = mode, .device_json = std::nullopt});
    // The flag concerns the vault window alone, so Home leaves it true just as Background does,
    // and Pass is the one mode that clears it.
    EXPECT_EQ(f.app().pass.shell.started_in_background, mode != StartMode::Pass)
        << static_cast<int>(mode);
    EXPECT_EQ(f.app().start, mode);
  }
}

TEST(HubState, ShortcutSwitchesChooseTheHubsShortcuts) {
  struct Case {
    bool quick_note, clips;
    std::vector<std::uint32_t> ids;
  };
  // All four settings of the two switches: 100 follows quick_note and 101 follows clips. The lists
  // are compared in order, so with both on 100 must come first.
  for (const Case& c : {Case{true, true, {100, 101}}, Case{false, false, {}},
                        Case{false, true, {101}}, Case{true, false, {100}}}) {
    // Doubled braces are literal braces to fmt and a bool prints as true or false, giving for
    // example {"quick_note": true, "clips": false}. The text goes in through the options because
    // the file has to exist before the app is built.
    HubFixture f({"alpha"}, {.device_json = fmt::format(R"({{"quick_note": {}, "clips": {}}})",
                                                        c.quick_note, c.clips)});
    std::vector<std::uint32_t> ids;
    for (const pass::GlobalShortcut& s : f.app().pass.shortcuts.extra) ids.push_back(s.id);
    EXPECT_EQ(ids, c.ids) << c.quick_note << c.clips;
  }
  // Ties the bare 101 in the table above to the clip picker and its keys.
  const pass::GlobalShortcut picker = clips::register_hotkey();
  EXPECT_EQ(picker.id, 101u);
  EXPECT_EQ(picker.label, "Pick from tovarn clips");
  EXPECT_EQ(ui::to_string(picker.keys), "Ctrl+Alt+V");
}

TEST(HubState, SmallHelpers) {
  const auto paths = host::store_paths("/d");
  EXPECT_EQ(paths[0], "/d/pass.db");
  EXPECT_EQ(paths[1], "/d/notes.db");
  EXPECT_EQ(paths[2], "/d/clips.db");

  std::vector<std::string> names{"a", "b", "a", "c"};
  // Both copies of "a" go and the rest keep their order; a name that is not in the list changes
  // nothing.
  retain_other_names(names, "a");
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c"}));
  retain_other_names(names, "x");
  EXPECT_EQ(names, (std::vector<std::string>{"b", "c"}));

  HubFixture f({"alpha", "beta"});
  // No server has index 7. The lookup answers with an empty value, which the app's own vault_state
  // turns into None, so callers can ask about an index that does not exist.
  EXPECT_FALSE(host::vault_state_of(f.app(), 7));
  EXPECT_EQ(f.app().vault_state(7), history::VaultState::None);
  EXPECT_TRUE(host::vault_state_of(f.app(), 1));
  EXPECT_EQ(f.app().device_name(1), "");
}

// The tray icon as a renderer draws it: the lid and the body are ink, the network is a hole.
TEST(HubState, TrayIconHasTheNetworkCutOut) {
  auto app = ui::qt::ensure_application({});
  ASSERT_TRUE(app) << base::error_chain(app.error());
  const std::string svg = host::tray_icon().svg;
  auto image = ui::qt::render_svg_icon(
      std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()), 96);
  ASSERT_TRUE(image) << base::error_chain(image.error());
  // 96 pixels for 24 units: 4 per unit; a point of the 128-unit drawing lands at (x/4 - 4) * 4.
  auto alpha = [&](double x, double y) {
    // The formula above reduces to x - 16. The point (64, 26) is pixel (48, 10), and with a width
    // of 96 its alpha is byte (10 * 96 + 48) * 4 + 3 = 4035. Fractions are cut off, so 57.7
    // becomes 41. Points must lie from 16 up to below 112: a smaller one would turn a negative
    // number into an unsigned one, a larger one would leave the image.
    const auto px = static_cast<std::uint32_t>(x - 16), py = static_cast<std::uint32_t>(y - 16);
    return (*image->pixels)[(py * image->width + px) * 4 + 3];
  };
  struct Point {
    double x, y;
    bool ink;
  };
  for (const Point& p : {Point{64, 26, true},   // the lid
                         Point{64, 36, true},   // its second bar
                         Point{40, 100, true},  // the body's corner
                         Point{64, 47, true},   // above the top node
                         Point{64, 77, false},  // the centre node
                         Point{64, 57.7, false}, Point{80.7, 86.7, false},
                         Point{47.3, 86.7, false},  // the three nodes
                         Point{64, 67, false},      // a strip between them
                         Point{72, 82, false}}) {
    // The gap between 50 and 200 leaves room for softened edges while still telling ink from a
    // hole.
    if (p.ink)
      EXPECT_GT(alpha(p.x, p.y), 200) << p.x << "," << p.y;
    else
      EXPECT_LT(alpha(p.x, p.y), 50) << p.x << "," << p.y;
  }
}

// ---- windows

TEST(HubWindows, RaiseHomeOpensOneWindowAndRaisesIt) {
  HubFixture f({"alpha", "beta"});
  f.start();
  HubApp& hub = f.app();
  ASSERT_TRUE(f.loop->windows().empty());

  // Cleared first, so that finding it true afterwards shows that raise_home set it.
  hub.home.focus_password = false;
  host::raise_home(hub, f.ctx());
  f.loop->settle();
  ASSERT_EQ(f.loop->windows().size(), 1u);
  const ui::WindowId home = f.loop->windows()[0];
  EXPECT_EQ(hub.home_window, home);
  EXPECT_TRUE(hub.home.focus_password);
  EXPECT_EQ(f.loop->options(home).title, "tovarn hub");
  EXPECT_EQ(f.loop->options(home).width, 720);
  EXPECT_EQ(f.loop->options(home).height, 560);
  EXPECT_EQ(host::window_kind(hub, home), host::WindowKind::Home);

  // With the window already open, the same call raises it with the given token. The list of raises
  // holds just this token, so opening the window did not count as a raise.
  host::raise_home(hub, f.ctx(), "token-2");
  f.loop->settle();
  EXPECT_EQ(f.loop->windows().size(), 1u);
  EXPECT_EQ(f.loop->raises(home), (std::vector<std::string>{"token-2"}));

  // Closing forgets the window and what its cards showed.
  hub.slots[1].shown_state = pass::SummaryState::NoVaultYet{};
  f.loop->request_close(home);
  f.loop->settle();
  EXPECT_FALSE(hub.home_window);
  // The state was put in by hand before closing, so this cannot pass merely because no card had
  // been drawn.
  EXPECT_FALSE(hub.slots[1].shown_state);
  EXPECT_TRUE(f.loop->running());  // the tray keeps the hub

  host::raise_home(hub, f.ctx());
  f.loop->settle();
  ASSERT_EQ(f.loop->windows().size(), 1u);
  // A new id shows that raise_home opened another window and did not try to raise the closed one.
  EXPECT_NE(f.loop->windows()[0], home);
}

TEST(HubWindows, QuickNoteWindowIsTheHubsAndClosesFreely) {
  HubFixture f({"alpha"});
  f.start();
  HubApp& hub = f.app();
  const ui::WindowId id = f.ctx().open_window({.title = "tovarn: quick note"});
  // The note and its window id are in place before settle(), so the hub can already tell whose
  // window it is when the loop gets to it.
  hub.quick_note.emplace();
  hub.quick_note->window = id;
  f.loop->settle();
  EXPECT_EQ(host::window_kind(hub, id), host::WindowKind::QuickNote);
  EXPECT_FALSE(hub.pass.shell.window);  // not taken for the vault window
  f.loop->request_close(id);
  f.loop->settle();
  // Closing drops the whole quick note, not just its window id.
  EXPECT_FALSE(hub.quick_note);
}

// The quick note's window is drawn and answered by the quick note, with its server's vault state.
TEST(HubWindows, QuickNoteWindowShowsTheTargetVaultsState) {
  HubFixture f({"alpha"});
  f.start();
  HubApp& hub = f.app();
  const ui::WindowId id = f.ctx().open_window({.title = "tovarn: quick note"});
  hub.quick_note = quick_note::make(id, {{.server = 0, .name = "alpha"}}, 0);
  f.loop->settle();
  ui::testing::WindowDriver& w = f.loop->window(id);
  EXPECT_TRUE(w.try_find_text("Quick note"));
  w.type(w.field(ui::Key(quick_note::kEditorKey)), "Shopping");
  w.press("Ctrl+Enter");
  f.loop->settle();
  // No vault on this device yet: the note waits and the window says why.
  EXPECT_TRUE(w.try_find_text("There is no vault on this device yet: open tovarn pass."));
  ASSERT_TRUE(hub.quick_note);
  EXPECT_TRUE(hub.quick_note->save_pending);

  // Each Escape gets its own settle(), so the second acts on whatever the first one left. The
  // checks follow both and do not say which of the two closes the window.
  w.press("Escape");
  f.loop->settle();
  w.press("Escape");
  f.loop->settle();
  EXPECT_FALSE(hub.quick_note);
  EXPECT_FALSE(f.loop->is_open(id));
}

// ---- forgetting a server's data

struct ServerFiles {
  fs::path dir;
  // Puts one row in each store, so a wiped store is seen to go from "1\n" to "0\n". A failed
  // ASSERT returns from fill() alone and the calling test goes on.
  void fill() {
    for (auto [file, ns] : {std::pair{"pass.db", "pass"}, std::pair{"notes.db", "notes"},
                            std::pair{"clips.db", "clips"}}) {
      auto store = sync::LocalStore::open(dir / file);
      ASSERT_TRUE(store) << base::error_chain(store.error());
      auto id = proto::ItemId::random();
      ASSERT_TRUE(id);
      const std::uint8_t body[] = {1, 2, 3};
      ASSERT_TRUE(store->insert(ns, *id, body)) << file;
    }
    HubFixture::write(dir / "shared.keys", "keys");
  }
  // Counts keep the newline that sqlite3 prints. The file check comes first because count_rows
  // reports a failure of its own when sqlite3 cannot read the path, and one case puts a directory
  // there on purpose.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const char* file : {"pass.db", "notes.db", "clips.db"})
      out.push_back(fs::is_regular_file(dir / file) ? count_rows(dir / file) : "not a file");
    return out;
  }
};

TEST(HubForget, WipesTheShownServersStoresInOrder) {
  struct Case {
    std::string what;
    // Runs on beta's data folder after it is filled and before the hub starts.
    std::function<void(const fs::path&)> arrange;
    std::vector<std::string> rows;  // pass.db, notes.db, clips.db afterwards
    bool keys_stay;
    std::string toast;  // the start of the page's toast
  };
  const std::vector<Case> cases{
      {"all three", [](const fs::path&) {}, {"0\n", "0\n", "0\n"}, false, "Deleted "},
      {"no shared.keys",
       [](const fs::path& d) { fs::remove(d / "shared.keys"); },
       {"0\n", "0\n", "0\n"},
       false,
       "Deleted "},
      // notes.db cannot be opened: pass.db is wiped already, clips.db and the keys stay.
      {"notes.db fails",
       [](const fs::path& d) {
         // A directory under the store's name cannot be opened as a file by any user, whereas
         // taking away permissions would not stop root.
         fs::remove(d / "notes.db");
         fs::create_directory(d / "notes.db");
       },
       {"0\n", "not a file", "1\n"},
       true,
       "Could not delete all of it: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HubFixture f({"alpha", "beta"});
    // Alpha is filled the same way and never shown, so it proves that forgetting touches the shown
    // server alone.
    ServerFiles alpha{f.app().slots[0].dirs.data}, beta{f.app().slots[1].dirs.data};
    alpha.fill();
    beta.fill();
    c.arrange(beta.dir);
    f.start();
    HubApp& hub = f.app();
    host::raise_home(hub, f.ctx());
    hub.home.shown_server = 1;
    f.loop->settle();

    // The flag is a request that the hub picks up while the loop runs, hence the redraw and the
    // settle() before the results are read.
    hub.slots[1].page.forget_requested = true;
    f.ctx().request_redraw(*hub.home_window);
    f.loop->settle();

    // Cleared after a failure too, so one request is not carried out again at the next redraw.
    EXPECT_FALSE(hub.slots[1].page.forget_requested);
    EXPECT_EQ(beta.rows(), c.rows);
    // The keys go after the three stores, so a store that fails leaves them in place. A keys file
    // that is already gone is no error: that case still expects the "Deleted " toast.
    EXPECT_EQ(fs::exists(beta.dir / "shared.keys"), c.keys_stay);
    EXPECT_EQ(alpha.rows(), (std::vector<std::string>{"1\n", "1\n", "1\n"}));
    EXPECT_TRUE(fs::exists(alpha.dir / "shared.keys"));
    const auto& toasts = hub.slots[1].page.toasts.items();
    ASSERT_FALSE(toasts.empty());
    EXPECT_TRUE(toasts.back().text.starts_with(c.toast)) << toasts.back().text;
    if (c.what == "notes.db fails") {
      // The failure has to name the file that stopped it, with its full path.
      EXPECT_NE(toasts.back().text.find((beta.dir / "notes.db").string() + ": "), std::string::npos)
          << toasts.back().text;
    }
  }
}

// ---- application events

TEST(HubEvents, AddServerAppendsEverywhere) {
  HubFixture f({"alpha", "beta"});
  f.start();
  HubApp& hub = f.app();
  host::raise_home(hub, f.ctx());
  f.loop->settle();

  host::app_event(hub, f.ctx(), {.kind = HomeActionKind::AddServer});
  f.loop->settle();
  EXPECT_EQ(pass::servers::indexes(hub.pass), (std::vector<std::uint64_t>{0, 1, 2}));
  ASSERT_EQ(hub.slots.size(), 3u);
  EXPECT_EQ(hub.slots[2].vault_index, 2u);
  EXPECT_EQ(hub.clips.stores.size(), 3u);
  EXPECT_EQ(hub.clips.stores[2].vault_id, 2u);
  // Matching numbers are not enough for a server added while the hub runs: its clip store needs
  // sync set, and its notes record needs nudge.
  EXPECT_TRUE(hub.clips.stores[2].sync);
  ASSERT_EQ(hub.notes.size(), 3u);
  EXPECT_EQ(hub.notes[2].server, 2u);
  EXPECT_TRUE(hub.notes[2].nudge);
  EXPECT_TRUE(hub.slots[2].page.requests);  // its connection worker runs
  EXPECT_EQ(hub.home.shown_server, 2u);
  EXPECT_TRUE(fs::is_directory(hub.slots[2].dirs.config));
  EXPECT_TRUE(fs::is_directory(hub.slots[2].dirs.data));
  // The hub picks the new folder's name itself, and the vault window must have been given the same
  // one.
  EXPECT_EQ(pass::servers::slot(hub.pass, 2).server, hub.slots[2].dirs.name);
}

TEST(HubEvents, AddServerFailingAfterTheVaultTakesTheVaultOutAgain) {
  HubFixture f({"alpha", "beta"});
  f.start();
  HubApp& hub = f.app();
  host::raise_home(hub, f.ctx());
  f.loop->settle();

  // The server page is made through this function, so the failure can be placed after the folders
  // and the vault exist. Left in, the vault would hold index 2 with no slot, clip store or notes
  // record to match.
  host::add_server(hub, f.ctx(), [](const client::ServerDirs&, ClipboardSlot) {
    return base::Result<ServerPage, std::string>(std::unexpected("no page today"));
  });
  f.loop->settle();
  ASSERT_TRUE(hub.home.notice);
  EXPECT_EQ(hub.home.notice->kind, ui::BannerKind::Error);
  EXPECT_EQ(hub.home.notice->text, "Could not add a server: no page today");
  // Every vault of the vault window still has its slot, clip store and notes record.
  EXPECT_EQ(pass::servers::indexes(hub.pass), (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(hub.slots.size(), 2u);
  EXPECT_EQ(hub.clips.stores.size(), 2u);
  EXPECT_EQ(hub.notes.size(), 2u);
  // The new folders stay.
  auto listed = f.profile.list_servers();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 3u);

  // The next server gets its index afresh and everything lines up again.
  host::app_event(hub, f.ctx(), {.kind = HomeActionKind::AddServer});
  f.loop->settle();
  // The new server gets 2 and not 3: the vault taken out uses up no number, so indexes still equal
  // positions in the vectors.
  EXPECT_EQ(pass::servers::indexes(hub.pass), (std::vector<std::uint64_t>{0, 1, 2}));
  ASSERT_EQ(hub.slots.size(), 3u);
  EXPECT_EQ(hub.slots[2].vault_index, 2u);
  // A successful add also clears the error left by the failed one.
  EXPECT_FALSE(hub.home.notice);
}

TEST(HubEvents, VaultEventsAndTheWindowsOwnKinds) {
  HubFixture f({"alpha", "beta"});
  f.start();
  HubApp& hub = f.app();

  // The home window handles these two kinds itself. Arriving as application events they must do
  // nothing: no window opens and vault 0 stays active.
  host::app_event(hub, f.ctx(), {.kind = HomeActionKind::ShowServerPage, .server = 1});
  host::app_event(hub, f.ctx(), {.kind = HomeActionKind::Unlock});
  f.loop->settle();
  EXPECT_TRUE(f.loop->windows().empty());
  EXPECT_EQ(hub.pass.active.index, 0u);

  hub.home.focus_password = false;
  host::app_event(hub, f.ctx(), {.kind = HomeActionKind::Lock, .server = 1});
  // Checked without settle(), so the event must set the flag before app_event returns.
  EXPECT_TRUE(hub.home.focus_password);

  host::app_event(hub, f.ctx(), {.kind = HomeActionKind::ShowVault, .server = 1});
  f.loop->settle();
  EXPECT_EQ(hub.pass.active.index, 1u);
  ASSERT_TRUE(hub.pass.shell.window);
  EXPECT_EQ(host::window_kind(hub, *hub.pass.shell.window), host::WindowKind::Vault);

  // The vault window is open already, so the count stays at one.
  host::app_event(hub, f.ctx(), {.kind = HomeActionKind::OpenPass});
  f.loop->settle();
  EXPECT_EQ(f.loop->windows().size(), 1u);
}

TEST(HubEvents, ClipsSwitchIsSavedAndChangesTheShortcuts) {
  HubFixture f({"alpha"});
  f.start();
  HubApp& hub = f.app();
  host::app_event(hub, f.ctx(), {.kind = HomeActionKind::SetClips, .on = false});
  EXPECT_FALSE(hub.settings_error);
  EXPECT_FALSE(hub.pass.shell.device.settings.clips);
  // Read back from disk, because the check above sees just the copy in memory.
  auto read = pass::device::DeviceSettings::read(hub.pass.shell.device.path);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->clips);
  ASSERT_EQ(hub.pass.shortcuts.extra.size(), 1u);
  EXPECT_EQ(hub.pass.shortcuts.extra[0].id, 100u);

  // A file that cannot be written keeps the error for the home window and the old shortcuts.
  fs::remove(hub.pass.shell.device.path);
  // The path becomes a directory with an entry inside, which can neither be opened for writing nor
  // be replaced by renaming a file over it, so saving fails.
  fs::create_directories(hub.pass.shell.device.path / "in the way");
  host::app_event(hub, f.ctx(), {.kind = HomeActionKind::SetClips, .on = true});
  ASSERT_TRUE(hub.settings_error);
  EXPECT_TRUE(hub.settings_error->starts_with("Could not save the setting: "))
      << *hub.settings_error;
  // Still one shortcut: the new set is applied only when the setting has been saved, so 101 does
  // not come back.
  EXPECT_EQ(hub.pass.shortcuts.extra.size(), 1u);
}

// ---- starting the notes program

TEST(HubNotes, StartsTheProgramDetachedWithNoZombie) {
  TempDir temp;
  const fs::path program = temp / "tovarn-notes";
  const fs::path marker = temp / "started";
  // The script writes its working directory, a variable from its environment and its argument
  // count, which shows what a started program receives.
  HubFixture::write(program, "#!/bin/sh\necho \"$PWD $HUB_TEST_WORD $#\" > \"$HUB_TEST_MARK\"\n");
  fs::permissions(program, fs::perms::owner_all);
  ::setenv("HUB_TEST_MARK", marker.c_str(), 1);
  ::setenv("HUB_TEST_WORD", "inherited", 1);

  EXPECT_EQ(host::spawn_detached(program), std::nullopt);
  // The started program keeps this process's directory and environment and gets no arguments,
  // hence the 0.
  const std::string expected = fs::current_path().string() + " inherited 0\n";
  std::string seen;
  // The call does not wait for the program, so the test polls for up to 500 * 10 ms, about five
  // seconds. Comparing the whole text also covers a marker that exists but is not fully written
  // yet.
  for (int i = 0; i < 500 && seen != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fs::exists(marker)) seen = tovarn::testing::run_program({"cat", marker.string()}).text;
  }
  EXPECT_EQ(seen, expected);
  // Nothing is left for this process to reap: the program was never its child.
  errno = 0;
  // With -1 and ECHILD there is no child at all, running or finished; a child still running would
  // give 0. The cat runs above must have been reaped as well for this to hold.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(HubNotes, AFailedStartIsWrittenAndShown) {
  HubFixture f({"alpha"});
  f.start();
  const fs::path missing = f.app().notes_program;  // not made
  const std::string why = missing.string() + ": No such file or directory";

  ::testing::internal::CaptureStderr();
  // The captured text is read right after the call with no settle(), so a program that cannot be
  // started has to be reported before app_event returns.
  host::app_event(f.app(), f.ctx(), {.kind = HomeActionKind::OpenNotes});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tovarn-hub: could not start tovarn notes: " + why + "\n");
  ASSERT_EQ(f.desktop.notifications().on_screen().size(), 1u);
  EXPECT_EQ(f.desktop.notifications().on_screen()[0].notification.title,
            "Could not start tovarn notes");
  EXPECT_EQ(f.desktop.notifications().on_screen()[0].notification.body, why);

  // Makes the next notification fail. The start error must still reach stderr, and the leading
  // newline in the text searched for below makes the second message begin a line of its own.
  f.desktop.notifications().show_fails.next(d::DesktopError::NoNotificationServer{});
  ::testing::internal::CaptureStderr();
  host::start_notes(missing, f.ctx(), &f.desktop);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\ntovarn-hub: could not say so in a notification: "), std::string::npos)
      << err;

  // A file that is not a program.
  const fs::path plain = f.temp / "plain";
  // Written without an execute bit, so the system refuses to run it, even for root.
  HubFixture::write(plain, "text");
  auto failed = host::spawn_detached(plain);
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, plain.string() + ": Permission denied");
}

}  // namespace
}  // namespace tovarn::hub::test
