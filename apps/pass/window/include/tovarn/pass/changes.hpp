#pragma once
// Adds, updates and moves of logins and collections on an unlocked page, each in the keyring its
// item lives in: the account's own vault ("pass") or the shared vault ("pass-shared"), which is
// there only while this device holds the server's shared keyring. A move writes the item into
// the target under the same id before deleting it from the source, so a failure between the two
// steps leaves it in both keyrings, never in neither. Every operation stops at its first failure
// and keeps what it already stored. Window thread; the changes reach the server with the vault
// worker's next sync.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/pass/editor_fields.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/vault/error.hpp"
#include "tovarn/vault/items.hpp"
#include "tovarn/vault/record.hpp"

namespace tovarn::pass {

namespace change_error {
// Shows the vault error's own text; its cause is the vault error's cause.
struct Vault {
  vault::VaultError error;
  friend bool operator==(const Vault&, const Vault&) = default;
};
// The operation needs the shared vault, which is not open on this device.
struct NoSharedKeyring {
  friend bool operator==(const NoSharedKeyring&, const NoSharedKeyring&) = default;
};
}  // namespace change_error

struct ChangeError : base::ErrorVariant<change_error::Vault, change_error::NoSharedKeyring> {
  using Vault = change_error::Vault;
  using NoSharedKeyring = change_error::NoSharedKeyring;
  using ErrorVariant::ErrorVariant;
};
std::string to_string(const ChangeError& e);
std::optional<base::Cause> cause(const ChangeError& e);

template <class T>
using ChangeResult = base::Result<T, ChangeError>;

namespace open {

// Adds a new login (a new random id) to the shared vault or the own one.
[[nodiscard]] ChangeResult<proto::ItemId> add_login(const UnlockedView& page,
                                                    sync::LocalStore& store, vault::Login login,
                                                    bool shared);
// Stores the changed record in the keyring the listed login lives in, naming the version it was
// read at: stored, or changed on another device meanwhile.
[[nodiscard]] ChangeResult<sync::UpdateOutcome> update_login(const UnlockedView& page,
                                                             sync::LocalStore& store,
                                                             const vault::LoginEntry& listed,
                                                             vault::Login login);
// Moves the login to the other keyring under the same id, storing `login` there.
[[nodiscard]] ChangeResult<void> move_login_to_keyring(const UnlockedView& page,
                                                       sync::LocalStore& store,
                                                       const vault::LoginEntry& listed,
                                                       vault::Login login);

// The names of departed accounts that knew a shared login's password: sorted by bytes, each
// once; empty for a login of the own vault.
[[nodiscard]] std::vector<std::string> former_members_who_knew(const UnlockedView& page,
                                                               const vault::LoginEntry& login);

// Every tag of the page's logins, sorted by bytes, each once: what the editor's tag field
// offers.
[[nodiscard]] std::vector<base::SecretString> tag_suggestions(const UnlockedView& page);

}  // namespace open

namespace collections {

[[nodiscard]] ChangeResult<proto::ItemId> create(const UnlockedView& page, sync::LocalStore& store,
                                                 std::string_view name, bool shared);
// Stored, or changed on another device meanwhile (the name is then not written).
[[nodiscard]] ChangeResult<sync::UpdateOutcome> rename(const UnlockedView& page,
                                                       sync::LocalStore& store,
                                                       const vault::CollectionEntry& listed,
                                                       std::string_view name);
// Deletes the listed logins in the collection (in list order), then the collection.
[[nodiscard]] ChangeResult<void> delete_collection(const UnlockedView& page,
                                                   sync::LocalStore& store,
                                                   const vault::CollectionEntry& listed);
// Moves the collection to the other keyring, then its logins (in list order), all under their
// own ids; the logins keep naming the collection.
[[nodiscard]] ChangeResult<void> move_collection(const UnlockedView& page, sync::LocalStore& store,
                                                 const vault::CollectionEntry& listed);

}  // namespace collections

// "Private", "Private / <collection>" for each own collection, then, with the shared vault
// open, "Shared" and "Shared / <collection>" for each shared one; collections in list order.
[[nodiscard]] std::vector<KeyringChoice> vault_kind_choice(const UnlockedView& page);

// Every tag of every login, in list order and each login's stored order, repeats kept.
[[nodiscard]] std::vector<base::SecretString> all_tags(std::span<const vault::LoginEntry> logins);

// The names of the departed accounts (with a non-zero marker) that left at or after the login's
// password time, in the accounts' order, repeats kept.
[[nodiscard]] std::vector<std::string> departed_names(std::span<const DepartedAccount> departed,
                                                      const vault::LoginEntry& login);

}  // namespace tovarn::pass
