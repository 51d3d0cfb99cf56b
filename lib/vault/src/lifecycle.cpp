/*
 * Carries a vault through unlocking, syncing and password changes, using a local item store.
 * unlock derives a key from the password and opens the key item; the UnlockedVault it returns
 * keeps that item's exact bytes with the derived key, salt and parameters. after_sync and
 * change_password compare those bytes with the store to notice that the key item was replaced. The
 * padlock and the settings are items with fixed ids, sealed under the private vault's keyring.
 */
#include "tovarn/vault/lifecycle.hpp"

#include <algorithm>

#include "tovarn/vault/key_file.hpp"

namespace tovarn::vault {
using proto::ItemId;
using sync::LocalStore;
using sync::UpdateOutcome;

namespace {

// The first byte of the padlock's plain text, ahead of the secret key.
constexpr std::uint8_t kPadlockFormat = 1;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Result<sync::StoredItem> read_key_item(LocalStore& store) {
  TOVARN_TRY(item, store.get(kPrivateNamespace, format::kKeyItemId));
  if (!item) return std::unexpected(VaultError::NoVault{});
  return std::move(*item);
}

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::ranges::equal(a, b);
}

// Conflict handling, then re-sealing over `space`, as one report with the given key state.
Result<AfterSync> run_upkeep(const ItemSpace& space, LocalStore& store, KeyChange key) {
  ConflictCounts counts;
  TOVARN_TRY_VOID(space.keep_conflict_copies(store, counts));
  // The re-seal is given the same `left` list as conflict handling, so the list can be moved out
  // only after both have run.
  TOVARN_TRY(resealed, space.reseal_old_items(store, &counts.left));
  return AfterSync{counts.copies, counts.skipped,        counts.applied, resealed,
                   key,           std::move(counts.left)};
}

}  // namespace

Result<UnlockedVault> unlock(LocalStore& store, std::string_view password, SeenGeneration& seen) {
  TOVARN_TRY(item, read_key_item(store));
  TOVARN_TRY(file, VaultKeyFile::decode(item.body));
  TOVARN_TRY(key, file.params.derive_key(bytes_of(password), file.salt));
  TOVARN_TRY(keyring, file.open(key));
  if (!keyring) return std::unexpected(VaultError::WrongPassword{});
  // Comes before the keyring is handed out, so an error here keeps the vault locked.
  TOVARN_TRY_VOID(seen.raise(keyring->generation()));
  // The derived key, salt and parameters are kept so that after_sync can open a replaced key item
  // without asking for the password.
  return UnlockedVault{std::move(*keyring), std::move(item.body), key, file.salt, file.params};
}

Result<AfterSync> after_sync(UnlockedVault& vault, LocalStore& store, SeenGeneration& seen) {
  TOVARN_TRY(item, read_key_item(store));
  // Identical bytes hold the same keyring, so nothing has to be decrypted or raised.
  if (same_bytes(item.body, vault.key_item)) {
    return run_upkeep(ItemSpace::private_vault(vault.keyring), store, KeyChange::Unchanged);
  }
  // Returned without any upkeep, since the keyring in hand no longer comes from the stored key
  // item.
  AfterSync needs_password;
  needs_password.key = KeyChange::NeedsPassword;
  TOVARN_TRY(file, VaultKeyFile::decode(item.body));
  // Other parameters or another salt mean another password: deriving here would cost as much as
  // an unlock and could only confirm that.
  if (file.params != vault.params || file.salt != vault.salt) return needs_password;
  TOVARN_TRY(keyring, file.open(vault.key));
  // The salt and parameters match but the key does not open the file; this also asks for the
  // password and is not an error.
  if (!keyring) return needs_password;
  TOVARN_TRY_VOID(seen.raise(keyring->generation()));
  // Replaced only after every check has passed, so an earlier failure leaves the vault unchanged.
  // The two fields must change together, because key_item is what the next call compares. If the
  // upkeep below fails, that next call runs it again through the unchanged path.
  vault.keyring = std::move(*keyring);
  vault.key_item = std::move(item.body);
  return run_upkeep(ItemSpace::private_vault(vault.keyring), store, KeyChange::Replaced);
}

Result<AfterSync> after_shared_sync(const Keyring& shared_keyring, LocalStore& store) {
  return run_upkeep(ItemSpace::shared_vault(shared_keyring), store, KeyChange::Unchanged);
}

