/*
 * Checks how data is locked to an account's public key and opened with its secret, for keyring
 * copies and for single items. Locking needs just the public key; opening also needs what the data
 * was bound to, which is a generation, or a label and an item id. The tests pin the byte layout,
 * open what was locked, then alter the inputs and compare the exact error texts.
 */
#include "tovarn/vault/padlock.hpp"

#include <gtest/gtest.h>

#include "tovarn/vault/labels.hpp"
#include "vault_testing.hpp"

namespace tovarn::vault {
namespace {
using namespace testing;

// One text for a wrong padlock, different associated data and changed bytes, since a failed open
// cannot tell them apart.
const std::string kDoesNotOpen = "it does not open: locked in another padlock, or changed";
const std::string kCopyPrefix = "the shared keyring's copy does not open: ";

Padlock padlock_of(std::uint8_t fill) {
  return Padlock::from_secret(key_of(fill));
}

TEST(Padlock, KeyPairs) {
  // RFC 7748, section 6.1: Alice's key pair.
  Key alice;
  ASSERT_TRUE(base::from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
                             alice.mut()));
  EXPECT_EQ(proto::to_string(Padlock::from_secret(alice).public_key),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");

  auto a = Padlock::generate();
  auto b = Padlock::generate();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->public_key, b->public_key);
  EXPECT_EQ(Padlock::from_secret(a->secret).public_key, a->public_key);

  // Locking and opening rest on this: the sender combines its secret with the recipient's public
  // key, the recipient does the reverse, and both reach the same shared value.
  auto ab = padlock::agree(a->secret, b->public_key);
  auto ba = padlock::agree(b->secret, a->public_key);
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(*ab, *ba);
  EXPECT_EQ(outcome(padlock::agree(a->secret, PublicKey{})),
            "that account's padlock is not a valid key; nothing is locked in it");
}

TEST(KeyringCopy, LayoutAndOpening) {
  Padlock recipient = padlock_of(1);
  Keyring ring = keyring_of({1, 2, 3});
  auto copy = padlock::lock_keyring(recipient.public_key, ring);
  ASSERT_TRUE(copy);
  // The 73 are 1 format byte, a 32-byte ephemeral key, a 24-byte nonce and a 16-byte tag. The
  // keyring takes 4 bytes for its count and 36 for each key.
  ASSERT_EQ(copy->size(), 185u);  // 73 + 4 + 3 x 36
  EXPECT_EQ((*copy)[0], 1);

  auto opened = recipient.open_keyring_copy(3, *copy);
  ASSERT_TRUE(opened) << to_string(opened.error());
  EXPECT_EQ(*opened, ring);

  auto again = padlock::lock_keyring(recipient.public_key, ring);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *copy);
  // Bytes 1 to 32 hold the ephemeral public key. It must be new for each lock, even with the same
  // recipient and keyring.
  EXPECT_NE(std::vector(again->begin() + 1, again->begin() + 33),
            std::vector(copy->begin() + 1, copy->begin() + 33));

  auto ad = padlock::copy_associated_data(recipient.public_key, 3);
  // 28 bytes of label, 32 of public key and 4 of generation, lowest byte first: 3 becomes
  // 03000000.
  ASSERT_EQ(ad.size(), 64u);
  EXPECT_EQ(std::string(ad.begin(), ad.begin() + 28), labels::kKeyringCopy);
  EXPECT_EQ(base::to_hex(std::span(ad).last(4)), "03000000");
}

TEST(KeyringCopy, Refusals) {
  Padlock recipient = padlock_of(1);
  Keyring ring = keyring_of({1, 2, 3});
  auto copy = *padlock::lock_keyring(recipient.public_key, ring);
  auto format2 = copy;
  format2[0] = 2;
  auto zero_ephemeral = copy;
  std::fill_n(zero_ephemeral.begin() + 1, 32, 0);
  // The header before the ciphertext is 1 + 32 + 24 = 57 bytes, so 56 is one too few and gets a
  // different error from 57.
  std::vector<std::uint8_t> only56(56, 0);
  only56[0] = 1;
  std::vector<std::uint8_t> only57(57, 0x33);  // a header and no ciphertext at all
  only57[0] = 1;

  struct Case {
    std::string what;
    Padlock padlock;
    std::uint32_t generation;
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // A lower generation gives the general failure, not a message of its own, because the generation
  // is part of the associated data. The format is checked before the length, so a lone byte 2 is
  // reported as format 2 and not as malformed.
  const Case cases[] = {
      {"other padlock", padlock_of(2), 3, copy, kCopyPrefix + kDoesNotOpen},
      {"lower generation", recipient, 2, copy, kCopyPrefix + kDoesNotOpen},
      {"empty", recipient, 3, {}, kCopyPrefix + "it is malformed"},
      {"56 bytes", recipient, 3, only56, kCopyPrefix + "it is malformed"},
      {"57 bytes", recipient, 3, only57, kCopyPrefix + kDoesNotOpen},
      {"format 2", recipient, 3, format2,
       kCopyPrefix + "it has format 2, newer than this program understands"},
      {"format 2, short",
       recipient,
       3,
       {2},
       kCopyPrefix + "it has format 2, newer than this program understands"},
      {"zero ephemeral key", recipient, 3, zero_ephemeral,
       "that account's padlock is not a valid key; nothing is locked in it"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.padlock.open_keyring_copy(c.generation, c.bytes)), c.text) << c.what;
  }
}

