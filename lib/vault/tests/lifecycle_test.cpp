/*
 * Takes a vault through its life on one device: unlocking, the step after a sync, a password
 * change, and the upkeep of the key item and the padlock item. The tests use a LocalStore in a
 * temporary directory and a FakeServer that accepts pushes, makes them lose or delivers another
 * device's items. A helper seals a key item into the store, unlocking turns it into an
 * UnlockedVault, and the later steps work on that vault and the store. The highest key generation
 * seen is kept in memory and in a file, and the two must agree.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "store_testing.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/vault/key_file.hpp"
#include "tovarn/vault/labels.hpp"
#include "tovarn/vault/lifecycle.hpp"
#include "vault_testing.hpp"

namespace tovarn::vault {
namespace {

using namespace testing;
using base::SecretString;

const Salt kSalt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const Salt kOtherSalt = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

Key derive(std::string_view password, const Salt& salt = kSalt, const KdfParams& p = kFastKdf) {
  auto key = p.derive_key(bytes_of(password), salt);
  EXPECT_TRUE(key);
  return *key;
}

// The salt and parameters are used twice, to derive the key and inside the sealed file, because
// unlocking gets just the password and must find the rest in the item.
wire::Bytes key_item(const Keyring& ring, std::string_view password, const Salt& salt = kSalt,
                     const KdfParams& p = kFastKdf) {
  auto body = VaultKeyFile::seal(derive(password, salt, p), p, salt, ring);
  EXPECT_TRUE(body);
  return *body;
}

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = LocalStore::open(dir_ / "pass.db");
    ASSERT_TRUE(opened);
    store_.emplace(std::move(*opened));
    seen_.path = dir_ / "pass.generation";
  }

  LocalStore& store() { return *store_; }

  // A vault as this device created it and the server took it.
  void create(const Keyring& ring, std::string_view password = "master") {
    ASSERT_TRUE(store().insert("pass", format::kKeyItemId, key_item(ring, password)));
    server_.accept_all(store(), "pass");
  }

  UnlockedVault unlock(std::string_view password = "master") {
    // Qualified because the fixture's own unlock hides the namespace's function. A successful call
    // also raises seen_ to the vault's generation.
    auto vault = vault::unlock(store(), password, seen_);
    EXPECT_TRUE(vault) << outcome(vault);
    return std::move(*vault);
  }

  std::string seen_file() {
    std::ifstream in(seen_.path);
    std::string s;
    std::getline(in, s);
    return s;
  }

  std::uint32_t generation_of(const ItemId& id) {
    return SealedItem::decode(id, (*store().get("pass", id))->body)->generation;
  }

  ::tovarn::testing::TempDir dir_;
  // Optional because the store exists only once SetUp has opened it. It is declared after dir_ so
  // that it is destroyed first, while the directory object still exists.
  std::optional<LocalStore> store_;
  SeenGeneration seen_;
  FakeServer server_;
};

TEST_F(LifecycleTest, Unlock) {
  auto none = vault::unlock(store(), "master", seen_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), VaultError::NoVault{});

  auto ring = keyring_of({1, 2});
  create(ring);
  EXPECT_EQ(vault::unlock(store(), "", seen_).error(), VaultError::EmptyPassword{});
  EXPECT_EQ(vault::unlock(store(), "wrong", seen_).error(), VaultError::WrongPassword{});
  // Refused attempts must not record a generation; that waits until the password has opened the
  // key item.
  EXPECT_FALSE(std::filesystem::exists(seen_.path));

  auto vault = unlock();
  EXPECT_EQ(vault.keyring, ring);
  EXPECT_EQ(vault.generation(), 2u);
  EXPECT_EQ(vault.key, derive("master"));
  EXPECT_EQ(vault.salt, kSalt);
  EXPECT_EQ(vault.params, kFastKdf);
  EXPECT_EQ(vault.key_item, (*store().get("pass", format::kKeyItemId))->body);
  EXPECT_EQ(to_vector(vault.keyring_bytes()), to_vector(ring.encode()));
  EXPECT_EQ(seen_.seen, 2u);
  EXPECT_EQ(seen_file(), "2");
}

TEST_F(LifecycleTest, UnlockRefusesAnOlderKeyringThanSeen) {
  create(keyring_of({1, 2, 3}));
  seen_.seen = 0;
  // Puts 4 in memory and in the file, while the stored keyring reaches 3. The password is right,
  // so the refusal rests on the generations alone: Rollback names the seen one first, then the
  // offered one.
  ASSERT_TRUE(seen_.raise(4));
  auto refused = vault::unlock(store(), "master", seen_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (VaultError::Rollback{4, 3}));
  EXPECT_EQ(seen_file(), "4");

  // Parameters out of range are refused before any work.
  ASSERT_TRUE(store().put("pass", format::kKeyItemId,
                          key_item(keyring_of({5}), "master", kSalt, {8192, 1, 1})));
  auto body = VaultKeyFile::decode((*store().get("pass", format::kKeyItemId))->body);
  // The ciphertext was sealed for other parameters and could not open with 11 passes. Getting
  // KdfOutOfRange and not WrongPassword shows that the range check comes first. Generation 5 is
  // above the 4 already seen, so no rollback is in play.
  body->params.passes = 11;
  ASSERT_TRUE(store().put("pass", format::kKeyItemId, body->encode()));
  EXPECT_TRUE(vault::unlock(store(), "master", seen_).error().is<VaultError::KdfOutOfRange>());
}

// Every row of the decision table, in the order the table gives them.
TEST_F(LifecycleTest, AfterSyncFollowsTheKeyItem) {
  enum class Store {
    Missing,
    Same,
    Garbage,
    OtherSalt,
    OtherParams,
    OtherKey,
    NotAKeyring,
    OlderKeyring,
    NewerKeyring
  };
  struct Case {
    std::string what;
    Store stored;
    std::string result;  // "ok" or the error's text
    KeyChange key;
    std::uint32_t generation_after;
  };
  const Case cases[] = {
      {"no key item", Store::Missing, "there is no vault yet", {}, 2},
      {"unchanged", Store::Same, "ok", KeyChange::Unchanged, 2},
      {"not a key file",
       Store::Garbage,
       "item 00000000000000000000000000000000 has format 120, newer than this program "
       "understands; update tovarn-pass",
       {},
       2},
      {"password changed: new salt", Store::OtherSalt, "ok", KeyChange::NeedsPassword, 2},
      {"password changed: new parameters", Store::OtherParams, "ok", KeyChange::NeedsPassword, 2},
      {"same salt, another key", Store::OtherKey, "ok", KeyChange::NeedsPassword, 2},
      {"opens but holds no keyring",
       Store::NotAKeyring,
       "item 00000000000000000000000000000000 is damaged: the keyring is empty",
       {},
       2},
      {"an older keyring",
       Store::OlderKeyring,
       "the server offers key generation 1, older than generation 2 this device has seen; "
       "refusing it",
       {},
       2},
      {"a new keyring under the same password", Store::NewerKeyring, "ok", KeyChange::Replaced, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one fixture. Without a reset, a row that ended at generation 3 would make the
    // next vault, at generation 2, look like a rollback.
    ASSERT_TRUE(store().wipe());
    std::filesystem::remove(seen_.path);
    seen_.seen = 0;
    create(keyring_of({1, 2}));
    auto vault = unlock();
    const auto held = vault.key_item;

    // An entry under generation 1, edited here and on another device: a conflict row to settle
    // and the other device's version to re-seal.
    auto ring1 = keyring_of({1});
    // Seals under generation 1 while the vault holds 1 and 2, so the entry is behind and there is
    // something to re-seal.
    auto space1 = ItemSpace::private_vault(ring1);
    const ItemId id = id_of(0x40);
    Login login;
    login.title = SecretString("Mail");
    // The common ancestor has tag 1; the two edits get tags 2 and 3 and both name 1 as parent, so
    // neither follows from the other.
    login.edit_tag.fill(1);
    ASSERT_TRUE(store().insert("pass", id, *space1.seal_item(id, login.encode())));
    server_.accept_all(store(), "pass");
    Login mine = login;
    mine.edit_tag.fill(2);
    mine.parent_tag.fill(1);
    ASSERT_TRUE(store().put("pass", id, *space1.seal_item(id, mine.encode())));
    Login theirs = login;
    theirs.edit_tag.fill(3);
    theirs.parent_tag.fill(1);
    server_.lose_push(store(), "pass", id, *space1.seal_item(id, theirs.encode()));

    switch (c.stored) {
      case Store::Missing:
        // Takes the entry and its conflict row away too, which is why the last checks skip this
        // case.
        ASSERT_TRUE(store().wipe());
        break;
      case Store::Same:
        break;
      case Store::Garbage:
        // The first byte is read as the format, and the letter x is 120 in ASCII.
        server_.pull(store(), "pass", format::kKeyItemId, bytes_of("xyz"));
        break;
      case Store::OtherSalt:
        server_.pull(store(), "pass", format::kKeyItemId,
                     key_item(keyring_of({1, 2}), "new", kOtherSalt));
        break;
      case Store::OtherParams:
        server_.pull(store(), "pass", format::kKeyItemId,
                     key_item(keyring_of({1, 2}), "master", kSalt, {8192, 2, 1}));
        break;
      case Store::OtherKey:
        // Salt and parameters match the held ones, so the change shows only when the held key
        // fails to open the item.
        server_.pull(store(), "pass", format::kKeyItemId, key_item(keyring_of({1, 2}), "new"));
        break;
      case Store::NotAKeyring: {
        VaultKeyFile file = *VaultKeyFile::decode(held);
        // Sealed with the vault's own key and matching associated data, so it opens and the fault
        // lies in the contents: four zero bytes are a key count of 0.
        auto sealed = crypto::seal(vault.key, VaultKeyFile::associated_data(kFastKdf, kSalt),
                                   std::vector<std::uint8_t>{0, 0, 0, 0});
        file.nonce = sealed->nonce;
        file.ciphertext = sealed->ciphertext;
        server_.pull(store(), "pass", format::kKeyItemId, file.encode());
        break;
      }
      case Store::OlderKeyring:
        server_.pull(store(), "pass", format::kKeyItemId, key_item(keyring_of({1}), "master"));
        break;
      case Store::NewerKeyring:
        server_.pull(store(), "pass", format::kKeyItemId,
                     key_item(keyring_of({1, 2, 3}), "master"));
        break;
    }
    const auto stored_body = [&]() -> std::optional<std::vector<std::uint8_t>> {
      auto item = store().get("pass", format::kKeyItemId);
      if (!item || !*item) return std::nullopt;
      return (*item)->body;
    }();

    auto report = vault::after_sync(vault, store(), seen_);
    EXPECT_EQ(outcome(report), c.result);
    EXPECT_EQ(seen_.seen, c.generation_after);
    EXPECT_EQ(seen_file(), std::to_string(c.generation_after));
    EXPECT_EQ(vault.generation(), c.generation_after);
    if (c.stored == Store::NewerKeyring) {
      EXPECT_EQ(vault.key_item, *stored_body);
      EXPECT_EQ(vault.keyring, keyring_of({1, 2, 3}));
    } else {
      EXPECT_EQ(vault.key_item, held);
    }
    // Upkeep needs the current keyring. With it, the conflict row becomes one copy and the entry
    // moves from generation 1 to the vault's, which is 2 when unchanged and 3 when replaced. If
    // the password is needed or the step fails, both stay as they were.
    bool upkeep = report && report->key != KeyChange::NeedsPassword;
    if (report) {
      EXPECT_EQ(report->key, c.key);
      EXPECT_EQ(report->copies, upkeep ? 1u : 0u);
      EXPECT_EQ(report->resealed, upkeep ? 1u : 0u);
    }
    if (c.stored != Store::Missing) {
      EXPECT_EQ(store().conflicts("pass")->size(), upkeep ? 0u : 1u);
      EXPECT_EQ(generation_of(id), upkeep ? vault.generation() : 1u);
    }
  }
}

TEST_F(LifecycleTest, ChangePassword) {
  create(keyring_of({1}));
  auto vault = unlock();
  auto ring = vault.keyring;

  // Another device's key item, not yet seen here.
  UnlockedVault stale = vault;
  // One flipped bit makes the vault's copy differ from the stored body, and change_password must
  // then refuse rather than overwrite a key item this vault was not opened from.
  stale.key_item.back() ^= 1;
  EXPECT_EQ(vault::change_password(stale, store(), "new", kFastKdf).error(),
            VaultError::KeyItemChanged{});
  EXPECT_EQ(vault::change_password(vault, store(), "", kFastKdf).error(),
            VaultError::EmptyPassword{});
  EXPECT_TRUE(vault::change_password(vault, store(), "new", {1, 1, 1})
                  .error()
                  .is<VaultError::KdfOutOfRange>());
  // None of the three refusals may have touched the stored item: the old password still opens it.
  EXPECT_EQ(vault::unlock(store(), "master", seen_)->keyring, ring);

  const KdfParams params{8192, 2, 1};
  ASSERT_TRUE(vault::change_password(vault, store(), "new", params));
  // The same keyring is sealed again under a new key, so entries sealed with it stay readable.
  EXPECT_EQ(vault.keyring, ring);
  EXPECT_EQ(vault.params, params);
  EXPECT_NE(vault.salt, kSalt);
  EXPECT_EQ(vault.key, derive("new", vault.salt, params));
  EXPECT_EQ(vault.key_item, (*store().get("pass", format::kKeyItemId))->body);
  EXPECT_EQ(vault::unlock(store(), "master", seen_).error(), VaultError::WrongPassword{});
  EXPECT_EQ(vault::unlock(store(), "new", seen_)->keyring, ring);
}

TEST_F(LifecycleTest, DropKeyItemConflicts) {
  auto ring = keyring_of({1});
  ASSERT_TRUE(store().insert("pass", format::kKeyItemId, key_item(ring, "mine")));
  auto entry = id_of(5);
  ASSERT_TRUE(store().insert("pass", entry, bytes_of("local")));
  server_.lose_push(store(), "pass", format::kKeyItemId, key_item(ring, "theirs"));
  server_.lose_push(store(), "pass", entry, to_vector(bytes_of("server")));

  auto dropped = vault::drop_key_item_conflicts(store(), format::kKeyItemId);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(*dropped, 1u);
  auto rows = store().conflicts("pass");
  ASSERT_EQ(rows->size(), 1u);
  // The entry's row must stay, since it holds a local edit that is still to be settled.
  EXPECT_EQ((*rows)[0].item_id, entry);
  EXPECT_EQ(*vault::drop_key_item_conflicts(store(), format::kKeyItemId), 0u);
}

TEST_F(LifecycleTest, PadlockIsUsedOnlyOnceTheServerHoldsIt) {
  auto ring = keyring_of({1});
  EXPECT_EQ(*vault::load_padlock(ring, store()), std::nullopt);
  // True means an item was made. It is not yet on the server, so loading still gives none; a
  // second call gives false and leaves the body alone, which keeps the secret the same.
  ASSERT_EQ(vault::ensure_padlock(ring, store()), true);
  EXPECT_EQ(*vault::load_padlock(ring, store()), std::nullopt);
  auto body = (*store().get("pass", format::kPadlockItemId))->body;
  ASSERT_EQ(vault::ensure_padlock(ring, store()), false);
  EXPECT_EQ((*store().get("pass", format::kPadlockItemId))->body, body);

  server_.accept_all(store(), "pass");
  auto padlock = vault::load_padlock(ring, store());
  ASSERT_TRUE(padlock && *padlock) << outcome(padlock);
  auto plain = ItemSpace::private_vault(ring).open_item(format::kPadlockItemId, body);
  // One format byte and the 32-byte secret. The public key is not stored but worked out from the
  // secret.
  ASSERT_EQ(plain->size(), 33u);
  EXPECT_EQ((*plain)[0], 1);
  EXPECT_EQ(to_vector((*padlock)->secret.view()), to_vector(std::span(*plain).subspan(1)));
  EXPECT_EQ((*padlock)->public_key, Padlock::from_secret((*padlock)->secret).public_key);
  EXPECT_TRUE(ItemSpace::private_vault(ring).list(store())->logins.empty());
}

TEST_F(LifecycleTest, DamagedPadlockItems) {
  struct Case {
    std::vector<std::uint8_t> plain;
    VaultError error;
  };
  const ItemId& id = format::kPadlockItemId;
  // The size includes the format byte: 33 leaves 32 for the key, 32 leaves 31 and 34 leaves 33.
  auto with = [](std::uint8_t first, std::size_t size) {
    std::vector<std::uint8_t> v(size, 7);
    if (size > 0) v[0] = first;
    return v;
  };
  const Case cases[] = {
      {{}, VaultError::Damaged{id, "the padlock item is empty"}},
      {with(2, 33), VaultError::UnknownFormat{id, 2}},
      {with(1, 32), VaultError::Damaged{id, "the padlock's key is not 32 bytes"}},
      {with(1, 34), VaultError::Damaged{id, "the padlock's key is not 32 bytes"}},
  };
  auto ring = keyring_of({1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain.size());
    ASSERT_TRUE(store().wipe());
    ASSERT_TRUE(store().insert("pass", id, *ItemSpace::private_vault(ring).seal_item(id, c.plain)));
    // Without this the item would count as not yet on the server, and loading would give none
    // instead of an error.
    server_.accept_all(store(), "pass");
    auto loaded = vault::load_padlock(ring, store());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.error);
  }
}

}  // namespace
}  // namespace tovarn::vault
