/*
 * Runs the Noise XX handshake over X25519, ChaCha20-Poly1305 and BLAKE2s, then encrypts transport
 * messages with the keys it yields. Builder makes a HandshakeState for one role; write_message and
 * read_message then alternate over three messages, walking the tokens in kPattern. SymmetricState
 * folds what was sent into the hash h_ and DH results into the chaining key ck_, and gives its
 * CipherState a new key at each DH step. After the last message into_transport splits ck_ into one
 * cipher per direction. Both sides must go through the same steps in the same order, or the next
 * decryption fails.
 */
#include "tovarn/proto/noise.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "tovarn/base/random.hpp"
#include "tovarn/base/sodium.hpp"

namespace tovarn::proto::noise {
namespace {

using Span = std::span<const std::uint8_t>;
using Hash = std::array<std::uint8_t, kHashLen>;

// The fetch runs once and its result is kept for the life of the process. A null from a failed
// fetch is kept too, and hash() then reports Crypto on each call.
const EVP_MD* blake2s() {
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
  return md;
}

EVP_MAC* hmac_algorithm() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

// HASH(parts...)
Result<void> hash(std::initializer_list<Span> parts, std::span<std::uint8_t, kHashLen> out) {
  // The steps are chained through ok instead of returning early, so the one EVP_MD_CTX_free below
  // is reached on success and failure alike. It accepts a null context.
  const EVP_MD* md = blake2s();
  EVP_MD_CTX* ctx = md ? EVP_MD_CTX_new() : nullptr;
  bool ok = ctx && EVP_DigestInit_ex2(ctx, md, nullptr) == 1;
  for (auto part : parts) ok = ok && EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
  unsigned int len = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, out.data(), &len) == 1 && len == kHashLen;
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::unexpected(NoiseError::Crypto{"BLAKE2s"});
  return {};
}

// HMAC-BLAKE2s(key, parts...)
Result<void> hmac(Span key, std::initializer_list<Span> parts,
                  std::span<std::uint8_t, kHashLen> out) {
  EVP_MAC* mac = hmac_algorithm();
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  // A mutable array, because OSSL_PARAM_construct_utf8_string takes a char*; the length 0 makes it
  // measure the string itself. The array has to live until EVP_MAC_init has read params.
  char digest[] = "BLAKE2S-256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  bool ok = ctx && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1;
  for (auto part : parts) ok = ok && EVP_MAC_update(ctx, part.data(), part.size()) == 1;
  std::size_t len = 0;
  ok = ok && EVP_MAC_final(ctx, out.data(), &len, out.size()) == 1 && len == kHashLen;
  EVP_MAC_CTX_free(ctx);
  if (!ok) return std::unexpected(NoiseError::Crypto{"HMAC-BLAKE2s"});
  return {};
}

// HKDF(chaining_key, input_key_material, 2)
Result<void> hkdf2(Span chaining_key, Span ikm, base::SecretArray<kHashLen>& out1,
                   base::SecretArray<kHashLen>& out2) {
  // temp = HMAC(chaining_key, ikm), out1 = HMAC(temp, 0x01), out2 = HMAC(temp, out1 || 0x02). The
  // third call reads out1, so the two outputs must be distinct. A failure can leave out1 written
  // and out2 not, which is why callers pass locals.
  base::SecretArray<kHashLen> temp;
  const std::uint8_t one = 1, two = 2;
  if (auto r = hmac(chaining_key, {ikm}, temp.mut()); !r) return r;
  if (auto r = hmac(temp.view(), {Span(&one, 1)}, out1.mut()); !r) return r;
  return hmac(temp.view(), {out1.view(), Span(&two, 1)}, out2.mut());
}

}  // namespace

// The public half is computed from the secret, so the secret alone is enough to rebuild the pair.
KeyPair KeyPair::from_secret(std::span<const std::uint8_t, 32> secret) {
  base::ensure_sodium();
  KeyPair pair{base::SecretArray<32>(secret), {}};
  crypto_scalarmult_base(pair.public_key.bytes.data(), pair.secret.data());
  return pair;
}

Result<KeyPair> generate_keypair() {
  base::SecretArray<32> secret;
  if (auto r = base::random_bytes(secret.mut()); !r)
    return std::unexpected(NoiseError::Random{r.error()});
  return KeyPair::from_secret(secret.view());
}

