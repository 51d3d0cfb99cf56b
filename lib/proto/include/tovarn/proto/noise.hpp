#pragma once
// Noise_XX_25519_ChaChaPoly_BLAKE2s: the CipherState, SymmetricState and HandshakeState objects
// of the Noise protocol framework (revision 34), for the one protocol this system speaks.
// X25519 and ChaCha20-Poly1305 come from libsodium, BLAKE2s and HMAC from OpenSSL.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/proto/error.hpp"
#include "tovarn/proto/public_key.hpp"

namespace tovarn::proto::noise {

inline constexpr std::string_view kProtocolName = "Noise_XX_25519_ChaChaPoly_BLAKE2s";
inline constexpr std::size_t kMaxMessage = 65535;  // every Noise message, handshake or transport
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kDhLen = 32;
inline constexpr std::size_t kHashLen = 32;

template <class T>
using Result = base::Result<T, NoiseError>;

struct KeyPair {
  base::SecretArray<32> secret;
  PublicKey public_key;

  [[nodiscard]] static KeyPair from_secret(std::span<const std::uint8_t, 32> secret);
};

// A new X25519 pair from the operating system's random source.
[[nodiscard]] Result<KeyPair> generate_keypair();

class CipherState {
 public:
  void initialize_key(std::span<const std::uint8_t, 32> key);
  [[nodiscard]] bool has_key() const { return has_key_; }
  void set_nonce(std::uint64_t n) { n_ = n; }

  // Writes the ciphertext (plain text and tag; the plain text alone without a key) to `out` and
  // returns its length.
  [[nodiscard]] Result<std::size_t> encrypt_with_ad(std::span<const std::uint8_t> ad,
                                                    std::span<const std::uint8_t> plaintext,
                                                    std::span<std::uint8_t> out);
  // The nonce advances only when the ciphertext authenticates.
  [[nodiscard]] Result<std::size_t> decrypt_with_ad(std::span<const std::uint8_t> ad,
                                                    std::span<const std::uint8_t> ciphertext,
                                                    std::span<std::uint8_t> out);

 private:
  base::SecretArray<32> k_;
  bool has_key_ = false;
  std::uint64_t n_ = 0;
};

class SymmetricState {
 public:
  [[nodiscard]] static Result<SymmetricState> initialize(std::string_view protocol_name);

  [[nodiscard]] Result<void> mix_key(std::span<const std::uint8_t> input_key_material);
  [[nodiscard]] Result<void> mix_hash(std::span<const std::uint8_t> data);
  [[nodiscard]] Result<std::size_t> encrypt_and_hash(std::span<const std::uint8_t> plaintext,
                                                     std::span<std::uint8_t> out);
  [[nodiscard]] Result<std::size_t> decrypt_and_hash(std::span<const std::uint8_t> ciphertext,
                                                     std::span<std::uint8_t> out);
  // The initiator sends with the first and receives with the second.
  [[nodiscard]] Result<std::pair<CipherState, CipherState>> split() const;

  [[nodiscard]] bool has_key() const { return cipher_.has_key(); }
  [[nodiscard]] std::span<const std::uint8_t, kHashLen> handshake_hash() const { return h_; }

 private:
  SymmetricState() = default;

  base::SecretArray<kHashLen> ck_;
  std::array<std::uint8_t, kHashLen> h_{};
  CipherState cipher_;
};

// Both directions after the handshake.
class TransportState {
 public:
  TransportState(CipherState send, CipherState receive,
                 std::span<const std::uint8_t, kHashLen> handshake_hash);

  // Encrypts `payload` (at most kMaxMessage - kTagSize bytes) into `out`; returns its length.
  [[nodiscard]] Result<std::size_t> write_message(std::span<const std::uint8_t> payload,
                                                  std::span<std::uint8_t> out);
  // Decrypts `message` into `out`; returns the plain text's length.
  [[nodiscard]] Result<std::size_t> read_message(std::span<const std::uint8_t> message,
                                                 std::span<std::uint8_t> out);

  [[nodiscard]] std::span<const std::uint8_t, kHashLen> handshake_hash() const { return h_; }

 private:
  CipherState send_;
  CipherState receive_;
  std::array<std::uint8_t, kHashLen> h_;
};

namespace detail {
enum class Token : std::uint8_t;  // a handshake pattern's token, defined with the pattern
}  // namespace detail

class HandshakeState {
 public:
  // Writes the next handshake message with `payload` into `out`; returns its length.
  [[nodiscard]] Result<std::size_t> write_message(std::span<const std::uint8_t> payload,
                                                  std::span<std::uint8_t> out);
  // Reads the next handshake message; its payload goes to `out` and its length is returned.
  [[nodiscard]] Result<std::size_t> read_message(std::span<const std::uint8_t> message,
                                                 std::span<std::uint8_t> out);

  [[nodiscard]] bool is_initiator() const { return initiator_; }
  [[nodiscard]] bool is_finished() const { return step_ == kSteps; }
  [[nodiscard]] bool is_my_turn() const { return !is_finished() && (step_ % 2 == 0) == initiator_; }
  [[nodiscard]] const std::optional<PublicKey>& remote_static() const { return rs_; }
  [[nodiscard]] std::span<const std::uint8_t, kHashLen> handshake_hash() const {
    return symmetric_.handshake_hash();
  }

  // Only once the handshake is finished.
  [[nodiscard]] Result<TransportState> into_transport() &&;

 private:
  friend class Builder;
  static constexpr std::size_t kSteps = 3;

  HandshakeState(bool initiator, SymmetricState symmetric, KeyPair s, std::optional<KeyPair> e);
  [[nodiscard]] Result<std::size_t> write_tokens(std::span<const std::uint8_t> payload,
                                                 std::span<std::uint8_t> out);
  [[nodiscard]] Result<std::size_t> read_tokens(std::span<const std::uint8_t> message,
                                                std::span<std::uint8_t> out);
  [[nodiscard]] Result<void> mix_dh(const base::SecretArray<32>& secret, const PublicKey& remote);
  [[nodiscard]] Result<void> mix_dh_token(detail::Token token);

  SymmetricState symmetric_;
  bool initiator_;
  std::size_t step_ = 0;
  bool failed_ = false;  // a failed step leaves the state unusable
  KeyPair s_;
  std::optional<KeyPair> e_;
  std::optional<PublicKey> rs_;
  std::optional<PublicKey> re_;
};

class Builder {
 public:
  explicit Builder(std::span<const std::uint8_t, 32> local_private_key);

  Builder& prologue(std::span<const std::uint8_t> bytes);
  // For replaying published test vectors only: uses this ephemeral key instead of a random one.
  Builder& fixed_ephemeral_for_tests(std::span<const std::uint8_t, 32> secret);

  [[nodiscard]] Result<HandshakeState> build_initiator() const;
  [[nodiscard]] Result<HandshakeState> build_responder() const;

 private:
  [[nodiscard]] Result<HandshakeState> build(bool initiator) const;

  base::SecretArray<32> local_;
  std::vector<std::uint8_t> prologue_;
  std::optional<base::SecretArray<32>> ephemeral_;
};

}  // namespace tovarn::proto::noise
