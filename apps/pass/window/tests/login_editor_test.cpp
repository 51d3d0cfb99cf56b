// The login editor on a real vault made by the worker against the test server: the form and its
// checks, what saving stores (read back through a second connection to pass.db), the conflict
// copy when another connection changed the login meanwhile, moves between the vaults that ask
// first, and closing the window with unsaved changes.

#include "tovarn/pass/login_editor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tovarn/pass/changes.hpp"
#include "tovarn/pass/hooks.hpp"
#include "tovarn/pass/login_page.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/ui/testing/loop.hpp"
#include "vault_fixture.hpp"

namespace tovarn::pass {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::SecretString;

// Copies into plain strings so that googletest can compare whole lists and print them when they
// differ.
std::vector<std::string> texts(const std::vector<SecretString>& list) {
  std::vector<std::string> out;
  for (const SecretString& s : list) out.emplace_back(s.view());
  return out;
}

// The first table covers how the typed text is cut into lines, trimmed and freed of blanks; the
// second covers when a choice of letter, colour and tile makes an icon worth storing.
TEST(EditorForm, WebsitesAndIconLetter) {
  const struct {
    std::string_view typed;
    std::vector<std::string> sites;
  } sites[] = {
      {" a.example \r\n\r\n b.example ", {"a.example", "b.example"}},
      {" a.example \n\n b.example \n", {"a.example", "b.example"}},
      {"\r\n \r\n", {}},
      {"", {}},
      // A lone carriage return is no line end.
      {"a\rb", {"a\rb"}},
  };
  for (const auto& c : sites) EXPECT_EQ(texts(split_websites(c.typed)), c.sites) << c.typed;

  const struct {
    std::string_view typed;
    // Wider than the stored colour on purpose: 256 does not fit in a byte and must give no look,
    // not wrap round to colour 0.
    std::size_t colour;
    bool letter_only;
    std::optional<std::string> letter;  // none: no tile look at all
    std::uint8_t stored_colour;
  } icons[] = {
      {"", 0, false, std::nullopt, 0},
      {"  ", 0, false, std::nullopt, 0},
      {" ab ", 0, false, "A", 0},
      {"éx", 0, false, "É", 0},
      {"", 4, false, "", 4},
      {"", 256, false, std::nullopt, 0},
      {"", 0, true, "", 0},
  };
  // A look exists as soon as a letter, a colour other than 0 or letter-only is chosen. " ab "
  // gives "A", the first letter in upper case, and "éx" gives "É", so a letter of several bytes is
  // not cut.
  for (const auto& c : icons) {
    auto look = icon_of_choice(c.typed, c.colour, c.letter_only);
    ASSERT_EQ(look.has_value(), c.letter.has_value()) << c.typed << " " << c.colour;
    // With no look expected there is nothing more to compare, and reading through the empty
    // optional would be undefined.
    if (!look) continue;
    EXPECT_EQ(look->letter.view(), *c.letter);
    EXPECT_EQ(look->colour, c.stored_colour);
    EXPECT_EQ(look->letter_only, c.letter_only);
  }
}

// The create form until the vault exists, then the unlocked page and the window's dialogs.
class Host final : public ui::App {
 public:
  explicit Host(PassApp& a) : app(a) {}
  PassApp& app;
  ui::WindowId main;

  void start(ui::Context& ctx) override {
    servers::start_workers(app, ctx);
    main = ctx.open_window({.title = "tovarn pass", .width = 960, .height = 640});
    // The closing test calls close_without_saving with only the app and the context, no window
    // state, so the shell is told here which window is the app's.
    app.shell.window = main;
  }
  void update(ui::WindowContext& w, std::span<const ui::Event> events) override {
    if (pass_update(app, w.loop, w.state, events)) w.redraw();
  }
  // Lets pass_update run without input; the lookup gives null when the window no longer exists.
  void tick(ui::Context& ctx) override {
    if (ui::WindowState* state = ctx.window_state(main)) (void)pass_update(app, ctx, *state, {});
  }
  void view(ui::WindowContext& w, ui::Builder& b) override {
    app::prune_widget_state(app, w.state);
    if (LockForm* form = app.active.form()) {
      form->password.view(b, b.root(), "create-password", {});
      if (form->repeat) form->repeat->view(b, b.root(), "create-repeat");
    }
    // The two dialogs are built after the editor and independently of it, so a question can be on
    // screen while the form stays as typed.
    if (app.active.unlocked()) (void)login_editor_view(app, b, b.root());
    if (app.confirm) app.confirm->dialog.view(b, b.root());
    if (app.close_dialog) app.close_dialog->view(b, b.root());
  }
};

// ann's vault on the test server, with what these tests do to the editor.
struct Vault : testing::RealVault<Host> {
  // The base's db() is named with its class because this member hides it. The member is
  // initialised before the constructor's body, so the path is known before the vault is created.
  fs::path db = RealVault::db();

