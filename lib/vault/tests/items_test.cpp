/*
 * Tests the entries of a vault on a real local store, with a fake server in place of the network.
 * Edits go through an `ItemSpace`, which seals records under a keyring and writes them to the
 * store; the tests then read them back through the listing or straight from the stored body. For
 * conflicts, an item is first accepted by the server, then edited locally, and then its push is
 * lost to a body the test has sealed itself. The edit and parent tags in the two bodies decide
 * what becomes of the local version. Upkeep tests go on with a keyring that has gained a second
 * generation, and the last tests cover tags and icon letters without a store.
 */
#include "tovarn/vault/items.hpp"
#include "tovarn/vault/lifecycle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "store_testing.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/vault/labels.hpp"
#include "vault_testing.hpp"

namespace tovarn::vault {
namespace {

using namespace testing;
using base::SecretString;

// A login for either side of a test. The counter behind the tag is shared by the whole test
// program, so a tag's value depends on which tests ran before; compare tags with each other and
// not with fixed numbers.
Login login_titled(std::string_view title, std::string_view password = "pw") {
  // Records made here for the server's side each get an edit tag of their own.
  static std::uint8_t next_tag = 0x80;
  Login l;
  l.edit_tag.fill(next_tag++);
  l.title = SecretString(title);
  l.username = SecretString("ann");
  l.password = SecretString(password);
  return l;
}

// Copies secrets into ordinary strings, which the test framework can compare and print.
std::vector<std::string> texts(const std::vector<SecretString>& v) {
  std::vector<std::string> out;
  for (const auto& t : v) out.emplace_back(t.view());
  return out;
}

// Titles in the order of the listing. Tests that expect several titles sort them first, so that
// they do not rest on that order.
std::vector<std::string> titles(const VaultEntries& e) {
  std::vector<std::string> out;
  for (const auto& l : e.logins) out.emplace_back(l.login.title.view());
  return out;
}

// The outcome when the stored item is no longer the version the caller had listed. It is a
// successful result and not an error, so tests must look at the value.
const UpdateOutcome kChanged{UpdateOutcome::Changed{}};

// Holds one store, the fake server and a keyring with generation 1. The framework builds a new
// object for each test, so nothing carries over between tests.
class ItemsTest : public ::testing::Test {
 protected:
  // A fresh store in a file of its own.
  void SetUp() override {
    // The counter gives a new file name at each call, pass-0.db and then pass-1.db, so a test can
    // call `SetUp` again in a loop to start with an empty store.
    auto opened = LocalStore::open(dir_ / fmt::format("pass-{}.db", stores_++));
    ASSERT_TRUE(opened) << sync::to_string(opened.error());
    store_.emplace(std::move(*opened));
  }

  LocalStore& store() { return *store_; }

  // A failed listing is recorded as a test failure and gives empty entries, so the test goes on
  // and its later checks still report.
  VaultEntries list(const ItemSpace& space) {
    auto entries = space.list(store());
    EXPECT_TRUE(entries) << outcome(entries);
    return entries ? std::move(*entries) : VaultEntries{};
  }

  // Opens the stored body itself and so shows what was really saved, including fields that a
  // listing fills in. Use it only for an id that is stored and opens in `space`.
  VaultRecord record_of(const ItemSpace& space, const ItemId& id) {
    auto item = store().get(space.ns(), id);
    EXPECT_TRUE(item && *item);
    auto record = space.open_record(id, (*item)->body);
    EXPECT_TRUE(record) << outcome(record);
    return *record;
  }

  void accept_all(std::string_view ns) { server_.accept_all(store(), ns); }
  // `server_body` is what the server now holds for the item, sealed by the test; no value means
  // that the server has deleted it.
  void lose_push(std::string_view ns, const ItemId& id,
                 std::optional<std::vector<std::uint8_t>> server_body) {
    server_.lose_push(store(), ns, id, std::move(server_body));
  }

  // Seals a record exactly as given, tags and times included. The editing methods set tags of
  // their own, so versions with chosen tags have to be made this way.
  std::vector<std::uint8_t> sealed(const ItemSpace& space, const ItemId& id,
                                   const VaultRecord& record) {
    auto plain = std::visit([](const auto& r) { return r.encode(); }, record.kind);
    auto s = space.seal_item(id, plain);
    EXPECT_TRUE(s);
    return *s;
  }

