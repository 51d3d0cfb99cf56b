// The login list as the headless driver sees it: which sections and collections show for a
// query, the departed-only flag, folding, the rows' marks and second lines, the selection pruned
// to what shows, the collection dialog's kinds; and the same on a real vault and worker.

#include "tovarn/pass/login_list.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tovarn/pass/changes.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/ui/testing/driver.hpp"
#include "tovarn/ui/testing/loop.hpp"
#include "vault_fixture.hpp"

namespace tovarn::pass {
namespace {

namespace fs = std::filesystem;
using ui::Role;

// Gives each number a fixed id, so a test can name the same login or collection again as item(8)
// without keeping a variable.
proto::ItemId item(std::uint8_t n) {
  proto::ItemId id;
  id.bytes[0] = n;
  return id;
}

// The password time of 5 matters only to the departed-reader tests, which set leaving times before
// and after it.
vault::LoginEntry login(std::uint8_t n, std::string_view title, bool shared = false,
                        std::optional<proto::ItemId> collection = {}) {
  vault::LoginEntry e;
  e.id = item(n);
  e.login.title = base::SecretString(title);
  e.login.collection = collection;
  e.shared = shared;
  e.password_changed = 5;
  return e;
}

vault::CollectionEntry collection(std::uint8_t n, std::string_view name, bool shared) {
  vault::CollectionEntry c;
  c.id = item(n);
  c.name = base::SecretString(name);
  c.shared = shared;
  return c;
}

// A window on one server folder without an address: no worker runs, and each test fills the
// unlocked view as it needs. The update routes the bound actions only.
class ListView : public ::testing::Test {
 protected:
  // Builds the state by hand in the order it depends on: folders, app, unlocked view, then the
  // driver that draws them.
  void SetUp() override {
    client::ServerDirs dirs{"s", dir / "config", dir / "data"};
    // The folders are made first so that they exist by the time the app is built on the paths
    // inside them.
    fs::create_directories(dirs.data);
    fs::create_directories(dirs.config);
    auto made = pass_app_new({{"s", "Test", dirs, PassFiles::locate(dirs.data, dir / "data")}},
                             testing::kTestKdf, std::string("no clipboard"));
    ASSERT_TRUE(made) << base::error_chain(made.error());
    app.emplace(std::move(*made));
    // A fresh random keyring is enough here, as these tests never read a stored vault with it.
    auto keyring = vault::Keyring::new_random();
    ASSERT_TRUE(keyring);
    // Puts the app straight into its unlocked state with empty lists, so no password form or key
    // derivation has to run first.
    app->active.state = VaultState::Unlocked{UnlockedViewBox(new UnlockedView(
        vault::UnlockedVault{std::move(*keyring), {}, {}, {}, testing::kTestKdf}, 0))};
    driver.emplace(
        [this](ui::Builder& b) {
          // Same order as in the real window: prune first, then build the list, and the collection
          // dialog last.
          app::prune_widget_state(*app, b.state());
          login_list_view(*app, b, b.root());
          if (view().modal && view().modal->collection)
            collection_dialog(b, b.root(), app->widget_actions, *view().modal->collection,
                              app->active.label);
        },
        [this](ui::WindowState& s, std::span<const ui::Event> events) {
          // The actions are only recorded, not carried out. A test checks what a click asked for
          // and then changes the view itself where the handler would have.
          for (PassAction& a : app::route_ui_events(*app, s, events)) actions.push_back(a);
        });
  }

  // Valid in every test because SetUp leaves the app unlocked; locked, there would be no view to
  // refer to.
  UnlockedView& view() { return *app->active.view(); }
  ui::testing::Driver& d() { return *driver; }
  // Matches whole texts, so "Mail" is not found just because "Mailbox" is on screen.
  bool shows(std::string_view text) { return bool(d().try_find_text(text)); }

