// The main vault window as the headless driver sees it: the screens of a vault's states on the
// lock card, the sync line, the vault tabs, the lock forms' strength and notices, the one dialog
// drawn at a time, and what its buttons are bound to.

#include "tovarn/pass/main_view.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/testing/driver.hpp"
#include "tovarn/ui/testing/loop.hpp"

namespace tovarn::pass {
namespace {

using ui::Role;

// The parameters at the end are the same as those build passes to pass_app_new.
vault::UnlockedVault unlocked_vault() {
  auto k = vault::Keyring::new_random();
  EXPECT_TRUE(k);
  return vault::UnlockedVault{std::move(*k), {}, {}, {}, {8192, 1, 1}};
}

// A window over `servers` server folders without a server address, so no worker runs and each
// test puts the vaults into the states it needs. The update only routes the bound actions and
// selects a tab, as the window's action handler does.
class MainView : public ::testing::Test {
 protected:
  // Folder names count from 1 while slots count from 0, so "Server s2" is slot 1. The vaults keep
  // the state pass_app_new gives them; a test calls unlock or lock where it needs another. A
  // second call replaces app and driver but keeps the recorded actions and answers.
  void build(int servers) {
    std::vector<ServerStart> starts;
    for (int i = 1; i <= servers; ++i) {
      std::string name = "s" + std::to_string(i);
      client::ServerDirs dirs{name, dir / "profile" / "servers" / name,
                              dir / "data" / "servers" / name};
      std::filesystem::create_directories(dirs.data);
      std::filesystem::create_directories(dirs.config);
      starts.push_back({name, "Server " + name, dirs, PassFiles::locate(dirs.data, dir / "data")});
    }
    auto made = pass_app_new(std::move(starts), {8192, 1, 1}, std::string("no clipboard yet"));
    ASSERT_TRUE(made) << base::error_chain(made.error());
    app.emplace(std::move(*made));
    driver.emplace([this](ui::Builder& b) { pass_main_view(*app, ui::WindowId{}, b); },
                   [this](ui::WindowState& s, std::span<const ui::Event> events) {
                     // Answers to the confirm dialog are gathered from the same events before
                     // these are routed. They are only recorded, so the dialog stays open until
                     // the test resets it.
                     if (app->confirm)
                       for (auto a : app->confirm->dialog.answers(s, events)) answers.push_back(a);
                     for (PassAction& a : app::route_ui_events(*app, s, events)) {
                       // The pointer looks into the action itself, so the tab has to be selected
                       // before the action is moved into the list.
                       if (const auto* tab = a.get_if<PassAction::SelectVault>())
                         servers::select(*app, tab->index);
                       actions.push_back(std::move(a));
                     }
                   });
  }

  // Puts a new view in the slot, and the returned reference holds only until the slot's state is
  // replaced again.
  UnlockedView& unlock(ServerVault& slot, std::size_t logins) {
    slot.state = VaultState::Unlocked{UnlockedViewBox(new UnlockedView(unlocked_vault(), 0))};
    UnlockedView& view = *slot.view();
    // Each with an id of its own, as a vault lists them.
    for (std::size_t i = 0; i < logins; ++i) {
      vault::LoginEntry& e = view.logins.emplace_back();
      // One byte holds the number, so the ids stay distinct for up to 256 logins.
      e.id.bytes[0] = static_cast<std::uint8_t>(i + 1);
    }
    return view;
  }

  // Always starts from a new unlock form. The reference points into the slot's state and must not
  // be used once that state is replaced.
  LockForm& lock(ServerVault& slot) {
    slot.state = VaultState::Locked{LockForm::unlock()};
    return *slot.form();
  }

  ui::testing::Driver& d() { return *driver; }
  // A text that is not on the page fails the test here and gives no role, so the caller's
  // comparison fails as well instead of reading a missing widget.
  std::optional<Role> role_of(std::string_view text) {
    auto w = d().try_find_text(text);
    EXPECT_TRUE(w) << "no \"" << text << "\"";
    return w ? w.color_role() : std::nullopt;
  }