// CipherState

void CipherState::initialize_key(std::span<const std::uint8_t, 32> key) {
  base::ensure_sodium();
  k_ = base::SecretArray<32>(key);
  has_key_ = true;
  // The counter restarts only together with a new key: a nonce used twice under one key would
  // break ChaCha20-Poly1305.
  n_ = 0;
}

namespace {
// 32 bits of zeros, then the counter as 64 bits little-endian.
std::array<std::uint8_t, crypto_aead_chacha20poly1305_IETF_NPUBBYTES> nonce_bytes(std::uint64_t n) {
  std::array<std::uint8_t, crypto_aead_chacha20poly1305_IETF_NPUBBYTES> nonce{};
  // For n = 0x0102, nonce[4] is 0x02, nonce[5] is 0x01 and the other ten bytes stay zero.
  for (std::size_t i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return nonce;
}
// The counter value 2^64 - 1 is reserved.
constexpr std::uint64_t kLastNonce = std::numeric_limits<std::uint64_t>::max();
}  // namespace

// Until a key is set, the plaintext passes through unchanged and ad is ignored; the first
// handshake message relies on this. With a key the result is kTagSize bytes longer than the
// plaintext. Room and counter are checked before anything is written, so an error leaves both out
// and n_ as they were.
Result<std::size_t> CipherState::encrypt_with_ad(Span ad, Span plaintext,
                                                 std::span<std::uint8_t> out) {
  if (!has_key_) {
    if (out.size() < plaintext.size())
      return std::unexpected(NoiseError::TooLong{plaintext.size(), out.size()});
    // memmove, since out may overlap the input; the empty case is skipped because an empty span
    // may hold a null pointer.
    if (!plaintext.empty()) std::memmove(out.data(), plaintext.data(), plaintext.size());
    return plaintext.size();
  }
  std::size_t len = plaintext.size() + kTagSize;
  if (out.size() < len) return std::unexpected(NoiseError::TooLong{len, out.size()});
  if (n_ == kLastNonce) return std::unexpected(NoiseError::NonceExhausted{});
  auto nonce = nonce_bytes(n_);
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), nullptr, plaintext.data(), plaintext.size(),
                                            ad.data(), ad.size(), nullptr, nonce.data(), k_.data());
  ++n_;
  return len;
}

// Mirrors encrypt_with_ad. The counter is not sent with the message but kept in step on both
// sides, so messages must be decrypted in the order they were encrypted.
Result<std::size_t> CipherState::decrypt_with_ad(Span ad, Span ciphertext,
                                                 std::span<std::uint8_t> out) {
  if (!has_key_) {
    if (out.size() < ciphertext.size())
      return std::unexpected(NoiseError::TooLong{ciphertext.size(), out.size()});
    if (!ciphertext.empty()) std::memmove(out.data(), ciphertext.data(), ciphertext.size());
    return ciphertext.size();
  }
  // Keeps the subtraction below from wrapping around for input shorter than a tag.
  if (ciphertext.size() < kTagSize)
    return std::unexpected(NoiseError::ShortMessage{ciphertext.size(), kTagSize});
  std::size_t len = ciphertext.size() - kTagSize;
  if (out.size() < len) return std::unexpected(NoiseError::TooLong{len, out.size()});
  if (n_ == kLastNonce) return std::unexpected(NoiseError::NonceExhausted{});
  auto nonce = nonce_bytes(n_);
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), nullptr, nullptr, ciphertext.data(),
                                                ciphertext.size(), ad.data(), ad.size(),
                                                nonce.data(), k_.data()) != 0)
    return std::unexpected(NoiseError::Decrypt{});
  // Reached only when the tag verified. A rejected message uses up no nonce, so the genuine one
  // can still be decrypted afterwards.
  ++n_;
  return len;
}

// SymmetricState