  Vault() { EXPECT_TRUE(create()); }

  // Redraws after the action, because the fields that the next step looks up exist only once the
  // editor has been built.
  void act(OpenAction action) {
    app::handle_action(*app, loop->context(), window().state(), PassAction::Open{action});
    redraw();
  }
  // Replaces what a field holds, as a user selecting all and typing would.
  void retype(std::string_view key, std::string_view text) {
    auto& w = window();
    const ui::testing::Widget field = w.field(key);
    // A secret field's text is cleared by its own call, the other fields by setting an empty text.
    // Typing adds to what is there, so without this step the old text would stay in front.
    if (field.secret())
      w.state().clear_text(field.id());
    else
      w.state().set_text(field.id(), "");
    w.type(field, text);
  }
  // Settles after the click, so that the checks that follow see the outcome of the save: a closed
  // editor, a notice or a question.
  void save() {
    window().click(window().find("save"));
    loop->settle();
  }
  proto::ItemId add(vault::Login login, bool shared = false) {
    auto id = open::add_login(view(), app->active.store, std::move(login), shared);
    EXPECT_TRUE(id) << to_string(id.error());
    reload();
    return *id;
  }
  // The logins of one vault as another program reads pass.db.
  std::vector<vault::LoginEntry> stored(bool shared = false) {
    // A new connection sees only what has been written to the file, so a login that is merely held
    // in memory would not pass these checks.
    auto store = sync::LocalStore::open(db);
    EXPECT_TRUE(store);
    // The shared case reads through the shared keyring, so the view has to hold one by then.
    const vault::ItemSpace space = shared ? vault::ItemSpace::shared_vault(*view().shared_keyring)
                                          : vault::ItemSpace::private_vault(view().vault);
    auto listed = space.list(*store);
    EXPECT_TRUE(listed);
    return listed ? std::move(listed->logins) : std::vector<vault::LoginEntry>{};
  }
  // Sorted, so that the comparisons do not depend on the order in which the store lists its items.
  std::vector<std::string> titles(bool shared = false) {
    std::vector<std::string> out;
    for (const vault::LoginEntry& e : stored(shared)) out.emplace_back(e.login.title.view());
    std::ranges::sort(out);
    return out;
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const ui::Notice& n : app->toasts.items()) out.push_back(n.text);
    return out;
  }
};

