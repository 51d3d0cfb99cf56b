/*
 * Checks the layers that protect vault items: the raw seal and open calls, the keyring with its
 * numbered key generations, and items sealed under the newest of those keys. An item records its
 * generation, so opening picks the key by that number, and the label, id and generation are bound
 * in as associated data. The refusal tests compare exact error texts, so rewording an error means
 * changing the tables here. A last test keeps the labels distinct.
 */
#include "tovarn/vault/keyring.hpp"

#include <gtest/gtest.h>

#include "tovarn/vault/labels.hpp"
#include "vault_testing.hpp"

namespace tovarn::vault {
namespace {
using namespace testing;

const std::string kZeroHex(32, '0');

std::string damaged_text(const std::string& why) {
  return "item " + kZeroHex + " is damaged: " + why;
}

TEST(Crypto, SealOpensOnlyWithTheSameKeyAndAssociatedData) {
  auto plain = bytes_of("a secret of some length");
  auto ad = bytes_of("bound");
  auto sealed = crypto::seal(key_of(1), ad, plain);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->ciphertext.size(), plain.size() + kTagSize);

  auto opened = crypto::open(key_of(1), sealed->nonce, ad, sealed->ciphertext);
  ASSERT_TRUE(opened);
  EXPECT_EQ(to_vector(*opened), to_vector(plain));

  // Changes one input at a time: the key, then the associated data, then no associated data at
  // all.
  EXPECT_FALSE(crypto::open(key_of(2), sealed->nonce, ad, sealed->ciphertext));
  EXPECT_FALSE(crypto::open(key_of(1), sealed->nonce, bytes_of("other"), sealed->ciphertext));
  EXPECT_FALSE(crypto::open(key_of(1), sealed->nonce, {}, sealed->ciphertext));
  // shorter than a tag: nothing to read, nothing read past the end
  EXPECT_FALSE(crypto::open(key_of(1), sealed->nonce, ad, std::span(sealed->ciphertext).first(15)));
  EXPECT_FALSE(crypto::open(key_of(1), sealed->nonce, ad, {}));

  auto again = crypto::seal(key_of(1), ad, plain);
  ASSERT_TRUE(again);
  // Equal inputs must still get a new nonce, since reusing a nonce under one key breaks the
  // protection of the cipher.
  EXPECT_NE(again->nonce, sealed->nonce);

  auto empty = crypto::seal(key_of(1), ad, {});
  ASSERT_TRUE(empty);
  auto opened_empty = crypto::open(key_of(1), empty->nonce, ad, empty->ciphertext);
  ASSERT_TRUE(opened_empty);
  // An empty plain text is a valid result and must stay distinguishable from a failed open, which
  // holds no value.
  EXPECT_TRUE(opened_empty->empty());
}

TEST(Keyring, EncodingAndDecoding) {
  Keyring ring = keyring_of({1, 2, 3});
  auto bytes = ring.encode();
  ASSERT_EQ(bytes.size(), 112u);  // 4 + 3 x 36
  // The count 3 comes first, then the first generation, 1, both as little-endian 32-bit numbers.
  EXPECT_EQ(base::to_hex(std::span(bytes).first(8)), "0300000001000000");
  // The first entry takes bytes 4 to 39, a 4-byte generation and a 32-byte key. This slice
  // therefore shows the last four bytes of key 1 followed by generation 2, with nothing in
  // between.
  EXPECT_EQ(base::to_hex(std::span(bytes).subspan(36, 8)), "1d1e1f2002000000");
  auto back = Keyring::decode(ring.encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, ring);
  EXPECT_EQ(back->generation(), 3u);
  EXPECT_EQ(back->newest().key, key_of(3));

  // Generations must ascend but may skip numbers. The ring's generation is that of its newest key,
  // here 5, and not the number of keys, 2.
  auto gaps = Keyring::decode(keyring_of({3, 5}).encode());
  ASSERT_TRUE(gaps);
  EXPECT_EQ(gaps->generation(), 5u);
}

TEST(Keyring, DecodingRefusals) {
  // Writes the encoding by hand, because these tests need sequences that a valid keyring would not
  // produce. The same key bytes serve for each entry, as only count and generations matter here.
  auto encoded = [](std::initializer_list<std::uint32_t> generations) {
    base::SecretBytes out;
    wire::codec::write_len(generations.size(), out);
    for (auto g : generations) {
      wire::codec::write_u32(g, out);
      wire::codec::write_raw(key_of(9).view(), out);
    }
    return to_vector(out);
  };
  auto with_extra = encoded({1});
  with_extra.push_back(0);
  auto cut = encoded({1, 2});
  cut.pop_back();
  auto huge_count = encoded({1});
  // Sets the high byte of the little-endian count: 01 00 00 ff reads as 0xff000001. Decoding takes
  // the one real entry, then fails when the next generation needs 4 bytes and none are left.
  huge_count[3] = 0xff;  // claims 4278190081 keys, holds one

  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {{}, damaged_text("unexpected end of input: needed 4 bytes, 0 left")},
      {encoded({}), damaged_text("the keyring is empty")},
      {encoded({0}), damaged_text("key generations are not ascending from 1")},
      {encoded({1, 1}), damaged_text("key generations are not ascending from 1")},
      {encoded({2, 1}), damaged_text("key generations are not ascending from 1")},
      {with_extra, damaged_text("1 trailing bytes after the value")},
      {cut, damaged_text("unexpected end of input: needed 32 bytes, 31 left")},
      {huge_count, damaged_text("unexpected end of input: needed 4 bytes, 0 left")},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(outcome(Keyring::decode(bytes)), text) << base::to_hex(bytes);
  }
}