  ::tovarn::testing::TempDir dir_;
  // Optional because `SetUp` opens the store. It is declared after `dir_` and so is destroyed
  // before it, which closes the database before the folder object goes.
  std::optional<LocalStore> store_;
  FakeServer server_;
  int stores_ = 0;
  // Spaces borrow the keyring they are made from, so a keyring must outlive its spaces. Tests that
  // need a newer key build a second ring with generations 1 and 2, which still opens what this one
  // sealed.
  Keyring ring_ = keyring_of({1});
};

TEST_F(ItemsTest, EmptySpacesAndReservedItemsListNothing) {
  auto space = ItemSpace::private_vault(ring_);
  auto empty = list(space);
  EXPECT_TRUE(empty.logins.empty() && empty.collections.empty() && empty.unreadable.empty());

  // These bodies are not sealed at all. If the listing tried to open reserved items, they would
  // turn up as unreadable; the empty result shows that they are passed over by id.
  for (std::uint8_t last : {0, 1, 2, 9}) {
    ASSERT_TRUE(store().insert("pass", format::reserved_id(last), bytes_of("not a record")));
  }
  auto reserved = list(space);
  EXPECT_TRUE(reserved.logins.empty() && reserved.collections.empty() &&
              reserved.unreadable.empty());
}

TEST_F(ItemsTest, AddListAndEditLogins) {
  auto vault = ItemSpace::private_vault(ring_);
  auto login = login_titled("Mail");
  // "#A" becomes "a" and merges with the plain "a", and the blank tag is dropped, so the four tags
  // are saved as "a" and "b", sorted.
  login.tags = {SecretString("b"), SecretString("#A"), SecretString("a"), SecretString(" ")};
  login.password_changed = 5;  // never taken from the caller
  auto id = vault.add_login(store(), login);
  ASSERT_TRUE(id) << outcome(id);
  EXPECT_FALSE(format::is_reserved(*id));

  auto entries = list(vault);
  ASSERT_EQ(entries.logins.size(), 1u);
  const LoginEntry& e = entries.logins[0];
  EXPECT_EQ(e.id, *id);
  EXPECT_EQ(texts(e.login.tags), (std::vector<std::string>{"a", "b"}));
  // The caller's 5 is not saved. With no time in the record, the listed entry takes its
  // modification time instead.
  EXPECT_EQ(e.login.password_changed, std::nullopt);
  EXPECT_EQ(e.password_changed, e.modified);
  // A first version has no predecessor, hence the empty parent tag, but it gets an edit tag for
  // later versions to refer to.
  EXPECT_EQ(e.login.parent_tag, EditTag{});
  EXPECT_NE(e.edit_tag, EditTag{});
  EXPECT_EQ(e.version, 1);
  EXPECT_TRUE(e.dirty);
  EXPECT_FALSE(e.shared);
  EXPECT_EQ(e.device, "");

  auto edited = e.login;
  edited.title = SecretString("Mail 2");
  // The listed entry goes in along with the new content: its version tells whether the store still
  // holds what the user saw. The new record names the old edit tag as its parent, and conflict
  // handling later reads that link.
  auto updated = vault.update_login(store(), e, edited);
  ASSERT_TRUE(updated) << outcome(updated);
  EXPECT_EQ(*updated, (UpdateOutcome{UpdateOutcome::Updated{2}}));
  auto after = list(vault);
  ASSERT_EQ(after.logins.size(), 1u);
  EXPECT_EQ(after.logins[0].login.title, "Mail 2");
  EXPECT_EQ(after.logins[0].login.parent_tag, e.edit_tag);
  EXPECT_NE(after.logins[0].edit_tag, e.edit_tag);

  // The listed version is gone: nothing is written.
  auto body = (*store().get("pass", *id))->body;
  // `e` still carries version 1 while the store holds version 2, so the call reports the change
  // and leaves the body alone.
  auto stale = vault.update_login(store(), e, login_titled("lost"));
  ASSERT_TRUE(stale);
  EXPECT_EQ(*stale, kChanged);
  EXPECT_EQ((*store().get("pass", *id))->body, body);
}

TEST_F(ItemsTest, OnlyTheSharedVaultKeepsThePasswordChangedTime) {
  struct Case {
    bool shared;
    std::string new_password;
    bool kept;
  };
  // The time survives in one case of four: a shared login whose password stays the same. A new
  // password ends the old time, and the private vault stores none in either case.
  const Case cases[] = {
      {true, "pw", true},
      {true, "other", false},
      {false, "pw", false},
      {false, "other", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("shared {} password {}", c.shared, c.new_password));
    auto space = c.shared ? ItemSpace::shared_vault(ring_) : ItemSpace::private_vault(ring_);
    auto id = space.add_login(store(), login_titled("x", "pw"));
    ASSERT_TRUE(id);
    // Looked up by id because the store is not emptied between the cases and earlier logins are
    // still listed.
    LoginEntry listed;
    for (auto& l : list(space).logins)
      if (l.id == *id) listed = l;
    // Changed in the listed copy alone, not in the store. The version still matches, so the update
    // goes through, and a saved 1234 can only have come from the listed entry.
    listed.password_changed = 1234;  // as if set long ago
    auto edited = listed.login;
    edited.password = SecretString(c.new_password);
    ASSERT_TRUE(space.update_login(store(), listed, edited));
    auto record = record_of(space, *id);
    const auto& saved = std::get<Login>(record.kind);
    if (c.kept) {
      EXPECT_EQ(saved.password_changed, 1234u);
    } else {
      EXPECT_EQ(saved.password_changed, std::nullopt);
    }
  }
}

TEST_F(ItemsTest, ReservedIdsAreRefused) {
  auto space = ItemSpace::private_vault(ring_);
  auto reserved = format::kSettingsItemId;
  ASSERT_TRUE(store().insert("pass", reserved, bytes_of("x")));
  // Made by hand, because a listing does not return reserved items. Its version equals the stored
  // one, so the refusal must come from the id; a version that did not match would give `Changed`
  // instead.
  LoginEntry listed;
  listed.id = reserved;
  listed.version = 1;
  const VaultError refused = VaultError::Reserved{reserved};

  EXPECT_EQ(space.update_login(store(), listed, login_titled("a")).error(), refused);
  EXPECT_EQ(space.delete_item(store(), reserved).error(), refused);
  EXPECT_EQ(space.restore_login(store(), reserved, login_titled("a")).error(), refused);
  EXPECT_EQ(space.restore_collection(store(), reserved, "c").error(), refused);
  EXPECT_EQ(to_string(refused), "item 00000000000000000000000000000001 is not an entry");
  // None of the four refused calls has touched the stored body.
  EXPECT_EQ((*store().get("pass", reserved))->body, to_vector(bytes_of("x")));
}

TEST_F(ItemsTest, CollectionsDeleteAndRestore) {
  auto vault = ItemSpace::shared_vault(ring_);
  auto id = vault.add_collection(store(), "Work");
  ASSERT_TRUE(id);
  auto listed = list(vault);
  ASSERT_EQ(listed.collections.size(), 1u);
  EXPECT_EQ(listed.collections[0].name, "Work");
  EXPECT_TRUE(listed.collections[0].shared);

  // Collections follow the same rules as logins: the version goes from 1 to 2, the parent tag
  // names the listed edit, and a second rename from the old listing reports a change.
  auto renamed = vault.rename_collection(store(), listed.collections[0], "Home");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(*renamed, (UpdateOutcome{UpdateOutcome::Updated{2}}));
  auto record = std::get<Collection>(record_of(vault, *id).kind);
  EXPECT_EQ(record.name, "Home");
  EXPECT_EQ(record.parent_tag, listed.collections[0].edit_tag);
  EXPECT_EQ(*vault.rename_collection(store(), listed.collections[0], "Again"), kChanged);

  // A live item cannot be restored over; a deleted one comes back as new.
  auto live = vault.restore_collection(store(), *id, "Twice");
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error(), VaultError(sync::SyncError::Exists{*id}));
  accept_all("pass-shared");
  ASSERT_TRUE(vault.delete_item(store(), *id));
  EXPECT_TRUE(list(vault).collections.empty());
  ASSERT_TRUE(vault.restore_collection(store(), *id, "Back"));
  // The restored collection has no parent tag, so it does not claim to continue the version that
  // was deleted.
  auto back = std::get<Collection>(record_of(vault, *id).kind);
  EXPECT_EQ(back.name, "Back");
  EXPECT_EQ(back.parent_tag, EditTag{});

