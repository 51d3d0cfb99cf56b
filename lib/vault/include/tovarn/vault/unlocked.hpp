#pragma once
// What an unlocked vault holds in memory.

#include <cstdint>

#include "tovarn/base/secret.hpp"
#include "tovarn/vault/crypto.hpp"
#include "tovarn/vault/keyring.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::vault {

struct UnlockedVault {
  Keyring keyring;
  // The key item's body as this device last read or wrote it: any other body in the store means
  // another device changed the key or the password.
  wire::Bytes key_item;
  Key key;  // derived from the master password
  Salt salt{};
  KdfParams params;

  [[nodiscard]] std::uint32_t generation() const { return keyring.generation(); }
  // The keyring's encoding, for the notes program and paired apps.
  [[nodiscard]] base::SecretBytes keyring_bytes() const { return keyring.encode(); }
};

}  // namespace tovarn::vault
