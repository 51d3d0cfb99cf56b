/*
 * Checks what the program hands to the desktop, compared as plain values: notification texts, the
 * tray's menu and icon, the list of global shortcuts, and the clearing of a copied secret on a
 * fake clipboard. The first test is a table of independent cases. The other three build up state:
 * the tray, the settings and the clipboard are changed step by step, so a later expectation
 * depends on the lines before it and blocks cannot be reordered freely.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "tovarn/pass/background.hpp"
#include "tovarn/pass/idle.hpp"
#include "tovarn/pass/padlock.hpp"
#include "tovarn/ui/desktop/fakes/clipboard.hpp"

namespace tovarn::pass {
namespace {

using namespace std::chrono_literals;
using background::notification_text;
using Kind = NotificationKind;

TEST(BackgroundParts, NotificationTexts) {
  // The name carries markup characters on purpose: the expected bodies below contain it unchanged,
  // so notification_text must not escape it.
  const background::PairingQuestion pairing{"Brave <b>&", "123 456"};
  // The second member decides the wording: without it the title is "Save the login for" the site,
  // with "Mail" it becomes "Update the password of Mail?" and the first button changes to
  // "Update".
  const background::OfferQuestion new_login{"https://mail.example", std::nullopt};
  const background::OfferQuestion changed{"https://mail.example", "Mail"};
  struct Case {
    const char* name;
    NotificationKind kind;
    bool actions;
    std::optional<background::OfferQuestion> offer;
    const char* title;
    const char* body;
    std::vector<ui::desktop::NotificationAction> buttons;
    std::optional<std::chrono::milliseconds> expiry;
  };
  // With actions false the buttons are gone, so the body must gain a closing sentence that tells
  // what a click does. Pairing and save offers expire after 120 s; the locked and keeps-running
  // notices have no expiry.
  const Case cases[] = {
      {"pairing",
       Kind::Pairing{},
       true,
       std::nullopt,
       "Pair a browser?",
       "Brave <b>& wants to fill logins from this vault. Allow it only if the tovarn pass "
       "extension shows the code 123 456.",
       {{"allow", "Allow"}, {"deny", "Deny"}},
       120s},
      {"pairing without actions",
       Kind::Pairing{},
       false,
       std::nullopt,
       "Pair a browser?",
       "Brave <b>& wants to fill logins from this vault. Allow it only if the tovarn pass "
       "extension shows the code 123 456. Click to answer in tovarn pass.",
       {},
       120s},
      {"a new login",
       Kind::SaveOffer{"https://mail.example", "ann"},
       true,
       new_login,
       "Save the login for https://mail.example?",
       "A login form was sent on https://mail.example; tovarn pass can keep it.",
       {{"save", "Save"}, {"later", "Not now"}},
       120s},
      {"a changed password",
       Kind::SaveOffer{"https://mail.example", "ann"},
       true,
       changed,
       "Update the password of Mail?",
       "A login form was sent on https://mail.example; tovarn pass can keep it.",
       {{"save", "Update"}, {"later", "Not now"}},
       120s},
      {"locked",
       Kind::Locked{},
       true,
       std::nullopt,
       "tovarn pass is locked",
       "The browser wants a login. Unlock tovarn pass to fill it.",
       {{"unlock", "Unlock"}},
       std::nullopt},
      {"locked without actions",
       Kind::Locked{},
       false,
       std::nullopt,
       "tovarn pass is locked",
       "The browser wants a login. Unlock tovarn pass to fill it. Click to unlock.",
       {},
       std::nullopt},
      {"keeps running",
       Kind::KeepsRunning{},
       true,
       std::nullopt,
       "tovarn keeps running",
       "In the tray, so your browser can fill logins and the shortcuts work. Quit it from the "
       "tray icon's menu, or with Ctrl+Q in this window; Settings, Background changes this.",
       {},
       std::nullopt},
  };
  // The pairing question goes into every call, so the locked, offer and keeps-running cases also
  // show that it is ignored unless the kind is Pairing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto n = notification_text(c.kind, c.actions, pairing, c.offer);
    // Stops here on an empty result, because the lines below dereference it.
    ASSERT_TRUE(n);
    EXPECT_EQ(n->title, c.title);
    EXPECT_EQ(n->body, c.body);
    EXPECT_EQ(n->actions, c.buttons);
    EXPECT_EQ(n->expiry, c.expiry);
    EXPECT_EQ(n->app_id, "dev.tovarn.Pass");
  }
  // Nothing to ask about: nothing to show.
  EXPECT_FALSE(notification_text(Kind::Pairing{}, true, std::nullopt, std::nullopt));
  // The pairing question is present here but must not stand in for the missing offer.
  EXPECT_FALSE(notification_text(Kind::SaveOffer{"w", "u"}, true, pairing, std::nullopt));
}

TEST(BackgroundParts, TrayDescription) {
  // The device file does not exist, and the start must still succeed. The tray below is a
  // reference into the shell, so the shell has to stay alive for the whole test.
  auto shell = window_start(std::filesystem::path("/nonexistent/pass.device"));
  ASSERT_TRUE(shell);
  TrayState& tray = shell->tray;
  tray.actions.add({.id = kHubTrayBase + 1, .label = "Open tovarn hub"});
  tray.actions.add({.id = kHubTrayBase + 2, .label = "Open tovarn notes"});
  tray.actions.add({.id = kHubTrayBase + 4, .label = "Pause clips for 15 minutes"});
  // These lists hold the numbers without kHubTrayBase and place the hub's entries around "Open
  // tovarn pass": 1 goes above it, 2 and 4 below. The action with id kHubTrayBase + 4 thus appears
  // as "hub-4".
  tray.hub_before = {1};
  tray.hub_after = {2, 4};
  using ui::desktop::TrayItem;
  using ui::desktop::TraySeparator;
  // Only the lock entry differs between the two states, in both id and label: pass-2 unlocks and
  // pass-1 locks. The rest of the menu must stay the same.
  auto menu = [](const char* lock_id, const char* lock_label) {
    return std::vector<ui::desktop::TrayEntry>{TrayItem{"hub-1", "Open tovarn hub"},
                                               TrayItem{"pass-0", "Open tovarn pass"},
                                               TrayItem{"hub-2", "Open tovarn notes"},
                                               TrayItem{"hub-4", "Pause clips for 15 minutes"},
                                               TraySeparator{},
                                               TrayItem{lock_id, lock_label},
                                               TraySeparator{},
                                               TrayItem{"pass-3", "Quit tovarn"}};
  };
  auto locked = background::tray_description(tray, false, false);
  EXPECT_EQ(locked.menu, menu("pass-2", "Unlock..."));
  EXPECT_EQ(locked.tooltip, "tovarn: the vault is locked");
  EXPECT_EQ(locked.icon_svg, padlock_svg(false));
  // The extra parentheses are needed because the commas inside the braces would otherwise split
  // the macro's arguments.
  EXPECT_EQ(locked.tint, (ui::Color{0.55f, 0.57f, 0.60f, 1}));

  // Darkness and lock state change together here: on a dark desktop the tint turns to a light
  // grey, while the padlock drawing follows the lock state.
  tray.darkness = Darkness::Dark;
  auto unlocked = background::tray_description(tray, true, false);
  EXPECT_EQ(unlocked.menu, menu("pass-1", "Lock"));
  EXPECT_EQ(unlocked.tooltip, "tovarn: the vault is unlocked");
  EXPECT_EQ(unlocked.icon_svg, padlock_svg(true));
  EXPECT_EQ(unlocked.tint, (ui::Color{0.88f, 0.89f, 0.90f, 1}));

  // The hub's own icon replaces the padlock. The vault counts as locked in this call, yet the
  // waiting question wins the tooltip and gives the tint its orange.
  tray.hub_icon = HubTrayIcon{"<svg/>", 7};
  auto question = background::tray_description(tray, false, true);
  EXPECT_EQ(question.tooltip, "tovarn: a question waits for you");
  EXPECT_EQ(question.icon_svg, "<svg/>");
  EXPECT_EQ(question.tint, (ui::Color{0.95f, 0.62f, 0.16f, 1}));

  using background::ChosenItem;
  // The way back from a menu id to the chosen item; the flag is true for the hub's entries and
  // false for the window's own.
  EXPECT_EQ(background::parse_entry_id("pass-3"), (ChosenItem{false, 3}));
  EXPECT_EQ(background::parse_entry_id("hub-1"), (ChosenItem{true, 1}));
  // The whole text must fit: a missing number, letters after the digits or an unknown prefix is
  // refused, and so is pass-4, one past the last accepted pass entry used here.
  for (const char* bad : {"pass-4", "pass-", "hub-x", "hub-1x", "open", ""})
    EXPECT_FALSE(background::parse_entry_id(bad)) << bad;
}

TEST(BackgroundParts, ShortcutList) {
  const std::vector<GlobalShortcut> extra = {{"Quick note", *ui::parse_chord("Ctrl+Alt+N"), 100}};
  // Default settings already give quick access on Ctrl+Alt+P with id 1, placed before the extra
  // shortcuts.
  device::DeviceSettings settings;
  auto plain = background::shortcut_list(settings, extra);
  ASSERT_EQ(plain.list.size(), 2u);
  EXPECT_EQ(plain.list[0],
            (GlobalShortcut{"Open tovarn pass quick access", *ui::parse_chord("Ctrl+Alt+P"), 1}));
  EXPECT_EQ(plain.list[1].id, 100u);
  EXPECT_FALSE(plain.quick_error);

  settings.quick_keys = "Ctrl+Shift+K";
  EXPECT_EQ(background::shortcut_list(settings, {}).list.at(0).keys,
            *ui::parse_chord("Ctrl+Shift+K"));

  // Keys that do not parse drop only the quick access entry and report why.
  settings.quick_keys = "Ctrl+Bogus";
  auto bad = background::shortcut_list(settings, extra);
  ASSERT_EQ(bad.list.size(), 1u);  // the hub's stay
  EXPECT_EQ(bad.list[0].id, 100u);
  ASSERT_TRUE(bad.quick_error);
  EXPECT_TRUE(bad.quick_error->starts_with("The keys Ctrl+Bogus are not valid: "))
      << *bad.quick_error;

  // The bad keys are still set, but with quick access off only the extra shortcut is left in the
  // list.
  settings.quick_access = false;
  EXPECT_EQ(background::shortcut_list(settings, extra).list.size(), 1u);
  // The parsed chord is written back as text for the desktop, from the list made with the default
  // settings.
  EXPECT_EQ(background::to_desktop(plain.list)[0],
            (ui::desktop::Shortcut{1, "Open tovarn pass quick access", "Ctrl+Alt+P"}));
}

TEST(BackgroundParts, ClearingACopiedSecretOnlyTakesItsOwnText) {
  ui::desktop::fakes::FakeClipboard board([](ui::desktop::Event) {});
  auto record = [](std::string_view text) {
    return std::optional<CopiedSecret>(CopiedSecret{base::SecretString(text), {}});
  };
  auto holds = [&]() -> std::string {
    auto t = board.read_text();
    return t && *t ? **t : std::string("<none>");
  };

  ASSERT_TRUE(board.write_secret(base::SecretString("hunter2")));
  auto copied = record("hunter2");
  EXPECT_EQ(app::clear_copied_secret(copied, &board), std::nullopt);
  EXPECT_FALSE(copied);
  EXPECT_TRUE(board.empty());

  ASSERT_TRUE(board.write_secret(base::SecretString("hunter2")));
  // The trailing space is the whole difference: the comparison is exact, so a text that merely
  // starts with the secret is not cleared.
  board.other_copies_text("hunter2 ");  // another text since: it stays
  copied = record("hunter2");
  EXPECT_EQ(app::clear_copied_secret(copied, &board), std::nullopt);
  EXPECT_EQ(holds(), "hunter2 ");

  copied = record("x");  // no clipboard: nothing to do, the record goes all the same
  EXPECT_EQ(app::clear_copied_secret(copied, nullptr), std::nullopt);
  EXPECT_FALSE(copied);
  EXPECT_EQ(app::clear_copied_secret(copied, &board), std::nullopt);  // no record

  ASSERT_TRUE(board.write_secret(base::SecretString("pw")));
  // The failure applies to one read only. The record is dropped although nothing was cleared, and
  // "pw" stays on the board for the next step.
  board.read_fails.next(ui::desktop::ClipboardError::Unreadable{});
  copied = record("pw");
  EXPECT_EQ(app::clear_copied_secret(copied, &board), "the copy could not be read");
  EXPECT_FALSE(copied);

  // This time the read succeeds and matches the "pw" left from above, so the clearing is attempted
  // and fails; the text must still be there.
  board.clear_fails.next(ui::desktop::ClipboardError::NoAnswer{});
  copied = record("pw");
  EXPECT_EQ(app::clear_copied_secret(copied, &board), "the program that copied stopped answering");
  EXPECT_EQ(holds(), "pw");
}

}  // namespace
}  // namespace tovarn::pass