  // Nothing was ever stored under this id, so restoring does not depend on finding a deleted item.
  // Tags are normalised on this path too: "#X" is saved as "x".
  auto login_id = ItemId{};
  login_id.bytes[0] = 7;
  auto restored_login = login_titled("new");
  restored_login.tags = {SecretString("#X")};
  ASSERT_TRUE(vault.restore_login(store(), login_id, restored_login));
  auto login = std::get<Login>(record_of(vault, login_id).kind);
  EXPECT_EQ(texts(login.tags), std::vector<std::string>{"x"});
}

TEST_F(ItemsTest, UnreadableItemsAreListedWithTheirReason) {
  auto shared = ItemSpace::shared_vault(ring_);
  ASSERT_TRUE(shared.add_login(store(), login_titled("good")));
  // Sealed under a generation this keyring lacks, and under another key of the same generation.
  auto later = keyring_of({1, 2});
  auto gen2 = id_of(2);
  ASSERT_TRUE(store().insert(
      "pass-shared", gen2,
      sealed(ItemSpace::shared_vault(later), gen2, VaultRecord{login_titled("later")})));
  // A ring of another key at the same generation. The generation is known here, so the lookup
  // succeeds and the opening itself fails, which gives `Damaged` and not `UnknownGeneration`.
  Keyring other(key_of(0x99));
  auto foreign = id_of(3);
  ASSERT_TRUE(store().insert(
      "pass-shared", foreign,
      sealed(ItemSpace::shared_vault(other), foreign, VaultRecord{login_titled("foreign")})));
  // Sealed under the private label: also does not open here.
  auto wrong_label = id_of(4);
  // Key, generation and id are all right and just the label differs, so this shows that the label
  // is bound into the seal and an item cannot pass from one vault to the other.
  ASSERT_TRUE(store().insert(
      "pass-shared", wrong_label,
      sealed(ItemSpace::private_vault(ring_), wrong_label, VaultRecord{login_titled("private")})));

  auto entries = list(shared);
  EXPECT_EQ(titles(entries), std::vector<std::string>{"good"});
  ASSERT_EQ(entries.unreadable.size(), 3u);
  // Keyed by id, so the checks do not depend on the order in which the items were met.
  std::map<ItemId, VaultError> reasons;
  for (const auto& u : entries.unreadable) reasons.emplace(u.id, u.error);
  EXPECT_EQ(reasons.at(gen2), (VaultError::UnknownGeneration{gen2, 2}));
  EXPECT_EQ(reasons.at(foreign),
            (VaultError::Damaged{foreign, "does not open with the shared key"}));
  EXPECT_EQ(reasons.at(wrong_label),
            (VaultError::Damaged{wrong_label, "does not open with the shared key"}));
  // The reason names the key of the space that was asked: the same body is refused with "shared
  // key" above and with "vault key" here.
  auto priv = ItemSpace::private_vault(ring_);
  const auto body = (*store().get("pass-shared", foreign))->body;
  EXPECT_EQ(priv.open_item(foreign, body).error(),
            (VaultError::Damaged{foreign, "does not open with the vault key"}));
  // The keyring's own open names the vault key whichever keyring it is given.
  EXPECT_EQ(ring_.open_item(labels::kSharedEntry, foreign, body).error(),
            (VaultError::Damaged{foreign, "does not open with the vault key"}));
}

// Items that open but do not decode are listed with the decoder's own error, and take nothing of
// the entries listed around them.
TEST_F(ItemsTest, RecordsThatDoNotDecodeAreUnreadable) {
  auto space = ItemSpace::private_vault(ring_);
  auto valid = login_titled("valid");
  // The encoding ends in zero padding, so setting the last byte spoils the padding and leaves the
  // fields as they were.
  auto padded = valid.encode();
  padded.back() = 1;
  auto no_title = valid.encode();
  no_title.resize(4);
  // The first byte is the record's version and the second its kind. An unknown value in either is
  // reported as an unknown format with that number: 7 for {7, login} and 9 for {1, 9}.
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> plains = {
      {"a login version from a newer program", {7, Login::kKind}},
      {"a login whose padding is not zero", to_vector(padded)},
      {"a login cut short", to_vector(no_title)},
      {"an unknown kind", {1, 9}},
      {"a collection version from a newer program", {2, Collection::kKind}},
      {"no kind byte", {1}},
  };
  // Keeps the plain bytes so that each listed error can be compared with what the decoder says
  // about the same bytes.
  std::map<ItemId, std::vector<std::uint8_t>> stored;
  std::uint8_t n = 0x10;
  for (const auto& [what, plain] : plains) {
    auto id = id_of(n++);
    // A good login goes in beside each bad record. The counts below then show that the bad ones
    // hide or alter none of the good ones.
    ASSERT_TRUE(space.add_login(store(), login_titled(what)));
    ASSERT_TRUE(store().insert("pass", id, *space.seal_item(id, plain)));
    stored.emplace(id, plain);
  }
  auto entries = list(space);
  EXPECT_EQ(entries.logins.size(), plains.size());
  for (const auto& l : entries.logins) EXPECT_EQ(l.version, 1);
  ASSERT_EQ(entries.unreadable.size(), plains.size());
  std::map<ItemId, VaultError> reasons;
  for (const auto& u : entries.unreadable) {
    EXPECT_EQ(u.error, VaultRecord::decode(u.id, stored.at(u.id)).error()) << debug_string(u.error);
    reasons.emplace(u.id, u.error);
  }
  EXPECT_EQ(reasons.at(id_of(0x10)), (VaultError::UnknownFormat{id_of(0x10), 7}));
  EXPECT_EQ(reasons.at(id_of(0x11)), (VaultError::Damaged{id_of(0x11), "padding is not zero"}));
  EXPECT_EQ(reasons.at(id_of(0x13)), (VaultError::UnknownFormat{id_of(0x13), 9}));
}

// A space borrows its keyring, so it is never made from a temporary that would leave it dangling.
template <class Arg>
concept PrivateSpaceOf = requires(Arg&& a) {
  ItemSpace::private_vault(std::forward<Arg>(a));
};
template <class Arg>
concept SharedSpaceOf = requires(Arg&& a) {
  ItemSpace::shared_vault(std::forward<Arg>(a));
};
// With `Arg` as a reference the forwarded argument is an lvalue and is accepted; with a plain type
// it is an rvalue, for which the expression must not compile. The concept turns that into false,
// so the refusal can be asserted without breaking the build.
static_assert(PrivateSpaceOf<const Keyring&> && PrivateSpaceOf<UnlockedVault&>);
static_assert(!PrivateSpaceOf<Keyring> && !PrivateSpaceOf<UnlockedVault>);
static_assert(SharedSpaceOf<Keyring&> && !SharedSpaceOf<Keyring>);

// Each case: the local version that lost the push, and what the server now holds.
TEST_F(ItemsTest, ConflictsBecomeCopiesOrSettleQuietly) {
  // How the server's version relates to the local edit: both made from the same base, the server's
  // made from the local one, the two identical, the server still at the base, or no item left on
  // the server.
  enum class Server { SiblingEdit, BuiltOnLocal, SameEdit, ParentOfLocal, Deleted };
  struct Case {
    std::string what;
    bool collection;
    Server server;
    ConflictCounts expected;
    std::vector<std::string> titles_after;  // logins listed afterwards, sorted
  };
  // A copy is made only where an edit would be lost. With both versions built on the base, or the
  // item deleted, the login is copied. If the server has the local edit or builds on it, the row
  // is skipped; if the server is merely the parent, the local edit is applied again. Collections
  // edited on both sides get no copy.
  const Case cases[] = {
      {"edited on both sides",
       false,
       Server::SiblingEdit,
       {1, 0, 0, {}},
       {"Mail local (conflict copy)", "Mail server"}},
      {"server built on the local edit",
       false,
       Server::BuiltOnLocal,
       {0, 1, 0, {}},
       {"Mail server"}},
      {"server holds the same edit", false, Server::SameEdit, {0, 1, 0, {}}, {"Mail local"}},
      {"local edit follows the server's",
       false,
       Server::ParentOfLocal,
       {0, 0, 1, {}},
       {"Mail local"}},
      {"server deleted it", false, Server::Deleted, {1, 0, 0, {}}, {"Mail local (conflict copy)"}},
      {"a collection edited on both sides", true, Server::SiblingEdit, {0, 1, 0, {}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new store for each case, so that no conflict row or login from the case before is counted.
    SetUp();
    auto space = ItemSpace::private_vault(ring_);
    auto base_id = c.collection ? space.add_collection(store(), "Mail")
                                : space.add_login(store(), login_titled("Mail"));
    ASSERT_TRUE(base_id);
    const ItemId id = *base_id;
    // The server has to hold the base version before the local edit, so that the edit is a change
    // to an item known on both sides.
    accept_all("pass");
    auto base = record_of(space, id);
    auto base_tail = std::visit(
        [](const auto& r) {
          return format::RecordTail{r.modified, r.edit_tag, r.parent_tag};
        },
        base.kind);

    // The local edit, made with the real editing operation.
    auto entries = list(space);
    if (c.collection) {
      ASSERT_TRUE(space.rename_collection(store(), entries.collections[0], "Mail local"));
    } else {
      auto edited = entries.logins[0].login;
      edited.title = SecretString("Mail local");
      edited.notes = SecretString("kept in the copy");
      ASSERT_TRUE(space.update_login(store(), entries.logins[0], edited));
    }
    auto local = record_of(space, id);
    // Replaces the two tags and leaves the time and the content as they are.
    auto set_tail = [](VaultRecord& r, const EditTag& edit, const EditTag& parent) {
      std::visit(
          [&](auto& x) {
            x.edit_tag = edit;
            x.parent_tag = parent;
          },
          r.kind);
    };
    auto local_tail = std::visit(
        [](const auto& r) {
          return format::RecordTail{r.modified, r.edit_tag, r.parent_tag};
        },
        local.kind);

    std::optional<std::vector<std::uint8_t>> server_body;
    VaultRecord server = c.collection ? VaultRecord{Collection{}} : VaultRecord{login_titled("")};
    // The sibling and built-on cases share this time and differ in the parent tag, yet expect
    // different results. It is the tags that decide, not the clock.
    std::visit([](auto& x) { x.modified = 2000; }, server.kind);
    if (auto* l = std::get_if<Login>(&server.kind)) l->title = SecretString("Mail server");
    if (auto* k = std::get_if<Collection>(&server.kind)) k->name = SecretString("Mail server");
    switch (c.server) {
      case Server::SiblingEdit:
        // Its parent is the base, as is the local edit's, and its own tag is new: two edits side
        // by side.
        set_tail(server, id_of(0x51).bytes, base_tail.edit_tag);
        break;
      case Server::BuiltOnLocal:
        // Its parent is the local edit, so the server already contains that change and nothing
        // would be lost by dropping the local row.
        set_tail(server, id_of(0x52).bytes, local_tail.edit_tag);
        break;
      case Server::SameEdit:
        // Replaces the whole prepared record, title and time included; the next case does the same
        // with the base.
        server = local;
        break;
      case Server::ParentOfLocal:
        server = base;
        break;
      case Server::Deleted:
        break;
    }
    // For a deletion the body stays unset, which is how `lose_push` is told that the server has no
    // item.
    if (c.server != Server::Deleted) server_body = sealed(space, id, server);
    lose_push("pass", id, server_body);

    ConflictCounts counts;
    auto settled = space.keep_conflict_copies(store(), counts);
    ASSERT_TRUE(settled) << outcome(settled);
    EXPECT_EQ(counts.copies, c.expected.copies);
    EXPECT_EQ(counts.skipped, c.expected.skipped);
    EXPECT_EQ(counts.applied, c.expected.applied);
    EXPECT_EQ(counts.left.count, 0u);
    // Each settled row must leave the conflict table, or the next pass would handle it again and
    // make a second copy.
    EXPECT_TRUE(store().conflicts("pass")->empty());

    auto after = list(space);
    auto got = titles(after);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.titles_after);
    for (const auto& l : after.logins) {
      if (l.login.title.view() == "Mail local (conflict copy)") {
        // The copy is an item of its own: new id, new edit tag and no parent. It keeps the notes
        // and the modification time of the local edit it saves, and it is dirty, since the server
        // does not have it yet.
        EXPECT_NE(l.id, id);
        EXPECT_EQ(l.login.notes, "kept in the copy");
        EXPECT_EQ(l.modified, local_tail.modified);
        EXPECT_EQ(l.login.parent_tag, EditTag{});
        EXPECT_NE(l.edit_tag, local_tail.edit_tag);
        EXPECT_TRUE(l.dirty);
      }
    }
    if (c.server == Server::ParentOfLocal) {
      // Written over the current item unchanged, tags included.
      EXPECT_EQ(record_of(space, id), local);
    }
  }
}

// Two rows that leave nothing to copy: a local deletion, where the server's login stays, and a
// reserved item, where the server's version stands.
TEST_F(ItemsTest, LocalDeletionsAndReservedRowsAreDropped) {
  auto space = ItemSpace::private_vault(ring_);
  auto id = space.add_login(store(), login_titled("Mail"));
  ASSERT_TRUE(id);
  // Plain bytes that no key opens. Both rows are still expected as skipped, so a reserved row must
  // be settled by its id, before any attempt to open it.
  ASSERT_TRUE(store().insert("pass", format::kSettingsItemId, bytes_of("local settings")));
  accept_all("pass");
  ASSERT_TRUE(space.delete_item(store(), *id));
  ASSERT_TRUE(store().put("pass", format::kSettingsItemId, bytes_of("newer local settings")));
  auto server_login = sealed(space, *id, VaultRecord{login_titled("Mail server")});
  lose_push("pass", *id, server_login);
  lose_push("pass", format::kSettingsItemId, to_vector(bytes_of("server settings")));
  ASSERT_EQ(store().conflicts("pass")->size(), 2u);

  ConflictCounts counts;
  ASSERT_TRUE(space.keep_conflict_copies(store(), counts));
  EXPECT_EQ(counts.skipped, 2u);
  EXPECT_EQ(counts.copies, 0u);
  EXPECT_TRUE(store().conflicts("pass")->empty());
  EXPECT_EQ(titles(list(space)), std::vector<std::string>{"Mail server"});
}

// A row that never opens stays for a later pass but holds none of the rows after it back.
TEST_F(ItemsTest, AnUnopenableConflictRowDoesNotBlockTheOthers) {
  auto space = ItemSpace::private_vault(ring_);
  auto first = space.add_login(store(), login_titled("First"));
  auto second = space.add_login(store(), login_titled("Second"));
  ASSERT_TRUE(first && second);
  accept_all("pass");
  // The first row's local body is sealed under a generation this device does not hold yet.
  auto ring2 = keyring_of({1, 2});
  auto later = ItemSpace::private_vault(ring2);
  // Put straight into the store, because `update_login` on `space` would seal under generation 1.
  ASSERT_TRUE(store().put("pass", *first, sealed(later, *first, VaultRecord{login_titled("F2")})));
  auto entries = list(space);
  for (const auto& l : entries.logins) {
    if (l.id != *second) continue;
    auto edited = l.login;
    edited.title = SecretString("Second local");
    ASSERT_TRUE(space.update_login(store(), l, edited));
  }
  // Both items lose their push, so the pass meets a row it cannot open as well as one it can.
  lose_push("pass", *first, sealed(space, *first, VaultRecord{login_titled("First server")}));
  lose_push("pass", *second, sealed(space, *second, VaultRecord{login_titled("Second server")}));

  ConflictCounts counts;
  ASSERT_TRUE(space.keep_conflict_copies(store(), counts));
  // The second login gets its copy. The first is counted as left with the reason it did not open,
  // and its row stays in the table.
  EXPECT_EQ(counts.copies, 1u);
  EXPECT_EQ(counts.left.count, 1u);
  EXPECT_EQ(counts.left.first, (VaultError::UnknownGeneration{*first, 2}));
  auto rows = store().conflicts("pass");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].item_id, *first);