TEST(Keyring, NewKeysAndNewRings) {
  Keyring ring = keyring_of({1, 2, 3});
  auto grown = ring.with_new_key(key_of(4));
  ASSERT_TRUE(grown);
  EXPECT_EQ(*grown, keyring_of({1, 2, 3, 4}));
  // Adding a key returns a new keyring and leaves the old one as it was.
  EXPECT_EQ(ring.keys().size(), 3u);

  // The new key gets the newest generation plus one, 5 + 1 = 6; the gap at 4 is not filled.
  auto after_gap = keyring_of({3, 5}).with_new_key(key_of(6));
  ASSERT_TRUE(after_gap);
  EXPECT_EQ(*after_gap, keyring_of({3, 5, 6}));

  // The last generation there is has no successor.
  auto last = keyring_of({0xffffffff}).with_new_key(key_of(1));
  // Adding one to 4294967295 in 32 bits would wrap to 0, which is below the first valid
  // generation, so this has to be an error.
  EXPECT_EQ(outcome(last), damaged_text("the keyring has no generation after 4294967295"));

  Keyring one(key_of(7));
  EXPECT_EQ(one.generation(), 1u);
  EXPECT_EQ(one.newest().key, key_of(7));

  auto a = Keyring::new_random();
  auto b = Keyring::new_random();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->generation(), 1u);
  EXPECT_NE(*a, *b);

  // The debug text lists generations only, so printing a keyring does not reveal key bytes.
  EXPECT_EQ(debug_string(keyring_of({3, 5})), "Keyring { generations: [3, 5] }");
}

TEST(Keyring, FromServerKeys) {
  // Each key is made from its own generation number, which lets the result be compared with
  // keyring_of.
  auto server = [](std::initializer_list<std::uint32_t> generations) {
    std::vector<proto::SharedKey> keys;
    for (auto g : generations) keys.push_back({g, key_of(static_cast<std::uint8_t>(g))});
    return keys;
  };
  auto ring = Keyring::from_server_keys(server({1, 2}));
  ASSERT_TRUE(ring);
  EXPECT_EQ(*ring, keyring_of({1, 2}));

  // An empty list, a wrong order and a generation of 0 share this one text, whereas
  // Keyring::decode words the empty case differently.
  const std::string refusal =
      damaged_text("the server's shared keys are not generations ascending from 1");
  EXPECT_EQ(outcome(Keyring::from_server_keys(server({}))), refusal);
  EXPECT_EQ(outcome(Keyring::from_server_keys(server({2, 1}))), refusal);
  EXPECT_EQ(outcome(Keyring::from_server_keys(server({0}))), refusal);
}

