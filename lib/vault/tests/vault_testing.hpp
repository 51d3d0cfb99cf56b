#pragma once
// Small values shared by the vault core's tests.

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <vector>

#include "tovarn/base/hex.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/vault/crypto.hpp"
#include "tovarn/vault/keyring.hpp"

namespace tovarn::vault {

// gtest would otherwise print a keyring's bytes in a failure message.
inline void PrintTo(const Keyring& keyring, std::ostream* os) {
  *os << debug_string(keyring);
}
inline void PrintTo(const VaultError& e, std::ostream* os) {
  *os << debug_string(e);
}

namespace testing {

using proto::ItemId;
using proto::PublicKey;
using sync::LocalStore;
using sync::UpdateOutcome;

// Small enough to keep the suite fast.
inline constexpr KdfParams kFastKdf{8192, 1, 1};

inline Key key_of(std::uint8_t fill) {
  Key key;
  for (std::size_t i = 0; i < kKeySize; ++i) key.mut()[i] = static_cast<std::uint8_t>(fill + i);
  return key;
}

inline ItemId id_of(std::uint8_t first, std::uint8_t last = 0x42) {
  ItemId id;
  id.bytes[0] = first;
  id.bytes[15] = last;
  return id;
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A keyring of these generations, the key of generation g filled from g.
inline Keyring keyring_of(std::initializer_list<std::uint32_t> generations) {
  base::SecretBytes encoded;
  wire::codec::write_len(generations.size(), encoded);
  for (auto g : generations) {
    wire::codec::write_u32(g, encoded);
    wire::codec::write_raw(key_of(static_cast<std::uint8_t>(g)).view(), encoded);
  }
  auto ring = Keyring::decode(encoded);
  if (!ring) {
    fmt::print(stderr, "keyring_of: {}\n", to_string(ring.error()));
    std::abort();
  }
  return *ring;
}

// "ok" or the error's text, for tables of cases.
template <class T>
std::string outcome(const std::expected<T, VaultError>& r) {
  return r ? std::string("ok") : to_string(r.error());
}

inline std::vector<std::uint8_t> to_vector(std::span<const std::uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

}  // namespace testing
}  // namespace tovarn::vault
