/*
 * Runs the unlocked vault's view against a real store file, without a window or a worker. Tests
 * write items through the private or shared item space, then call reload and compare the view's
 * lists, which are rebuilt from the store. They cover the sort order, items that cannot be opened,
 * failures part of the way through a reload, and what a reset keeps. The search field at the end
 * is driven separately, through a small driver that draws it and collects the texts it reports.
 */
#include "tovarn/pass/unlocked.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/pass/vault_slot.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/testing/driver.hpp"
#include "tovarn/vault/lifecycle.hpp"
#include "tovarn/vault/record.hpp"

namespace tovarn::pass {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Each call makes a different key, so a keyring from here never opens items written under an
// earlier one.
vault::Keyring random_keyring() {
  auto k = vault::Keyring::new_random();
  EXPECT_TRUE(k);
  return std::move(*k);
}

vault::UnlockedVault unlocked_vault() {
  return vault::UnlockedVault{random_keyring(), {}, {}, {}, {8192, 1, 1}};
}

// The members depend on each other in this order: the folder gives the path and open() reads the
// path. The view starts with 1000 as its last input time, which the reset test looks for.
struct Fixture {
  TempDir dir;
  fs::path db = dir / "pass.db";
  sync::LocalStore store = open();
  UnlockedView view{unlocked_vault(), 1000};

  sync::LocalStore open() {
    auto s = sync::LocalStore::open(db);
    EXPECT_TRUE(s);
    return std::move(*s);
  }

  // Adds a login; the store lists the newest change first, so each add waits for the clock to
  // move on and the listing order is the reverse of the adds.
  proto::ItemId add(const vault::ItemSpace& space, std::string_view title) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    vault::Login login;
    login.title = base::SecretString(title);
    auto id = space.add_login(store, std::move(login));
    EXPECT_TRUE(id) << base::error_chain(id.error());
    return *id;
  }
  void add_collection(const vault::ItemSpace& space, std::string_view name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_TRUE(space.add_collection(store, name));
  }

  // For reloads that have to succeed; tests that expect a failure call reload_logins themselves.
  void reload() {
    auto r = view.reload_logins(store);
    ASSERT_TRUE(r) << base::error_chain(r.error());
  }

  // "title" for a private login, "title*" for a shared one, in the view's order.
  [[nodiscard]] std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& l : view.logins)
      out.push_back(std::string(l.login.title.view()) + (l.shared ? "*" : ""));
    return out;
  }
};

using Titles = std::vector<std::string>;

TEST(UnlockedView, ReloadOrdersByLowerCasedTitleStably) {
  Fixture f;
  f.view.shared_keyring = random_keyring();
  auto mine = f.view.private_vault();
  auto shared = *f.view.shared_vault();
  // Listed b, A, a: the newest first.
  f.add(shared, "a");
  f.add(mine, "a");
  f.add(mine, "A");
  f.add(mine, "b");
  // Listed alpha, Alpha*, zeta, the newest first. The first two are equal in lower case and keep
  // that order.
  f.add_collection(mine, "zeta");
  f.add_collection(shared, "Alpha");
  f.add_collection(mine, "alpha");
  f.reload();
  // The store lists b, A, a, a*. The last three tie once lower-cased, so a stable sort keeps them
  // as listed and only moves b to the end.
  EXPECT_EQ(f.titles(), (Titles{"A", "a", "a*", "b"}));
  std::vector<std::string> names;
  for (const auto& c : f.view.collections)
    names.push_back(std::string(c.name.view()) + (c.shared ? "*" : ""));
  EXPECT_EQ(names, (Titles{"alpha", "Alpha*", "zeta"}));
  EXPECT_TRUE(f.view.unreadable.empty());
}

TEST(UnlockedView, CaseOfNonAsciiLettersTies) {
  // Both orders are needed to show a tie. By bytes É would come before é each time; here the one
  // added last comes first, as listed, so they compare equal.
  for (bool upper_first : {true, false}) {
    Fixture f;
    auto mine = f.view.private_vault();
    f.add(mine, "f");
    f.add(mine, upper_first ? "é" : "É");
    f.add(mine, upper_first ? "É" : "é");
    f.add(mine, "e");
    f.reload();
    EXPECT_EQ(f.titles(),
              upper_first ? (Titles{"e", "f", "É", "é"}) : (Titles{"e", "f", "é", "É"}));
  }
}

