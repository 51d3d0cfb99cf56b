#pragma once
// Reading a KeePass database (a KDBX 3.1 or 4.x file) into logins. The reader is our own: the
// composite key from a password and a key file, AES-KDF or Argon2, AES-256 or ChaCha20, the
// block streams, gzip and the XML, whose protected values are decrypted in document order. Of an
// opened database only what the walk into logins needs is kept, and all of it in zeroing types.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/import/import.hpp"

namespace tovarn::import::kdbx {

using GroupId = std::array<std::uint8_t, 16>;

// One field of an entry; a protected value is held as its plain text like any other.
struct Field {
  base::SecretString name;
  base::SecretString value;
};

struct Entry {
  std::vector<Field> fields;             // in the order the database holds them
  std::vector<base::SecretString> tags;  // split at ";" and ",", trimmed, empty ones dropped
  std::size_t attachments = 0;           // the entry's own Binary references
};

struct Group {
  GroupId id{};
  base::SecretString name;
  std::vector<Entry> entries;
  std::vector<Group> groups;
};

// What is read of an opened database.
struct Database {
  Group root;
  std::optional<GroupId> recycle_bin;  // when the metadata names one (an id not all zero)
};

// Opens the database with the password (an empty one given is still part of the key), the key
// file's bytes or both, and reads every entry outside the recycle bin as a login. A key file that
// does not read is `KeyFile`, a key that does not open the database `WrongKey`, and anything else
// (not a KeePass file, an unsupported variant, damage, parameters over the reader's caps)
// `KeePass` with the reader's text. Refused before any work: AES-KDF over 2^31 rounds; Argon2 over
// 4 GiB, over 64 GiB times its passes or over 64 lanes; later, more than 512 MiB of XML and
// groups nested deeper than 256. Key derivation may take seconds: call it on a worker thread.
[[nodiscard]] Result<Import> read_keepass(std::span<const std::uint8_t> database,
                                          const std::optional<base::SecretString>& password,
                                          std::optional<std::span<const std::uint8_t>> key_file);

// Appends the logins of `group`'s entries, their tags ending in `path` joined by "/" when it is
// not empty, then walks the subgroups with their names added to the path; the recycle bin's
// subtree only counts in `in_recycle_bin`.
void read_group(const Group& group, std::vector<std::string_view>& path,
                const std::optional<GroupId>& recycle_bin, Import& import);

// The entries of `group` and of all its subgroups.
[[nodiscard]] std::size_t entry_count(const Group& group);

// Whether `name` is none of Title, UserName, Password, URL and Notes.
[[nodiscard]] bool is_extra_field(std::string_view name);

}  // namespace tovarn::import::kdbx
