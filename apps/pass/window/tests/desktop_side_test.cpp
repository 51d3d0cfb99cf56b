// The vault window's desktop side over a real PassApp in the headless loop, with the desktop's
// fakes: quick access, the idle lock, clearing a copied secret, the tray and notifications.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../../tests/host.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/copy.hpp"
#include "tovarn/pass/idle.hpp"
#include "tovarn/pass/quick.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/desktop/fakes/desktop.hpp"
#include "tovarn/ui/testing/loop.hpp"
#include "tovarn/vault/keyring.hpp"

namespace tovarn::pass {
namespace {

using namespace std::chrono_literals;
namespace fakes = ui::desktop::fakes;

// A vault with a fresh random keyring and no content, built in memory without a store or a
// password.
vault::UnlockedVault unlocked_vault() {
  auto k = vault::Keyring::new_random();
  EXPECT_TRUE(k);
  return vault::UnlockedVault{std::move(*k), {}, {}, {}, {8192, 1, 1}};
}

struct LoginFields {
  std::string title;
  std::string username;
  std::string password;
  bool shared = false;
};

// Drives the app through fakes. A test calls build() first, then unlock() for the slots it needs,
// then loop->start(); app and loop are not set before build().
class DesktopSide : public ::testing::Test {
 protected:
  // `servers` server folders, none of them with a vault yet.
  void build(int servers) {
    for (int i = 0; i < servers; ++i) (void)test::add_server(profile, "server" + std::to_string(i));
    host.emplace(profile, desktop, test::PassHost::Options{});
    // Points into the host, so it is valid only until the host is reset or built again. The loop
    // is made last because it works on the host.
    app = &*host->app;
    loop.emplace(*host);
  }

  // Makes the slot with that index Unlocked with these logins and that label.
  UnlockedView& unlock(std::uint64_t index, std::string label,
                       const std::vector<LoginFields>& logins) {
    ServerVault& slot = servers::slot(*app, index);
    slot.label = std::move(label);
    slot.state = VaultState::Unlocked{UnlockedViewBox(new UnlockedView(unlocked_vault(), 0))};
    // Taken after the state was replaced, because the view belongs to the new Unlocked state.
    UnlockedView& view = *slot.view();
    for (const LoginFields& fields : logins) {
      vault::LoginEntry entry;
      entry.id = *proto::ItemId::random();
      entry.login.title = base::SecretString(fields.title);
      entry.login.username = base::SecretString(fields.username);
      entry.login.password = base::SecretString(fields.password);
      entry.shared = fields.shared;
      // Logins go straight into the view, so nothing is written to a store.
      view.logins.push_back(std::move(entry));
    }
    return view;
  }

  // Looks the window up by its current id on each call. Quick access must be open, since the id is
  // read from app->quick.
  ui::testing::WindowDriver& quick_window() {
    EXPECT_TRUE(app->quick);
    return loop->window(app->quick->window);
  }

