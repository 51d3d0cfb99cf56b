/*
 * Checks the stored item that holds a vault's keyring sealed under the password-derived key. Most
 * tests build such an item with make_item, change or cut its bytes, then decode it and try to open
 * it. Decoding needs no key and reports malformed bytes as errors, while opening has three
 * outcomes: a keyring, an empty optional when the seal does not fit the key, or an error when the
 * decrypted content is no valid keyring.
 */
#include "tovarn/vault/key_file.hpp"

#include <gtest/gtest.h>

#include "tovarn/vault/labels.hpp"
#include "vault_testing.hpp"

namespace tovarn::vault {
namespace {
using namespace testing;

// The ascending, distinct bytes make a misplaced or reversed salt visible in the hex dump that
// Layout compares.
const Salt kSalt = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                    0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};
const std::string kZeroHex(32, '0');

// A key item as a vault's creation makes it: derive, new keyring, seal.
struct Made {
  // Kept so that tests can try to open altered bytes with the original key, without deriving it
  // from the altered header.
  Key derived;
  Keyring keyring;
  wire::Bytes bytes;
};
Made make_item(const KdfParams& params = kFastKdf) {
  auto derived = params.derive_key(bytes_of("master"), kSalt);
  // The ASSERT macros of GoogleTest return without a value, so a function with a result has to use
  // EXPECT.
  EXPECT_TRUE(derived);
  Keyring keyring = keyring_of({1, 2});
  auto bytes = VaultKeyFile::seal(*derived, params, kSalt, keyring);
  EXPECT_TRUE(bytes);
  return {*derived, keyring, *bytes};
}

TEST(VaultKeyFile, Layout) {
  auto header = VaultKeyFile::header({262144, 3, 4}, kSalt);
  // Two format bytes come first, then memory, passes and lanes as little-endian 32-bit numbers,
  // then the salt: 2 + 3 x 4 + 16 = 30 bytes. Memory 262144 is 0x00040000 and so appears as
  // 00000400.
  EXPECT_EQ(base::to_hex(header),
            "0101"
            "00000400"
            "03000000"
            "04000000"
            "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  auto ad = VaultKeyFile::associated_data({262144, 3, 4}, kSalt);
  // The associated data is the 17-byte label followed directly by the whole header, which ties the
  // parameters and the salt to the seal.
  ASSERT_EQ(ad.size(), 17u + 30);
  EXPECT_EQ(std::string(ad.begin(), ad.begin() + 17), labels::kKeyItem);
  EXPECT_EQ(to_vector(std::span(ad).subspan(17)), to_vector(header));

  Made made = make_item();
  // header, nonce, the ciphertext's length, the keyring (4 + 2 x 36) and its tag
  ASSERT_EQ(made.bytes.size(), 30u + 24 + 4 + 76 + 16);
  EXPECT_EQ(to_vector(std::span(made.bytes).first(30)),
            to_vector(VaultKeyFile::header(kFastKdf, kSalt)));
  // The length follows the header and nonce at 30 + 24 = 54. It counts the tag as well: 76 + 16 =
  // 92, which is 0x5c.
  EXPECT_EQ(base::to_hex(std::span(made.bytes).subspan(54, 4)), "5c000000");

  auto decoded = VaultKeyFile::decode(made.bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->params, kFastKdf);
  EXPECT_EQ(decoded->salt, kSalt);
  EXPECT_EQ(decoded->encode(), made.bytes);
}

TEST(VaultKeyFile, OpensWithTheDerivedKeyOnly) {
  Made made = make_item();
  auto decoded = VaultKeyFile::decode(made.bytes);
  ASSERT_TRUE(decoded);
  // The key is derived from what the item itself stores, as the password alone is not enough to
  // repeat the derivation.
  auto again = decoded->params.derive_key(bytes_of("master"), decoded->salt);
  ASSERT_TRUE(again);
  auto opened = decoded->open(*again);
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ(**opened, made.keyring);

  auto wrong = kFastKdf.derive_key(bytes_of("Master"), kSalt);
  ASSERT_TRUE(wrong);
  auto refused = decoded->open(*wrong);
  // A wrong password is a successful call with an empty optional, so the outer result must hold
  // while the inner one does not.
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
}

// The seal covers the header: stored passes changed from 3 to 4 no longer open, as if the
// password were wrong.
TEST(VaultKeyFile, ChangedParametersDoNotOpen) {
  const KdfParams three{8192, 3, 1};
  Made made = make_item(three);
  auto changed = made.bytes;
  // Byte 6 is the low byte of the passes, after 2 format bytes and 4 bytes of memory. The key used
  // below is still the one derived with 3 passes, so the refusal comes from the associated data
  // and not from a different key.
  changed[6] = 4;
  auto decoded = VaultKeyFile::decode(changed);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->params.passes, 4u);
  auto opened = decoded->open(made.derived);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(*opened);
}

TEST(VaultKeyFile, EveryChangedByteIsRefused) {
  Made made = make_item();
  for (std::size_t i = 0; i < made.bytes.size(); ++i) {
    auto changed = made.bytes;
    changed[i] ^= 0x01;
    auto decoded = VaultKeyFile::decode(changed);
    // Changes to the format bytes or the ciphertext length already fail here. For example, length
    // 0x5c becomes 0x5d and asks for 93 bytes where 92 are left. Changes elsewhere decode and have
    // to be caught by the seal.
    if (!decoded) {
      EXPECT_TRUE(decoded.error().is<VaultError::UnknownFormat>() ||
                  decoded.error().is<VaultError::Damaged>())
          << i;
      continue;
    }
    auto opened = decoded->open(made.derived);
    ASSERT_TRUE(opened) << i;
    EXPECT_FALSE(*opened) << "byte " << i;
  }
}

TEST(VaultKeyFile, DecodingRefusals) {
  Made made = make_item();
  auto with = [&](std::size_t at, std::uint8_t value) {
    auto b = made.bytes;
    b[at] = value;
    return b;
  };
  auto appended = made.bytes;
  appended.push_back(7);
  const std::string damaged = "item " + kZeroHex + " is damaged: ";
  // Both leading bytes are checked as format numbers. The cut at 56 leaves 2 of the 4 length bytes
  // that start at 54, and dropping the last byte leaves 91 of the 92 bytes of ciphertext.
  const std::pair<wire::Bytes, std::string> cases[] = {
      {with(0, 2), "item " + kZeroHex +
                       " has format 2, newer than this program understands; update tovarn-pass"},
      {with(1, 3), "item " + kZeroHex +
                       " has format 3, newer than this program understands; update tovarn-pass"},
      {appended, damaged + "1 trailing bytes after the value"},
      {wire::Bytes(made.bytes.begin(), made.bytes.begin() + 56),
       damaged + "unexpected end of input: needed 4 bytes, 2 left"},
      {wire::Bytes(made.bytes.begin(), made.bytes.end() - 1),
       damaged + "unexpected end of input: needed 92 bytes, 91 left"},
      {{}, damaged + "unexpected end of input: needed 1 bytes, 0 left"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(outcome(VaultKeyFile::decode(bytes)), text);

  // Out-of-range parameters decode; the derivation refuses them before any work.
  auto huge = made.bytes;
  // Bytes 2 to 5 are the memory field, which becomes 0xffffffff = 4294967295.
  std::fill_n(huge.begin() + 2, 4, 0xff);
  auto decoded = VaultKeyFile::decode(huge);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(outcome(decoded->params.derive_key(bytes_of("master"), decoded->salt)),
            "key derivation parameters out of range: memory (KiB) is 4294967295, allowed are "
            "8192 to 4194304");
}

// A key item that opens but holds no valid keyring is damaged, not a wrong password.
TEST(VaultKeyFile, OpensButHoldsNoKeyring) {
  auto derived = kFastKdf.derive_key(bytes_of("master"), kSalt);
  ASSERT_TRUE(derived);
  // Four zero bytes encode a key count of 0. Sealed with the right key and associated data, they
  // decrypt without complaint, and only the decoding of the keyring refuses them.
  std::vector<std::uint8_t> empty_ring = {0, 0, 0, 0};
  auto sealed = crypto::seal(*derived, VaultKeyFile::associated_data(kFastKdf, kSalt), empty_ring);
  ASSERT_TRUE(sealed);
  VaultKeyFile file{kFastKdf, kSalt, sealed->nonce, sealed->ciphertext};
  EXPECT_EQ(outcome(file.open(*derived)), "item " + kZeroHex + " is damaged: the keyring is empty");
}

}  // namespace
}  // namespace tovarn::vault