Result<SymmetricState> SymmetricState::initialize(std::string_view protocol_name) {
  SymmetricState state;
  auto name =
      Span(reinterpret_cast<const std::uint8_t*>(protocol_name.data()), protocol_name.size());
  // A name that fits is copied to the front of h_ as it is; only a longer one is hashed. The
  // chaining key then starts out equal to h_.
  if (name.size() <= kHashLen) {
    std::copy(name.begin(), name.end(), state.h_.begin());
  } else if (auto r = hash({name}, state.h_); !r) {
    return std::unexpected(r.error());
  }
  state.ck_ = base::SecretArray<kHashLen>(std::span<const std::uint8_t, kHashLen>(state.h_));
  return state;
}

// Replaces the chaining key and gives the cipher a fresh key, with its counter back at zero. The
// outputs go to locals first, so a failed derivation leaves ck_ and the cipher unchanged.
Result<void> SymmetricState::mix_key(Span input_key_material) {
  base::SecretArray<kHashLen> ck, temp_k;
  if (auto r = hkdf2(ck_.view(), input_key_material, ck, temp_k); !r) return r;
  ck_ = ck;
  cipher_.initialize_key(temp_k.view());
  return {};
}

// h_ becomes HASH(h_ || data), so it depends on all data mixed in so far and on its order.
Result<void> SymmetricState::mix_hash(Span data) {
  Hash next;
  if (auto r = hash({h_, data}, next); !r) return r;
  h_ = next;
  return {};
}

// The current h_ is the associated data, which ties the ciphertext to the whole transcript before
// it. What gets hashed afterwards is the output, not the plaintext, because that is what the
// reader can hash too.
Result<std::size_t> SymmetricState::encrypt_and_hash(Span plaintext, std::span<std::uint8_t> out) {
  auto n = cipher_.encrypt_with_ad(h_, plaintext, out);
  if (!n) return n;
  if (auto r = mix_hash(out.first(*n)); !r) return std::unexpected(r.error());
  return n;
}

Result<std::size_t> SymmetricState::decrypt_and_hash(Span ciphertext, std::span<std::uint8_t> out) {
  // The hash takes the ciphertext, which `out` may not overwrite before it is read.
  Hash next;
  if (auto r = hash({h_, ciphertext}, next); !r) return std::unexpected(r.error());
  auto n = cipher_.decrypt_with_ad(h_, ciphertext, out);
  if (!n) return n;
  // h_ moves on only after the tag verified; decryption above needed the old value, the one the
  // writer used as associated data.
  h_ = next;
  return n;
}

// Derives both keys from ck_ with empty input. Both sides hold the same ck_ by now and so get the
// same pair in the same order; into_transport decides which one is for sending.
Result<std::pair<CipherState, CipherState>> SymmetricState::split() const {
  base::SecretArray<kHashLen> k1, k2;
  if (auto r = hkdf2(ck_.view(), {}, k1, k2); !r) return std::unexpected(r.error());
  std::pair<CipherState, CipherState> out;
  out.first.initialize_key(k1.view());
  out.second.initialize_key(k2.view());
  return out;
}

// TransportState

TransportState::TransportState(CipherState send, CipherState receive,
                               std::span<const std::uint8_t, kHashLen> handshake_hash)
    : send_(std::move(send)), receive_(std::move(receive)) {
  std::copy(handshake_hash.begin(), handshake_hash.end(), h_.begin());
}

Result<std::size_t> TransportState::write_message(Span payload, std::span<std::uint8_t> out) {
  // The limit applies to the message with its tag, so the payload has to stay kTagSize below it.
  if (payload.size() > kMaxMessage - kTagSize)
    return std::unexpected(NoiseError::TooLong{payload.size() + kTagSize, kMaxMessage});
  return send_.encrypt_with_ad({}, payload, out);
}

// Associated data is empty here, as in write_message. Input shorter than a tag is turned down by
// decrypt_with_ad.
Result<std::size_t> TransportState::read_message(Span message, std::span<std::uint8_t> out) {
  if (message.size() > kMaxMessage)
    return std::unexpected(NoiseError::TooLong{message.size(), kMaxMessage});
  return receive_.decrypt_with_ad({}, message, out);
}

// HandshakeState

enum class detail::Token : std::uint8_t { E, S, EE, ES, SE };

namespace {
using detail::Token;
// XX:  -> e   <- e, ee, s, es   -> s, se
constexpr std::initializer_list<Token> kPattern[] = {
    {Token::E},
    {Token::E, Token::EE, Token::S, Token::ES},
    {Token::S, Token::SE},
};
}  // namespace

