// Moving logins between collections and vaults, and deleting a collection, on a real worker
// against the test server: the confirmations' texts, what Cancel leaves, and the rows left in
// pass.db, read back with the sqlite3 program.

#include "tovarn/pass/moves.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tovarn/pass/changes.hpp"
#include "tovarn/pass/collection_dialogs.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/ui/testing/driver.hpp"
#include "tovarn/ui/testing/loop.hpp"
#include "vault_fixture.hpp"

namespace tovarn::pass {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bind = ui::Binding<PassAction>;

// Runs the sqlite3 program through the shell and returns what it prints, so a check reads the file
// as another process would and not through the app's store. Both arguments are pasted into the
// command: the path sits in single quotes and must contain none, and the statement sits in double
// quotes, so it may use single quotes but no double quote, dollar sign or backtick.
std::string sqlite3(const fs::path& db, const std::string& sql, bool write = false) {
  // Read-only unless asked otherwise, so a check cannot change the file it looks at; only the call
  // that creates the triggers writes.
  std::string command = std::string("sqlite3 ") + (write ? "" : "-readonly ") + "'" + db.string() +
                        "' \"" + sql + "\"";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // pclose waits for the program and returns its exit status, so a failing statement shows up here
  // with its command and not later as a puzzling empty result.
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

// Two uppercase digits per byte, high half first, ready to stand inside an SQL blob literal: the
// byte 0x4F gives "4F".
std::string hex(const proto::ItemId& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (auto b : id.bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The page's list reduced to what drags need: a row per login and the drop targets named in
// `targets`.
class Host final : public ui::App {
 public:
  explicit Host(PassApp& a) : app(a) {}
  PassApp& app;
  ui::WindowId main;
  // Read each time the view is built, so a test sets the list and then redraws before it drops
  // anything. The names become widget keys and must differ.
  std::vector<std::pair<std::string, MoveTarget>> targets;

  void start(ui::Context& ctx) override {
    servers::start_workers(app, ctx);
    main = ctx.open_window({.title = "tovarn pass", .width = 960, .height = 640});
  }
  void update(ui::WindowContext& w, std::span<const ui::Event> events) override {
    if (pass_update(app, w.loop, w.state, events)) w.redraw();
  }
  void tick(ui::Context& ctx) override {
    if (ui::WindowState* state = ctx.window_state(main)) (void)pass_update(app, ctx, *state, {});
  }
  void view(ui::WindowContext& w, ui::Builder& b) override {
    app::prune_widget_state(app, w.state);
    const ui::WidgetId root = b.root();
    if (LockForm* form = app.active.form()) {
      form->password.view(b, root, "create-password", {});
      if (form->repeat) form->repeat->view(b, root, "create-repeat");
      const ui::WidgetId submit = b.key("submit").button(root, "Create");
      // The button only has an id; this entry is what turns a click on it into the CreateVault
      // action.
      app::widget_events_entry(app, submit, Bind::click(PassAction(PassAction::CreateVault{})));
    }
    if (UnlockedView* view = app.active.view()) {
      const ui::WidgetId list = b.key("list").column(root);
      view->list_id = list;
      // The lookups lead from the widget ids of this build to logins, targets and collections.
      // Without emptying them first, entries of rows no longer drawn would stay.
      view->lookups = {};
      for (const vault::LoginEntry& e : view->logins) {
        // The title is part of the row's key, which is how drop() finds it, so the tests give each
        // login a title of its own.
        const ui::WidgetId row =
            b.key(ui::Key("login", e.login.title.view())).button(list, "", {.draggable = true});
        b.text(row, e.login.title.view());
        view->lookups.logins[row] = e.id;
      }
      for (const auto& [name, target] : targets)
        view->lookups.drop_targets[b.key(ui::Key("target", name)).drop_target().row(list)] = target;
      for (const vault::CollectionEntry& c : view->collections) {
        const ui::WidgetId row = b.key(ui::Key("collection", c.name.view())).row(root);
        b.text(row, c.name.view());
        view->lookups.collections[row] = c.id;
      }
      // The menu and the dialog are drawn only while the app holds them, so a test can find their
      // buttons only in a build made after they were set.
      if (view->collection_menu) view->collection_menu->menu.view(b, root);
    }
    if (app.confirm) app.confirm->dialog.view(b, root);
  }
};

// ann's device on the test server, named "Test", with her vault created and the server's shared
// keyring settled.
struct Fixture : testing::RealVault<Host> {
  const fs::path db = start.files.db;

  ui::testing::WindowDriver& w() { return window(); }
  bool unlock() { return create(); }
  // Adds through open::add_login and not by clicks; the tests call reload() afterwards before they
  // rely on the view. A failure aborts the program, as there is no id to return.
  proto::ItemId add(std::string_view title, bool shared, std::optional<proto::ItemId> in = {}) {
    vault::Login login;
    login.title = base::SecretString(title);
    login.password = base::SecretString("pw");
    login.collection = in;
    auto id = open::add_login(view(), app->active.store, std::move(login), shared);
    if (!id) std::abort();
    return *id;
  }
  // The target comes first and the dragged row second. Both must be in the last build; settling
  // lets the dialog or the move come through before the test looks.
  void drop(std::string_view title, std::string_view target) {
    w().drop(w().find(ui::Key("target", target)), w().find(ui::Key("login", title)));
    loop->settle();
  }
  // "live" or "gone" per namespace for one id: what another program reads in pass.db.
  std::string rows(const proto::ItemId& id) {
    // One line per namespace that has the id, as namespace|deleted: "pass|0" is a live own login,
    // "pass|1" its tombstone. The order puts pass before pass-shared, so the shared line can be
    // cut off the end.
    return sqlite3(db, "SELECT namespace, deleted FROM items WHERE id = X'" + hex(id) +
                           "' ORDER BY namespace");
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const ui::Notice& n : app->toasts.items()) out.push_back(n.text);
    return out;
  }
  // Finds the login in the loaded view, so this shows what the app holds while rows() shows what
  // the file holds. The reference lasts only until the list changes.
  const vault::LoginEntry& login(const proto::ItemId& id) {
    for (const vault::LoginEntry& e : view().logins)
      if (e.id == id) return e;
    std::abort();
  }
};

TEST(Moves, ShareOneLoginThenDropASelectionOnASharedCollection) {
  Fixture f;
  ASSERT_TRUE(f.unlock());
  const proto::ItemId mail = f.add("Mail", false);
  f.reload();
  // Once the server holds it, leaving the own logins leaves a tombstone there.
  (void)servers::send_command(*f.app, VaultCommand::SyncNow{});
  // The worker does the sync, so the test polls the file until the comparison prints 1, meaning
  // the row has a revision above 0.
  ASSERT_TRUE(testing::run_until(*f.loop, [&] {
    return sqlite3(f.db, "SELECT rev > 0 FROM items WHERE id = X'" + hex(mail) + "'") == "1\n";
  }));

  f.host->targets = {{"shared", MoveTarget{.shared = true, .collection = std::nullopt}},
                     {"private", MoveTarget{}}};
  f.redraw();
  f.drop("Mail", "shared");
  ASSERT_TRUE(f.app->confirm.has_value());
  EXPECT_EQ(f.app->confirm->dialog.title(), "Share “Mail” with everyone on Test?");
  EXPECT_EQ(f.app->confirm->dialog.text(), "Every account on Test can read and change it.");
  f.w().click(f.w().find_text("Cancel"));
  f.loop->settle();
  EXPECT_FALSE(f.app->confirm.has_value());
  // Comparing the whole output shows that Cancel left one live own row and made none in
  // pass-shared.
  EXPECT_EQ(f.rows(mail), "pass|0\n");

  f.drop("Mail", "shared");
  f.w().click(f.w().find_text("Share"));
  f.loop->settle();
  // In the own logins at most a tombstone stays, until the worker has sent it.
  EXPECT_EQ(sqlite3(f.db,
                    "SELECT count(*) FROM items WHERE namespace = 'pass' AND deleted = 0 "
                    "AND id = X'" +
                        hex(mail) + "'"),
            "0\n");
  // The own line may or may not be there still, so only the rest is compared: in
  // "pass|1\npass-shared|0\n" the search gives 7 and the tombstone line is skipped. With no shared
  // row, substr throws and the test fails.
  EXPECT_EQ(f.rows(mail).substr(f.rows(mail).find("pass-shared")), "pass-shared|0\n");
  EXPECT_TRUE(f.login(mail).shared);
  // The message after the check is evaluated only when the check fails, so front() is not called
  // on an empty list.
  EXPECT_TRUE(f.notices().empty()) << f.notices().front();

  // Back within the shared logins nothing asks; to the own ones the wording turns.
  f.drop("Mail", "shared");
  EXPECT_FALSE(f.app->confirm.has_value());
  f.drop("Mail", "private");
  ASSERT_TRUE(f.app->confirm.has_value());
  EXPECT_EQ(f.app->confirm->dialog.title(), "Make “Mail” private?");
  EXPECT_EQ(f.app->confirm->dialog.text(),
            "It moves to your own logins; everyone else on Test no longer sees it.");
  // Dropped without an answer, so Mail stays shared, as the next part needs.
  f.app->confirm.reset();

  // Three selected, one of them shared already, dropped on a shared collection: only two change
  // vault, and all three end up in the collection under their own ids.
  auto team = collections::create(f.view(), f.app->active.store, "Team", true);
  ASSERT_TRUE(team);
  const proto::ItemId a = f.add("Alpha", false);
  const proto::ItemId b = f.add("Beta", false);
  f.reload();
  f.host->targets = {{"team", MoveTarget{.shared = true, .collection = *team}}};
  f.view().set_selection({a, b, mail});
  f.redraw();
  // Only Beta is dragged, but it belongs to the selection, so all three go along.
  f.drop("Beta", "team");
  ASSERT_TRUE(f.app->confirm.has_value());
  EXPECT_EQ(f.app->confirm->dialog.title(), "Share 2 logins with everyone on Test?");
  EXPECT_EQ(f.app->confirm->dialog.text(), "Every account on Test can read and change them.");
  f.w().click(f.w().find_text("Share"));
  f.loop->settle();
  for (const proto::ItemId& id : {a, b, mail}) {
    EXPECT_TRUE(f.login(id).shared);
    EXPECT_EQ(f.login(id).login.collection, *team);
    EXPECT_EQ(f.rows(id).substr(f.rows(id).find("pass-shared")), "pass-shared|0\n");
  }
  EXPECT_TRUE(f.view().selection.empty());

  // The "Move to" choice for the selection: back to the own logins, asked once for all.
  f.view().set_selection({a, b});
  // The action is handed over directly and not by a click, so the test has to redraw before the
  // dialog's buttons can be found.
  app::handle_action(*f.app, f.loop->context(), f.w().state(),
                     PassAction::List{ListAction::MoveSelection{MoveTarget{}}});
  f.redraw();
  ASSERT_TRUE(f.app->confirm.has_value());
  EXPECT_EQ(f.app->confirm->dialog.title(), "Make 2 logins private?");
  EXPECT_EQ(f.app->confirm->dialog.text(),
            "They move to your own logins; everyone else on Test no longer sees them.");
  f.w().click(f.w().find_text("Make private"));
  f.loop->settle();
  EXPECT_FALSE(f.login(a).shared);
  // The default target names no collection, so going back to the own logins also takes the login
  // out of Team.
  EXPECT_FALSE(f.login(b).login.collection.has_value());
  EXPECT_TRUE(f.notices().empty()) << f.notices().front();
}

TEST(Moves, AMoveThatChangesNothingStillEmptiesTheSelection) {
  Fixture f;
  ASSERT_TRUE(f.unlock());
  auto gone = collections::create(f.view(), f.app->active.store, "Gone", false);
  ASSERT_TRUE(gone);
  // Filed in a collection that no longer exists counts as filed in none.
  const proto::ItemId a = f.add("Alpha", false, *gone);
  const proto::ItemId b = f.add("Beta", false);
  // Deleted in the store, which leaves Alpha's collection id as it was. Deleting through the
  // dialog would take the collection's logins along.
  ASSERT_TRUE(f.app->active.store.delete_item("pass", *gone));
  f.reload();
  const std::int64_t version = f.login(a).version;
  f.view().set_selection({a, b});
  app::confirm_share_logins(*f.app, f.loop->context(), std::vector{a, b}, MoveTarget{});
  EXPECT_FALSE(f.app->confirm.has_value());
  // The same version shows that Alpha was not written again, not even to clear the stale
  // collection id.
  EXPECT_EQ(f.login(a).version, version);
  EXPECT_TRUE(f.view().selection.empty());
}

TEST(Moves, DeletingACollectionStopsAtTheFirstFailure) {
  Fixture f;
  ASSERT_TRUE(f.unlock());
  auto five = collections::create(f.view(), f.app->active.store, "Five", false);
  ASSERT_TRUE(five);
  // Becomes a comma-separated list of blob literals that the triggers and the last count put
  // inside IN (...).
  std::string ids;
  for (const char* title : {"One", "Two", "Three", "Four", "Five logins"})
    ids += (ids.empty() ? "X'" : ", X'") + hex(f.add(title, false, *five)) + "'";
  f.reload();
  // The third removal of one of the five is refused, whichever way the store removes it.
  const std::string live_left =
      "(SELECT count(*) FROM items WHERE namespace = 'pass' AND deleted = 0 AND id IN (" + ids +
      "))";
  const std::string refuse = " BEGIN SELECT RAISE(ABORT, 'third removal refused'); END;";
  // One trigger catches a real delete, the other a row being marked deleted. Both run before the
  // change, so the count still includes the row at hand: the first removal sees 5, the second 4,
  // and the third sees 3 and is refused. RAISE(ABORT) undoes that statement and gives its caller
  // an error.
  sqlite3(
      f.db,
      "CREATE TRIGGER refuse_delete BEFORE DELETE ON items WHEN OLD.deleted = 0 AND OLD.id IN (" +
          ids + ") AND " + live_left + " <= 3" + refuse +
          "CREATE TRIGGER refuse_tombstone BEFORE UPDATE OF deleted ON items WHEN OLD.deleted "
          "= 0 AND NEW.deleted = 1 AND OLD.id IN (" +
          ids + ") AND " + live_left + " <= 3" + refuse,
      true);

  app::handle_action(*f.app, f.loop->context(), f.w().state(),
                     PassAction::List{ListAction::OpenCollectionMenu{*five}});
  f.redraw();
  f.w().choose(f.w().all(ui::Kind::Menu).at(0), kCollectionDelete);
  f.loop->settle();
  ASSERT_TRUE(f.app->confirm.has_value());
  EXPECT_EQ(f.app->confirm->dialog.title(), "Delete “Five”?");
  EXPECT_EQ(f.app->confirm->dialog.text(), "It and its 5 logins are deleted on all your devices.");
  f.w().click(f.w().find_text("Delete"));
  f.loop->settle();

  // Loads the store's content again, so the counts below show what was kept and not what the view
  // had left.
  f.reload();
  EXPECT_EQ(f.view().collections.size(), 1u);
  EXPECT_EQ(f.view().logins.size(), 3u);
  EXPECT_EQ(sqlite3(f.db,
                    "SELECT count(*) FROM items WHERE namespace = 'pass' AND deleted = 0 AND "
                    "id IN (" +
                        ids + ")"),
            "3\n");
  // The collection has to outlive a deletion that stopped halfway, or the three logins left would
  // be filed in nothing.
  EXPECT_EQ(sqlite3(f.db, "SELECT deleted FROM items WHERE id = X'" + hex(*five) + "'"), "0\n");
  // The failure is reported once; the text after the colon is not compared.
  ASSERT_EQ(f.notices().size(), 1u);
  EXPECT_TRUE(f.notices()[0].starts_with("Could not delete the collection: ")) << f.notices()[0];
}

}  // namespace
}  // namespace tovarn::pass
