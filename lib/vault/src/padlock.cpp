/*
 * Locks bytes to a public key so that the matching secret key opens them. Each lock makes a new
 * ephemeral key pair, agrees on a shared secret with the recipient by X25519, derives a single-use
 * key with HKDF-SHA256, and puts the ephemeral public key and the nonce in clear before the
 * ciphertext. Opening repeats the agreement from the other side with the padlock's secret. Keyring
 * copies and single items share these steps and differ in their label and associated data.
 */
#include "tovarn/vault/padlock.hpp"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <sodium.h>

#include <algorithm>

#include "tovarn/base/check.hpp"
#include "tovarn/base/sodium.hpp"
#include "tovarn/vault/labels.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::vault {
namespace codec = wire::codec;
using proto::ItemId;
using proto::PublicKey;

namespace {

// libsodium takes bare pointers here, so a Key of another size would be read or written out of
// bounds.
static_assert(crypto_scalarmult_BYTES == kKeySize && crypto_scalarmult_SCALARBYTES == kKeySize);

// Format byte, ephemeral public key and nonce. No length follows: the rest of the lock is
// ciphertext.
constexpr std::size_t kHeader = 1 + PublicKey::kSize + kNonceSize;
constexpr std::string_view kDoesNotOpen = "it does not open: locked in another padlock, or changed";

PublicKey public_of(const Key& secret) {
  base::ensure_sodium();
  PublicKey pub;
  crypto_scalarmult_base(pub.bytes.data(), secret.data());
  return pub;
}

// Steps shared by keyring copies and locked items: a fresh ephemeral key, the agreement, the
// key, the seal, the layout.
Result<wire::Bytes> lock(const PublicKey& recipient, std::string_view label,
                         std::span<const std::uint8_t> associated_data,
                         std::span<const std::uint8_t> plain) {
  // Made anew for each lock and not returned, so the sender keeps nothing that would open the lock
  // again.
  Key ephemeral;
  TOVARN_TRY_VOID(crypto::random_bytes(ephemeral.mut()));
  PublicKey ephemeral_public = public_of(ephemeral);
  TOVARN_TRY(shared, padlock::agree(ephemeral, recipient));
  Key key = padlock::derive_key(ephemeral_public, recipient, shared, label);
  TOVARN_TRY(sealed, crypto::seal(key, associated_data, plain));
  wire::Bytes out;
  out.reserve(kHeader + sealed.ciphertext.size());
  codec::write_u8(Padlock::kLockFormat, out);
  codec::write_raw(ephemeral_public.bytes, out);
  codec::write_raw(sealed.nonce, out);
  codec::write_raw(sealed.ciphertext, out);
  return out;
}

// A lock's parts, still pointing into the input; the caller has checked the length.
struct LockView {
  PublicKey ephemeral;
  Nonce nonce{};
  wire::Input ciphertext;
};

// Needs at least kHeader bytes, as subspan does not check. The format byte is skipped because
// callers have already judged it.
LockView split(std::span<const std::uint8_t> bytes) {
  LockView v;
  auto rest = bytes.subspan(1);
  std::copy_n(rest.begin(), PublicKey::kSize, v.ephemeral.bytes.begin());
  rest = rest.subspan(PublicKey::kSize);
  std::copy_n(rest.begin(), kNonceSize, v.nonce.begin());
  v.ciphertext = rest.subspan(kNonceSize);
  return v;
}

// Agreement, key and open for a lock addressed to `padlock`; nothing when it does not open.
Result<std::optional<base::SecretBytes>> unlock(const Padlock& padlock, const LockView& lock,
                                                std::string_view label,
                                                std::span<const std::uint8_t> associated_data) {
  // The padlock's secret with the ephemeral public key gives the same shared value that lock got
  // from the ephemeral secret with the padlock's public key.
  TOVARN_TRY(shared, padlock::agree(padlock.secret, lock.ephemeral));
  // The ephemeral key goes first and the recipient second, as in lock; swapped, they would give
  // another key and nothing would open.
  Key key = padlock::derive_key(lock.ephemeral, padlock.public_key, shared, label);
  return crypto::open(key, lock.nonce, associated_data, lock.ciphertext);
}

}  // namespace

Result<Padlock> Padlock::generate() {
  TOVARN_TRY(secret, crypto::random_key());
  return from_secret(secret);
}

// Computing the public half here means that the pair matches.
Padlock Padlock::from_secret(const Key& secret) {
  return Padlock{secret, public_of(secret)};
}

// The refusals come in a fixed order: the format needs one byte, splitting needs a whole header,
// and the generation can be compared only after the keyring has been decrypted and decoded.
Result<Keyring> Padlock::open_keyring_copy(std::uint32_t expected_generation,
                                           std::span<const std::uint8_t> copy) const {
  auto refuse = [](std::string text) { return std::unexpected(VaultError::Copy{std::move(text)}); };
  if (copy.empty()) return refuse("it is malformed");
  // Judged before the length, so a newer format with a shorter header is still named as newer.
  if (copy[0] != kLockFormat)
    return refuse(fmt::format("it has format {}, newer than this program understands", copy[0]));
  if (copy.size() < kHeader) return refuse("it is malformed");
  LockView parts = split(copy);
  TOVARN_TRY(plain, unlock(*this, parts, labels::kKeyringCopy,
                           padlock::copy_associated_data(public_key, expected_generation)));
  if (!plain) return refuse(std::string(kDoesNotOpen));
  auto keyring = Keyring::decode(*plain);
  if (!keyring) return refuse("its keyring does not read: " + to_string(keyring.error()));
  // The associated data shows which generation the sender named, not which one is inside.
  // Expecting 3 and finding a ring whose generation is 2 gives "it holds generation 2, not 3".
  if (keyring->generation() != expected_generation) {
    return refuse(
        fmt::format("it holds generation {}, not {}", keyring->generation(), expected_generation));
  }
  return std::move(*keyring);
}

