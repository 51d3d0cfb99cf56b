#pragma once
// Devices against the test server, each with a folder of its own (pass.db, pass.generation,
// shared.copy), and the orders in which the vault worker combines the vault's operations with
// sync passes to create a vault and to replace its key. The worker itself lives with the window;
// these follow its steps so that the operations can be checked end to end.

#include <gtest/gtest.h>

#include <functional>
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

// Creating a vault. `before_push` runs between inserting the key item and the sync that
// should carry it: another device may get there first.
inline Result<UnlockedVault> create_vault(Device& device, std::string_view password,
                                          const KdfParams& params = kFastKdf,
                                          const std::function<void()>& before_push = {}) {
  if (password.empty()) return std::unexpected(VaultError::EmptyPassword{});
  TOVARN_TRY_VOID(params.check());
  TOVARN_TRY_VOID(device.sync());
  TOVARN_TRY(existing, device.store().get(kPrivateNamespace, format::kKeyItemId));
  if (existing) return std::unexpected(VaultError::VaultExists{});
  Salt salt{};
  TOVARN_TRY_VOID(crypto::random_bytes(salt));
  TOVARN_TRY(key, params.derive_key(bytes_of(password), salt));
  TOVARN_TRY(keyring, Keyring::new_random());
  TOVARN_TRY(body, VaultKeyFile::seal(key, params, salt, keyring));
  TOVARN_TRY_VOID(device.store().insert(kPrivateNamespace, format::kKeyItemId, body));
  if (before_push) before_push();
  auto pushed = device.sync();
  TOVARN_TRY(item, device.store().get(kPrivateNamespace, format::kKeyItemId));
  if (item && item->dirty) {
    TOVARN_TRY_VOID(device.store().delete_item(kPrivateNamespace, format::kKeyItemId));
    if (!pushed) return std::unexpected(std::move(pushed.error()));
    return std::unexpected(VaultError::KeyItemChanged{});
  }
  TOVARN_TRY(dropped, vault::drop_key_item_conflicts(device.store(), format::kKeyItemId));
  if (dropped > 0) return std::unexpected(VaultError::VaultExists{});
  auto seen = device.seen();
  TOVARN_TRY_VOID(seen.raise(keyring.generation()));
  return UnlockedVault{std::move(keyring), std::move(body), key, salt, params};
}

struct RekeyReport {
  std::optional<VaultError> pending;
  std::uint64_t resealed = 0;
  std::uint32_t generation = 0;
};

// Replacing the vault key, keeping the password. `before_count` runs after the syncs that should
// leave nothing to push: the window may write meanwhile.
inline Result<RekeyReport> replace_vault_key(Device& device, UnlockedVault& vault,
                                             const std::function<void()>& before_count = {}) {
  for (int round = 0; round < 2; ++round) {
    TOVARN_TRY(report, device.sync_and_upkeep(vault));
    if (report.key == KeyChange::NeedsPassword) {
      return std::unexpected(VaultError::NeedsPassword{});
    }
  }
  if (before_count) before_count();
  TOVARN_TRY(pending, device.store().count_dirty(kPrivateNamespace));
  if (pending > 0) return std::unexpected(VaultError::NotInSync{pending});
  TOVARN_TRY(item, device.store().get(kPrivateNamespace, format::kKeyItemId));
  if (!item) return std::unexpected(VaultError::NoVault{});
  TOVARN_TRY(key, crypto::random_key());
  TOVARN_TRY(keyring, vault.keyring.with_new_key(key));
  TOVARN_TRY(body, VaultKeyFile::seal(vault.key, vault.params, vault.salt, keyring));
  TOVARN_TRY(written,
             device.store().update(kPrivateNamespace, format::kKeyItemId, body, item->version));
  if (std::holds_alternative<UpdateOutcome::Changed>(written.kind)) {
    return std::unexpected(VaultError::KeyItemChanged{});
  }
  auto pushed = device.sync();
  TOVARN_TRY(after, device.store().get(kPrivateNamespace, format::kKeyItemId));
  if (!after) return std::unexpected(VaultError::NoVault{});
  if (after->dirty) {
    TOVARN_TRY_VOID(device.store().put(kPrivateNamespace, format::kKeyItemId, item->body));
    return std::unexpected(VaultError::RotationAborted(
        pushed ? VaultError(VaultError::KeyItemChanged{}) : std::move(pushed.error())));
  }
  TOVARN_TRY(dropped, vault::drop_key_item_conflicts(device.store(), format::kKeyItemId));
  if (dropped > 0) return std::unexpected(VaultError::KeyItemChanged{});
  auto seen = device.seen();
  TOVARN_TRY_VOID(seen.raise(keyring.generation()));
  vault.keyring = std::move(keyring);
  vault.key_item = std::move(body);
  RekeyReport report;
  TOVARN_TRY(resealed, ItemSpace::private_vault(vault).reseal_old_items(device.store()));
  report.resealed = resealed;
  if (auto last = device.sync(); !last) {
    report.pending = std::move(last.error());
  } else {
    auto seen_now = device.seen();
    TOVARN_TRY(upkeep, vault::after_sync(vault, device.store(), seen_now));
    if (upkeep.key == KeyChange::NeedsPassword) report.pending = VaultError::NeedsPassword{};
  }
  report.generation = vault.generation();
  return report;
}

}  // namespace tovarn::vault::testing
