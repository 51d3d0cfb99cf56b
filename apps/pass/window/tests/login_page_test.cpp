// The unlocked page as the headless driver sees it: the save-offer banner's wordings and
// buttons, the right pane's cases, and the selection summary with its "Move to" chooser.

#include "tovarn/pass/login_page.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tovarn/pass/main_view.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::pass {
namespace {

// The keyring is random on each call, while the three lists start empty, so a test sees only the
// logins and collections it adds itself.
vault::UnlockedVault unlocked_vault() {
  auto k = vault::Keyring::new_random();
  EXPECT_TRUE(k);
  return vault::UnlockedVault{std::move(*k), {}, {}, {}, {8192, 1, 1}};
}

// Only the first byte is set and the rest stay zero, so two ids are equal exactly when their
// numbers are. A test can therefore name a login or collection again by its number.
proto::ItemId id_of(std::uint8_t n) {
  proto::ItemId id{};
  id.bytes[0] = n;
  return id;
}

// Servers without an address, so no worker runs: each test puts the vaults in the states it
// needs, and the update only records the bound actions.
class Page : public ::testing::Test {
 protected:
  // May be called again within a test: app and driver are replaced, so the vaults start empty,
  // while the recorded actions stay. Folder names come from the position, not the label, which
  // lets a label be empty.
  void build(std::vector<std::string> labels) {
    std::vector<ServerStart> starts;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      std::string name = "s" + std::to_string(i);
      client::ServerDirs dirs{name, dir / "profile" / "servers" / name,
                              dir / "data" / "servers" / name};
      // On a second build in the same test the folders are there already, which create_directories
      // accepts without an error.
      std::filesystem::create_directories(dirs.data);
      std::filesystem::create_directories(dirs.config);
      starts.push_back({name, labels[i], dirs, PassFiles::locate(dirs.data, dir / "data")});
    }
    auto made = pass_app_new(std::move(starts), {8192, 1, 1}, std::string("no clipboard"));
    ASSERT_TRUE(made) << base::error_chain(made.error());
    app.emplace(std::move(*made));
    for (ServerVault* v : servers::vaults_in_order(*app)) unlock(*v);
    // Both closures reach the app through the fixture, so what a test changes in a vault shows at
    // the next frame, and they keep working when build replaces the app.
    driver.emplace([this](ui::Builder& b) { pass_main_view(*app, ui::WindowId{}, b); },
                   [this](ui::WindowState& s, std::span<const ui::Event> events) {
                     // Actions are stored but not carried out. A clicked button therefore leaves
                     // the vault as it was, and its banner or dialog stays on the page.
                     for (PassAction& a : app::route_ui_events(*app, s, events))
                       actions.push_back(std::move(a));
                   });
  }

  static UnlockedView& unlock(ServerVault& slot) {
    // Replaces the whole state, so a reference to an earlier view of the same slot must not be
    // used afterwards.
    slot.state = VaultState::Unlocked{UnlockedViewBox(new UnlockedView(unlocked_vault(), 0))};
    return *slot.view();
  }
  // Needs the active vault to be unlocked, which build sees to for each slot.
  UnlockedView& view() { return *app->active.view(); }

  // Appends to the active vault in call order. Without a collection the login lies directly under
  // Private or Shared, as the flag says.
  void add(std::string title, std::uint8_t n, bool shared,
           std::optional<proto::ItemId> collection = {}) {
    vault::LoginEntry e;
    e.login.title = base::SecretString(title);
    e.login.collection = collection;
    e.id = id_of(n);
    e.shared = shared;
    view().logins.push_back(std::move(e));
  }
  void add_collection(std::string name, std::uint8_t n, bool shared) {
    vault::CollectionEntry c;
    c.name = base::SecretString(name);
    c.id = id_of(n);
    c.shared = shared;
    view().collections.push_back(std::move(c));
  }
  // Site and user are the same each time; only the existing login differs. With one the banner
  // asks about an update, without one about saving.
  SaveOffer offer(std::optional<SaveOffer::Existing> existing = {}) {
    SaveOffer o;
    o.site = "mail.example.com";
    o.website = "https://mail.example.com";
    o.username = "ann";
    o.existing = std::move(existing);
    return o;
  }
  ui::testing::Driver& d() { return *driver; }