HandshakeState::HandshakeState(bool initiator, SymmetricState symmetric, KeyPair s,
                               std::optional<KeyPair> e)
    : symmetric_(std::move(symmetric)), initiator_(initiator), s_(std::move(s)), e_(std::move(e)) {}

Result<void> HandshakeState::mix_dh(const base::SecretArray<32>& secret, const PublicKey& remote) {
  base::SecretArray<kDhLen> shared;
  // crypto_scalarmult fails when the shared result is all zeros, which a low-order remote point
  // causes. Mixing that in would add no secret to the key.
  if (crypto_scalarmult(shared.data(), secret.data(), remote.bytes.data()) != 0)
    return std::unexpected(NoiseError::WeakKey{});
  return symmetric_.mix_key(shared.view());
}

// Writes the message for the current step and returns its length. A call out of turn changes
// nothing, but an error from write_tokens ends the handshake: hash, chaining key and counter may
// already have moved on, so a retry would no longer match the peer.
Result<std::size_t> HandshakeState::write_message(Span payload, std::span<std::uint8_t> out) {
  if (failed_ || !is_my_turn()) return std::unexpected(NoiseError::OutOfOrder{});
  // Capping the buffer makes a message over kMaxMessage fail as TooLong, even if the caller's
  // buffer is larger.
  auto n = write_tokens(payload, out.first(std::min(out.size(), kMaxMessage)));
  if (!n) {
    failed_ = true;
    return n;
  }
  ++step_;
  return n;
}

// Counterpart of write_message. An oversized message is refused before any state is touched and
// leaves the handshake usable; an error from read_tokens is final.
Result<std::size_t> HandshakeState::read_message(Span message, std::span<std::uint8_t> out) {
  if (failed_ || is_finished() || is_my_turn()) return std::unexpected(NoiseError::OutOfOrder{});
  if (message.size() > kMaxMessage)
    return std::unexpected(NoiseError::TooLong{message.size(), kMaxMessage});
  auto n = read_tokens(message, out);
  if (!n) {
    failed_ = true;
    return n;
  }
  ++step_;
  return n;
}

// The DH tokens are the same on both sides; only which key is ours depends on the role.
Result<void> HandshakeState::mix_dh_token(Token token) {
  // ES pairs the initiator's ephemeral key with the responder's static one, SE the reverse. The
  // optionals are read unchecked: kPattern places E before EE, and S before the ES or SE that
  // needs it.
  switch (token) {
    case Token::EE:
      return mix_dh(e_->secret, *re_);
    case Token::ES:
      return initiator_ ? mix_dh(e_->secret, *rs_) : mix_dh(s_.secret, *re_);
    case Token::SE:
      return initiator_ ? mix_dh(s_.secret, *re_) : mix_dh(e_->secret, *rs_);
    default:
      return {};
  }
}

// With 32-byte keys, 16-byte tags and a payload of p bytes, the three messages take 32 + p, 32 +
// 48 + p + 16 and 48 + p + 16 bytes. The first has no tags because no DH step has set a key yet.
Result<std::size_t> HandshakeState::write_tokens(Span payload, std::span<std::uint8_t> out) {
  std::size_t pos = 0;
  for (Token token : kPattern[step_]) {
    Result<void> mixed;
    switch (token) {
      case Token::E: {
        // An ephemeral key given through the Builder is already in place and is kept.
        if (!e_) {
          auto pair = generate_keypair();
          if (!pair) return std::unexpected(pair.error());
          e_ = std::move(*pair);
        }
        const auto& pub = e_->public_key.bytes;
        if (out.size() - pos < pub.size())
          return std::unexpected(NoiseError::TooLong{pos + pub.size(), out.size()});
        std::copy(pub.begin(), pub.end(), out.begin() + static_cast<std::ptrdiff_t>(pos));
        pos += pub.size();
        mixed = symmetric_.mix_hash(pub);
        break;
      }
      case Token::S: {
        // encrypt_and_hash updates the hash itself, so mixed keeps its default, success.
        auto n = symmetric_.encrypt_and_hash(s_.public_key.bytes, out.subspan(pos));
        if (!n) return n;
        pos += *n;
        break;
      }
      case Token::EE:
      case Token::ES:
      case Token::SE:
        mixed = mix_dh_token(token);
        break;
    }
    if (!mixed) return std::unexpected(mixed.error());
  }
  // Runs even for an empty payload: once a key is set it still yields a tag, which the reader
  // checks.
  auto n = symmetric_.encrypt_and_hash(payload, out.subspan(pos));
  if (!n) return n;
  return pos + *n;
}