  // Once the key arrives, the row settles.
  ConflictCounts later_counts;
  // The ring with generation 2 opens the waiting row. Just one copy is counted, because the other
  // row was settled in the first pass.
  ASSERT_TRUE(later.keep_conflict_copies(store(), later_counts));
  EXPECT_EQ(later_counts.copies, 1u);
  EXPECT_EQ(later_counts.left.count, 0u);
  EXPECT_TRUE(store().conflicts("pass")->empty());
}

// The upkeep goes on past a row that does not open, re-seals, and reports the row once.
TEST_F(ItemsTest, UpkeepReportsWhatItLeftAndStillReseals) {
  auto space = ItemSpace::shared_vault(ring_);
  auto id = space.add_login(store(), login_titled("Wifi"));
  ASSERT_TRUE(id);
  accept_all("pass-shared");
  Keyring other(key_of(0x66));
  // The local body is sealed under a foreign key of generation 1, so no later keyring of this
  // vault will open it and its conflict row stays for good.
  ASSERT_TRUE(store().put("pass-shared", *id,
                          *ItemSpace::shared_vault(other).seal_item(*id, bytes_of("damaged"))));
  lose_push("pass-shared", *id, sealed(space, *id, VaultRecord{login_titled("Wifi server")}));

  auto ring2 = keyring_of({1, 2});
  // The first pass seals the server's version under generation 2 and the second finds nothing old,
  // hence 1 and then 0. The stuck row is reported in both passes and stops neither.
  for (int pass = 0; pass < 2; ++pass) {
    auto report = vault::after_shared_sync(ring2, store());
    ASSERT_TRUE(report) << outcome(report);
    EXPECT_EQ(report->left.count, 1u);
    EXPECT_EQ(report->left.first, (VaultError::Damaged{*id, "does not open with the shared key"}));
    EXPECT_EQ(report->resealed, pass == 0 ? 1u : 0u);
    EXPECT_EQ(store().conflicts("pass-shared")->size(), 1u);
  }
}

