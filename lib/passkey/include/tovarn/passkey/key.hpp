#pragma once
// P-256 key pairs, credential ids, the small CBOR writer and new credentials with attestation
// "none". A key is stored as its unencrypted PKCS#8 document; a new one is always the 138-byte
// form that carries the public point.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/passkey/error.hpp"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace tovarn::passkey::key {

// Length of a newly generated key's PKCS#8 document.
inline constexpr std::size_t kPkcs8Size = 138;
// Length of a new credential id.
inline constexpr std::size_t kCredentialIdSize = 16;

// 0x04, X, Y: 32 bytes each, big-endian.
using PublicPoint = std::array<std::uint8_t, 65>;

// One loaded key pair: the document it came from and the signing key.
class PasskeyKey {
 public:
  PasskeyKey(PasskeyKey&&) noexcept = default;
  PasskeyKey& operator=(PasskeyKey&&) noexcept = default;
  ~PasskeyKey();

  // The bytes a stored passkey keeps as its private key.
  [[nodiscard]] const base::SecretBytes& pkcs8() const { return pkcs8_; }
  [[nodiscard]] const PublicPoint& public_point() const { return public_point_; }
  // For the signer; owned by this key.
  [[nodiscard]] evp_pkey_st* evp() const { return evp_.get(); }

 private:
  struct Free {
    void operator()(evp_pkey_st* key) const;
  };
  PasskeyKey(base::SecretBytes pkcs8, std::unique_ptr<evp_pkey_st, Free> evp,
             const PublicPoint& point);
  friend Result<PasskeyKey> load_key(std::span<const std::uint8_t> pkcs8);

  base::SecretBytes pkcs8_;
  std::unique_ptr<evp_pkey_st, Free> evp_;
  PublicPoint public_point_{};
};

// A new P-256 key pair. Random when the system gives no random bytes; KeyLoad never, from a sound
// generator.
[[nodiscard]] Result<PasskeyKey> generate_key();
// Parses an unencrypted PKCS#8 document of a P-256 key and keeps a copy of its bytes; KeyLoad
// with the parser's reason otherwise. Documents without the public point load too.
[[nodiscard]] Result<PasskeyKey> load_key(std::span<const std::uint8_t> pkcs8);
// 16 bytes from the operating system's random source.
[[nodiscard]] Result<std::vector<std::uint8_t>> new_credential_id();

// A CBOR value of the kinds a credential needs. Maps keep the order given.
struct Cbor {
  using Bytes = std::vector<std::uint8_t>;
  using Pairs = std::vector<std::pair<Cbor, Cbor>>;

  static Cbor integer(std::int64_t value) { return Cbor{Kind::Integer, value, {}, {}, {}}; }
  static Cbor bytes(std::span<const std::uint8_t> value) {
    return Cbor{Kind::Bytes, 0, Bytes(value.begin(), value.end()), {}, {}};
  }
  static Cbor text(std::string_view value) {
    return Cbor{Kind::Text, 0, {}, std::string(value), {}};
  }
  static Cbor map(Pairs pairs) { return Cbor{Kind::Map, 0, {}, {}, std::move(pairs)}; }

  // Appends this value's bytes to `out`.
  void encode(std::vector<std::uint8_t>& out) const;

  enum class Kind { Integer, Bytes, Text, Map };
  Kind kind = Kind::Integer;
  std::int64_t integer_value = 0;
  Bytes bytes_value;
  std::string text_value;
  Pairs pairs;
};

// Appends the head of `number` under the major type `major` (0 to 7).
void cbor_head(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint64_t number);

struct NewCredential {
  std::string client_data_json;
  std::vector<std::uint8_t> attestation_object;
  std::vector<std::uint8_t> authenticator_data;  // also inside the attestation object
  std::vector<std::uint8_t> public_key_der;      // SubjectPublicKeyInfo, 91 bytes
};

// A new credential for `rp_id` (already checked) with attestation "none". Cannot fail.
[[nodiscard]] NewCredential create_credential(const PasskeyKey& key,
                                              std::span<const std::uint8_t> credential_id,
                                              std::string_view rp_id, std::string_view origin,
                                              std::optional<std::string_view> top_origin,
                                              std::span<const std::uint8_t> challenge);

}  // namespace tovarn::passkey::key