Result<std::size_t> HandshakeState::read_tokens(Span message, std::span<std::uint8_t> out) {
  std::size_t pos = 0;
  // Cuts the next n bytes off the message. pos never passes message.size(), so the subtraction
  // cannot wrap.
  auto take = [&](std::size_t n) -> Result<Span> {
    if (message.size() - pos < n)
      return std::unexpected(NoiseError::ShortMessage{message.size(), pos + n});
    auto part = message.subspan(pos, n);
    pos += n;
    return part;
  };
  for (Token token : kPattern[step_]) {
    Result<void> mixed;
    switch (token) {
      case Token::E: {
        auto bytes = take(kDhLen);
        if (!bytes) return std::unexpected(bytes.error());
        re_.emplace();
        std::copy(bytes->begin(), bytes->end(), re_->bytes.begin());
        mixed = symmetric_.mix_hash(*bytes);
        break;
      }
      case Token::S: {
        // A static key sent after a DH step is encrypted and carries a tag, so its field is longer
        // by kTagSize. In kPattern EE comes before the first S.
        auto bytes = take(kDhLen + (symmetric_.has_key() ? kTagSize : 0));
        if (!bytes) return std::unexpected(bytes.error());
        PublicKey key;
        auto n = symmetric_.decrypt_and_hash(*bytes, key.bytes);
        if (!n) return std::unexpected(n.error());
        // Stored only after decryption succeeded, and before the ES or SE that follows reads it.
        rs_ = key;
        break;
      }
      case Token::EE:
      case Token::ES:
      case Token::SE:
        mixed = mix_dh_token(token);
        break;
    }
    if (!mixed) return std::unexpected(mixed.error());
  }
  return symmetric_.decrypt_and_hash(message.subspan(pos), out);
}

// Allowed only after the last message and without an earlier failure. The first cipher carries
// initiator to responder, so the responder takes the pair swapped; otherwise both sides would send
// under the same key.
Result<TransportState> HandshakeState::into_transport() && {
  if (failed_ || !is_finished()) return std::unexpected(NoiseError::OutOfOrder{});
  auto ciphers = symmetric_.split();
  if (!ciphers) return std::unexpected(ciphers.error());
  auto& [c1, c2] = *ciphers;
  if (initiator_) return TransportState(std::move(c1), std::move(c2), handshake_hash());
  return TransportState(std::move(c2), std::move(c1), handshake_hash());
}

// Builder

Builder::Builder(std::span<const std::uint8_t, 32> local_private_key) : local_(local_private_key) {}

Builder& Builder::prologue(Span bytes) {
  prologue_.assign(bytes.begin(), bytes.end());
  return *this;
}

Builder& Builder::fixed_ephemeral_for_tests(std::span<const std::uint8_t, 32> secret) {
  // The Builder keeps this key, so each handshake built from it uses the same ephemeral.
  ephemeral_.emplace(secret);
  return *this;
}

Result<HandshakeState> Builder::build_initiator() const {
  return build(true);
}
Result<HandshakeState> Builder::build_responder() const {
  return build(false);
}

Result<HandshakeState> Builder::build(bool initiator) const {
  base::ensure_sodium();
  auto symmetric = SymmetricState::initialize(kProtocolName);
  if (!symmetric) return std::unexpected(symmetric.error());
  // Mixed in even when empty. The prologue is never sent: if the two sides set different ones,
  // their hashes differ and the responder's first encrypted field fails to decrypt at the
  // initiator.
  if (auto r = symmetric->mix_hash(prologue_); !r) return std::unexpected(r.error());
  std::optional<KeyPair> e;
  if (ephemeral_) e = KeyPair::from_secret(ephemeral_->view());
  return HandshakeState(initiator, std::move(*symmetric), KeyPair::from_secret(local_.view()),
                        std::move(e));
}

}  // namespace tovarn::proto::noise