// A copy that opens but holds something else than a keyring of the expected generation.
TEST(KeyringCopy, WrongContents) {
  Padlock recipient = padlock_of(1);
  // Made by hand: the same steps as a lock, with contents of our choosing.
  auto lock_raw = [&](std::uint32_t generation, std::span<const std::uint8_t> plain) {
    Key ephemeral = key_of(50);
    PublicKey ephemeral_public = Padlock::from_secret(ephemeral).public_key;
    auto shared = padlock::agree(ephemeral, recipient.public_key);
    // The key depends on both public keys and the label as well as the shared value, so these
    // arguments must match what opening uses.
    Key key =
        padlock::derive_key(ephemeral_public, recipient.public_key, *shared, labels::kKeyringCopy);
    auto sealed =
        crypto::seal(key, padlock::copy_associated_data(recipient.public_key, generation), plain);
    std::vector<std::uint8_t> out{1};
    out.insert(out.end(), ephemeral_public.bytes.begin(), ephemeral_public.bytes.end());
    out.insert(out.end(), sealed->nonce.begin(), sealed->nonce.end());
    out.insert(out.end(), sealed->ciphertext.begin(), sealed->ciphertext.end());
    return out;
  };
  std::vector<std::uint8_t> empty_ring = {0, 0, 0, 0};
  EXPECT_EQ(outcome(recipient.open_keyring_copy(4, lock_raw(4, empty_ring))),
            kCopyPrefix + "its keyring does not read: item " + std::string(32, '0') +
                " is damaged: the keyring is empty");
  // Both sides use 4 in the associated data, so the seal opens; the refusal comes from comparing
  // the generation of the keyring inside.
  EXPECT_EQ(outcome(recipient.open_keyring_copy(4, lock_raw(4, keyring_of({1, 2}).encode()))),
            kCopyPrefix + "it holds generation 2, not 4");
  // The same construction with matching generations opens, which shows that the two refusals above
  // come from the contents and not from the layout made by hand.
  EXPECT_EQ(outcome(recipient.open_keyring_copy(2, lock_raw(2, keyring_of({1, 2}).encode()))),
            "ok");
}

TEST(KeyringCopy, EveryChangedByteIsRefused) {
  Padlock recipient = padlock_of(1);
  auto copy = *padlock::lock_keyring(recipient.public_key, keyring_of({1}));
  // One key gives 73 + 4 + 36 = 113 bytes to change in turn. A changed ephemeral key may be
  // refused as a key before opening is tried, hence the two accepted kinds of error.
  for (std::size_t i = 0; i < copy.size(); ++i) {
    auto changed = copy;
    changed[i] ^= 0x01;
    auto r = recipient.open_keyring_copy(1, changed);
    ASSERT_FALSE(r) << "byte " << i;
    EXPECT_TRUE(r.error().is<VaultError::Copy>() || r.error().is<VaultError::BadPadlock>())
        << "byte " << i << ": " << debug_string(r.error());
  }
}

TEST(LockedItem, LockingAndOpening) {
  Padlock recipient = padlock_of(1);
  const ItemId id = id_of(7);
  auto plain = bytes_of("a note for you");
  auto locked = padlock::lock_item(recipient.public_key, labels::kSentNoteV2, id, plain);
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->size(), plain.size() + 73);
  auto opened = recipient.open_item(labels::kSentNoteV2, id, *locked);
  ASSERT_TRUE(opened);
  EXPECT_EQ(to_vector(*opened), to_vector(plain));

  // Label, public key and item id are bound in, so a locked item does not open under another id or
  // another label.
  auto ad = padlock::item_associated_data(labels::kSentNoteV2, recipient.public_key, id);
  EXPECT_EQ(base::to_hex(ad), base::to_hex(bytes_of(labels::kSentNoteV2)) +
                                  proto::to_string(recipient.public_key) + proto::to_string(id));

  EXPECT_EQ(outcome(padlock::lock_item(PublicKey{}, labels::kSentNoteV2, id, plain)),
            "that account's padlock is not a valid key; nothing is locked in it");
  EXPECT_EQ(outcome(padlock::lock_keyring(PublicKey{}, keyring_of({1}))),
            "that account's padlock is not a valid key; nothing is locked in it");
}

TEST(LockedItem, Refusals) {
  Padlock recipient = padlock_of(1);
  const ItemId id = id_of(7);
  const std::string hex = proto::to_string(id);
  auto locked = *padlock::lock_item(recipient.public_key, labels::kSentNoteV2, id, bytes_of("x"));
  auto format3 = locked;
  format3[0] = 3;
  std::vector<std::uint8_t> short20(20, 0);
  short20[0] = 1;

  struct Case {
    std::string what;
    Padlock padlock;
    std::string_view label;
    ItemId id;
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // The text names the id that was asked for, so the first row reports id_of(8) although the item
  // was locked for id_of(7). Unlike a keyring copy, an item tells empty input from input that is
  // too short.
  const Case cases[] = {
      {"other id", recipient, labels::kSentNoteV2, id_of(8), locked,
       "item " + proto::to_string(id_of(8)) + " is damaged: " + kDoesNotOpen},
      {"other label", recipient, labels::kSentNoteV1, id, locked,
       "item " + hex + " is damaged: " + kDoesNotOpen},
      {"other padlock", padlock_of(2), labels::kSentNoteV2, id, locked,
       "item " + hex + " is damaged: " + kDoesNotOpen},
      {"empty", recipient, labels::kSentNoteV2, id, {}, "item " + hex + " is damaged: it is empty"},
      {"20 bytes", recipient, labels::kSentNoteV2, id, short20,
       "item " + hex + " is damaged: it is too short"},
      {"format 3", recipient, labels::kSentNoteV2, id, format3,
       "item " + hex + " has format 3, newer than this program understands; update tovarn-pass"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.padlock.open_item(c.label, c.id, c.bytes)), c.text) << c.what;
  }
}

}  // namespace
}  // namespace tovarn::vault