TEST_F(ItemsTest, ResealsOldItemsButNeverTheKeyItem) {
  auto old_space = ItemSpace::private_vault(ring_);
  auto a = old_space.add_login(store(), login_titled("a"));
  auto b = old_space.add_collection(store(), "b");
  ASSERT_TRUE(a && b);
  // All four bodies are sealed under generation 1 and would open, so whichever of them keeps its
  // old generation was passed over by id.
  for (std::uint8_t last : {0, 1, 2, 5}) {
    auto id = format::reserved_id(last);
    ASSERT_TRUE(store().insert("pass", id, *old_space.seal_item(id, bytes_of("plain"))));
  }
  // Two old items that never open: left alone, counted, and no obstacle to the others.
  auto junk = id_of(0x30);
  ASSERT_TRUE(store().insert("pass", junk, bytes_of("not sealed")));
  auto foreign = id_of(0x31);
  Keyring other(key_of(0x55));
  ASSERT_TRUE(store().insert("pass", foreign,
                             *ItemSpace::private_vault(other).seal_item(foreign, bytes_of("x"))));

  // Under the old ring generation 1 is the newest, so there is nothing to seal again.
  EXPECT_EQ(*old_space.reseal_old_items(store()), 0u);

  auto ring2 = keyring_of({1, 2});
  auto space = ItemSpace::private_vault(ring2);
  LeftUnopened left;
  // The optional second argument collects the items that could not be opened; the call succeeds
  // all the same.
  auto count = space.reseal_old_items(store(), &left);
  ASSERT_TRUE(count) << outcome(count);
  EXPECT_EQ(*count, 4u);  // two entries, the settings and the padlock item
  EXPECT_EQ(left.count, 2u);
  ASSERT_TRUE(left.first);
  // Either error will do, because the test does not fix which of the two bad items is met first.
  EXPECT_TRUE(left.first->is<VaultError::Damaged>() || left.first->is<VaultError::UnknownFormat>())
      << debug_string(*left.first);
  // Reads the generation from the outside of the sealed item without opening it, so it works for
  // the foreign item as well.
  auto generation = [&](const ItemId& id) {
    return SealedItem::decode(id, (*store().get("pass", id))->body)->generation;
  };
  EXPECT_EQ(generation(*a), 2u);
  EXPECT_EQ(generation(*b), 2u);
  EXPECT_EQ(generation(format::kSettingsItemId), 2u);
  EXPECT_EQ(generation(format::kPadlockItemId), 2u);
  // The real key item is sealed under the key derived from the password, not under the keyring, so
  // sealing it again here would lock the keyring inside itself. The other reserved id is left
  // alone too, and neither counts as unopened.
  EXPECT_EQ(generation(format::kKeyItemId), 1u);
  EXPECT_EQ(generation(format::reserved_id(5)), 1u);
  // Sealing again changes the key and not the content: the padlock item still opens to the same
  // bytes.
  EXPECT_EQ(to_vector(*space.open_item(format::kPadlockItemId,
                                       (*store().get("pass", format::kPadlockItemId))->body)),
            to_vector(bytes_of("plain")));
  EXPECT_EQ(*space.reseal_old_items(store()), 0u);
  EXPECT_EQ(generation(foreign), 1u);
}