  // Members are destroyed from the last to the first: the loop before the host it drives, and the
  // host before the desktop and the profile it was given.
  testing::TempDir dir;
  client::Profile profile{dir / "config", dir / "data"};
  fakes::FakeDesktop desktop;
  std::optional<test::PassHost> host;
  PassApp* app = nullptr;
  std::optional<ui::testing::HeadlessLoop> loop;
};

TEST_F(DesktopSide, QuickAccessShowsFiveRowsAroundTheSelection) {
  build(1);
  std::vector<LoginFields> seven;
  // Seven logins, "login a" to "login g", two more than the window shows at once.
  for (char c = 'a'; c < 'h'; ++c) seven.push_back({std::string("login ") + c, "", "pw"});
  unlock(0, "Home", seven);
  loop->start();
  ASSERT_TRUE(desktop.shortcuts().press(kQuickShortcutId));
  loop->settle();
  ASSERT_TRUE(app->quick);
  const ui::WindowId id = app->quick->window;
  EXPECT_EQ(loop->options(id).title, "tovarn pass");
  EXPECT_EQ(loop->options(id).width, 520);
  EXPECT_EQ(loop->options(id).height, 420);
  // Unlike the main window, quick access has no app id.
  EXPECT_TRUE(loop->options(id).app_id.empty());

  auto& w = quick_window();
  // Six steps down from row 0 reach index 6, the last of the seven.
  for (int i = 0; i < 6; ++i) w.press("Down");
  loop->settle();
  EXPECT_EQ(app->quick->selected, 6u);
  for (char c = 'a'; c < 'h'; ++c) {
    // The five visible rows end at the selection: indexes 2 to 6, "login c" to "login g". The two
    // hidden ones, a and b, give the "2 more" line below.
    const bool shown = c >= 'c';
    EXPECT_EQ(static_cast<bool>(w.try_find_text(std::string("login ") + c)), shown) << c;
  }
  EXPECT_TRUE(w.try_find_text("2 more; type to narrow them down."));
  w.press("Down");  // the last row keeps the selection
  loop->settle();
  EXPECT_EQ(app->quick->selected, 6u);

  w.type(w.field("quick-search"), "login b");  // typing starts from the first row
  loop->settle();
  EXPECT_EQ(app->quick->selected, 0u);
  EXPECT_TRUE(w.try_find_text("login b"));
  EXPECT_FALSE(w.try_find_text("login c"));

  ASSERT_TRUE(desktop.shortcuts().press(kQuickShortcutId));  // the shortcut again closes it
  loop->settle();
  EXPECT_FALSE(app->quick);
  EXPECT_EQ(loop->closed().back(), id);
}

TEST_F(DesktopSide, QuickAccessNamesTheVaultsWhileSeveralAreUnlocked) {
  build(2);
  unlock(0, "Home", {{"Mail", "ann", "pw1"}});
  unlock(1, "Work", {{"Wiki", "bob", "pw2", true}});
  loop->start();
  quick::show(*app, loop->context(), kQuickShortcutId);
  loop->settle();
  auto& w = quick_window();
  // With two vaults unlocked, the vault's label follows the username, and a shared login says so
  // as well. The label is what tells rows of different vaults apart.
  EXPECT_TRUE(w.try_find_text("ann (Home)"));
  EXPECT_TRUE(w.try_find_text("bob (Work, shared)"));

  // Enter copies the selected row's password as a secret and closes the window.
  w.press("Enter");
  loop->settle();
  EXPECT_FALSE(app->quick);
  using Clip = fakes::FakeClipboard;
  ASSERT_FALSE(desktop.board().calls().empty());
  // The last clipboard call must be the secret kind of write, not a plain text one.
  auto* wrote = std::get_if<Clip::WroteSecret>(&desktop.board().calls().back());
  ASSERT_TRUE(wrote);
  EXPECT_EQ(wrote->text.view(), "pw1");
  // The app keeps the text it copied, which lets it compare before it clears the clipboard later.
  ASSERT_TRUE(app->copied_secret);
  EXPECT_EQ(app->copied_secret->text.view(), "pw1");
}

TEST_F(DesktopSide, QuickAccessCopyMessagesKeepTheWindowOpen) {
  build(1);
  unlock(0, "Home", {{"Mail", "", "pw"}});
  loop->start();
  quick::show(*app, loop->context(), kQuickShortcutId);
  loop->settle();
  auto& w = quick_window();
  // The login has neither a 2FA key nor a username, so both shortcuts have nothing to copy. Each
  // shows its message in the window instead of closing it.
  w.press("Ctrl+T");
  loop->settle();
  ASSERT_TRUE(app->quick);
  EXPECT_TRUE(w.try_find_text("This login has no 2FA key."));
  w.press("Shift+Enter");
  loop->settle();
  EXPECT_TRUE(w.try_find_text("This login has no username."));
  // Nothing reached the clipboard, so there is nothing to clear later either.
  EXPECT_FALSE(app->copied_secret);
}

TEST_F(DesktopSide, QuickAccessWhileLockedOrWithoutAVault) {
  build(1);
  loop->start();
  quick::show(*app, loop->context(), kQuickShortcutId);
  loop->settle();
  auto& w = quick_window();
  // The slot was built without a vault and never unlocked, so the window offers a way to the main
  // window instead of a list.
  EXPECT_EQ(quick::status(*app).is<QuickStatus::NoVault>(), true);
  EXPECT_TRUE(w.try_find_text("There is no vault on this device yet."));
  w.click(w.find_text("Open tovarn pass"));
  loop->settle();
  EXPECT_FALSE(app->quick);  // the main window opens instead
  ASSERT_TRUE(app->shell.window);
  EXPECT_EQ(loop->options(*app->shell.window).title, "tovarn pass");
  EXPECT_EQ(loop->options(*app->shell.window).app_id, "dev.tovarn.Pass");
}

TEST_F(DesktopSide, IdleLockCountsFromTheLastInputAnywhere) {
  build(1);
  unlock(0, "Home", {{"Mail", "ann", "pw"}});
  loop->start();
  // 200 s without input is below the five-minute limit, so the vault is still open.
  loop->advance(200s);
  ASSERT_TRUE(app->active.unlocked());
  // Input in quick access alone keeps the vault open.
  quick::show(*app, loop->context(), kQuickShortcutId);
  loop->settle();
  quick_window().type(quick_window().field("quick-search"), "m");
  loop->settle();
  loop->advance(250s);  // 450 s after the unlock, 250 s after the input
  EXPECT_TRUE(app->active.unlocked());
  // 250 s and 51 s make 301 s since the typing in quick access, just past the limit of 300 s.
  loop->advance(51s);
  ASSERT_FALSE(app->active.unlocked());
  const auto* locked = app->active.state.get_if<VaultState::Locked>();
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->form.notice.text, "Locked after 5 minutes without input.");
  // The reason is shown on the lock form and also announced, with the same text.
  ASSERT_FALSE(loop->announcements().empty());
  EXPECT_EQ(loop->announcements().back().text, "Locked after 5 minutes without input.");
}

TEST_F(DesktopSide, ACopiedSecretIsClearedAfterItsTimeOnlyWhileItIsThere) {
  build(1);
  unlock(0, "Home", {{"Mail", "ann", "pw"}});
  loop->start();
  const proto::ItemId id = app->active.view()->logins[0].id;
  auto copied = open::copy_field(*app, loop->context(), id, CopyField::Password);
  ASSERT_TRUE(copied.is<CopyOutcome::Copied>());
  EXPECT_EQ(copied.get_if<CopyOutcome::Copied>()->message,
            "Password copied. The clipboard clears in 20 s.");
  // The clock is moved to one second before the promised 20 s and then onto it, so clearing too
  // early fails as well as clearing too late.
  loop->advance(19s);
  EXPECT_FALSE(desktop.board().empty());
  loop->advance(1s);
  EXPECT_TRUE(desktop.board().empty());
  EXPECT_FALSE(app->copied_secret);

  ASSERT_TRUE(
      open::copy_field(*app, loop->context(), id, CopyField::Username).is<CopyOutcome::Copied>());
  // Another program replaces the clipboard's content. When the 20 s are over, that text must still
  // be there.
  desktop.board().other_copies_text("mine");
  loop->advance(20s);
  auto held = desktop.board().read_text();
  // Two layers are checked: the read succeeded, and it found text.
  ASSERT_TRUE(held && *held);
  EXPECT_EQ(**held, "mine");

  // In place of a clipboard the app can hold the reason why it has none. A copy then fails and
  // passes that reason on in its message.
  app->clipboard = std::string("the clipboard opens as tovarn hub starts");
  auto missing = open::copy_field(*app, loop->context(), id, CopyField::Password);
  ASSERT_TRUE(missing.is<CopyOutcome::Failed>());
  EXPECT_EQ(missing.get_if<CopyOutcome::Failed>()->text,
            "Could not copy: the clipboard opens as tovarn hub starts");
}

TEST_F(DesktopSide, TrayFollowsTheVaultsAndRepeatsNothing) {
  build(2);
  // The first list goes above the vault's own items and the second between them; a number n
  // becomes the id "hub-n".
  background::add_tray_items(*app, {{1, "Open tovarn hub"}},
                             {{2, "Open tovarn notes"}, {4, "Collect copies"}});
  loop->start();
  ASSERT_TRUE(desktop.tray().shown());
  const auto& locked = *desktop.tray().shown();
  EXPECT_EQ(locked.tooltip, "tovarn: the vault is locked");
  std::vector<std::string> ids;
  // Menu entries that are not items, such as separators, are left out. "pass-1", the lock item, is
  // missing here because the vaults are locked.
  for (const auto& e : locked.menu)
    if (const auto* item = std::get_if<ui::desktop::TrayItem>(&e)) ids.push_back(item->id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"hub-1", "pass-0", "hub-2", "hub-4", "pass-2", "pass-3"}));
  EXPECT_TRUE(loop->keeps_running());  // in the tray, never shown

  // One unlocked vault of the two is enough for the tooltip to say unlocked.
  unlock(1, "Work", {});
  background::sync_desktop(*app, loop->context());
  EXPECT_EQ(desktop.tray().shown()->tooltip, "tovarn: the vault is unlocked");
  // The counts are taken after the change has been synced. Ten more syncs with nothing new must
  // not add a single call to the desktop.
  const std::size_t tray_calls = desktop.tray().calls().size();
  const std::size_t shortcut_calls = desktop.shortcuts().registered().size();
  const std::size_t notification_calls = desktop.notifications().calls().size();
  for (int i = 0; i < 10; ++i) background::sync_desktop(*app, loop->context());
  EXPECT_EQ(desktop.tray().calls().size(), tray_calls);
  EXPECT_EQ(desktop.shortcuts().registered().size(), shortcut_calls);
  EXPECT_EQ(desktop.notifications().calls().size(), notification_calls);

  // "Lock" locks every vault; the hub's items go to the hub.
  ASSERT_TRUE(desktop.tray().choose("pass-1"));
  ASSERT_TRUE(desktop.tray().choose("hub-4"));
  loop->settle();
  EXPECT_EQ(quick::status(*app).is<QuickStatus::Unlocked>(), false);
  EXPECT_EQ(host->hub_items, (std::vector<std::optional<std::uint32_t>>{std::nullopt, 4}));
  EXPECT_EQ(desktop.tray().shown()->tooltip, "tovarn: the vault is locked");

  ASSERT_TRUE(desktop.tray().choose("pass-3"));  // Quit ends the loop
  loop->settle();
  EXPECT_FALSE(loop->running());
}

