#pragma once
// Keys, the master password's key derivation and the one AEAD that seals everything of a vault.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tovarn/base/secret.hpp"
#include "tovarn/proto/public_key.hpp"
#include "tovarn/vault/error.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::vault {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kTagSize = 16;

// A 32-byte symmetric key; every copy wipes itself.
using Key = base::SecretArray<kKeySize>;
using Nonce = std::array<std::uint8_t, kNonceSize>;
using Salt = std::array<std::uint8_t, kSaltSize>;

// The Argon2id cost of a vault key item.
struct KdfParams {
  static constexpr std::uint32_t kMinMemoryKib = 8192;
  static constexpr std::uint32_t kMaxMemoryKib = 4194304;
  static constexpr std::uint32_t kMinPasses = 1;
  static constexpr std::uint32_t kMaxPasses = 10;
  static constexpr std::uint32_t kMinLanes = 1;
  static constexpr std::uint32_t kMaxLanes = 16;

  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;

  // Refuses the first field out of its range, in the order memory, passes, lanes.
  [[nodiscard]] Result<void> check() const;

  // Argon2id (version 0x13) of the password's bytes with these parameters, on `lanes` threads.
  // Refuses an empty password, then parameters out of range, before allocating anything.
  [[nodiscard]] Result<Key> derive_key(std::span<const std::uint8_t> password,
                                       const Salt& salt) const;

  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

namespace crypto {

// The nonce and the ciphertext (with its tag) of one seal.
struct Sealed {
  Nonce nonce{};
  wire::Bytes ciphertext;
};

// 32 bytes from the operating system's random source.
[[nodiscard]] Result<Key> random_key();

// Fills `out` from the operating system's random source, or gives VaultError::Random.
[[nodiscard]] Result<void> random_bytes(std::span<std::uint8_t> out);

// XChaCha20-Poly1305 under a fresh random nonce; fails only when the random source does.
[[nodiscard]] Result<Sealed> seal(const Key& key, std::span<const std::uint8_t> associated_data,
                                  std::span<const std::uint8_t> plain);

// The plain text, or nothing when the tag does not verify: a wrong key, other associated data
// and changed bytes all look the same.
[[nodiscard]] std::optional<base::SecretBytes> open(const Key& key, const Nonce& nonce,
                                                    std::span<const std::uint8_t> associated_data,
                                                    std::span<const std::uint8_t> ciphertext);

}  // namespace crypto
}  // namespace tovarn::vault