TEST_F(ItemsTest, SettingsItem) {
  // With no settings item the defaults come back, 300 and 20 seconds, and loading writes nothing
  // to the store.
  auto loaded = vault::load_settings(ring_, store());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, Settings::defaults());
  EXPECT_EQ(loaded->idle_lock().count(), 300);
  EXPECT_EQ(loaded->clipboard_clear().count(), 20);
  EXPECT_FALSE(*store().get("pass", format::kSettingsItemId));

  auto first = Settings::make(std::chrono::seconds(60), std::chrono::seconds(5));
  auto second = Settings::make(std::chrono::seconds(600), std::chrono::seconds(30));
  // The first save creates the item and the second overwrites it, which takes its version to 2.
  ASSERT_TRUE(vault::save_settings(ring_, store(), *first));
  EXPECT_EQ(*vault::load_settings(ring_, store()), *first);
  ASSERT_TRUE(vault::save_settings(ring_, store(), *second));
  EXPECT_EQ(*vault::load_settings(ring_, store()), *second);
  EXPECT_EQ((*store().get("pass", format::kSettingsItemId))->version, 2);
  EXPECT_TRUE(list(ItemSpace::private_vault(ring_)).logins.empty());

  // Settings that do not open are an error. They must not pass for missing ones, or the defaults
  // would silently replace the user's choice.
  Keyring other(key_of(0x44));
  EXPECT_EQ(vault::load_settings(other, store()).error(),
            (VaultError::Damaged{format::kSettingsItemId, "does not open with the vault key"}));
}

