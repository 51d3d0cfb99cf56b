#pragma once
// Another password manager's data on its way into the account's own vault. A reader (the
// Bitwarden export reader, the KeePass reader) runs on a vault worker's thread and makes one
// `Import`: the logins read, ready as vault records, and counts of what was left out or moved
// into the notes. The window shows the counts and, when the user goes on, `to_vault_items`
// writes the logins that the vault does not hold yet.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/vault/error.hpp"
#include "tovarn/vault/items.hpp"
#include "tovarn/vault/keyring.hpp"
#include "tovarn/vault/record.hpp"

namespace tovarn::import {

// What one reader read. The nine counts from `secure_notes` to `attachments` are what was left
// out, in the order the import dialog lists them.
struct Import {
  // In the order the source holds them; icon and collection always empty.
  std::vector<vault::Login> logins;
  // One line per refused passkey: the login's title (or "A login"), ": " and the reason.
  std::vector<base::SecretString> passkey_problems;
  std::uint64_t fields_to_notes = 0;  // fields folded into a login's notes
  std::uint64_t totp_keys = 0;        // logins with a usable one-time code key
  std::uint64_t passkeys = 0;         // passkeys read and put on their logins
  std::uint64_t secure_notes = 0;
  std::uint64_t cards = 0;
  std::uint64_t identities = 0;
  std::uint64_t ssh_keys = 0;
  std::uint64_t unknown_kind = 0;
  std::uint64_t in_trash = 0;
  std::uint64_t passkeys_left_out = 0;
  std::uint64_t in_recycle_bin = 0;
  std::uint64_t attachments = 0;  // counted, never imported
  friend bool operator==(const Import&, const Import&) = default;
};

// A field of the source with no place of its own in a login; it ends in the notes.
struct ImportedField {
  base::SecretString name;
  base::SecretString value;
  friend bool operator==(const ImportedField&, const ImportedField&) = default;
};

// What writing an import did.
struct ImportOutcome {
  std::uint64_t added = 0;           // logins written as new items
  std::uint64_t duplicates = 0;      // logins left out: same key as an earlier or a vault login
  std::uint64_t passkeys_added = 0;  // passkeys added to logins already in the vault
  friend bool operator==(const ImportOutcome&, const ImportOutcome&) = default;
};

namespace import_error {
// The JSON reader's own text.
struct Json {
  std::string error;
  friend bool operator==(const Json&, const Json&) = default;
};
// What is wrong with the export, e.g. "item 3 has no type".
struct NotBitwarden {
  std::string what;
  friend bool operator==(const NotBitwarden&, const NotBitwarden&) = default;
};
struct Encrypted {
  friend bool operator==(const Encrypted&, const Encrypted&) = default;
};
// The reason is kept for logs and tests but never shown.
struct KeyFile {
  std::string error;
  friend bool operator==(const KeyFile&, const KeyFile&) = default;
};
struct WrongKey {
  friend bool operator==(const WrongKey&, const WrongKey&) = default;
};
// The database reader's own text.
struct KeePass {
  std::string error;
  friend bool operator==(const KeePass&, const KeePass&) = default;
};
// Shows the vault error's own text; its cause is the vault error's cause.
struct Vault {
  vault::VaultError error;
  friend bool operator==(const Vault&, const Vault&) = default;
};
// A vault login changed or went away on another device between listing and saving.
struct Changed {
  base::SecretString title;
  friend bool operator==(const Changed&, const Changed&) = default;
};
}  // namespace import_error

struct ImportError
    : base::ErrorVariant<import_error::Json, import_error::NotBitwarden, import_error::Encrypted,
                         import_error::KeyFile, import_error::WrongKey, import_error::KeePass,
                         import_error::Vault, import_error::Changed> {
  using Json = import_error::Json;
  using NotBitwarden = import_error::NotBitwarden;
  using Encrypted = import_error::Encrypted;
  using KeyFile = import_error::KeyFile;
  using WrongKey = import_error::WrongKey;
  using KeePass = import_error::KeePass;
  using Vault = import_error::Vault;
  using Changed = import_error::Changed;
  using ErrorVariant::ErrorVariant;
};

// The sentence the user sees, without its cause.
std::string to_string(const ImportError& e);
// Only a vault error's cause; the other texts are whole.
std::optional<base::Cause> cause(const ImportError& e);
// The whole text for the window: the sentence and, for a vault error, its causes.
[[nodiscard]] std::string error_text(const ImportError& e);

template <class T>
using Result = base::Result<T, ImportError>;

// Two logins are duplicates when title, user name and first website (empty without one) are
// equal byte for byte; nothing is trimmed or case-folded.
struct DuplicateKey {
  base::SecretString title;
  base::SecretString username;
  base::SecretString website;
  friend bool operator==(const DuplicateKey&, const DuplicateKey&) = default;
  friend std::strong_ordering operator<=>(const DuplicateKey& a, const DuplicateKey& b);
};

// The notes and, when there are fields, a blank line (only after non-empty notes), the line
// "Imported fields:" and one "name: value" line per field, values as they are.
[[nodiscard]] base::SecretString notes_with_fields(std::string_view notes,
                                                   const std::vector<ImportedField>& fields);

// The one-time code key to store for `text` as read from the source, empty for none. A key the
// vault accepts comes back in its stored form and counts in `totp_keys`; one it refuses is
// appended to `fields` as "TOTP" with the text as read. Blank text gives nothing.
[[nodiscard]] base::SecretString take_totp(std::string_view text,
                                           std::vector<ImportedField>& fields, Import& import);

[[nodiscard]] DuplicateKey duplicate_key(const vault::Login& login);

// Each listed login's key and its position in `listed`; of logins sharing a key the last wins.
[[nodiscard]] std::map<DuplicateKey, std::size_t> existing_keys(
    const std::vector<vault::LoginEntry>& listed);

// The offered passkeys, in order, whose credential id is neither in `have` nor among those
// already taken.
[[nodiscard]] std::vector<vault::Passkey> new_passkeys(const std::vector<vault::Passkey>& have,
                                                       std::vector<vault::Passkey> offered);

// Writes the import into the private vault ("pass" under `vault_keyring`): duplicates within the
// import fold into the first, logins the vault holds already get only their missing passkeys, the
// rest are added. The first failure ends it; what was written before stays, and importing again
// carries on, since the written logins are then duplicates.
[[nodiscard]] Result<ImportOutcome> to_vault_items(sync::LocalStore& store,
                                                   const vault::Keyring& vault_keyring,
                                                   Import import);

}  // namespace tovarn::import
