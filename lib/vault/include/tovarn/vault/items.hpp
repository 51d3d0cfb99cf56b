#pragma once
// The two item spaces of a server: the account's own vault ("pass", under the vault keyring) and
// the vault shared with everyone on the server ("pass-shared", under the shared keyring). Both run
// the same operations over a local store connection that the caller owns; none keeps state.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/sync/store.hpp"
#include "tovarn/vault/error.hpp"
#include "tovarn/vault/keyring.hpp"
#include "tovarn/vault/padlock.hpp"
#include "tovarn/vault/record.hpp"
#include "tovarn/vault/settings.hpp"
#include "tovarn/vault/state_files.hpp"
#include "tovarn/vault/unlocked.hpp"

namespace tovarn::vault {

using sync::LocalStore;
using sync::UpdateOutcome;

inline constexpr std::string_view kPrivateNamespace = "pass";
inline constexpr std::string_view kSharedNamespace = "pass-shared";

struct LoginEntry {
  Login login;
  std::string device;  // "user/device" of the last change; empty for this device's own
  ItemId id;
  std::uint64_t modified = 0;
  std::uint64_t password_changed = 0;  // the record's, or its modified time when it has none
  std::int64_t version = 0;            // what an edit names
  EditTag edit_tag{};
  bool dirty = false;
  bool shared = false;
  friend bool operator==(const LoginEntry&, const LoginEntry&) = default;
};

struct CollectionEntry {
  base::SecretString name;
  ItemId id;
  std::uint64_t modified = 0;
  std::int64_t version = 0;
  EditTag edit_tag{};
  bool dirty = false;
  bool shared = false;
  friend bool operator==(const CollectionEntry&, const CollectionEntry&) = default;
};

// An item that did not open or decode, with the reason.
struct UnreadableEntry {
  ItemId id;
  VaultError error;
  friend bool operator==(const UnreadableEntry&, const UnreadableEntry&) = default;
};

// A space's entries in the store's order: newest change first, then by id.
struct VaultEntries {
  std::vector<LoginEntry> logins;
  std::vector<CollectionEntry> collections;
  std::vector<UnreadableEntry> unreadable;
};

// Conflict rows and old items that an upkeep pass could not open (damaged, from a newer program,
// or under a key this device lacks) and left in place for a later pass, which may hold the key.
// The rows and items after them are still handled; the caller reports the first error once.
struct LeftUnopened {
  std::uint64_t count = 0;
  std::optional<VaultError> first;

  void add(VaultError error) {
    if (count++ == 0) first = std::move(error);
  }
  friend bool operator==(const LeftUnopened&, const LeftUnopened&) = default;
};

// What settling conflict rows did; the caller starts every count at zero.
struct ConflictCounts {
  std::uint64_t copies = 0;   // conflict copies made
  std::uint64_t skipped = 0;  // rows dropped without effect
  std::uint64_t applied = 0;  // conflict versions written over the current item
  LeftUnopened left;
};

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

// One namespace of the store bound to one keyring.
struct ItemSpace {
  std::string_view ns;
  const Keyring& keyring;
  std::string_view label;
  std::string_view key_name;  // how failures name the keyring
  bool shared = false;

  // The space borrows the keyring, so it must not be a temporary.
  [[nodiscard]] static ItemSpace private_vault(const Keyring& keyring);
  [[nodiscard]] static ItemSpace shared_vault(const Keyring& keyring);
  static ItemSpace private_vault(Keyring&&) = delete;
  static ItemSpace shared_vault(Keyring&&) = delete;

  // The SealedItem bytes of `plain` under the newest key.
  [[nodiscard]] std::expected<wire::Bytes, VaultError> seal_item(
      const ItemId& id, std::span<const std::uint8_t> plain) const;
  [[nodiscard]] std::expected<base::SecretBytes, VaultError> open_item(
      const ItemId& id, std::span<const std::uint8_t> stored) const;
  [[nodiscard]] std::expected<VaultRecord, VaultError> open_record(
      const ItemId& id, std::span<const std::uint8_t> stored) const;

  // Seals the record as it is under a new random id and inserts it.
  [[nodiscard]] std::expected<ItemId, VaultError> insert_record(LocalStore& store,
                                                                const VaultRecord& record) const;
  [[nodiscard]] std::expected<ItemId, VaultError> add_collection(LocalStore& store,
                                                                 std::string_view name) const;
  [[nodiscard]] std::expected<UpdateOutcome, VaultError> rename_collection(
      LocalStore& store, const CollectionEntry& listed, std::string_view name) const;
  [[nodiscard]] std::expected<void, VaultError> restore_collection(LocalStore& store,
                                                                   const ItemId& id,
                                                                   std::string_view name) const;
  [[nodiscard]] std::expected<ItemId, VaultError> add_login(LocalStore& store, Login login) const;
  [[nodiscard]] std::expected<UpdateOutcome, VaultError> update_login(LocalStore& store,
                                                                      const LoginEntry& listed,
                                                                      Login login) const;
  [[nodiscard]] std::expected<void, VaultError> restore_login(LocalStore& store, const ItemId& id,
                                                              Login login) const;
  // Removes an item the server never accepted, else leaves a tombstone; names no version.
  [[nodiscard]] std::expected<void, VaultError> delete_item(LocalStore& store,
                                                            const ItemId& id) const;

