/*
 * Seals and opens data with XChaCha20-Poly1305 and draws the random keys and nonces for it. Each
 * seal picks a new nonce and returns it beside the ciphertext; open needs that nonce, the same key
 * and the same associated data. A failure to read random bytes comes back as VaultError::Random,
 * while a failed open yields nothing and gives no reason.
 */
#include "tovarn/vault/crypto.hpp"

#include <sodium.h>

#include "tovarn/base/check.hpp"
#include "tovarn/base/random.hpp"
#include "tovarn/base/sodium.hpp"

namespace tovarn::vault::crypto {

Result<void> random_bytes(std::span<std::uint8_t> out) {
  auto r = base::random_bytes(out);
  if (!r) {
    base::wipe(out);
    return std::unexpected(VaultError::Random{r.error()});
  }
  return {};
}

Result<Key> random_key() {
  Key key;
  TOVARN_TRY_VOID(random_bytes(key.mut()));
  return key;
}

Result<Sealed> seal(const Key& key, std::span<const std::uint8_t> associated_data,
                    std::span<const std::uint8_t> plain) {
  static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kKeySize);
  static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kNonceSize);
  static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kTagSize);
  base::ensure_sodium();
  base::expects(plain.size() < crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX,
                "XChaCha20-Poly1305 seals anything below 256 GiB");
  Sealed out;
  TOVARN_TRY_VOID(random_bytes(out.nonce));
  // The tag is stored with the text, so 10 bytes of plain text take 10 + 16 = 26 bytes.
  out.ciphertext.resize(plain.size() + kTagSize);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      out.ciphertext.data(), &written, plain.data(), plain.size(), associated_data.data(),
      associated_data.size(), nullptr, out.nonce.data(), key.data());
  out.ciphertext.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<base::SecretBytes> open(const Key& key, const Nonce& nonce,
                                      std::span<const std::uint8_t> associated_data,
                                      std::span<const std::uint8_t> ciphertext) {
  base::ensure_sodium();
  // Without this check the subtraction below would wrap round to a huge size for input shorter
  // than a tag.
  if (ciphertext.size() < kTagSize) return std::nullopt;
  base::SecretBytes plain(ciphertext.size() - kTagSize);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          plain.data(), &written, nullptr, ciphertext.data(), ciphertext.size(),
          associated_data.data(), associated_data.size(), nonce.data(), key.data()) != 0) {
    // Wrong key, wrong nonce, other associated data and altered ciphertext all end here and cannot
    // be told apart.
    return std::nullopt;
  }
  plain.resize(static_cast<std::size_t>(written));
  return plain;
}

}  // namespace tovarn::vault::crypto