  testing::TempDir dir;
  std::optional<PassApp> app;
  std::optional<ui::testing::Driver> driver;
  std::vector<PassAction> actions;
  std::vector<ui::DialogAnswer> answers;
};

// The same sync status shows in two places with wordings of their own: on the card and in the
// status line. Each case checks both, with their colors.
TEST_F(MainView, LookingBySyncStatus) {
  struct Case {
    SyncStatus sync;
    // Local changes not yet synced. The status line turns from "All logins synced" to a count
    // above zero, with the singular for 1.
    std::uint64_t waiting;
    std::string screen;  // the line on the card
    Role screen_role;
    std::string status;
    Role status_role;
  };
  // Shared by the cases in which the sync has neither failed nor lacks a server. Even after a
  // finished sync a vault in the Looking state keeps this line.
  const std::string asking = "Asking the server whether this vault exists already...";
  const std::vector<Case> cases = {
      {SyncStatus::NotStarted{}, 0, asking, Role::Muted, "Syncing...", Role::Muted},
      {SyncStatus::Syncing{}, 0, asking, Role::Muted, "Syncing...", Role::Muted},
      {SyncStatus::Synced{}, 0, asking, Role::Muted, "All logins synced", Role::Success},
      {SyncStatus::Synced{}, 1, asking, Role::Muted, "1 change waiting to sync", Role::Muted},
      {SyncStatus::Synced{}, 7, asking, Role::Muted, "7 changes waiting to sync", Role::Muted},
      {SyncStatus::NoServer{}, 0,
       "This device is not connected to your tovarn server yet. Set it up in tovarn hub, then "
       "come back.",
       Role::Warning, "Not syncing: set up the server in tovarn hub", Role::Warning},
      {SyncStatus::Failed{"x"}, 0, "Could not reach the server: x", Role::Error,
       "Sync failed: x. Retrying every 30 s.", Role::Error},
  };
  build(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    app->active.state = VaultState::Looking{};
    app->active.sync = c.sync;
    app->active.changes_waiting = c.waiting;
    d().frame();
    EXPECT_TRUE(d().try_find_text("Looking for your vault"));
    EXPECT_EQ(role_of(c.screen), c.screen_role);
    EXPECT_EQ(role_of(c.status), c.status_role);
    EXPECT_EQ(role_of("Locked"), Role::Muted);
    // Only a failed sync offers the button; a device without a server is sent to the hub instead.
    EXPECT_EQ(bool(d().try_find_text("Try again")), c.sync.is<SyncStatus::Failed>());
  }
}

TEST_F(MainView, TryAgainAsksForASync) {
  build(1);
  // The reason is free text and does not matter here; the Failed status is what brings up the
  // button to click.
  app->active.sync = SyncStatus::Failed{"connection refused"};
  d().frame();
  d().click(d().find_text("Try again"));
  d().frame();
  ASSERT_EQ(actions.size(), 1U);
  EXPECT_TRUE(actions[0].is<PassAction::TryAgain>());
}

TEST_F(MainView, StatusBarCountsLogins) {
  build(1);
  for (auto [logins, text] : std::vector<std::pair<std::size_t, std::string>>{
           {0, "0 logins"}, {1, "1 login"}, {2, "2 logins"}}) {
    // Each round swaps in a new view, so the count is that round's number and not a sum: 0, 1,
    // then 2 logins.
    unlock(app->active, logins);
    app->active.sync = SyncStatus::Synced{};
    d().frame();
    EXPECT_TRUE(d().try_find_text(text)) << text;
    EXPECT_FALSE(d().try_find_text("Locked"));
  }
}

TEST_F(MainView, TabsNameEachVaultAndSelectOne) {
  build(1);
  d().frame();
  // Holds because the card of a vault that is being looked for has no button of its own before a
  // sync has failed. Any button found would be a tab.
  EXPECT_TRUE(d().all(ui::Kind::Button).empty()) << "one server has no tabs";

  // Three vaults in three states: the first locked, the second unlocked, the third left looking.
  build(3);
  lock(servers::slot(*app, 0));
  UnlockedView& second = unlock(servers::slot(*app, 1), 0);
  app->active.sync = SyncStatus::Synced{};
  struct Case {
    std::size_t offers;
    std::string label;
  };
  for (const auto& c : std::vector<Case>{{0, "Server s2"},
                                         {1, "Server s2, 1 login to save"},
                                         {2, "Server s2, 2 logins to save"}}) {
    // Empty offers are enough, since the label only counts them. At zero the suffix is left out
    // altogether.
    second.save_offers.resize(c.offers);
    d().frame();
    EXPECT_TRUE(d().try_find_text(c.label)) << c.label;
  }
  auto first = d().find_text("Server s1 (locked)");
  // A vault still being looked for counts as locked in its tab, just like one that shows the
  // unlock form.
  auto third = d().find_text("Server s3 (locked)");
  EXPECT_TRUE(first.chosen());
  EXPECT_FALSE(third.chosen());

  // The third, still looking, then the first again: its form takes the focus once shown.
  d().click(third);
  d().frame();
  EXPECT_EQ(app->active.index, 2U);
  EXPECT_TRUE(d().find_text("Server s3 (locked)").chosen());
  EXPECT_TRUE(d().try_find_text("Looking for your vault"));
  // The flag is a request for focus. It is set while the third vault is on screen, so a frame must
  // leave it alone until the first vault's form is drawn.
  servers::slot(*app, 0).form()->focus = true;
  d().frame();
  EXPECT_TRUE(servers::slot(*app, 0).form()->focus) << "kept while another screen shows";
  d().click(d().find_text("Server s1 (locked)"));
  d().frame();
  EXPECT_EQ(app->active.index, 0U);
  // Once its form is shown, the request is fulfilled: the password field has the focus and the
  // flag is cleared, so later frames do not take the focus back.
  EXPECT_EQ(d().focused().id(), d().field("unlock-password").id());
  EXPECT_FALSE(app->active.form()->focus);
  // One action for each tab clicked, the third and then the first, whose index is 0.
  ASSERT_EQ(actions.size(), 2U);
  EXPECT_EQ(actions[1], PassAction(PassAction::SelectVault{0}));
}

TEST_F(MainView, CreateFormStrength) {
  struct Case {
    std::uint8_t level;
    // Shown rounded to whole bits, so 31.4 becomes 31 and 55.6 becomes 56.
    double bits;
    std::string line;
    Role role;
    bool hint;
  };
  // The level picks the word, the color and whether the hint appears; the bits only fill in the
  // number. From level 2 on the advice is no longer given.
  const std::vector<Case> cases = {
      {0, 31.4, "Strength: weak (about 31 bits)", Role::Error, true},
      {1, 55.6, "Strength: fair (about 56 bits)", Role::Warning, true},
      {2, 80, "Strength: strong (about 80 bits)", Role::Success, false},
  };
  const std::string hint =
      "Longer is better: five or more random words are easy to type and hard to guess.";
  build(1);
  app->active.state = VaultState::NoVault{LockForm::create()};
  d().frame();
  EXPECT_TRUE(d().try_find_text("Create your vault"));
  EXPECT_TRUE(d().field("create-password").secret());
  EXPECT_TRUE(d().field("create-repeat").secret());
  EXPECT_EQ(d().focused().id(), d().field("create-password").id());
  EXPECT_FALSE(d().try_find_text(hint)) << "no strength yet, no line";
  for (const auto& c : cases) {
    // The strength is written straight into the form without typing a password, so the test covers
    // the drawing and not the estimate.
    LockForm& form = *app->active.form();
    form.strength = c.level;
    form.strength_bits = c.bits;
    d().frame();
    EXPECT_EQ(role_of(c.line), c.role);
    EXPECT_EQ(bool(d().try_find_text(hint)), c.hint) << c.line;
  }
}

// First the color of a notice by its kind, then how both forms behave while work is under way.
TEST_F(MainView, FormNoticeAndBusy) {
  struct Case {
    std::uint8_t kind;
    Role role;
  };
  build(1);
  LockForm& form = lock(app->active);
  for (const auto& c : std::vector<Case>{{LockNotice::kPlain, Role::Muted},
                                         {LockNotice::kSuccess, Role::Success},
                                         {LockNotice::kWarning, Role::Warning},
                                         {LockNotice::kError, Role::Error}}) {
    // The text stays the same in each round, so a change of color can come only from the kind.
    form.notice = {c.kind, "Wrong master password."};
    d().frame();
    EXPECT_EQ(role_of("Wrong master password."), c.role);
  }
  EXPECT_TRUE(d().find_text("Unlock").enabled());
  EXPECT_TRUE(d().field("unlock-password").enabled());

  form.busy = true;
  d().frame();
  // The lookup takes the whole text, so "Unlocking..." does not count as "Unlock". The label must
  // have been replaced.
  EXPECT_FALSE(d().try_find_text("Unlock"));
  EXPECT_FALSE(d().find_text("Unlocking...").enabled());
  EXPECT_FALSE(d().field("unlock-password").enabled());
  // A click on the disabled button must not bind an action, or a second unlock could be asked for
  // while the first is running.
  d().click(d().find_text("Unlocking..."));
  d().frame();
  EXPECT_TRUE(actions.empty());

  // This replaces the state that the form reference above points into, so from here on the form is
  // fetched anew from the active vault.
  app->active.state = VaultState::NoVault{LockForm::create()};
  app->active.form()->busy = true;
  d().frame();
  EXPECT_FALSE(d().find_text("Creating the vault...").enabled());
  EXPECT_FALSE(d().field("create-repeat").enabled());
  // With the work over, the button gets its usual label back and can be clicked again.
  app->active.form()->busy = false;
  d().frame();
  d().click(d().find_text("Create vault"));
  d().frame();
  ASSERT_EQ(actions.size(), 1U);
  EXPECT_TRUE(actions[0].is<PassAction::CreateVault>());
}

TEST_F(MainView, OneDialogAtATimeAndCancelFirst) {
  build(1);
  lock(app->active);
  // The last argument is the index of the button that gets the focus: 0 is "Cancel" here, while
  // the 1 of the closing dialog below is "Close".
  app->login_dialog.emplace("Delete this passkey?", "",
                            std::vector<std::string>{"Cancel", "Delete"}, 0);
  app->close_dialog.emplace("Close without saving?", "", std::vector<std::string>{"Keep", "Close"},
                            1);
  app->confirm = confirm_delete_logins({}, 0, "");
  // Listed in the order in which the dialogs take precedence: the login dialog, the confirm
  // dialog, then the closing one. Each appears once those before it are reset.
  const std::vector<std::string> titles = {"Delete this passkey?", "Delete 0 logins?",
                                           "Close without saving?"};
  // Collects whichever titles are drawn, so comparing with a single title also proves that the
  // other dialogs are hidden.
  auto shown = [&] {
    std::vector<std::string> out;
    for (const auto& t : titles)
      if (d().try_find_text(t)) out.push_back(t);
    return out;
  };
  d().frame();
  EXPECT_EQ(shown(), std::vector<std::string>{titles[0]});
  app->login_dialog.reset();
  d().frame();
  EXPECT_EQ(shown(), std::vector<std::string>{titles[1]});
  EXPECT_EQ(d().focused().id(), d().find_text("Cancel").id());

  // Enter presses the focused button. That is "Cancel", so the answer is button 0 and a hasty
  // Enter deletes nothing.
  d().press("Enter");
  d().frame();
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0], ui::DialogAnswer::button(0));