// Re-seals the same keyring under a new key, so the items themselves need no re-sealing.
Result<void> change_password(UnlockedVault& vault, LocalStore& store, std::string_view new_password,
                             const KdfParams& params) {
  TOVARN_TRY(item, read_key_item(store));
  // Checked before the costly derivation. Without it, a keyring older than the stored one could be
  // written back.
  if (!same_bytes(item.body, vault.key_item)) {
    return std::unexpected(VaultError::KeyItemChanged{});
  }
  // A fresh salt also makes after_sync on another unlocked copy see a difference and ask for the
  // new password.
  Salt salt{};
  TOVARN_TRY_VOID(crypto::random_bytes(salt));
  TOVARN_TRY(key, params.derive_key(bytes_of(new_password), salt));
  TOVARN_TRY(body, VaultKeyFile::seal(key, params, salt, vault.keyring));
  // Passing the version read above catches a change made to the item while the key was being
  // derived.
  TOVARN_TRY(outcome, store.update(kPrivateNamespace, format::kKeyItemId, body, item.version));
  if (std::holds_alternative<UpdateOutcome::Changed>(outcome.kind)) {
    return std::unexpected(VaultError::KeyItemChanged{});
  }
  // The vault in memory follows the store only once the write has been accepted.
  vault.key = key;  // the old key's bytes are overwritten in place
  vault.params = params;
  vault.salt = salt;
  vault.key_item = std::move(body);
  return {};
}

// Looks at the private namespace alone and skips rows of other items. An error partway through
// replaces the count.
Result<std::uint64_t> drop_key_item_conflicts(LocalStore& store, const ItemId& id) {
  TOVARN_TRY(rows, store.conflicts(kPrivateNamespace));
  std::uint64_t dropped = 0;
  for (const auto& row : rows) {
    if (row.item_id != id) continue;
    TOVARN_TRY_VOID(store.drop_conflict(row.conflict_id));
    ++dropped;
  }
  return dropped;
}

Result<bool> ensure_padlock(const Keyring& vault_keyring, LocalStore& store) {
  TOVARN_TRY(item, store.get(kPrivateNamespace, format::kPadlockItemId));
  // An existing padlock is kept, because whatever was locked to its public key needs its secret.
  // True is returned only when a new one was inserted.
  if (item) return false;
  TOVARN_TRY(padlock, Padlock::generate());
  base::SecretBytes plain;
  plain.reserve(1 + kKeySize);
  plain.push_back(kPadlockFormat);
  plain.insert(plain.end(), padlock.secret.view().begin(), padlock.secret.view().end());
  TOVARN_TRY(sealed,
             ItemSpace::private_vault(vault_keyring).seal_item(format::kPadlockItemId, plain));
  TOVARN_TRY_VOID(store.insert(kPrivateNamespace, format::kPadlockItemId, sealed));
  return true;
}

Result<std::optional<Padlock>> load_padlock(const Keyring& vault_keyring, LocalStore& store) {
  const ItemId& id = format::kPadlockItemId;
  TOVARN_TRY(item, store.get(kPrivateNamespace, id));
  // A dirty item is treated like a missing one.
  if (!item || item->dirty) return std::nullopt;
  TOVARN_TRY(plain, ItemSpace::private_vault(vault_keyring).open_item(id, item->body));
  if (plain.empty()) return std::unexpected(VaultError::Damaged{id, "the padlock item is empty"});
  // The format is judged before the size, so a format with another key size is reported as unknown
  // and not as damaged.
  if (plain[0] != kPadlockFormat) return std::unexpected(VaultError::UnknownFormat{id, plain[0]});
  if (plain.size() != 1 + kKeySize) {
    return std::unexpected(VaultError::Damaged{id, "the padlock's key is not 32 bytes"});
  }
  Key secret(std::span<const std::uint8_t, kKeySize>(plain.data() + 1, kKeySize));
  // The public key is not stored; it is computed again from the secret.
  return Padlock::from_secret(secret);
}

Result<Settings> load_settings(const Keyring& vault_keyring, LocalStore& store) {
  TOVARN_TRY(item, store.get(kPrivateNamespace, format::kSettingsItemId));
  // Defaults stand for settings never saved; settings that exist but do not open are an error.
  if (!item) return Settings::defaults();
  TOVARN_TRY(
      plain,
      ItemSpace::private_vault(vault_keyring).open_item(format::kSettingsItemId, item->body));
  return Settings::decode(plain);
}

Result<void> save_settings(const Keyring& vault_keyring, LocalStore& store,
                           const Settings& settings) {
  auto plain = settings.encode();
  TOVARN_TRY(sealed,
             ItemSpace::private_vault(vault_keyring).seal_item(format::kSettingsItemId, plain));
  // Sealing is already done by now, so a failure there leaves the store untouched.
  TOVARN_TRY(item, store.get(kPrivateNamespace, format::kSettingsItemId));
  if (!item) {
    TOVARN_TRY_VOID(store.insert(kPrivateNamespace, format::kSettingsItemId, sealed));
  } else {
    TOVARN_TRY_VOID(store.put(kPrivateNamespace, format::kSettingsItemId, sealed));
  }
  return {};
}

}  // namespace tovarn::vault
