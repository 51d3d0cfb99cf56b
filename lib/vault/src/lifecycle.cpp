// The vault over its life: unlocking, following key changes made on other devices, changing the
// master password, and the account's padlock item.

#include <algorithm>

#include "tovarn/vault/items.hpp"
#include "tovarn/vault/key_file.hpp"
#include "upkeep.hpp"

namespace tovarn::vault {
namespace {

constexpr std::uint8_t kPadlockFormat = 1;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::expected<sync::StoredItem, VaultError> read_key_item(LocalStore& store) {
  TRY(item, store.get(kPrivateNamespace, format::kKeyItemId));
  if (!item) return std::unexpected(VaultError::NoVault{});
  return std::move(*item);
}

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::ranges::equal(a, b);
}

}  // namespace

std::expected<UnlockedVault, VaultError> PrivateVault::unlock(LocalStore& store,
                                                              std::string_view password,
                                                              SeenGeneration& seen) {
  TRY(item, read_key_item(store));
  TRY(file, VaultKeyFile::decode(item.body));
  TRY(key, file.params.derive_key(bytes_of(password), file.salt));
  TRY(keyring, file.open(key));
  if (!keyring) return std::unexpected(VaultError::WrongPassword{});
  TRY_VOID(seen.raise(keyring->generation()));
  return UnlockedVault{std::move(*keyring), std::move(item.body), key, file.salt, file.params};
}

std::expected<AfterSync, VaultError> PrivateVault::after_sync(UnlockedVault& vault,
                                                              LocalStore& store,
                                                              SeenGeneration& seen) {
  TRY(item, read_key_item(store));
  if (same_bytes(item.body, vault.key_item)) {
    return run_upkeep(ItemSpace::private_vault(vault.keyring), store, KeyChange::Unchanged);
  }
  AfterSync needs_password;
  needs_password.key = KeyChange::NeedsPassword;
  TRY(file, VaultKeyFile::decode(item.body));
  // Other parameters or another salt mean another password: deriving here would cost as much as
  // an unlock and could only confirm that.
  if (file.params != vault.params || file.salt != vault.salt) return needs_password;
  TRY(keyring, file.open(vault.key));
  if (!keyring) return needs_password;
  TRY_VOID(seen.raise(keyring->generation()));
  vault.keyring = std::move(*keyring);
  vault.key_item = std::move(item.body);
  return run_upkeep(ItemSpace::private_vault(vault.keyring), store, KeyChange::Replaced);
}

std::expected<void, VaultError> PrivateVault::change_password(UnlockedVault& vault,
                                                              LocalStore& store,
                                                              std::string_view new_password,
                                                              const KdfParams& params) {
  TRY(item, read_key_item(store));
  if (!same_bytes(item.body, vault.key_item)) {
    return std::unexpected(VaultError::KeyItemChanged{});
  }
  Salt salt{};
  TRY_VOID(crypto::random_bytes(salt));
  TRY(key, params.derive_key(bytes_of(new_password), salt));
  TRY(body, VaultKeyFile::seal(key, params, salt, vault.keyring));
  TRY(outcome, store.update(kPrivateNamespace, format::kKeyItemId, body, item.version));
  if (std::holds_alternative<UpdateOutcome::Changed>(outcome.kind)) {
    return std::unexpected(VaultError::KeyItemChanged{});
  }
  vault.key = key;  // the old key's bytes are overwritten in place
  vault.params = params;
  vault.salt = salt;
  vault.key_item = std::move(body);
  return {};
}

std::expected<std::uint64_t, VaultError> PrivateVault::drop_key_item_conflicts(LocalStore& store,
                                                                               const ItemId& id) {
  TRY(rows, store.conflicts(kPrivateNamespace));
  std::uint64_t dropped = 0;
  for (const auto& row : rows) {
    if (row.item_id != id) continue;
    TRY_VOID(store.drop_conflict(row.conflict_id));
    ++dropped;
  }
  return dropped;
}

std::expected<bool, VaultError> PrivateVault::ensure_padlock(const Keyring& keyring,
                                                             LocalStore& store) {
  TRY(item, store.get(kPrivateNamespace, format::kPadlockItemId));
  if (item) return false;
  TRY(padlock, Padlock::generate());
  base::SecretBytes plain;
  plain.reserve(1 + kKeySize);
  plain.push_back(kPadlockFormat);
  plain.insert(plain.end(), padlock.secret.view().begin(), padlock.secret.view().end());
  TRY(sealed, ItemSpace::private_vault(keyring).seal_item(format::kPadlockItemId, plain));
  TRY_VOID(store.insert(kPrivateNamespace, format::kPadlockItemId, sealed));
  return true;
}

std::expected<std::optional<Padlock>, VaultError> PrivateVault::load_padlock(const Keyring& keyring,
                                                                             LocalStore& store) {
  const ItemId& id = format::kPadlockItemId;
  TRY(item, store.get(kPrivateNamespace, id));
  if (!item || item->dirty) return std::nullopt;
  TRY(plain, ItemSpace::private_vault(keyring).open_item(id, item->body));
  if (plain.empty()) return std::unexpected(VaultError::Damaged{id, "the padlock item is empty"});
  if (plain[0] != kPadlockFormat) return std::unexpected(VaultError::UnknownFormat{id, plain[0]});
  if (plain.size() != 1 + kKeySize) {
    return std::unexpected(VaultError::Damaged{id, "the padlock's key is not 32 bytes"});
  }
  Key secret(std::span<const std::uint8_t, kKeySize>(plain.data() + 1, kKeySize));
  return Padlock::from_secret(secret);
}

}  // namespace tovarn::vault