TEST(SealedItem, LayoutAndRoundTrip) {
  Keyring ring = keyring_of({1, 2});
  auto plain = bytes_of("the plain text");
  auto sealed = ring.seal_item(labels::kPrivateEntry, id_of(1), plain);
  ASSERT_TRUE(sealed);
  // The 33 bytes before the ciphertext are 1 for the format, 4 for the generation, 24 for the
  // nonce and 4 for the ciphertext length.
  ASSERT_EQ(sealed->size(), 33 + plain.size() + kTagSize);
  // Format 1, then generation 2: sealing took the newest key of the ring.
  EXPECT_EQ(base::to_hex(std::span(*sealed).first(5)), "0102000000");
  // The length sits at 1 + 4 + 24 = 29 and includes the tag: 14 + 16 = 30, which is 0x1e.
  EXPECT_EQ(base::to_hex(std::span(*sealed).subspan(29, 4)), "1e000000");

  // The id is passed in because the sealed bytes do not contain it.
  auto decoded = SealedItem::decode(id_of(1), *sealed);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->generation, 2u);
  EXPECT_EQ(decoded->encode(), *sealed);

  // Its tag covers the label, the id and the generation, in that order.
  auto ad = format::item_associated_data(labels::kPrivateEntry, id_of(1), 2);
  EXPECT_EQ(ad.size(), 19u + 16 + 4);
  EXPECT_EQ(base::to_hex(std::span(ad).last(20)),
            "01000000000000000000000000000042"
            "02000000");
  // Opens the item without the keyring, which pins down both the key chosen and the exact
  // associated data. A change to either would leave stored items unreadable.
  auto by_hand = crypto::open(key_of(2), decoded->nonce, ad, decoded->ciphertext);
  ASSERT_TRUE(by_hand);
  EXPECT_EQ(to_vector(*by_hand), to_vector(plain));

  auto opened = ring.open_item_with_generation(labels::kPrivateEntry, id_of(1), *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->generation, 2u);
  EXPECT_EQ(to_vector(opened->plain), to_vector(plain));
}