TEST(UnlockedView, ItemsThatDoNotOpenAreOnlyUnreadable) {
  Fixture f;
  auto mine = f.view.private_vault();
  f.add(mine, "kept");
  auto bad = proto::ItemId::random();
  ASSERT_TRUE(bad);
  // Three bytes that are no sealed item, written past the item space so that the store accepts
  // them.
  ASSERT_TRUE(f.store.insert("pass", *bad, std::vector<std::uint8_t>{1, 2, 3}));
  // Without the shared keyring nothing of the shared vault is read, not even to find it broken.
  auto shared_bad = proto::ItemId::random();
  ASSERT_TRUE(shared_bad);
  ASSERT_TRUE(f.store.insert("pass-shared", *shared_bad, std::vector<std::uint8_t>{4, 5}));
  f.reload();
  EXPECT_EQ(f.titles(), (Titles{"kept"}));
  ASSERT_EQ(f.view.unreadable.size(), 1u);
  EXPECT_EQ(f.view.unreadable[0].id, *bad);
  EXPECT_FALSE(f.view.unreadable[0].shared);

  // Any shared keyring makes the reload read the shared vault. The broken item there is then
  // reported after the private one and marked as shared, and the logins stay as they were.
  f.view.shared_keyring = random_keyring();
  f.reload();
  ASSERT_EQ(f.view.unreadable.size(), 2u);
  EXPECT_EQ(f.view.unreadable[1].id, *shared_bad);
  EXPECT_TRUE(f.view.unreadable[1].shared);
  EXPECT_EQ(f.titles(), (Titles{"kept"}));
}

TEST(UnlockedView, OpenedLoginGoneElsewhereIsClosed) {
  Fixture f;
  auto mine = f.view.private_vault();
  auto stays = f.add(mine, "stays");
  auto goes = f.add(mine, "goes");
  f.reload();

  // An opened login that still exists keeps its state over a reload, including the shown password.
  f.view.opened = stays;
  f.view.password_shown = true;
  f.reload();
  EXPECT_EQ(f.view.opened, stays);
  EXPECT_TRUE(f.view.password_shown);

  // password_shown is still true from above, so closing the login has to clear it too, or the next
  // one opened would start with its password visible.
  f.view.opened = goes;
  ASSERT_TRUE(mine.delete_item(f.store, goes));
  f.reload();
  EXPECT_FALSE(f.view.opened);
  EXPECT_FALSE(f.view.password_shown);
}

TEST(UnlockedView, SettingsAreReadLast) {
  Fixture f;
  auto mine = f.view.private_vault();
  f.reload();
  EXPECT_EQ(f.view.settings, vault::Settings::defaults());

  // Values that differ from the defaults, so that reading them back cannot pass by accident.
  auto chosen = vault::Settings::make(std::chrono::seconds(600), std::chrono::seconds(45));
  ASSERT_TRUE(chosen);
  ASSERT_TRUE(vault::save_settings(f.view.vault.keyring, f.store, *chosen));
  f.reload();
  EXPECT_EQ(f.view.settings, *chosen);

  // A damaged settings item is the reload's error, and the lists read before it stay.
  ASSERT_TRUE(f.store.put("pass", vault::format::kSettingsItemId, std::vector<std::uint8_t>{1}));
  // Added after the damage: its title in the list shows that this reload got through the logins
  // before it failed on the settings, which keep their last good value.
  f.add(mine, "new");
  auto r = f.view.reload_logins(f.store);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<vault::VaultError::Damaged>()) << base::error_chain(r.error());
  EXPECT_EQ(f.titles(), (Titles{"new"}));
  EXPECT_EQ(f.view.settings, *chosen);
}

TEST(UnlockedView, FailedListingChangesNothing) {
  Fixture f;
  auto mine = f.view.private_vault();
  f.add(mine, "one");
  f.reload();
  // Another process drops the table while the store is open, so the next listing fails at its
  // first read.
  auto out = testing::run_program({"sqlite3", f.db.string(), "drop table items"});
  ASSERT_TRUE(out.exited_zero) << out.text;
  // Set after the last good reload. A failed listing says nothing about which logins are gone, so
  // it must not close the opened one.
  f.view.opened = f.view.logins[0].id;
  auto r = f.view.reload_logins(f.store);
  EXPECT_FALSE(r);
  EXPECT_EQ(f.titles(), (Titles{"one"}));
  EXPECT_TRUE(f.view.opened);
}