TEST_F(ItemsTest, SharedUpkeepCopiesConflictsThenReseals) {
  auto space = ItemSpace::shared_vault(ring_);
  auto id = space.add_login(store(), login_titled("Wifi"));
  ASSERT_TRUE(id);
  accept_all("pass-shared");
  auto listed = list(space).logins.at(0);
  auto edited = listed.login;
  edited.title = SecretString("Wifi 5G");
  ASSERT_TRUE(space.update_login(store(), listed, edited));
  auto server = login_titled("Wifi guest");
  // The parent is the version that the local edit also came from, so the two are siblings and the
  // local one becomes a copy.
  server.parent_tag = listed.edit_tag;
  server.edit_tag = id_of(9).bytes;
  lose_push("pass-shared", *id, sealed(space, *id, VaultRecord{server}));

  auto ring2 = keyring_of({1, 2});
  auto report = vault::after_shared_sync(ring2, store());
  ASSERT_TRUE(report) << outcome(report);
  // Conflicts come first: the copy is made under the new ring and already carries generation 2,
  // which leaves just the server's version to be sealed again.
  EXPECT_EQ(report->copies, 1u);
  EXPECT_EQ(report->resealed, 1u);  // the server's version, still under generation 1
  EXPECT_EQ(report->key, KeyChange::Unchanged);
  auto got = titles(list(ItemSpace::shared_vault(ring2)));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Wifi 5G (conflict copy)", "Wifi guest"}));
}

