#pragma once
// Devices against the test server, each with a folder of its own (pass.db, pass.generation,
// shared.copy), and vaults laid down on them for the tests of the vault's life after its
// creation.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tovarn/client/client.hpp"
#include "tovarn/sync/sync.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/vault/items.hpp"
#include "tovarn/vault/key_file.hpp"
#include "tovarn/vault/lifecycle.hpp"
#include "vault_testing.hpp"

namespace tovarn::vault::testing {

class Device {
 public:
  // A new device of `user`, admitted by the server's administrator.
  Device(const ::tovarn::testing::TestServer& server, const std::string& user,
         const std::string& device)
      : server_(server), key_(*proto::DeviceKey::generate()) {
    auto admitted = server.admin({"allow", proto::to_string(key_.public_key), user + "/" + device});
    EXPECT_TRUE(admitted);
    auto store = LocalStore::open(dir_ / "pass.db");
    EXPECT_TRUE(store);
    store_.emplace(std::move(*store));
    connect();
  }

  void connect() {
    auto c = client::Connection::open(server_.address(), key_,
                                      proto::PublicKey::from_hex(server_.public_key()));
    if (!c) {
      ADD_FAILURE() << "connect: " << base::error_chain(c.error());
      std::abort();
    }
    connection_.emplace(std::move(*c));
  }

  LocalStore& store() { return *store_; }
  client::Connection& connection() { return *connection_; }
  std::filesystem::path folder() const { return dir_.path(); }
  std::filesystem::path db() const { return dir_ / "pass.db"; }
  std::filesystem::path seen_path() const { return dir_ / "pass.generation"; }
  std::filesystem::path copy_path() const { return dir_ / "shared.copy"; }

  SeenGeneration seen() {
    auto s = SeenGeneration::load(seen_path());
    EXPECT_TRUE(s) << outcome(s);
    return s ? *s : SeenGeneration{seen_path(), 0};
  }

  Result<sync::SyncReport> sync() {
    auto r = sync::sync_namespace(connection(), store(), kPrivateNamespace);
    if (!r) return std::unexpected(VaultError(std::move(r.error())));
    return *r;
  }
  Result<sync::SyncReport> sync_shared() {
    auto r = sync::sync_round(connection(), store(), kSharedNamespace, {true, "pass"});
    if (!r) return std::unexpected(VaultError(std::move(r.error())));
    return *r;
  }

  // Sync, then the upkeep of the unlocked vault, as the window runs them after each round.
  Result<AfterSync> sync_and_upkeep(UnlockedVault& vault) {
    TOVARN_TRY_VOID(sync());
    auto seen_generation = seen();
    return vault::after_sync(vault, store(), seen_generation);
  }

  Result<UnlockedVault> unlock(std::string_view password) {
    TOVARN_TRY(seen_generation, SeenGeneration::load(seen_path()));
    return vault::unlock(store(), password, seen_generation);
  }

 private:
  const ::tovarn::testing::TestServer& server_;
  ::tovarn::testing::TempDir dir_;
  proto::DeviceKey key_;
  std::optional<LocalStore> store_;
  std::optional<client::Connection> connection_;
};

// A vault laid down directly, for the tests of what follows its creation: the key item of a new
// keyring under `password`, pushed, and the seen generation raised. The vault worker makes
// vaults in the program, with the checks that two devices racing need.
inline Result<UnlockedVault> make_vault(Device& device, std::string_view password) {
  Salt salt{};
  TOVARN_TRY_VOID(crypto::random_bytes(salt));
  TOVARN_TRY(key, kFastKdf.derive_key(bytes_of(password), salt));
  TOVARN_TRY(keyring, Keyring::new_random());
  TOVARN_TRY(body, VaultKeyFile::seal(key, kFastKdf, salt, keyring));
  TOVARN_TRY_VOID(device.store().insert(kPrivateNamespace, format::kKeyItemId, body));
  TOVARN_TRY_VOID(device.sync());
  auto seen = device.seen();
  TOVARN_TRY_VOID(seen.raise(keyring.generation()));
  return UnlockedVault{std::move(keyring), std::move(body), key, salt, kFastKdf};
}

// The next key generation under the same password, put straight onto the server with every
// entry sealed again under it; how many were sealed again. The vault worker replaces the key in
// the program, with the checks against edits and other devices.
inline Result<std::uint64_t> add_generation(Device& device, UnlockedVault& vault) {
  TOVARN_TRY(key, crypto::random_key());
  TOVARN_TRY(keyring, vault.keyring.with_new_key(key));
  TOVARN_TRY(body, VaultKeyFile::seal(vault.key, vault.params, vault.salt, keyring));
  TOVARN_TRY_VOID(device.store().put(kPrivateNamespace, format::kKeyItemId, body));
  auto seen = device.seen();
  TOVARN_TRY_VOID(seen.raise(keyring.generation()));
  vault.keyring = std::move(keyring);
  vault.key_item = std::move(body);
  TOVARN_TRY(resealed, ItemSpace::private_vault(vault).reseal_old_items(device.store()));
  TOVARN_TRY_VOID(device.sync());
  return resealed;
}

}  // namespace tovarn::vault::testing