TEST(UnlockedView, ResetKeepsListsSelectionAndOpenedLogin) {
  Fixture f;
  auto mine = f.view.private_vault();
  auto a = f.add(mine, "a");
  auto b = f.add(mine, "b");
  f.reload();
  EXPECT_EQ(f.view.last_input_ms, 1000);

  // Everything the view can hold is given a value other than its initial one, so that each check
  // below tells a cleared field from one never set.
  f.view.selection = {a, b};
  f.view.opened = a;
  f.view.password_shown = true;
  f.view.query = "#work";
  f.view.search.set_count(3, true);
  f.view.focus_search = true;
  f.view.editor.emplace();
  f.view.modal.emplace();
  f.view.modal_focus = ui::WidgetId{1, 2};
  f.view.wake_up_ms = 5000;
  f.view.folded.insert(FoldKey{std::uint32_t{1}});
  // Drops what belongs to the moment, such as the search, the editor, the open screen and the
  // shown password. The lists, the selection, the opened login and the folded sections stay.
  f.view.reset();

  EXPECT_EQ(f.titles(), (Titles{"a", "b"}));
  EXPECT_EQ(f.view.selection, (std::vector<proto::ItemId>{a, b}));
  EXPECT_EQ(f.view.opened, a);
  EXPECT_FALSE(f.view.password_shown);
  EXPECT_TRUE(f.view.query.empty());
  EXPECT_FALSE(f.view.search.searching());
  EXPECT_FALSE(f.view.focus_search);
  EXPECT_FALSE(f.view.editor);
  EXPECT_FALSE(f.view.modal);
  EXPECT_FALSE(f.view.modal_focus.valid());
  EXPECT_FALSE(f.view.wake_up_ms);
  EXPECT_EQ(f.view.folded.size(), 1u);
  EXPECT_FALSE(f.view.operation_running());
}

// The state holds the view through its box, and the time given to the constructor is read back
// through it.
TEST(UnlockedView, TheSlotOwnsItOnTheHeap) {
  VaultState state = VaultState::Unlocked{UnlockedViewBox(new UnlockedView(unlocked_vault(), 7))};
  EXPECT_EQ(state.get_if<VaultState::Unlocked>()->view->last_input_ms, 7);
}

TEST(UnlockedView, ToggleFolded) {
  UnlockedView view(unlocked_vault(), 0);
  proto::ItemId collection{};
  collection.bytes[0] = 1;
  // A section number and a collection id never stand for each other.
  proto::ItemId looks_like_one{};
  // The first toggle of a key folds it and the second unfolds it, so section 1 is in the set after
  // this line and out again after its next toggle.
  view.toggle_folded(FoldKey{std::uint32_t{1}});
  view.toggle_folded(FoldKey{collection});
  EXPECT_EQ(view.folded, (std::set<FoldKey>{std::uint32_t{1}, collection}));
  view.toggle_folded(FoldKey{std::uint32_t{1}});
  view.toggle_folded(FoldKey{looks_like_one});
  EXPECT_EQ(view.folded, (std::set<FoldKey>{collection, looks_like_one}));
  view.toggle_folded(FoldKey{collection});
  EXPECT_EQ(view.folded, (std::set<FoldKey>{looks_like_one}));
}

TEST(SearchField, TypingClearingAndSettingText) {
  SearchField search = search_field();
  std::vector<std::string> reported;
  // The first function draws the field in each frame; the second passes on the events and records
  // a text only when the field reports one.
  ui::testing::Driver d([&](ui::Builder& b) { search.view(b, b.root()); },
                        [&](ui::WindowState& s, std::span<const ui::Event> e) {
                          if (auto text = search.events(s, e)) reported.push_back(*text);
                        });
  d.frame();
  auto field = d.field("field");
  EXPECT_EQ(field.placeholder(), "Search, or #tag");
  EXPECT_EQ(std::get<ui::FieldProps>(field.node()->props).width, SearchField::kWidth);
  // Before set_count is called no count is shown, not even a zero.
  EXPECT_FALSE(d.try_find_text("0"));

  d.type(field, "work");
  d.frame();
  EXPECT_EQ(reported, (Titles{"work"}));
  search.set_count(2, true);
  d.frame();
  EXPECT_TRUE(d.find_text("2"));
  // The clear button is reached by the id the field gives out. Clearing counts as input, so the
  // empty text is reported like a typed one.
  d.click(ui::testing::Widget(&d.state(), search.clear_button()));
  d.frames(2);
  EXPECT_EQ(reported, (Titles{"work", ""}));
  EXPECT_EQ(d.field("field").text(), "");

  // Text put in from the program shows but is not reported back as typed.
  search.set_text(d.state(), "#mail");
  d.frame();
  EXPECT_EQ(d.field("field").text(), "#mail");
  EXPECT_EQ(reported.size(), 2u);

  // A new field state starts empty in the same window.
  search = search_field();
  d.frames(2);
  EXPECT_EQ(d.field("field").text(), "");
  EXPECT_EQ(reported.size(), 2u);
}

}  // namespace
}  // namespace tovarn::pass
