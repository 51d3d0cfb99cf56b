#pragma once
// The two item spaces of a server: the account's own vault ("pass", under the vault keyring) and
// the vault shared with everyone on the server ("pass-shared", under the shared keyring). One type
// runs every entry operation of both over a local store connection that the caller owns; it
// borrows its keyring, so listing or opening copies no key, and keeps no other state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/sync/store.hpp"
#include "tovarn/vault/error.hpp"
#include "tovarn/vault/keyring.hpp"
#include "tovarn/vault/record.hpp"
#include "tovarn/vault/unlocked.hpp"

namespace tovarn::vault {

inline constexpr std::string_view kPrivateNamespace = "pass";
inline constexpr std::string_view kSharedNamespace = "pass-shared";

struct LoginEntry {
  Login login;
  std::string device;  // "user/device" of the last change; empty for this device's own
  proto::ItemId id;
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
  proto::ItemId id;
  std::uint64_t modified = 0;
  std::int64_t version = 0;
  EditTag edit_tag{};
  bool dirty = false;
  bool shared = false;
  friend bool operator==(const CollectionEntry&, const CollectionEntry&) = default;
};

// An item that did not open or decode, with the reason.
struct UnreadableEntry {
  proto::ItemId id;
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

// One namespace of the store bound to one keyring, which it borrows: the keyring must outlive
// the space. Made only by the factories below and never from a temporary; copying a space copies
// the reference, not the keys.
class ItemSpace {
 public:
  // The account's own vault: "pass" under the vault keyring, named "the vault key" in errors.
  [[nodiscard]] static ItemSpace private_vault(const UnlockedVault& vault);
  [[nodiscard]] static ItemSpace private_vault(const Keyring& vault_keyring);
  // The vault shared with everyone on the server: "pass-shared" under the shared keyring, named
  // "the shared key".
  [[nodiscard]] static ItemSpace shared_vault(const Keyring& shared_keyring);
  static ItemSpace private_vault(UnlockedVault&&) = delete;
  static ItemSpace private_vault(Keyring&&) = delete;
  static ItemSpace shared_vault(Keyring&&) = delete;

  [[nodiscard]] std::string_view ns() const { return ns_; }
  [[nodiscard]] const Keyring& keyring() const { return *keyring_; }
  // The associated-data label of the space's sealed items.
  [[nodiscard]] std::string_view label() const { return label_; }
  // How failures name the keyring: "the vault key" or "the shared key".
  [[nodiscard]] std::string_view key_name() const { return key_name_; }
  [[nodiscard]] bool shared() const { return shared_; }

  // The SealedItem bytes of `plain` under the newest key.
  [[nodiscard]] Result<wire::Bytes> seal_item(const proto::ItemId& id,
                                              std::span<const std::uint8_t> plain) const;
  // The plain text; a body that does not open is Damaged "does not open with" the key's name.
  [[nodiscard]] Result<base::SecretBytes> open_item(const proto::ItemId& id,
                                                    std::span<const std::uint8_t> stored) const;
  [[nodiscard]] Result<VaultRecord> open_record(const proto::ItemId& id,
                                                std::span<const std::uint8_t> stored) const;

  // Seals the record as it is under a new random id and inserts it.
  [[nodiscard]] Result<proto::ItemId> insert_record(sync::LocalStore& store,
                                                    const VaultRecord& record) const;
  [[nodiscard]] Result<proto::ItemId> add_collection(sync::LocalStore& store,
                                                     std::string_view name) const;
  [[nodiscard]] Result<sync::UpdateOutcome> rename_collection(sync::LocalStore& store,
                                                              const CollectionEntry& listed,
                                                              std::string_view name) const;
  [[nodiscard]] Result<void> restore_collection(sync::LocalStore& store, const proto::ItemId& id,
                                                std::string_view name) const;
  [[nodiscard]] Result<proto::ItemId> add_login(sync::LocalStore& store, Login login) const;
  [[nodiscard]] Result<sync::UpdateOutcome> update_login(sync::LocalStore& store,
                                                         const LoginEntry& listed,
                                                         Login login) const;
  [[nodiscard]] Result<void> restore_login(sync::LocalStore& store, const proto::ItemId& id,
                                           Login login) const;
  // Removes an item the server never accepted, else leaves a tombstone; names no version.
  [[nodiscard]] Result<void> delete_item(sync::LocalStore& store, const proto::ItemId& id) const;

  // Opens every entry; one that does not open is listed as unreadable, never a failure.
  [[nodiscard]] Result<VaultEntries> list(sync::LocalStore& store) const;
  // Settles every conflict row of the namespace into the item, a conflict copy or nothing.
  [[nodiscard]] Result<void> keep_conflict_copies(sync::LocalStore& store,
                                                  ConflictCounts& counts) const;
  // Seals again under the newest key every entry (and the settings and padlock items) that an
  // older key sealed; returns how many were written. Items that do not open are left alone and,
  // given `left`, counted there.
  [[nodiscard]] Result<std::uint64_t> reseal_old_items(sync::LocalStore& store,
                                                       LeftUnopened* left = nullptr) const;

 private:
  ItemSpace(std::string_view ns, const Keyring& keyring, std::string_view label,
            std::string_view key_name, bool shared)
      : ns_(ns), keyring_(&keyring), label_(label), key_name_(key_name), shared_(shared) {}

  std::string_view ns_;
  const Keyring* keyring_;
  std::string_view label_;
  std::string_view key_name_;
  bool shared_;
};

}  // namespace tovarn::vault