// Makes the same checks as open_keyring_copy, but its errors name the item.
Result<base::SecretBytes> Padlock::open_item(std::string_view label, const ItemId& id,
                                             std::span<const std::uint8_t> locked) const {
  if (locked.empty()) return std::unexpected(VaultError::Damaged{id, "it is empty"});
  if (locked[0] != kLockFormat) return std::unexpected(VaultError::UnknownFormat{id, locked[0]});
  if (locked.size() < kHeader) return std::unexpected(VaultError::Damaged{id, "it is too short"});
  LockView parts = split(locked);
  TOVARN_TRY(plain,
             unlock(*this, parts, label, padlock::item_associated_data(label, public_key, id)));
  if (!plain) return std::unexpected(VaultError::Damaged{id, std::string(kDoesNotOpen)});
  return std::move(*plain);
}

namespace padlock {

// Some public keys give an all-zero result whatever the secret is. A key derived from that would
// be predictable, so both locking and opening stop with BadPadlock.
Result<Key> agree(const Key& secret, const PublicKey& public_key) {
  base::ensure_sodium();
  Key shared;
  // libsodium refuses an all-zero result itself; the check below states the rule outright.
  if (crypto_scalarmult(shared.data(), secret.data(), public_key.bytes.data()) != 0 ||
      sodium_is_zero(shared.data(), kKeySize)) {
    return std::unexpected(VaultError::BadPadlock{});
  }
  return shared;
}

Key derive_key(const PublicKey& ephemeral, const PublicKey& recipient, const Key& shared_secret,
               std::string_view label) {
  // With both public keys in the salt, the derived key belongs to this exact pair as well as to
  // the shared secret.
  std::array<std::uint8_t, 2 * PublicKey::kSize> salt{};
  std::copy(ephemeral.bytes.begin(), ephemeral.bytes.end(), salt.begin());
  std::copy(recipient.bytes.begin(), recipient.bytes.end(), salt.begin() + PublicKey::kSize);

  // Fetched on the first call and kept for the life of the process; initialisation of a local
  // static is thread-safe.
  static EVP_KDF* hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = hkdf ? EVP_KDF_CTX_new(hkdf) : nullptr;
  // An array and not a literal, because the constructor takes a non-const pointer. A size of 0
  // makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                        const_cast<std::uint8_t*>(shared_secret.data()), kKeySize),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(label.data()),
                                        label.size()),
      OSSL_PARAM_construct_end(),
  };
  Key key;
  // A null context skips the derivation, and freeing null is harmless, so one check after the
  // cleanup covers each failure.
  bool ok = ctx && EVP_KDF_derive(ctx, key.data(), kKeySize, params) == 1;
  EVP_KDF_CTX_free(ctx);
  // Only a broken OpenSSL installation or an exhausted heap fails here.
  base::expects(ok, "HKDF-SHA256 is not available from OpenSSL");
  return key;
}

// The label is a constant and the other parts have fixed sizes, so no lengths are needed between
// them.
wire::Bytes copy_associated_data(const PublicKey& recipient, std::uint32_t generation) {
  wire::Bytes out;
  out.reserve(labels::kKeyringCopy.size() + PublicKey::kSize + 4);
  out.insert(out.end(), labels::kKeyringCopy.begin(), labels::kKeyringCopy.end());
  codec::write_raw(recipient.bytes, out);
  codec::write_u32(generation, out);
  return out;
}

// Unlike format::item_associated_data, this names the recipient and no generation, since a locked
// item does not depend on a keyring key.
wire::Bytes item_associated_data(std::string_view label, const PublicKey& recipient,
                                 const ItemId& id) {
  wire::Bytes out;
  out.reserve(label.size() + PublicKey::kSize + ItemId::kSize);
  out.insert(out.end(), label.begin(), label.end());
  codec::write_raw(recipient.bytes, out);
  codec::write_raw(id.bytes, out);
  return out;
}

Result<wire::Bytes> lock_keyring(const PublicKey& recipient, const Keyring& keyring) {
  auto plain = keyring.encode();  // wiped when this returns
  // The generation bound here is the ring's own, which the opener must pass as
  // expected_generation.
  return lock(recipient, labels::kKeyringCopy,
              copy_associated_data(recipient, keyring.generation()), plain);
}

// The label feeds both the key derivation and the associated data, so open_item needs the same
// label and id.
Result<wire::Bytes> lock_item(const PublicKey& recipient, std::string_view label, const ItemId& id,
                              std::span<const std::uint8_t> plain) {
  return lock(recipient, label, item_associated_data(label, recipient, id), plain);
}

}  // namespace padlock
}  // namespace tovarn::vault
