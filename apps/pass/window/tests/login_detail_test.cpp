// The opened login's pane and its actions on a real vault made by the worker against the test
// server: the one-time code against oathtool, the countdown and its wake-ups, passkeys, the
// delete dialogs (which delete the login they asked about, not whatever is opened by the
// answer), tags, reveal and the save offers.

#include "tovarn/pass/login_detail.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tovarn/pass/changes.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/ui/testing/driver.hpp"
#include "tovarn/ui/testing/loop.hpp"
#include "vault_fixture.hpp"

namespace tovarn::pass {
namespace {

using namespace std::chrono_literals;
using base::SecretString;
using Bind = ui::Binding<PassAction>;

// Both sides of each comparison start from this one base32 key: the logins store it in their totp
// field and oathtool gets it on its command line, so a code can only differ if the calculation
// does.
constexpr std::string_view kKey = "JBSWY3DPEHPK3PXP";

// Returns what the command prints, without its trailing newlines, because the callers cut the
// result into digit groups with substr. A command that can't be found also fails here, as the
// shell then exits with a non-zero status.
std::string run(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // The pipe is closed only after reading to the end; closing it earlier could stop the command
  // while it still writes and turn a good run into a failed status.
  EXPECT_EQ(::pclose(pipe), 0) << command;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The time is passed with -N instead of left to the system clock, so the expected code belongs to
// the test's own pretended moment however long the test runs.
std::string oathtool(std::int64_t unix_time, int digits = 6) {
  return run(fmt::format("oathtool --totp -d {} -b {} -N @{}", digits, kKey, unix_time));
}

// An odd count gives the extra digit to the first group, so 1234567 reads "1234 567". The empty
// code still gets its separator and comes back as a single space.
TEST(OpenedLogin, CodeGroupsTakeTheLargerHalfFirst) {
  const struct {
    std::string_view code, shown;
  } cases[] = {
      {"123456", "123 456"}, {"1234567", "1234 567"}, {"12345678", "1234 5678"}, {"", " "}};
  for (const auto& c : cases) EXPECT_EQ(open::split_code(c.code).view(), c.shown) << c.code;
}

// A window that shows the create form until the vault exists, then the search field, the opened
// login and the delete dialog.
class Host final : public ui::App {
 public:
  explicit Host(PassApp& a) : app(a) {}
  PassApp& app;
  ui::WindowId main;

  // The window's id is kept because tick is given only the context and has to look the window's
  // state up by it.
  void start(ui::Context& ctx) override {
    servers::start_workers(app, ctx);
    main = ctx.open_window({.title = "tovarn pass", .width = 960, .height = 640});
  }
  void update(ui::WindowContext& w, std::span<const ui::Event> events) override {
    if (pass_update(app, w.loop, w.state, events)) w.redraw();
  }
  // Passes no events, so pass_update can take up work that did not come from input. The state is
  // null once the window is gone, and the tick then does nothing.
  void tick(ui::Context& ctx) override {
    if (ui::WindowState* state = ctx.window_state(main)) (void)pass_update(app, ctx, *state, {});
  }
  void view(ui::WindowContext& w, ui::Builder& b) override {
    // Runs before any widget is built, so the build below starts from state that has already been
    // pruned.
    app::prune_widget_state(app, w.state);
    if (LockForm* form = app.active.form()) {
      form->password.view(b, b.root(), "create-password", {});
      if (form->repeat) form->repeat->view(b, b.root(), "create-repeat");
    }
    if (UnlockedView* view = app.active.view()) {
      view->search.view(b, b.root());
      (void)login_detail_view(app, b, b.root());
    }
    // Drawn outside the unlocked branch and straight from app.login_dialog, so it appears as soon
    // as an action sets it and goes when the answer clears it.
    if (app.login_dialog) app.login_dialog->view(b, b.root());
  }
};

// The tests use this to show that an action raised no message, for instance after confirming the
// deletion of a login that was already gone.
std::vector<std::string> notices(const PassApp& app) {
  std::vector<std::string> out;
  for (const ui::Notice& n : app.toasts.items()) out.push_back(n.text);
  return out;
}

// The id is the same byte twice, so passkey(2, ...) is the one an action names as {2, 2}. The
// created time is in milliseconds; the caller multiplies its seconds by 1000.
vault::Passkey passkey(std::uint8_t id, std::string_view user, std::string_view display,
                       std::uint64_t created) {
  vault::Passkey p;
  p.credential_id = {id, id};
  p.rp_id = "mail.example";
  p.user_name = SecretString(user);
  p.display_name = SecretString(display);
  p.created = created;
  return p;
}

// The real vault with the window above and the steps these tests take on it.
struct Vault : testing::RealVault<Host> {
  // EXPECT rather than ASSERT, because googletest's fatal assertions return from the function and
  // can't be used in a constructor.
  Vault() { EXPECT_TRUE(create()); }

  // Writes to the store first and then reloads, since the pane and the dialogs work from the
  // view's list of logins, which does not hold the new id until it has been read again.
  proto::ItemId add(vault::Login login, bool shared = false) {
    auto id = open::add_login(view(), app->active.store, std::move(login), shared);
    EXPECT_TRUE(id) << to_string(id.error());
    servers::reload(*app, loop->context());
    return *id;
  }
  // Selecting exactly one login is what opens it. The redraw builds its pane, so the widget
  // lookups that follow find this login and not the one before.
  void open(const proto::ItemId& id) {
    view().set_selection({id});
    redraw();
  }
  // Hands the action straight to the handler, which also lets a test send actions no button
  // offers, such as deleting a passkey that does not exist.
  void act(OpenAction action) {
    app::handle_action(*app, loop->context(), window().state(), PassAction::Open{action});
    redraw();
  }
  std::string shown(const ui::Key& key) { return std::string(window().find(key).text()); }
};

vault::Login login(std::string_view title) {
  vault::Login l;
  l.title = SecretString(title);
  l.username = SecretString("ann");
  l.password = SecretString("hunter22");
  return l;
}

TEST(OpenedLogin, PaneOnARealVault) {
  Vault v;
  auto& w = v.window();

  // A period starts at T0; the code at 25 s into it, checked against oathtool.
  const std::int64_t t0 = 1'700'000'010;
  // 1'700'000'010 is 56'666'667 times 30, so the offsets from t0 used below are also offsets into
  // one 30-second code period.
  ASSERT_EQ(t0 % 30, 0);
  // At 25.4 s into the period 4.6 s are left, which the pane shows as 5 s. The odd 400 ms check
  // that a part of a second is rounded up.
  std::int64_t clock_ms = (t0 + 25) * 1000 + 400;
  // The clock reads the variable by reference, so changing clock_ms and redrawing moves the pane's
  // time without any waiting.
  v.app->clock = [&] { return clock_ms; };

  vault::Login mail = login("Mail");
  mail.totp = SecretString(kKey);
  mail.tags = {SecretString("work"), SecretString("mail")};
  mail.websites = {SecretString("mail.example"), SecretString("webmail.example")};
  // The three passkeys cover the name's fallbacks: user name, then display name, then "no user
  // name". The second is 3 days and 60 s older than t0, so at the moment of the check it still
  // counts as 3 whole days.
  mail.passkeys = {
      passkey(1, "ann", "Ann", 0),
      passkey(2, "", "Ann A.", static_cast<std::uint64_t>(t0 - 3 * 86'400 - 60) * 1000),
      passkey(3, "", "", 0)};
  const proto::ItemId id = v.add(std::move(mail));
  v.open(id);

  std::string code = oathtool(t0 + 25);
  EXPECT_EQ(v.shown("code"), code.substr(0, 3) + " " + code.substr(3));
  EXPECT_EQ(v.shown("countdown"), "5 s");
  EXPECT_EQ(w.find("countdown").color_role(), ui::Role::Warning);
  // One second back stays in the same period, so the code holds, but 5.6 s are left and show as 6
  // s. That puts the limit for the warning colour between 5 and 6.
  clock_ms -= 1000;
  v.redraw();
  EXPECT_EQ(v.shown("countdown"), "6 s");
  EXPECT_NE(w.find("countdown").color_role(), ui::Role::Warning);

  // The rest of the pane, top to bottom.
  EXPECT_TRUE(w.try_find_text("Mail"));
  EXPECT_EQ(v.shown("username"), "ann");
  // The mask does not follow the length of the password, which has eight characters here.
  EXPECT_EQ(v.shown("password"), "••••••••••");
  EXPECT_EQ(w.find("reveal").tooltip(), "Show password");
  w.click(w.find("reveal"));
  v.loop->settle();
  EXPECT_EQ(v.shown("password"), "hunter22");
  EXPECT_EQ(w.find("reveal").tooltip(), "Hide password");
  EXPECT_TRUE(w.try_find_text("mail.example, made 3 days ago"));
  EXPECT_TRUE(w.try_find_text("Ann A."));
  EXPECT_TRUE(w.try_find_text("no user name"));
  EXPECT_TRUE(w.try_find_text("webmail.example"));
  // The key already sits in its own field, so there is nothing to move out of the notes.
  EXPECT_FALSE(w.try_find_text("Move the one-time code key to its own field"));

  // A tag chip searches for its tag.
  w.click(w.find(ui::Key("tag", "work")));
  v.loop->settle();
  // The query that filters the list and the text in the search field are held in two places, and a
  // click on the chip has to change both.
  EXPECT_EQ(v.view().query, "#work");
  EXPECT_EQ(w.state().text(v.view().search.input()), "#work");

  // Seven digits and a key that does not parse.
  vault::Login seven = login("Seven");
  seven.totp = SecretString(fmt::format("otpauth://totp/x?secret={}&digits=7", kKey));
  v.open(v.add(std::move(seven)));
  // The clock still stands at t0 + 24 s. The seven digits come from the link's digits parameter
  // and are grouped four and three.
  code = oathtool(t0 + 24, 7);
  EXPECT_EQ(v.shown("code"), code.substr(0, 4) + " " + code.substr(4));
  vault::Login broken = login("Broken");
  broken.totp = SecretString("not base32 !");
  v.open(v.add(std::move(broken)));
  // A key that does not parse removes both the code and its countdown, not just the text in them.
  EXPECT_FALSE(w.try_find("code"));
  EXPECT_FALSE(w.try_find("countdown"));

  // Empty fields read "none" and have no buttons; nothing opened builds nothing.
  vault::Login bare;
  v.open(v.add(std::move(bare)));
  EXPECT_TRUE(w.try_find_text("Untitled"));
  // find_all is used because the expected number is zero: an empty login has nothing to copy and
  // nothing to reveal.
  EXPECT_EQ(w.find_all(ui::Key("copy", std::uint64_t{0})).size(), 0u);
  EXPECT_FALSE(w.try_find("reveal"));
  v.view().set_selection({});
  v.redraw();
  EXPECT_FALSE(w.try_find("opened-login"));
}

// The pane asks to be woken at the next full second and asks once for it, however often it is
// drawn in between.
TEST(OpenedLogin, OneWakeUpPerSecond) {
  Vault v;
  std::int64_t clock_ms = 1'700'000'035'250;
  v.app->clock = [&] { return clock_ms; };
  vault::Login mail = login("Mail");
  mail.totp = SecretString(kKey);
  v.open(v.add(std::move(mail)));

  // A second driver draws the pane alone on the same app, so the wake-ups it records come from the
  // pane and from nothing else.
  ui::testing::Driver d([&](ui::Builder& b) { (void)login_detail_view(*v.app, b, b.root()); });
  // The host window has already drawn this pane, and wake_up_ms lives in the view that both share.
  // Clearing it lets the driver's first frame ask afresh.
  v.view().wake_up_ms.reset();
  d.frames(3);
  ASSERT_EQ(d.wake_requests().size(), 1u);
  // The clock stands 250 ms into a second, which leaves 750 ms to the next one.
  EXPECT_EQ(d.wake_requests()[0] - d.now(), 750ms);
  // The app's clock and the driver's time are separate and have to move by the same amount, or the
  // next wake-up would be measured from the wrong moment.
  clock_ms += 750;
  d.advance(750ms);
  d.frames(2);
  ASSERT_EQ(d.wake_requests().size(), 2u);
  EXPECT_EQ(d.wake_requests()[1] - d.now(), 1000ms);  // exactly on a second: a whole one
}

TEST(OpenedLogin, DeleteDialogsNameTheirLogin) {
  Vault v;
  auto& w = v.window();
  const proto::ItemId mail = v.add(login("Mail"));
  const proto::ItemId bank = v.add(login("Bank"), true);
  const proto::ItemId wiki = v.add(login("Wiki"));
  // Reads the view's current list on each call, so it can be used before and after a deletion.
  auto listed = [&](std::string_view title) {
    return std::ranges::any_of(v.view().logins,
                               [&](const auto& e) { return e.login.title.view() == title; });
  };

  v.open(bank);
  v.act(OpenAction::DeleteLogin{});
  ASSERT_TRUE(v.app->login_dialog);
  EXPECT_EQ(v.app->login_dialog->title(), "Delete this login?");
  EXPECT_EQ(v.app->login_dialog->text(), "It is deleted for everyone on Test.");
  w.click(w.find_text("Cancel"));
  v.loop->settle();
  EXPECT_TRUE(listed("Bank"));

  // Another login opened while the dialog is open is not the one confirmed.
  v.open(mail);
  v.act(OpenAction::DeleteLogin{});
  EXPECT_EQ(v.app->login_dialog->text(), "It is deleted on all your devices.");
  v.open(wiki);
  // The lookup matches the whole text, so this finds the button and not the title "Delete this
  // login?". The dialog still belongs to Mail although Wiki is open now.
  w.click(w.find_text("Delete"));
  v.loop->settle();
  EXPECT_FALSE(listed("Mail"));
  EXPECT_TRUE(listed("Wiki"));
  EXPECT_EQ(v.view().opened, wiki);

  // Gone meanwhile: confirming deletes nothing else.
  v.act(OpenAction::DeleteLogin{});
  // Wiki is deleted in the store behind the back of its open dialog. The reference is used only up
  // to the reload, which reads the list anew.
  auto& wiki_entry = *std::ranges::find_if(v.view().logins, [&](auto& e) { return e.id == wiki; });
  ASSERT_TRUE(v.view().private_vault().delete_item(v.app->active.store, wiki_entry.id));
  servers::reload(*v.app, v.loop->context());
  // Bank is opened so that there is a login that would be lost if confirming went by what is open.
  v.open(bank);
  w.click(w.find_text("Delete"));
  v.loop->settle();
  EXPECT_TRUE(listed("Bank"));
  EXPECT_TRUE(notices(*v.app).empty());

  // Passkeys: the dialog names the site and the user; Delete removes that one only.
  vault::Login keys = login("Keys");
  keys.passkeys = {passkey(1, "ann", "Ann", 0), passkey(2, "", "", 0)};
  const proto::ItemId with_keys = v.add(std::move(keys));
  v.open(with_keys);
  // No passkey of this login has the id {9, 9}, so no question is asked at all.
  v.act(OpenAction::DeletePasskey{{9, 9}});
  EXPECT_FALSE(v.app->login_dialog);
  // This passkey has neither a user name nor a display name, so the text leaves out the "as ..."
  // part that the next one has.
  v.act(OpenAction::DeletePasskey{{2, 2}});
  EXPECT_EQ(v.app->login_dialog->text(),
            "You can no longer sign in to mail.example with it, on any of your devices. Remove it "
            "in the site's settings too.");
  // Deleting the login instead forgets the passkey.
  v.act(OpenAction::DeleteLogin{});
  // If the passkey stayed noted, the answer to the login's dialog could be taken as an answer
  // about the passkey.
  EXPECT_FALSE(v.view().passkey_to_remove);
  v.act(OpenAction::DeletePasskey{{1, 1}});
  EXPECT_EQ(v.app->login_dialog->title(), "Delete this passkey?");
  EXPECT_EQ(v.app->login_dialog->text(),
            "You can no longer sign in to mail.example as ann with it, on any of your devices. "
            "Remove it in the site's settings too.");
  // The passkey belongs to Keys, so confirming with Bank open must still remove it from Keys and
  // leave Bank as it is.
  v.open(bank);
  w.click(w.find_text("Delete"));
  v.loop->settle();
  auto entry = std::ranges::find_if(v.view().logins, [&](auto& e) { return e.id == with_keys; });
  ASSERT_NE(entry, v.view().logins.end());
  ASSERT_EQ(entry->login.passkeys.size(), 1u);
  EXPECT_EQ(entry->login.passkeys[0].credential_id, (wire::Bytes{2, 2}));
  EXPECT_TRUE(listed("Bank"));
}

TEST(OpenedLogin, EditorKeyFromNotesAndSaveOffers) {
  Vault v;
  auto& w = v.window();
  vault::Login imported = login("Imported");
  imported.notes = SecretString(fmt::format("Imported fields:\nTOTP:{}", kKey));
  const proto::ItemId id = v.add(std::move(imported));
  v.open(id);

  // The key moves out of the notes into its own field.
  w.click(w.find_text("Move the one-time code key to its own field"));
  v.loop->settle();
  // Looked up again after the click, because moving the key changes the stored login and the test
  // wants the entry as it is now.
  auto entry = std::ranges::find_if(v.view().logins, [&](auto& e) { return e.id == id; });
  ASSERT_NE(entry, v.view().logins.end());
  EXPECT_FALSE(entry->login.totp.empty());
  EXPECT_EQ(entry->login.notes.view().find("TOTP:"), std::string_view::npos);
  EXPECT_TRUE(notices(*v.app).empty());
  v.redraw();
  EXPECT_FALSE(w.try_find_text("Move the one-time code key to its own field"));

  // The editor opens on a copy, one number higher each time; Cancel closes it.
  v.act(OpenAction::EditLogin{});
  ASSERT_TRUE(v.view().editor);
  EXPECT_EQ(v.view().editor->fields.edited, id);
  EXPECT_EQ(v.view().editor->fields.record.title.view(), "Imported");
  // Kept as a plain number, since the next NewLogin replaces the editor it was read from.
  const std::uint64_t first = v.view().editor->fields.generation;
  v.act(OpenAction::LetterOnly{true});
  EXPECT_TRUE(v.view().editor->fields.letter_only);
  v.act(OpenAction::NewLogin{});
  EXPECT_EQ(v.view().editor->fields.generation, first + 1);
  // A new login edits no existing one, so the edited id is empty, and opening its form also closes
  // the login that was open.
  EXPECT_FALSE(v.view().editor->fields.edited);
  EXPECT_FALSE(v.view().opened);
  v.act(OpenAction::CancelEdit{});
  EXPECT_FALSE(v.view().editor);
  // Without an open editor the action does nothing; above all it does not create one.
  v.act(OpenAction::LetterOnly{true});
  EXPECT_FALSE(v.view().editor);

  // An offer sent to the active vault's own index goes to the front, its older twin dropped.
  auto offer = [](std::string site, std::string user) {
    return SaveOffer{.site = site,
                     .website = "https://" + site,
                     .username = user,
                     .password = SecretString("pw"),
                     .existing = std::nullopt};
  };
  auto& offers = v.view().save_offers;
  // The list starts as b, a, b with the same user for both b offers, and ends as b, a: one b in
  // front and no second one behind.
  offers.push_back(offer("b.example", "ann"));
  offers.push_back(offer("a.example", "bo"));
  offers.push_back(offer("b.example", "ann"));
  v.act(OpenAction::SaveOfferTo{v.app->active.index});
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(offers[0].site, "b.example");
  EXPECT_EQ(offers[1].site, "a.example");
  v.act(OpenAction::SaveOfferTo{v.app->active.index + 7});  // names no vault
  EXPECT_EQ(offers.size(), 2u);
}

}  // namespace
}  // namespace tovarn::pass