TEST(LoginEditor, NewLoginChecksAndStoresWhatWasTyped) {
  Vault v;
  auto& w = v.window();
  v.act(OpenAction::NewLogin{});
  ASSERT_TRUE(v.view().editor);
  EXPECT_TRUE(w.try_find_text("New login"));
  // A new form puts the focus in the title, the one field that the first save below refuses to
  // leave blank.
  EXPECT_EQ(w.field("title").id(), w.focused().id());
  EXPECT_EQ(w.field("title").placeholder(), kExampleSite);
  EXPECT_EQ(w.field("username").placeholder(), "name or email");
  EXPECT_EQ(w.field("urls").placeholder(), "https://example.com, one per line");
  EXPECT_EQ(w.field("totp").placeholder(), "otpauth:// link or key, optional");
  EXPECT_EQ(w.field("icon-letter").placeholder(), "Auto");
  EXPECT_EQ(w.find("letter-only").tooltip(), "Show this letter tile, never the site's own icon");

  // Two spaces count as no title, and the refused save leaves the form open with everything in it.
  v.retype("title", "  ");
  v.save();
  EXPECT_EQ(v.notices().back(), "Give the login a title.");
  EXPECT_TRUE(v.view().editor);

  // The title, the user name and the websites are trimmed when stored. The password and the notes
  // are kept to the letter, since spaces there can be meant.
  v.retype("title", " Mail ");
  v.retype("username", " ann ");
  v.retype("password", " pw with spaces ");
  v.retype("urls", " a.example \r\n\r\n b.example ");
  v.retype("notes", " as typed \n");
  // The typed tags are split at commas and spaces, lose their #, go to lower case and are sorted
  // without repeats, so "Work, #mail work" is stored as mail and work.
  v.retype("tags", "Work, #mail work");
  v.retype("totp", "not a key!");
  v.save();
  // Finding the sentence at position 0 is a test of how the notice begins; the reason after the
  // colon is left open.
  EXPECT_EQ(v.notices().back().rfind("The one-time code key does not work: ", 0), 0u)
      << v.notices().back();
  EXPECT_TRUE(v.view().editor);

  // Lower case and spaces are accepted in a key. It is stored as an otpauth link whose secret is
  // the key in upper case and closed up.
  v.retype("totp", "jbsw y3dp ehpk 3pxp");
  // Only the first letter is kept, in upper case, so "zq" is stored as "Z".
  v.retype("icon-letter", "zq");
  w.choose(w.find("icon-color"), 6);
  v.save();
  // Stops here if the form is still open, and prints the last notice, which tells why the save was
  // refused.
  ASSERT_FALSE(v.view().editor) << v.notices().back();

  const std::vector<vault::LoginEntry> logins = v.stored();
  ASSERT_EQ(logins.size(), 1u);
  const vault::Login& mail = logins[0].login;
  EXPECT_EQ(mail.title.view(), "Mail");
  EXPECT_EQ(mail.username.view(), "ann");
  EXPECT_EQ(mail.password.view(), " pw with spaces ");
  EXPECT_EQ(texts(mail.websites), (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(mail.notes.view(), " as typed \n");
  EXPECT_EQ(texts(mail.tags), (std::vector<std::string>{"mail", "work"}));
  EXPECT_EQ(mail.totp.view().rfind("otpauth://totp/", 0), 0u) << mail.totp.view();
  EXPECT_NE(mail.totp.view().find("secret=JBFHX9CSUMMI2IFV"), std::string_view::npos);
  ASSERT_TRUE(mail.icon);
  EXPECT_EQ(mail.icon->letter.view(), "Z");
  EXPECT_EQ(mail.icon->colour, 6);
  EXPECT_FALSE(mail.icon->letter_only);
  // The saved login is the opened one.
  EXPECT_EQ(v.view().opened, logins[0].id);
}

// The save has to notice that the stored login is no longer the one the editor started from. It
// then writes the edit as a second login instead of overwriting the other change.
TEST(LoginEditor, AChangeMadeMeanwhileLeavesAConflictCopy) {
  Vault v;
  vault::Login mail;
  mail.title = SecretString("Mail");
  mail.password = SecretString("old");
  vault::Passkey key;
  key.credential_id = {7, 7};
  key.rp_id = "mail.example";
  mail.passkeys = {key};
  const proto::ItemId id = v.add(std::move(mail));
  v.view().set_selection({id});
  v.act(OpenAction::EditLogin{});
  auto& w = v.window();
  EXPECT_TRUE(w.try_find_text("Edit login"));
  EXPECT_EQ(w.field("title").text(), "Mail");
  EXPECT_EQ(w.state().secret_text(w.field("password").id())->view(), "old");

  // Another connection changes the login, and a sync reads the vault again while the user types.
  {
    auto store = sync::LocalStore::open(v.db);
    ASSERT_TRUE(store);
    const vault::ItemSpace space = vault::ItemSpace::private_vault(v.view().vault);
    auto listed = space.list(*store);
    ASSERT_TRUE(listed);
    // A copy is changed, because update_login also gets the entry as it was read.
    vault::Login changed = listed->logins.at(0).login;
    changed.username = SecretString("bob");
    ASSERT_TRUE(space.update_login(*store, listed->logins.at(0), std::move(changed)));
  }
  // After the reload the view knows bob's version while the editor still holds the old one, so
  // comparing the store with the view alone would not show the conflict.
  servers::reload(*v.app, v.loop->context());
  v.retype("password", "new");
  v.save();

  EXPECT_FALSE(v.view().editor);
  EXPECT_EQ(v.notices().back(),
            "This login changed on another device while you edited it. Your version is now a "
            "separate login.");
  EXPECT_EQ(v.titles(), (std::vector<std::string>{"Mail", "Mail (conflict copy)"}));
  // The id stays with the other connection's version. The copy gets a new id, the typed password
  // and the passkey, and becomes the opened login.
  for (const vault::LoginEntry& e : v.stored()) {
    // The other device's version stays whole; the copy keeps the passkey.
    if (e.id == id) {
      EXPECT_EQ(e.login.username.view(), "bob");
      EXPECT_EQ(e.login.password.view(), "old");
    } else {
      EXPECT_EQ(e.login.password.view(), "new");
      EXPECT_EQ(e.login.passkeys.size(), 1u);
      EXPECT_EQ(v.view().opened, e.id);
    }
  }

  // Without a change meanwhile the edit replaces the login and keeps its passkeys.
  v.view().set_selection({id});
  v.act(OpenAction::EditLogin{});
  v.retype("title", "Mail home");
  v.save();
  // Still two logins: this time the one with the old id is renamed in place. The copy sorts first
  // because "(" comes before "h".
  EXPECT_EQ(v.titles(), (std::vector<std::string>{"Mail (conflict copy)", "Mail home"}));
}

TEST(LoginEditor, SavingIntoTheOtherVaultAsksFirst) {
  Vault v;
  vault::Login mail;
  mail.title = SecretString("Mail");
  const proto::ItemId id = v.add(std::move(mail));
  v.view().set_selection({id});
  v.act(OpenAction::EditLogin{});
  auto& w = v.window();
  const auto& places = v.view().editor->fields.places;
  // The shared vault itself is wanted, not one of its collections, which appear as further choices
  // with the same keyring.
  auto shared_at = std::ranges::find_if(
      places, [](const KeyringChoice& c) { return c.keyring == 1 && !c.has_collection; });
  ASSERT_NE(shared_at, places.end());
  w.choose(w.find("place"), static_cast<std::uint32_t>(shared_at - places.begin()));
  v.loop->settle();
  v.save();
  ASSERT_TRUE(v.app->confirm);
  EXPECT_EQ(v.app->confirm->dialog.title(), "Share “Mail” with everyone on Test?");
  w.click(w.find_text("Cancel"));
  v.loop->settle();
  // Cancel answers only the question: the form stays open and the login stays in the private
  // vault.
  EXPECT_TRUE(v.view().editor);
  EXPECT_EQ(v.titles(), std::vector<std::string>{"Mail"});

  v.save();
  ASSERT_TRUE(v.app->confirm);
  w.click(w.find_text("Share"));
  v.loop->settle();
  EXPECT_FALSE(v.view().editor);
  // A move, not a copy: the private vault is empty afterwards and the shared one holds the login
  // under its old id.
  EXPECT_TRUE(v.titles().empty());
  const std::vector<vault::LoginEntry> shared = v.stored(true);
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].id, id);

  // A new login straight into the shared vault asks the same.
  v.act(OpenAction::NewLogin{});
  v.retype("title", "Wiki");
  w.choose(w.find("place"), static_cast<std::uint32_t>(shared_at - places.begin()));
  v.loop->settle();
  v.save();
  ASSERT_TRUE(v.app->confirm);
  EXPECT_EQ(v.app->confirm->dialog.title(), "Share “Wiki” with everyone on Test?");
  w.click(w.find_text("Share"));
  v.loop->settle();
  EXPECT_EQ(v.stored(true).size(), 2u);
}