TEST_F(DesktopSide, ABrowserWantingALoginIsNotifiedWhileTheWindowIsClosed) {
  for (bool actions : {true, false}) {
    SCOPED_TRACE(actions);
    build(1);
    // Set before the sync, because the notification's text depends on whether the desktop can show
    // buttons.
    desktop.notifications().set_have_actions(actions);
    loop->start();
    app->shell.browser_wants_login = true;
    background::sync_desktop(*app, loop->context());
    // The waiting question takes precedence over the locked state in the tooltip.
    EXPECT_EQ(desktop.tray().shown()->tooltip, "tovarn: a question waits for you");
    ASSERT_EQ(desktop.notifications().on_screen().size(), 1u);
    const auto& n = desktop.notifications().on_screen()[0].notification;
    EXPECT_EQ(n.title, "tovarn pass is locked");
    EXPECT_EQ(n.app_id, "dev.tovarn.Pass");
    // Without buttons the body itself has to say what a click does; with them the hint is left
    // out.
    EXPECT_EQ(n.body.ends_with(" Click to unlock."), !actions);
    // Clicking it opens the window, which takes it back.
    const std::uint64_t id = desktop.notifications().on_screen()[0].id;
    // An answer without an action is a click on the notification itself, not on one of its
    // buttons.
    ASSERT_TRUE(desktop.notifications().answer(id, std::nullopt));
    loop->settle();
    EXPECT_TRUE(app->shell.window);
    EXPECT_TRUE(desktop.notifications().on_screen().empty());
    EXPECT_FALSE(app->shell.browser_wants_login);
    // The loop works on the host, so it goes first; build() then makes both anew for the second
    // round.
    loop.reset();
    host.reset();
  }
}

}  // namespace
}  // namespace tovarn::pass