TEST(SealedItem, OpeningRefusals) {
  const ItemId id = id_of(1);
  const std::string hex = proto::to_string(id);
  Keyring ring = keyring_of({1, 2});
  auto sealed = ring.seal_item(labels::kPrivateEntry, id, bytes_of("x"));
  ASSERT_TRUE(sealed);
  const std::string does_not_open = "item " + hex + " is damaged: does not open with the vault key";

  auto format2 = *sealed;
  format2[0] = 2;
  auto appended = *sealed;
  appended.push_back(0);
  auto generation9 = *sealed;
  // Byte 1 is the low byte of the generation, so the item now claims 9. No key can be looked up
  // for it, which gives a different error from a key that does not fit.
  generation9[1] = 9;
  auto relabelled = *sealed;  // claims generation 1, which the ring has: wrong key
  relabelled[1] = 1;

  // Label and id are what the caller claims on opening, and may differ from those the item was
  // sealed with.
  struct Case {
    std::string what;
    std::string_view label;
    ItemId id;
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // In the cut row the one-byte text "x" and its tag make 17 bytes of ciphertext, of which 16
  // remain.
  const Case cases[] = {
      {"other id", labels::kPrivateEntry, id_of(2), *sealed,
       "item " + proto::to_string(id_of(2)) + " is damaged: does not open with the vault key"},
      {"other label", labels::kSharedEntry, id, *sealed, does_not_open},
      {"other generation", labels::kPrivateEntry, id, relabelled, does_not_open},
      {"generation 9", labels::kPrivateEntry, id, generation9,
       "item " + hex + " is sealed under key generation 9, which the keyring does not have"},
      {"format 2", labels::kPrivateEntry, id, format2,
       "item " + hex + " has format 2, newer than this program understands; update tovarn-pass"},
      {"appended", labels::kPrivateEntry, id, appended,
       "item " + hex + " is damaged: 1 trailing bytes after the value"},
      {"empty",
       labels::kPrivateEntry,
       id,
       {},
       "item " + hex + " is damaged: unexpected end of input: needed 1 bytes, 0 left"},
      {"cut", labels::kPrivateEntry, id, std::vector(sealed->begin(), sealed->end() - 1),
       "item " + hex + " is damaged: unexpected end of input: needed 17 bytes, 16 left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(ring.open_item(c.label, c.id, c.bytes)), c.text) << c.what;
  }
  // The missing generation lies between two that the ring has. Opening must report it and not fall
  // back to a neighbouring key.
  EXPECT_EQ(outcome(keyring_of({1, 3}).open_item(labels::kPrivateEntry, id, *sealed)),
            "item " + hex + " is sealed under key generation 2, which the keyring does not have");
}

// No byte of a sealed item can change without the item failing to open.
TEST(SealedItem, EveryChangedByteIsRefused) {
  // The ring holds generation 1 alone, so a flipped generation byte always names a missing key:
  // byte 1 turns 1 into 0, and byte 2 turns it into 257.
  Keyring ring = keyring_of({1});
  auto sealed = ring.seal_item(labels::kClip, id_of(3), bytes_of("clip"));
  ASSERT_TRUE(sealed);
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    auto changed = *sealed;
    changed[i] ^= 0x01;
    auto r = ring.open_item(labels::kClip, id_of(3), changed);
    // Has to stop the test on failure, because the lines below read the error, which exists only
    // when opening was refused.
    ASSERT_FALSE(r) << "byte " << i;
    bool expected_kind = r.error().is<VaultError::Damaged>() ||
                         r.error().is<VaultError::UnknownFormat>() ||
                         r.error().is<VaultError::UnknownGeneration>();
    EXPECT_TRUE(expected_kind) << "byte " << i << ": " << debug_string(r.error());
  }
}

TEST(SealedItem, OlderGenerationsStillOpenAndResealUnderTheNewest) {
  Keyring ring = keyring_of({1});
  auto old = ring.seal_item(labels::kPrivateEntry, id_of(1), bytes_of("kept"));
  ASSERT_TRUE(old);
  // The grown ring keeps key 1 beside key 2, which is why the old item can still be read.
  auto newer = ring.with_new_key(key_of(2));
  ASSERT_TRUE(newer);
  auto opened = newer->open_item_with_generation(labels::kPrivateEntry, id_of(1), *old);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->generation, 1u);
  // Resealing is an ordinary open followed by a seal with the same label and id; the move to
  // generation 2 comes from sealing under the newest key.
  auto resealed = newer->seal_item(labels::kPrivateEntry, id_of(1), opened->plain);
  ASSERT_TRUE(resealed);
  auto decoded = SealedItem::decode(id_of(1), *resealed);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->generation, 2u);
}

TEST(Labels, AllDiffer) {
  // The list is kept by hand, so a new label is checked only once it is added here. Two equal
  // labels would let an item of one kind open as the other under the same key, id and generation.
  const std::string_view all[] = {
      labels::kKeyItem,      labels::kPrivateEntry, labels::kSharedEntry, labels::kSharedKeysFile,
      labels::kKeyringCopy,  labels::kClip,         labels::kPrivateNote, labels::kSharedNoteV1,
      labels::kSharedNoteV2, labels::kSentNoteV1,   labels::kSentNoteV2};
  for (std::size_t i = 0; i < std::size(all); ++i) {
    // Starting at i + 1 compares each pair once and skips comparing a label with itself.
    for (std::size_t j = i + 1; j < std::size(all); ++j) EXPECT_NE(all[i], all[j]);
    // Allows printable ASCII without the space, 0x21 to 0x7e.
    for (char c : all[i]) EXPECT_TRUE(c > 0x20 && c < 0x7f) << all[i];
    EXPECT_TRUE(all[i].back() >= '0' && all[i].back() <= '9') << all[i];
  }
}

}  // namespace
}  // namespace tovarn::vault