  // Opens every entry; one that does not open is listed as unreadable, never a failure.
  [[nodiscard]] std::expected<VaultEntries, VaultError> list(LocalStore& store) const;
  // Settles every conflict row of the namespace into the item, a conflict copy or nothing.
  [[nodiscard]] std::expected<void, VaultError> keep_conflict_copies(LocalStore& store,
                                                                     ConflictCounts& counts) const;
  // Seals again under the newest key every entry (and the settings and padlock items) that an
  // older key sealed; returns how many were written. Items that do not open are left alone and,
  // given `left`, counted there.
  [[nodiscard]] std::expected<std::uint64_t, VaultError> reseal_old_items(
      LocalStore& store, LeftUnopened* left = nullptr) const;
};

// What both vaults do on the item space their keyring opens.
template <bool Shared>
class VaultSpace {
 public:
  explicit VaultSpace(Keyring keyring) : keyring_(std::move(keyring)) {}

  [[nodiscard]] const Keyring& keyring() const { return keyring_; }
  [[nodiscard]] ItemSpace space() const {
    return Shared ? ItemSpace::shared_vault(keyring_) : ItemSpace::private_vault(keyring_);
  }

  [[nodiscard]] std::expected<ItemId, VaultError> add_collection(LocalStore& store,
                                                                 std::string_view name) const {
    return space().add_collection(store, name);
  }
  [[nodiscard]] std::expected<UpdateOutcome, VaultError> rename_collection(
      LocalStore& store, const CollectionEntry& listed, std::string_view name) const {
    return space().rename_collection(store, listed, name);
  }
  [[nodiscard]] std::expected<void, VaultError> restore_collection(LocalStore& store,
                                                                   const ItemId& id,
                                                                   std::string_view name) const {
    return space().restore_collection(store, id, name);
  }
  [[nodiscard]] std::expected<ItemId, VaultError> add_login(LocalStore& store, Login login) const {
    return space().add_login(store, std::move(login));
  }
  [[nodiscard]] std::expected<UpdateOutcome, VaultError> update_login(LocalStore& store,
                                                                      const LoginEntry& listed,
                                                                      Login login) const {
    return space().update_login(store, listed, std::move(login));
  }
  [[nodiscard]] std::expected<void, VaultError> restore_login(LocalStore& store, const ItemId& id,
                                                              Login login) const {
    return space().restore_login(store, id, std::move(login));
  }
  [[nodiscard]] std::expected<VaultEntries, VaultError> list(LocalStore& store) const {
    return space().list(store);
  }
  [[nodiscard]] std::expected<void, VaultError> delete_item(LocalStore& store,
                                                            const ItemId& id) const {
    return space().delete_item(store, id);
  }

 private:
  Keyring keyring_;
};

// The account's own vault: "pass" under the vault keyring.
class PrivateVault : public VaultSpace<false> {
 public:
  using VaultSpace::VaultSpace;

  [[nodiscard]] std::expected<std::uint64_t, VaultError> reseal_old_items(LocalStore& store) const {
    return space().reseal_old_items(store);
  }

  // The defaults when the vault has no settings item.
  [[nodiscard]] static std::expected<Settings, VaultError> load_settings(const Keyring& keyring,
                                                                         LocalStore& store);
  // Inserts or replaces the settings item, naming no version: the last writer wins.
  [[nodiscard]] static std::expected<void, VaultError> save_settings(const Keyring& keyring,
                                                                     LocalStore& store,
                                                                     const Settings& settings);

  // Opens the key item with the master password and raises the seen generation to its keyring's.
  [[nodiscard]] static std::expected<UnlockedVault, VaultError> unlock(LocalStore& store,
                                                                       std::string_view password,
                                                                       SeenGeneration& seen);
  // Run after every sync pass of "pass": takes a keyring another device sealed under the same
  // password, reports a changed password without touching anything, then settles conflicts and
  // re-seals old items.
  [[nodiscard]] static std::expected<AfterSync, VaultError> after_sync(UnlockedVault& vault,
                                                                       LocalStore& store,
                                                                       SeenGeneration& seen);
  // Seals the same keyring under a new password and salt, naming the key item's version.
  [[nodiscard]] static std::expected<void, VaultError> change_password(
      UnlockedVault& vault, LocalStore& store, std::string_view new_password,
      const KdfParams& params);
  // Drops the conflict rows of `id`, returning how many there were: for the key item, a dropped
  // row means this device's key item lost against another device's.
  [[nodiscard]] static std::expected<std::uint64_t, VaultError> drop_key_item_conflicts(
      LocalStore& store, const ItemId& id);

  // Makes the account's padlock item unless one exists in any state; true when it made it.
  [[nodiscard]] static std::expected<bool, VaultError> ensure_padlock(const Keyring& keyring,
                                                                      LocalStore& store);
  // The padlock, once the server holds its item: a padlock still waiting to be pushed might lose
  // against another device's and is never used.
  [[nodiscard]] static std::expected<std::optional<Padlock>, VaultError> load_padlock(
      const Keyring& keyring, LocalStore& store);
};

// The vault shared with everyone on the server: "pass-shared" under the shared keyring.
class SharedVault : public VaultSpace<true> {
 public:
  using VaultSpace::VaultSpace;

  // Conflict copies, then re-sealing; the key is always reported Unchanged.
  [[nodiscard]] static std::expected<AfterSync, VaultError> after_sync(const Keyring& keyring,
                                                                       LocalStore& store);
};

}  // namespace tovarn::vault