  app->confirm.reset();
  d().frame();
  EXPECT_EQ(shown(), std::vector<std::string>{titles[2]});
  EXPECT_EQ(d().focused().id(), d().find_text("Close").id());
}

// The view with the window's own update in the headless loop: a vault's worker is played by a
// channel whose commands the test reads.
class Window final : public ui::App {
 public:
  // Keeps a reference only, so the app must outlive the window and the loop that runs it.
  explicit Window(PassApp& a) : app(a) {}
  void start(ui::Context& ctx) override {
    // The id is known only after the loop has started, so a test must call start before it asks
    // for this window.
    main = ctx.open_window({.title = "tovarn pass", .width = 960, .height = 640});
  }
  void update(ui::WindowContext& w, std::span<const ui::Event> events) override {
    // Draws again only when the update reports a change, as an idle window needs no new frame.
    if (pass_update(app, w.loop, w.state, events)) w.redraw();
  }
  void view(ui::WindowContext& w, ui::Builder& b) override { pass_main_view(app, w.window, b); }
  PassApp& app;
  ui::WindowId main;
};

TEST_F(MainView, TryAgainAndTabsThroughTheUpdate) {
  build(2);
  // The vault gets the sending end and the test keeps the receiving end, so a command meant for
  // the worker can be read here.
  auto [commands, worker] = base::channel<VaultCommand>();
  app->active.commands = std::move(commands);
  app->active.sync = SyncStatus::Failed{"x"};
  // Clears any request for focus the new form may carry. The focus checked at the end must then
  // come from selecting the tab through the update.
  lock(servers::slot(*app, 1)).focus = false;
  Window window(*app);
  ui::testing::HeadlessLoop loop(window);
  loop.start();
  auto& w = loop.window(window.main);

  w.click(w.find_text("Try again"));
  // Lets the loop handle the click first, since the command is sent during the update and try_recv
  // only takes what has already arrived.
  loop.settle();
  auto sent = worker.try_recv();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->is<VaultCommand::SyncNow>());

  w.click(w.find_text("Server s2 (locked)"));
  loop.settle();
  EXPECT_EQ(app->active.index, 1U);
  EXPECT_TRUE(w.find_text("Server s2 (locked)").chosen());
  // Selecting the tab through the window's own update also puts the focus in the unlock field, so
  // the user can type at once.
  EXPECT_EQ(w.focused().id(), w.field("unlock-password").id());
}

}  // namespace
}  // namespace tovarn::pass