TEST(LoginEditor, ClosingWithUnsavedChangesAsks) {
  Vault v;
  auto& w = v.window();
  v.act(OpenAction::NewLogin{});
  // A new form that nobody has typed in holds nothing to lose, so closing goes ahead without a
  // question.
  EXPECT_TRUE(app::close_without_saving(*v.app, v.loop->context()));
  v.act(OpenAction::NewLogin{});
  v.retype("notes", "x");
  // One typed letter is enough to hold the window open; false tells the caller that the dialog has
  // to be answered first.
  EXPECT_FALSE(app::close_without_saving(*v.app, v.loop->context()));
  ASSERT_TRUE(v.app->close_dialog);
  v.redraw();
  EXPECT_EQ(v.app->close_dialog->title(), "Close without saving?");
  EXPECT_EQ(v.app->close_dialog->text(), "The changes to this login are not saved yet.");
  w.click(w.find_text("Keep editing"));
  v.loop->settle();
  EXPECT_TRUE(v.view().editor);

  // A changed choice counts too; choosing it back does not.
  v.act(OpenAction::CancelEdit{});
  v.act(OpenAction::NewLogin{});
  w.choose(w.find("icon-color"), 2);
  v.loop->settle();
  EXPECT_TRUE(editor_has_changes(v.view(), w.state()));
  // Colour 0 is what the form started with. Changes are found by comparing with the start, not by
  // noting that a field was touched.
  w.choose(w.find("icon-color"), 0);
  v.loop->settle();
  EXPECT_FALSE(editor_has_changes(v.view(), w.state()));
}

}  // namespace
}  // namespace tovarn::pass