  testing::TempDir dir;
  std::optional<PassApp> app;
  std::optional<ui::testing::Driver> driver;
  std::vector<PassAction> actions;
};

TEST_F(Page, SaveOfferQuestions) {
  struct Case {
    std::vector<std::string> servers;
    std::optional<SaveOffer::Existing> existing;
    bool shared_login;
    // Offers behind the one being asked about, so the test queues one more than this: 2 here means
    // three offers and "(2 more waiting)".
    std::size_t waiting;
    std::string question;
  };
  const std::vector<Case> cases = {
      {{"Home"}, {}, false, 0, "Save the login for mail.example.com (ann)?"},
      {{"Home", "Work"},
       {},
       false,
       2,
       "Save the login for mail.example.com (ann) to Home? (2 more waiting)"},
      {{"Home"},
       SaveOffer::Existing{id_of(1), "Mail"},
       true,
       0,
       "Update the password of the shared login Mail (ann) to the one just used, for everyone "
       "on Home?"},
      {{""},
       SaveOffer::Existing{id_of(1), "Mail"},
       true,
       1,
       "Update the password of the shared login Mail (ann) to the one just used, for everyone "
       "on the server? (1 more waiting)"},
      // Gone from the list: asked as a plain update, with the offer's own title.
      {{"Home"},
       SaveOffer::Existing{id_of(9), "Old mail"},
       true,
       0,
       "Update the password of Old mail (ann) to the one just used?"},
      {{"Home"},
       SaveOffer::Existing{id_of(1), "Mail"},
       false,
       0,
       "Update the password of Mail (ann) to the one just used?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    // A fresh app for each case drops the logins and offers of the case before, which would
    // otherwise change the waiting count.
    build(c.servers);
    // Id 1 is what the offers for "Mail" point to. The offer with id 9 finds no login, so its
    // shared flag has no effect on the wording.
    add("Mail", 1, c.shared_login);
    for (std::size_t i = 0; i <= c.waiting; ++i) view().save_offers.push_back(offer(c.existing));
    d().frame();
    // The wording is checked twice: as the function returns it and as text on the drawn page.
    EXPECT_EQ(save_offer_question(*app, view()), c.question);
    EXPECT_TRUE(d().try_find_text(c.question));
    EXPECT_TRUE(d().try_find_text("Not now"));
    EXPECT_TRUE(d().try_find_text(c.existing ? "Update" : "Save"));
  }
}

TEST_F(Page, SaveToTheOtherUnlockedServersInOrder) {
  build({"Home", "Work", "Club", "Old"});
  std::vector<ServerVault*> slots = servers::vaults_in_order(*app);
  // Locks "Old", the last in order, so it must be missing from the buttons. "Home" is missing too,
  // as the vault that holds the offer.
  slots.back()->state = VaultState::Locked{LockForm::unlock()};
  view().save_offers.push_back(offer());
  d().frame();
  std::vector<std::string> buttons;
  for (const auto& w : d().all(ui::Kind::Button))
    if (w.text().starts_with("Save to ")) buttons.emplace_back(w.text());
  EXPECT_EQ(buttons, (std::vector<std::string>{"Save to Work", "Save to Club"}));
  d().click(d().find_text("Save to Club"));
  // The banner is still there after the first click because the update only records, so both
  // answers can be tried on one offer.
  d().click(d().find_text("Not now"));
  d().frame();
  EXPECT_EQ(actions,
            (std::vector<PassAction>{PassAction::Open{OpenAction::SaveOfferTo{slots[2]->index}},
                                     PassAction::Open{OpenAction::AnswerSaveOffer{false}}}));
  // An update offers no other server.
  view().save_offers.front().existing = SaveOffer::Existing{id_of(1), "Mail"};
  d().frame();
  EXPECT_FALSE(d().try_find_text("Save to Work"));
}

TEST_F(Page, SelectionSummary) {
  build({"Home"});
  view().shared_keyring = vault::Keyring::new_random().value();
  add_collection("Team", 50, true);
  add_collection("Mine", 51, false);
  std::vector<proto::ItemId> ids;
  for (std::uint8_t i = 1; i <= 13; ++i) {
    // The third login has an empty title, which the summary must show as "Untitled".
    add(i == 3 ? "" : "Login " + std::to_string(i), i, false);
    ids.push_back(id_of(i));
  }
  view().selection = ids;
  d().frame();
  // The summary's texts, apart from the list's rows.
  auto summary = [&] {
    std::vector<std::string> texts;
    for (const auto& w : d().find_text("Move to").parent().parent().children())
      if (w.kind() == ui::Kind::Text) texts.emplace_back(w.text());
    return texts;
  };
  // The summary names at most twelve logins: of 13 selected, twelve are listed and the last
  // becomes "and 1 more".
  std::vector<std::string> expected = {"13 logins selected", "Login 1", "Login 2", "Untitled"};
  for (int i = 4; i <= 12; ++i) expected.push_back("Login " + std::to_string(i));
  expected.push_back("and 1 more");
  expected.push_back(
      "Ctrl+click adds or removes a login, Shift+click picks a range, Escape lets go.");
  EXPECT_EQ(summary(), expected);
  EXPECT_TRUE(d().try_find_text("Delete 13 logins"));
  EXPECT_TRUE(d().try_find_text(
      "Ctrl+click adds or removes a login, Shift+click picks a range, Escape lets go."));
  ids.pop_back();
  view().selection = ids;
  d().frame();
  // The entry before the closing hint is "and 1 more". With 12 selected all fit, so that line must
  // go.
  expected.erase(expected.end() - 2);
  expected.front() = "12 logins selected";
  EXPECT_EQ(summary(), expected);

  // The places: Private, Private / Mine, Shared, Shared / Team.
  struct Case {
    std::vector<std::pair<bool, std::optional<std::uint8_t>>> logins;  // shared, collection
    // Index into the places in the order given above, so 3 is Shared / Team.
    int chosen;
  };
  // When all selected logins lie in one place, that place is preselected. Logins from different
  // places, or one in an unknown collection, give 0.
  const std::vector<Case> cases = {
      {{{false, {}}, {true, {}}}, 0},
      {{{true, 50}, {true, 50}}, 3},
      {{{false, 51}}, 1},
      {{{true, {}}, {true, {}}}, 2},
      {{{true, 50}, {true, {}}}, 0},
      {{{false, 77}}, 0},  // a collection that is gone
  };
  for (const Case& c : cases) {
    view().logins.clear();
    view().selection.clear();
    for (std::uint8_t i = 0; i < c.logins.size(); ++i) {
      auto [shared, in] = c.logins[i];
      add("L" + std::to_string(i), 100 + i, shared, in ? std::optional(id_of(*in)) : std::nullopt);
      view().selection.push_back(id_of(100 + i));
    }
    // Without the reset the chooser would keep the choice of the case before, and the preselection
    // would not be worked out again.
    view().move_to.reset();
    d().frame();
    EXPECT_EQ(view().move_to->chosen, c.chosen);
  }

  // The user's choice survives frames while the places stay; "Move" takes it.
  view().move_to->chosen = 1;
  d().frame();
  EXPECT_EQ(view().move_to->chosen, 1);
  actions.clear();
  d().click(d().find("move"));
  d().frame();
  // Place 1 is Private / Mine, hence a target that is not shared and has the collection with id
  // 51.
  EXPECT_EQ(actions, (std::vector<PassAction>{PassAction::List{
                         ListAction::MoveSelection{MoveTarget{false, id_of(51)}}}}));
  // A further private collection changes the places, so the chooser must rebuild its list: the
  // four from before and the new one make five.
  add_collection("New", 52, false);
  d().frame();
  EXPECT_EQ(view().move_to->keys.size(), 5u);
}

TEST_F(Page, RightPaneWithoutASelection) {
  build({"Home"});
  // The only login has id 1, so the opened id 2 matches nothing in the list.
  add("Mail", 1, false);
  // An opened login deleted elsewhere falls back to the help.
  view().opened = id_of(2);
  d().frame();
  EXPECT_TRUE(d().try_find_text("No login open"));
  EXPECT_TRUE(d().try_find_text("tovarn pass"));
}

}  // namespace
}  // namespace tovarn::pass
