#pragma once
// The account's vault over its life, and the items of "pass" that are not entries: unlocking with
// the master password, the upkeep after every sync pass (of both vaults), changing the password,
// the conflict rows a lost key-item race leaves, the padlock item and the settings item. Each call
// works on a store connection the caller owns and borrows the keyring it is given.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tovarn/sync/store.hpp"
#include "tovarn/vault/crypto.hpp"
#include "tovarn/vault/error.hpp"
#include "tovarn/vault/items.hpp"
#include "tovarn/vault/keyring.hpp"
#include "tovarn/vault/padlock.hpp"
#include "tovarn/vault/settings.hpp"
#include "tovarn/vault/state_files.hpp"
#include "tovarn/vault/unlocked.hpp"

namespace tovarn::vault {

// What an upkeep pass found about the vault key. In the account's vault the key is Unchanged
// while the key item holds the bytes this device holds, Replaced when another device sealed a new
// keyring under the same password and this device took it, and NeedsPassword when the key item no
// longer opens with this device's key. The shared vault's is always Unchanged.
enum class KeyChange { Unchanged, Replaced, NeedsPassword };

// The upkeep after a sync pass. A NeedsPassword report carries no counts.
struct AfterSync {
  std::uint64_t copies = 0;
  std::uint64_t skipped = 0;
  std::uint64_t applied = 0;
  std::uint64_t resealed = 0;
  KeyChange key = KeyChange::Unchanged;
  LeftUnopened left;
};

// Opens the key item with the master password and raises the seen generation to its keyring's.
[[nodiscard]] Result<UnlockedVault> unlock(sync::LocalStore& store, std::string_view password,
                                           SeenGeneration& seen);

// Run after every sync pass of "pass": takes a keyring another device sealed under the same
// password, reports a changed password without touching anything, then settles conflicts and
// re-seals old items.
[[nodiscard]] Result<AfterSync> after_sync(UnlockedVault& vault, sync::LocalStore& store,
                                           SeenGeneration& seen);

// Run after every sync pass of "pass-shared": conflict copies, then re-sealing.
[[nodiscard]] Result<AfterSync> after_shared_sync(const Keyring& shared_keyring,
                                                  sync::LocalStore& store);

// Seals the same keyring under a new password and salt, naming the key item's version.
[[nodiscard]] Result<void> change_password(UnlockedVault& vault, sync::LocalStore& store,
                                           std::string_view new_password, const KdfParams& params);

// Drops the conflict rows of `id` in "pass", returning how many there were: for the key item, a
// dropped row means this device's key item lost against another device's.
[[nodiscard]] Result<std::uint64_t> drop_key_item_conflicts(sync::LocalStore& store,
                                                            const proto::ItemId& id);

// Makes the account's padlock item unless one exists in any state; true when it made it.
[[nodiscard]] Result<bool> ensure_padlock(const Keyring& vault_keyring, sync::LocalStore& store);

// The padlock, once the server holds its item: a padlock still waiting to be pushed might lose
// against another device's and is never used.
[[nodiscard]] Result<std::optional<Padlock>> load_padlock(const Keyring& vault_keyring,
                                                          sync::LocalStore& store);

// The vault's settings; the defaults when it has no settings item.
[[nodiscard]] Result<Settings> load_settings(const Keyring& vault_keyring, sync::LocalStore& store);

// Inserts or replaces the settings item, naming no version: the last writer wins.
[[nodiscard]] Result<void> save_settings(const Keyring& vault_keyring, sync::LocalStore& store,
                                         const Settings& settings);

}  // namespace tovarn::vault