// The order of steps shows in the cases: outer white space goes first, then the leading # signs,
// so "# a" keeps its inner blank. Lower case and the limit of 32 characters follow. A # or a
// double blank inside the text stays.
TEST(Tags, Normalize) {
  struct Case {
    std::string typed;
    std::optional<std::string> tag;
  };
  const Case cases[] = {
      {"  ##Work ", "work"},
      {"#", std::nullopt},
      {"", std::nullopt},
      {" \u3000 ", std::nullopt},
      {"# a", " a"},
      {"a#b", "a#b"},
      {"two  words", "two  words"},
      {std::string(40, 'x'), std::string(32, 'x')},
      {"\u00a0#Stra\u00dfe\u2003", "stra\u00dfe"},
      {"\u0130", "i\u0307"},                                     // full mapping: two code points
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma
      {"\u03a3\u0391", "\u03c3\u03b1"},
      // 32 characters, not bytes: 40 two-byte letters keep 32 of them.
      {[] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\u00c9";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 32; ++i) s += "\u00e9";
         return s;
       }()},
      // A letter outside the BMP counts as one character.
      {std::string(31, 'a') + "\U00010400" + "b", std::string(31, 'a') + "\U00010428"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto tag = format::normalize_tag(c.typed);
    if (c.tag) {
      ASSERT_TRUE(tag);
      EXPECT_EQ(tag->view(), *c.tag);
    } else {
      // A tag with nothing left after trimming is no tag at all, rather than an empty one.
      EXPECT_FALSE(tag);
    }
  }

  Login login;
  // "#A" and "a" fall together, as do "b" and "B ", and the empty tag goes, so five typed tags
  // become two in sorted order.
  login.tags = {SecretString("b"), SecretString("#A"), SecretString("a"), SecretString(""),
                SecretString("B ")};
  login.normalize_tags();
  EXPECT_EQ(texts(login.tags), (std::vector<std::string>{"a", "b"}));
}

// The letter is the first character after leading blanks, in upper case and cut to one character.
// The German sharp s becomes "SS" in upper case, so just "S" is kept.
TEST(Tags, IconLetter) {
  struct Case {
    std::string typed;
    std::string letter;
  };
  const Case cases[] = {
      {"   mail", "M"},
      {"   ", ""},
      {"", ""},
      {"\u00dfeta", "S"},
      {"\u00e9t\u00e9", "\u00c9"},
      {"7up", "7"},
      {"\U00010428x", "\U00010400"},
  };
  // Colour and the letter-only flag differ from zero and false, so the checks notice if changing
  // the letter resets them. The old "Q" must go even when the typed text gives no letter.
  LoginIcon icon{SecretString("Q"), 4, true};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto out = LoginIcon::with_letter(icon, c.typed);
    EXPECT_EQ(out.letter.view(), c.letter);
    EXPECT_EQ(out.colour, 4);
    EXPECT_TRUE(out.letter_only);
  }
}

}  // namespace
}  // namespace tovarn::vault