  // Members are destroyed in reverse order: the driver, whose callbacks use the app, goes before
  // the app, and the folder with the app's files goes last.
  tovarn::testing::TempDir dir;
  std::optional<PassApp> app;
  std::optional<ui::testing::Driver> driver;
  std::vector<PassAction> actions;
};

// The section shows when the server has more than one account or when something shared already
// exists. A count of 0, before the first report, does not bring it up.
TEST_F(ListView, WhenTheSharedSectionShows) {
  struct Case {
    const char* what;
    std::uint64_t members;
    bool shared_login;
    bool shared_collection;
    bool shows;
  };
  const Case cases[] = {
      {"no report yet, nothing shared", 0, false, false, false},
      {"one account, nothing shared", 1, false, false, false},
      {"two accounts", 2, false, false, true},
      {"one account, a shared login", 1, true, false, true},
      {"one account, a shared collection", 1, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view().member_count = c.members;
    view().logins = {login(1, "Mail")};
    if (c.shared_login) view().logins.push_back(login(2, "Team", true));
    // Cleared for each case, because the view is the same one throughout the loop and a collection
    // left over would show the section by itself.
    view().collections.clear();
    if (c.shared_collection) view().collections.push_back(collection(9, "Ops", true));
    d().frame();
    EXPECT_EQ(shows("Shared on Test"), c.shows);
    EXPECT_TRUE(shows("Private"));
  }
  // The last case left a shared collection behind, so the section still shows, now under the plain
  // heading because the server has no name.
  app->active.label.clear();
  d().frame();
  EXPECT_TRUE(shows("Shared"));
}

TEST_F(ListView, QueriesFoldsAndCollections) {
  view().member_count = 2;
  view().collections = {collection(8, "Work", false), collection(9, "Ops", true)};
  view().logins = {login(1, "Mail", false, item(8)), login(2, "Mailbox", false, item(8)),
                   login(3, "Bank"), login(4, "Team", true),
                   // filed in a collection of the other vault: listed at its section's top
                   login(5, "Stray", true, item(8))};
  // Stray names the private collection Work but is itself shared. It must appear under the shared
  // section and must not count in Work.
  view().folded = {FoldKey{item(8)}, FoldKey{kSharedSection}};
  d().frame();
  // A folded collection shows its count of all logins; a folded section ends at its heading.
  EXPECT_TRUE(shows("Work"));
  // Work holds Mail and Mailbox, so it reads 2; Stray would have made it 3.
  EXPECT_TRUE(shows("2"));
  EXPECT_FALSE(shows("Mail"));
  EXPECT_FALSE(shows("Team"));
  EXPECT_TRUE(shows("Bank"));
  EXPECT_FALSE(shows("No logins yet."));

  struct Case {
    const char* query;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  const Case cases[] = {
      // Only shared logins match: no private section, the folded shared one opens.
      {"team", {"Shared on Test", "Team"}, {"Private", "Mail", "Work", "Ops"}},
      // The folded collection opens with the matching logins only; its count stays.
      {"mailbox", {"Private", "Work", "2", "Mailbox"}, {"Mail", "Bank", "Shared on Test"}},
      {"stray", {"Shared on Test", "Stray"}, {"Private", "Ops"}},
      {"nothing like it", {"No logins match the search."}, {"Private", "Shared on Test"}},
  };
  // The folds set above stay in place for all the queries, so whatever shows inside Work or the
  // shared section was opened by the query alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    view().query = c.query;
    d().frame();
    for (const auto& t : c.shown) EXPECT_TRUE(shows(t)) << t;
    for (const auto& t : c.hidden) EXPECT_FALSE(shows(t)) << t;
  }

  // Headings fold, "New collection" opens the dialog for its vault, the menu button opens the
  // collection's menu under it.
  view().query.clear();
  view().folded.clear();
  // A collection can only be started in the shared vault when its keyring is on this device, so
  // the button needs one to appear.
  auto shared_key = vault::Keyring::new_random();
  ASSERT_TRUE(shared_key);
  view().shared_keyring = std::move(*shared_key);
  d().frame();
  d().click(d().find_text("Private"));
  d().click(d().find(ui::Key("new-collection", kSharedSection)));
  d().click(d().find(ui::Key("collection-menu", proto::to_string(item(9)))));
  d().frame();
  const std::vector<PassAction> want = {
      PassAction::List{ListAction::ToggleFold{FoldKey{kPrivateSection}}},
      PassAction::List{ListAction::NewCollection{true}},
      PassAction::List{ListAction::OpenCollectionMenu{item(9)}},
  };
  // Compared as a whole list, so a click that sent a second action or came out of order would fail
  // as well.
  EXPECT_EQ(actions, want);
  // No shared vault on this device: no "New collection" in the shared section.
  view().shared_keyring.reset();
  d().frame();
  EXPECT_FALSE(d().try_find(ui::Key("new-collection", kSharedSection)));
  EXPECT_TRUE(d().try_find(ui::Key("new-collection", kPrivateSection)));
}

TEST_F(ListView, LookupsShownIdsAndPruning) {
  view().member_count = 2;
  view().collections = {collection(8, "Work", false)};
  view().logins = {login(1, "Bank"), login(2, "Mail", false, item(8)), login(3, "Team", true)};
  // Given in the order 1, 2, 3, while the list shows 3, 2, 1: shown_ids follows the screen and not
  // the selection.
  view().set_selection({item(1), item(2), item(3)});
  d().frame();
  // Shared first, then the private collections, then the other private logins.
  EXPECT_EQ(view().shown_ids, (std::vector{item(3), item(2), item(1)}));
  EXPECT_EQ(view().list_id, d().find("list").id());
  ASSERT_EQ(view().lookups.logins.size(), 3u);
  // Each row the view recorded must be a real button in the window and marked as chosen, since all
  // three logins are selected.
  for (const auto& [row, id] : view().lookups.logins) {
    EXPECT_EQ(d().state().kind(row), ui::Kind::Button);
    EXPECT_TRUE(ui::testing::Widget(&d().state(), row).chosen());
  }
  // The targets are looked up by widget, in an order the test does not fix, so they are sorted
  // first. An empty collection sorts before an id, which puts the private section ahead of Work.
  const auto& targets = view().lookups.drop_targets;
  std::vector<MoveTarget> got;
  for (const auto& [w, t] : targets) got.push_back(t);
  std::ranges::sort(got, {}, [](const MoveTarget& t) { return std::pair(t.shared, t.collection); });
  EXPECT_EQ(got, (std::vector<MoveTarget>{
                     {false, std::nullopt}, {false, item(8)}, {true, std::nullopt}}));
  // Only Work is a collection here; the two section headings take drops but are not listed as
  // collections.
  ASSERT_EQ(view().lookups.collections.size(), 1u);
  EXPECT_EQ(view().lookups.collections.begin()->second, item(8));
  EXPECT_EQ(view().lookups.collection_menus.at(item(8)),
            d().find(ui::Key("collection-menu", proto::to_string(item(8)))).id());

  // A query hiding one of three leaves two selected; hiding two leaves one opened.
  view().query = "m";
  d().frame();
  // "m" is in Mail and Team but not in Bank, so Bank leaves the selection and the other two keep
  // their order.
  EXPECT_EQ(view().selection, (std::vector{item(2), item(3)}));
  view().query = "team";
  d().frame();
  // One remaining login is held as the opened one and not as a selection of one, so the selection
  // is empty here.
  EXPECT_TRUE(view().selection.empty());
  EXPECT_EQ(view().opened, item(3));
}

// A shared login counts when its password was last changed before a reader left. Private logins
// are not looked at.
TEST_F(ListView, DepartedReadersBannerAndFilter) {
  view().member_count = 2;
  view().logins = {login(1, "Mail"), login(2, "Team", true), login(3, "Wiki", true),
                   login(4, "Docs", true)};
  d().frame();
  // Nobody has left yet, so there is no banner.
  EXPECT_FALSE(d().try_find_text("Show them"));

  view().departed = {{"zoe", 10, 1}};
  view().logins[1].password_changed = 20;  // changed after zoe left: she never knew it
  // Docs is now from time 20 too, after zoe left at 10. Only Wiki, from time 5, is left to count.
  view().logins[3].password_changed = 20;
  d().frame();
  EXPECT_TRUE(shows("1 shared login still has a password zoe knew before leaving the server."));
  // The mark sits beside the title's column, two levels up from the text, so its siblings are
  // searched for the tooltip.
  const auto mark = d().find_text("Wiki").parent().parent().children();
  EXPECT_TRUE(std::ranges::any_of(
      mark, [](const ui::testing::Widget& w) { return w.tooltip() == "zoe knew this password"; }));

  // Wiki at 5 is older than zoe's times, and Docs at 0 is older than al's as well, which makes two
  // logins. zoe appears twice but is named once, the names are in order, and bo, whose last number
  // is 0, is not named.
  view().departed = {{"zoe", 10, 1}, {"al", 1, 1}, {"zoe", 11, 1}, {"bo", 2, 0}};
  view().logins[3].password_changed = 0;
  d().frame();
  EXPECT_TRUE(
      shows("2 shared logins still have a password al and zoe knew before leaving the server."));

  // "Show them" leaves only those logins and no private section; then "Show all".
  d().click(d().find_text("Show them"));
  d().frame();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], PassAction(PassAction::List{ListAction::ShowDepartedOnly{true}}));
  // The fixture only records the click, so the test sets the flag that the action asks for.
  view().departed_only = true;
  d().frame();
  EXPECT_TRUE(shows("Show all"));
  EXPECT_TRUE(shows("Wiki"));
  EXPECT_TRUE(shows("Docs"));
  // Team was changed at 20, after both of zoe's times, so it does not belong to the filtered list
  // although it is shared.
  EXPECT_FALSE(shows("Team"));
  EXPECT_FALSE(shows("Private"));
  EXPECT_FALSE(shows("Mail"));
  // When no login qualifies any more, the flag turns itself off.
  view().departed.clear();
  d().frame();
  // The view clears the flag while it builds, and the same frame already shows the full list.
  // Otherwise the user would be left with an empty list and no banner to switch it back.
  EXPECT_FALSE(view().departed_only);
  EXPECT_TRUE(shows("Mail"));
}

TEST_F(ListView, SharedKeyLinesEmptyVaultAndUnreadable) {
  view().member_count = 2;
  d().frame();
  EXPECT_TRUE(shows("No logins yet."));
  // The waiting line appears although no shared login exists, so a user can tell a vault that is
  // still waiting from one with nothing shared.
  view().shared_key_flags.awaiting_shared_keyring = true;
  d().frame();
  EXPECT_TRUE(shows("Shared logins arrive once a colleague's tovarn pass is unlocked."));
  // The waiting flag is still set, so this checks that the error takes the place of the waiting
  // line and does not stand beside it.
  view().shared_key_error = "the server said no";
  d().frame();
  EXPECT_EQ(d().find_text("The shared logins did not sync: the server said no").color_role(),
            Role::Error);
  EXPECT_FALSE(shows("Shared logins arrive once a colleague's tovarn pass is unlocked."));

  // An item that can't be read still gets a row. As a shared one it leaves the private vault
  // empty, so "No logins yet." stays.
  view().unreadable = {{item(7), vault::VaultError::WrongPassword{}, true}};
  d().frame();
  EXPECT_TRUE(shows("Unreadable shared login"));
  EXPECT_TRUE(shows("No logins yet.")) << "a shared item says nothing of the own vault";
  // The same item as a private one means that the vault does hold something, so the empty line has
  // to go.
  view().unreadable[0].shared = false;
  d().frame();
  EXPECT_TRUE(shows("Unreadable login"));
  EXPECT_TRUE(d().try_find(ui::Key("unreadable", proto::to_string(item(7)))));
  EXPECT_FALSE(shows("No logins yet."));
}

// The second line is the user name, or else the first website, or else missing. The marks on the
// first line are read through their tooltips.
TEST_F(ListView, RowsShowTheirMarksAndSecondLine) {
  struct Case {
    const char* what;
    std::string title, username;
    std::vector<std::string> websites;
    bool passkey, dirty;
    std::string first_line;
    std::optional<std::string> second;
    std::vector<std::string> tooltips;
  };
  const std::vector<Case> cases = {
      {"untitled, nothing else", "", "", {}, false, false, "Untitled", std::nullopt, {}},
      {"user name first", "Mail", "ann", {"mail.example"}, false, false, "Mail", "ann", {}},
      {"else the first website",
       "Mail",
       "",
       {"mail.example", "b.example"},
       true,
       true,
       "Mail",
       "mail.example",
       {"Has a passkey", "Not synced yet"}},
      {"an empty first website", "Mail", "", {""}, false, false, "Mail", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vault::LoginEntry e = login(1, c.title);
    e.login.username = base::SecretString(c.username);
    e.login.websites.clear();
    for (const auto& w : c.websites) e.login.websites.emplace_back(w);
    // A passkey without any content is enough, as the mark depends on there being one and not on
    // what it holds.
    if (c.passkey) e.login.passkeys.emplace_back();
    e.dirty = c.dirty;
    view().logins = {e};
    d().frame();
    // The title sits in its own column within the row's first line.
    auto row = d().find_text(c.first_line).parent().parent().parent();
    ASSERT_EQ(view().lookups.logins.size(), 1u);
    // Ties the text back to the row: the button recorded for the login must be the parent of the
    // lines just found.
    EXPECT_EQ(row.parent().id(), view().lookups.logins.begin()->first);
    const auto lines = row.children();
    // An empty first website counts as none, so that case has one line, not a second blank one.
    EXPECT_EQ(lines.size(), c.second ? 2u : 1u);
    if (c.second) {
      EXPECT_EQ(d().find_text(*c.second).color_role(), Role::Muted);
    }
    std::vector<std::string> tips;
    for (const auto& w : lines[0].children())
      if (!w.tooltip().empty()) tips.emplace_back(w.tooltip());
    // The order counts too: the passkey mark comes before the one for changes not synced yet.
    EXPECT_EQ(tips, c.tooltips);
  }
  // Inside a collection a row is indented one step.
  view().collections = {collection(8, "Work", false)};
  view().logins = {login(1, "Mail", false, item(8))};
  d().frame();
  EXPECT_EQ(
      ui::testing::Widget(&d().state(), view().lookups.logins.begin()->first).style().margin.left,
      14);
}

// One dialog serves all the kinds. They differ in title, explanation, button and placeholder, and
// only Rename starts with text in its field. The Delete text says "1 login" but "0 logins".
TEST_F(ListView, CollectionDialogKinds) {
  struct Case {
    CollectionDialogKind kind;
    std::string title;
    std::optional<std::string> text;
    std::string confirm, placeholder, first;
  };
  const std::vector<Case> cases = {
      {collection_dialog_kind::Create{false}, "New collection",
       "Only you see it, on all your devices.", "Create", "Servers, Social media, ...", ""},
      {collection_dialog_kind::Create{true}, "New shared collection",
       "Every account on Test sees it and what is in it.", "Create", "Servers, Social media, ...",
       ""},
      {collection_dialog_kind::Rename{item(8), base::SecretString("Work")}, "Rename collection",
       std::nullopt, "Rename", "Servers, Social media, ...", "Work"},
      {collection_dialog_kind::Delete{item(9), base::SecretString("Ops"), 1}, "Delete “Ops”?",
       "It and its 1 login are deleted for everyone on Test. Type its name, Ops, to delete it.",
       "Delete", "The collection's name", ""},
      {collection_dialog_kind::Delete{item(9), base::SecretString("Ops"), 0}, "Delete “Ops”?",
       "It and its 0 logins are deleted for everyone on Test. Type its name, Ops, to delete it.",
       "Delete", "The collection's name", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A frame without the dialog lets its field go. All the cases use the same field key, so text
    // and focus from one case could otherwise reach the next.
    view().modal.reset();
    d().frame();
    view().modal = ModalScreen::collection_dialog(
        CollectionDialog{.error = std::nullopt, .kind = c.kind, .name_field = std::nullopt});
    d().frame();
    EXPECT_TRUE(shows(c.title));
    if (c.text) {
      EXPECT_EQ(d().find_text(*c.text).color_role(), Role::Muted);
    }
    auto field = d().field("collection-name");
    EXPECT_EQ(field.placeholder(), c.placeholder);
    EXPECT_EQ(field.text(), c.first);
    // The view writes the field's id into the dialog while building, so the id is there only after
    // the first frame.
    EXPECT_EQ(view().modal->collection->name_field, field.id());
    EXPECT_EQ(d().focused().id(), field.id());
    // The wish for focus is spent by the first frame. If it stayed set, each later build would
    // pull the focus back to the field.
    EXPECT_FALSE(view().modal->collection->focus);
    // Typing survives the next build; Enter and the button confirm, Cancel closes.
    d().type(field, "x");
    d().frame();
    EXPECT_EQ(d().field("collection-name").text(), c.first + "x");
    // Drops whatever the typing and the frames before recorded, so the list below holds only the
    // three steps that follow.
    actions.clear();
    d().focus(field);
    d().press("Return");
    d().click(d().find_text(c.confirm));
    d().click(d().find_text("Cancel"));
    d().frame();
    const PassAction confirm = PassAction::List{ListAction::ConfirmCollection{}};
    // Enter and the button send the same action. The Delete cases send it as well although the
    // typed "x" is not the name, so the view itself does not compare names.
    EXPECT_EQ(actions,
              (std::vector<PassAction>{confirm, confirm, PassAction::Modal{ModalAction::Close{}}}));
  }
  // An error shows under the field; a server without a name is "the server".
  app->active.label.clear();
  // The error is part of the dialog's own data, so it goes with the dialog and needs no clearing
  // elsewhere.
  view().modal =
      ModalScreen::collection_dialog(CollectionDialog{.error = "Give the collection a name.",
                                                      .kind = collection_dialog_kind::Create{true},
                                                      .name_field = std::nullopt});
  d().frame();
  EXPECT_EQ(d().find_text("Give the collection a name.").color_role(), Role::Error);
  EXPECT_TRUE(shows("Every account on the server sees it and what is in it."));
}

// ---- on a real vault and worker

// The lock forms and the login list, as the page will draw them, over the real update.
class Host final : public ui::App {
 public:
  explicit Host(PassApp& a) : app(a) {}
  PassApp& app;
  ui::WindowId main;

  void start(ui::Context& ctx) override {
    servers::start_workers(app, ctx);
    main = ctx.open_window({.title = "tovarn pass", .width = 960, .height = 640});
  }
  void update(ui::WindowContext& w, std::span<const ui::Event> events) override {
    if (pass_update(app, w.loop, w.state, events)) w.redraw();
  }
  void tick(ui::Context& ctx) override {
    // The worker's results come in through here without any input event, which is how the test
    // below sees the member count arrive.
    if (ui::WindowState* state = ctx.window_state(main)) (void)pass_update(app, ctx, *state, {});
  }
  void view(ui::WindowContext& w, ui::Builder& b) override {
    app::prune_widget_state(app, w.state);
    if (LockForm* form = app.active.form()) {
      form->password.view(b, b.root(), "create-password", {});
      if (form->repeat) form->repeat->view(b, b.root(), "create-repeat");
    }
    // Called in the locked state too, where the create form above is the part that matters.
    login_list_view(app, b, b.root());
  }
};

TEST(LoginList, OnARealVault) {
  testing::RealVault<Host> v;
  ASSERT_TRUE(v.create());
  // The count comes from the server through the worker some time after the vault is made, so the
  // test waits for it instead of reading it at once.
  ASSERT_TRUE(testing::run_until(*v.loop, [&] { return v.view().member_count > 0; }));
  PassApp& app = *v.app;
  auto& loop = *v.loop;
  auto& w = v.window();
  UnlockedView& view = *app.active.view();
  auto shows = [&](std::string_view text) { return bool(w.try_find_text(text)); };
  auto reload = [&] { v.reload(); };

  // Collects the ids in the order Bank, Mail, Wiki, so the selections below can be compared by
  // position.
  std::vector<proto::ItemId> ids;
  for (const char* title : {"Bank", "Mail", "Wiki"}) {
    vault::Login l;
    l.title = base::SecretString(title);
    auto id = open::add_login(view, app.active.store, std::move(l), false);
    ASSERT_TRUE(id) << to_string(id.error());
    ids.push_back(*id);
  }
  reload();
  EXPECT_EQ(view.member_count, 1u);
  EXPECT_TRUE(shows("Private"));
  // One account and nothing shared yet, so there is no shared section, as in the table of the
  // fixture's first test.
  EXPECT_FALSE(shows("Shared on Test"));

  vault::Login team;
  team.title = base::SecretString("Team");
  // The first shared login brings the section up although the account is still alone on the
  // server.
  ASSERT_TRUE(open::add_login(view, app.active.store, std::move(team), true));
  reload();
  EXPECT_TRUE(shows("Shared on Test"));

  // Folded, then a query only the shared login matches: it opens, "Private" goes.
  w.click(w.find_text("Shared on Test"));
  loop.settle();
  EXPECT_FALSE(shows("Team"));
  w.type(w.field("search"), "tea");
  loop.settle();
  // Folding hid Team a moment ago; the query opens the section again because its only match lies
  // inside.
  EXPECT_FALSE(shows("Private"));
  EXPECT_TRUE(shows("Team"));
  EXPECT_TRUE(shows("1")) << "the search field counts the matches";

  // Three selected, then a query hiding one leaves two.
  w.click(w.find(ui::Key("search")).descendant(ui::Kind::Button));  // clear
  loop.settle();
  // The button in the search field has to clear the query itself, or the clicks below would work
  // on a filtered list.
  EXPECT_EQ(view.query, "");
  w.click(w.find_text("Bank"));
  // Ctrl adds to the selection; a plain click would leave only the login just clicked.
  w.click(w.find_text("Mail"), ui::Modifiers::Ctrl);
  w.click(w.find_text("Wiki"), ui::Modifiers::Ctrl);
  loop.settle();
  EXPECT_EQ(view.selection, ids);
  w.type(w.field("search"), "a");  // Bank, Mail and Team
  loop.settle();
  // Wiki has no "a" and drops out. Team matches but was not selected, and a query never adds to
  // the selection.
  EXPECT_EQ(view.selection, (std::vector{ids[0], ids[1]}));

  // Escape on the list empties a selection; on an empty one the list leaves it alone.
  auto escape = [&] {
    // The key press is built by hand and passed straight to pass_update, because its return value,
    // whether anything was done, is what this part checks.
    const ui::Event e{.kind = ui::EventKind::KeyPressed,
                      .detail = static_cast<std::uint8_t>(ui::KeyCode::Escape),
                      .widget = w.find("list").id()};
    return pass_update(app, loop.context(), w.state(), std::span(&e, 1));
  };
  EXPECT_TRUE(escape());
  EXPECT_TRUE(view.selection.empty());
  EXPECT_FALSE(view.opened);
  // Nothing is selected or opened any more, so the second Escape reports that it changed nothing.
  EXPECT_FALSE(escape());
}

}  // namespace
}  // namespace tovarn::pass
