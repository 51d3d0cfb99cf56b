/*
 * Stores a keyring encrypted under a password-derived key. One helper writes the clear header
 * (version, KDF id, cost parameters, salt) for the stored bytes, for header() and for the
 * associated data, so the three agree. Reading takes three steps in order: decode parses without
 * any key, the caller derives a key from the params and salt found there, and open decrypts. seal
 * does the reverse with a key already derived from those same params and salt.
 */
#include "tovarn/vault/key_file.hpp"

#include "tovarn/vault/labels.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::vault {
namespace codec = wire::codec;

namespace {

// The field order is the stored layout, and decode reads it back in the same order.
template <class B>
void write_header(const KdfParams& params, const Salt& salt, B& out) {
  codec::write_u8(VaultKeyFile::kVersion, out);
  codec::write_u8(VaultKeyFile::kArgon2id, out);
  codec::write_u32(params.memory_kib, out);
  codec::write_u32(params.passes, out);
  codec::write_u32(params.lanes, out);
  codec::write_raw(salt, out);
}

VaultError damaged(const wire::DecodeError& e) {
  return VaultError::Damaged{kZeroId, wire::to_string(e)};
}

}  // namespace

std::array<std::uint8_t, VaultKeyFile::kHeaderSize> VaultKeyFile::header(const KdfParams& params,
                                                                         const Salt& salt) {
  wire::Bytes bytes;
  bytes.reserve(kHeaderSize);
  write_header(params, salt, bytes);
  std::array<std::uint8_t, kHeaderSize> out{};
  // The copy has no bound of its own, so a field added to write_header needs a matching change in
  // kHeaderSize.
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Binding the header to the ciphertext means a file whose costs or salt were altered does not
// open.
wire::Bytes VaultKeyFile::associated_data(const KdfParams& params, const Salt& salt) {
  wire::Bytes out;
  out.reserve(labels::kKeyItem.size() + kHeaderSize);
  out.insert(out.end(), labels::kKeyItem.begin(), labels::kKeyItem.end());
  write_header(params, salt, out);
  return out;
}

wire::Bytes VaultKeyFile::encode() const {
  wire::Bytes out;
  // The 4 is the length that write_bytes puts before the ciphertext.
  out.reserve(kHeaderSize + kNonceSize + 4 + ciphertext.size());
  write_header(params, salt, out);
  codec::write_raw(nonce, out);
  codec::write_bytes(ciphertext, out);
  return out;
}

Result<VaultKeyFile> VaultKeyFile::decode(std::span<const std::uint8_t> bytes) {
  wire::Input in = bytes;
  for (std::uint8_t expected : {kVersion, kArgon2id}) {
    auto byte = codec::read_u8(in);
    if (!byte) return std::unexpected(damaged(byte.error()));
    // Stops at the first unfamiliar byte, since the layout after it is known for this version and
    // KDF only.
    if (*byte != expected) return std::unexpected(VaultError::UnknownFormat{kZeroId, *byte});
  }
  VaultKeyFile file;
  for (std::uint32_t* field : {&file.params.memory_kib, &file.params.passes, &file.params.lanes}) {
    auto value = codec::read_u32(in);
    if (!value) return std::unexpected(damaged(value.error()));
    *field = *value;
  }
  auto salt = codec::read_array<kSaltSize>(in);
  if (!salt) return std::unexpected(damaged(salt.error()));
  file.salt = *salt;
  auto nonce = codec::read_array<kNonceSize>(in);
  if (!nonce) return std::unexpected(damaged(nonce.error()));
  file.nonce = *nonce;
  auto ciphertext = codec::read_bytes(in);
  if (!ciphertext) return std::unexpected(damaged(ciphertext.error()));
  file.ciphertext = std::move(*ciphertext);
  if (auto done = codec::finish(in); !done) return std::unexpected(damaged(done.error()));
  return file;
}

Result<wire::Bytes> VaultKeyFile::seal(const Key& derived_key, const KdfParams& params,
                                       const Salt& salt, const Keyring& keyring) {
  auto plain = keyring.encode();  // a zeroing buffer: wiped when this returns
  TOVARN_TRY(sealed, crypto::seal(derived_key, associated_data(params, salt), plain));
  return VaultKeyFile{params, salt, sealed.nonce, std::move(sealed.ciphertext)}.encode();
}

Result<std::optional<Keyring>> VaultKeyFile::open(const Key& derived_key) const {
  auto plain = crypto::open(derived_key, nonce, associated_data(params, salt), ciphertext);
  // A failed decryption is an empty optional, not an error, so unlock can report a wrong password
  // separately from a keyring that decrypts but does not parse.
  if (!plain) return std::optional<Keyring>();
  TOVARN_TRY(keyring, Keyring::decode(*plain));
  return std::optional<Keyring>(std::move(keyring));
}

}  // namespace tovarn::vault
