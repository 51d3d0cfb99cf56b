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

}  // namespace tovarn::import::kdbx
