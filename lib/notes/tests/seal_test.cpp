// Padding, sealing and opening the stored bodies of notes and folders.
#include "tovarn/notes/seal.hpp"

#include <gtest/gtest.h>

#include "notes_testing.hpp"
#include "tovarn/vault/labels.hpp"

namespace tovarn::notes {
namespace {
using namespace testing;
namespace labels = vault::labels;

// Builds the padded layout by hand, so that note::pad is checked against a separate construction
// and tests can choose zero counts that pad would not. For example, padded({42}, 3) is a 4-byte
// length of 1, the byte 42 and three zeros: 8 bytes, not a whole block.
Bytes padded(const Bytes& record, std::size_t zeros) {
  return cat({u32(static_cast<std::uint32_t>(record.size())), record, Bytes(zeros, 0)});
}

// Any plain text sealed as a 0x80 body, so tests can seal what the notes never would.
Bytes sealed_body(const Keyring& ring, std::string_view label, const ItemId& id,
                  const Bytes& plain) {
  // The plain text goes in exactly as given, with no padding added, so the caller decides what the
  // opened text looks like. A failure is recorded without stopping, because ASSERT macros cannot
  // be used in a function that returns a value; the body is then the marker alone.
  auto sealed = ring.seal_item(label, id, plain);
  if (!sealed) ADD_FAILURE() << to_string(sealed.error());
  return cat({{kSealedMarker}, sealed ? *sealed : Bytes{}});
}

// Takes the real path, encoding the note and letting seal_bytes pad, seal and mark it. The label
// is the caller's choice, so a test can also seal under one that the opener does not expect.
Bytes note_body(const Keyring& ring, std::string_view label, const ItemId& id, const Note& n) {
  auto body = note::seal_bytes(note::encode_note(n), ring, id, label);
  if (!body) ADD_FAILURE() << to_string(body.error());
  return body ? *body : Bytes{};
}

// Folds a result into one string, so a table row can expect an error text, a key generation or
// "plain". A missing generation means that the body was not sealed at all.
std::string outcome_of(const Result<OpenedItem>& r) {
  if (!r) return to_string(r.error());
  return r->generation ? "sealed " + std::to_string(*r->generation) : std::string("plain");
}

TEST(NotePadding, FillsWholeBlocksOf256) {
  struct Case {
    std::size_t record;
    std::size_t total;
  };
  // The total is the record plus its 4-byte length, rounded up to a multiple of 256. 252 + 4 = 256
  // fits exactly and gets no zeros, while 253 + 4 = 257 spills over and gets 255 zeros to reach
  // 512. An empty record still fills one block.
  for (const auto c :
       {Case{0, 256}, Case{252, 256}, Case{253, 512}, Case{508, 512}, Case{509, 768}}) {
    // The filler is not zero, so a record byte cannot pass for padding in the comparison. The
    // parentheses matter: braces would make a two-byte list.
    const Bytes record(c.record, 0x5A);
    const auto p = note::pad(record);
    EXPECT_EQ(bytes_of(p), padded(record, c.total - 4 - c.record)) << c.record;
  }
}

TEST(NotePadding, ChecksTheZerosNotTheTotal) {
  const Bytes record = bytes_of(note::encode_note(note_of("padded")));
  // The subtraction is unsigned and would wrap for a record above 252 bytes. The record must be
  // shorter still, so that the last byte, changed below, is padding and not part of the record.
  Bytes bad_last = padded(record, 256 - 4 - record.size());
  bad_last.back() = 1;
  struct Case {
    const char* what;
    Bytes padded;
    std::string outcome;
  };
  // Unpadding takes any number of zeros, even none, so the short rows fail for their own reason
  // and not for their size. In the last row, 42 is the record's first byte, read as its format
  // once the length and zeros have passed.
  const Case cases[] = {
      {"whole blocks", padded(record, 256 - 4 - record.size()), "ok"},
      {"no padding at all", padded(record, 0), "ok"},
      {"a last byte of 1", bad_last, "note does not open: its padding is not zero"},
      {"a length beyond the text", cat({u32(300), record}),
       "note is damaged: unexpected end of input: needed 300 bytes, " +
           std::to_string(record.size()) + " left"},
      {"no length", {1, 2}, "note is damaged: unexpected end of input: needed 4 bytes, 2 left"},
      {"a newer record", padded({42}, 3),
       "note format 42 is newer than this app understands; update tovarn-notes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(note::unpad_and_decode(c.padded)), c.outcome) << c.what;
  }
}

TEST(NoteSeal, OpensWithTheKeysOfItsNamespace) {
  // The generations overlap on purpose: 1 is in all three rings, under different keys. A body can
  // therefore fail in two ways, as an unknown generation or as one that is found but whose key
  // does not open it.
  const Keyring vault_ring = keyring_of({1, 2});
  const Keyring newer = keyring_of({1, 2, 3}, 50);
  const Keyring older = keyring_of({1}, 90);
  const ItemId id = id_of(1);
  const Note n = note_of("# Sealed\nbody", {"t"}, id_of(9), "x", 5, 6);
  const Bytes private_body = note_body(vault_ring, labels::kPrivateNote, id, n);
  const Bytes newer_body = note_body(newer, labels::kSharedNoteV2, id, n);
  const Bytes older_body = note_body(older, labels::kSharedNoteV1, id, n);
  const Bytes plain_body = bytes_of(note::encode_note(n));
  // Sealed correctly around a record of format 42, so the seal opens and only the decoding can
  // fail.
  const Bytes newer_kind_body = sealed_body(newer, labels::kSharedNoteV2, id, padded({42}, 3));
  const std::string foreign = "note does not open: " + vault::to_string(vault::VaultError::Damaged{
                                                           id, "does not open with the vault key"});
  const std::string locked = "note is encrypted and the vault is locked";

  const SealKeys private_keys = seal_keys::Private{vault_ring};
  const SealKeys both = seal_keys::Shared{newer, older};
  const SealKeys only_older = seal_keys::Shared{std::nullopt, older};
  const SealKeys only_newer = seal_keys::Shared{newer, std::nullopt};
  const SealKeys no_shared = seal_keys::Shared{};
  const SealKeys locked_keys = seal_keys::Locked{};

  struct Case {
    const char* what;
    bool shared;
    // Bodies and keys are borrowed from the locals above, so several rows can share one; the
    // locals must outlive the table.
    const Bytes& body;
    const SealKeys& keys;
    std::string outcome;
  };
  const Bytes empty;
  // The shared flag decides what an unsealed body means: a plain private note opens even when
  // locked, while a plain or empty shared body is refused before any key matters. With both shared
  // rings, the newer is tried first. A body that only the older ring opens is then reported as
  // generation 0, though the same body reads as generation 1 when the older ring stands alone.
  // Against the newer ring alone it is "foreign", because that ring has a generation 1 with
  // another key.
  const Case cases[] = {
      {"a private note", false, private_body, private_keys, "sealed 2"},
      {"a private note, locked", false, private_body, locked_keys, locked},
      // The last keyring tried, the older, has no generation 2.
      {"a private body as shared", true, private_body, both,
       "note does not open: " + vault::to_string(vault::VaultError::UnknownGeneration{id, 2})},
      {"a shared body as private", false, newer_body, private_keys,
       "note does not open: " + vault::to_string(vault::VaultError::UnknownGeneration{id, 3})},
      {"a plain private note", false, plain_body, private_keys, "plain"},
      {"a plain private note, locked", false, plain_body, locked_keys, "plain"},
      {"an empty private body", false, empty, private_keys,
       "note is damaged: unexpected end of input: needed 1 bytes, 0 left"},
      {"a plain shared note", true, plain_body, both,
       "note does not open: a shared note that is not sealed"},
      {"an empty shared body", true, empty, both,
       "note does not open: a shared note that is not sealed"},
      {"newer keys", true, newer_body, both, "sealed 3"},
      // Opened with the newer keys: the record's own error, not the older keys' refusal.
      {"a newer record under newer keys", true, newer_kind_body, both,
       "note format 42 is newer than this app understands; update tovarn-notes"},
      {"older keys beside newer ones", true, older_body, both, "sealed 0"},
      {"older keys alone", true, older_body, only_older, "sealed 1"},
      {"older body, newer keys alone", true, older_body, only_newer, foreign},
      {"no shared keys", true, newer_body, no_shared, locked},
      {"a shared body, locked", true, newer_body, locked_keys, locked},
  };
  for (const auto& c : cases) {
    auto opened = note::open_item(c.shared, c.body, c.keys, id);
    EXPECT_EQ(outcome_of(opened), c.outcome) << c.what;
    // Whichever keys opened the body, the item must be the one that was sealed.
    if (opened) {
      EXPECT_EQ(opened->item, NoteItem(n)) << c.what;
    }
  }
}

TEST(NoteSeal, BindsTheBodyToItsId) {
  const Keyring ring = keyring_of({1});
  const Bytes body = note_body(ring, labels::kPrivateNote, id_of(1), note_of("mine"));
  // The error names the id that was asked for, not the one the body was sealed under, so the
  // expected text depends on the argument.
  auto foreign = [](const ItemId& id) {
    return "note does not open: " +
           vault::to_string(vault::VaultError::Damaged{id, "does not open with the vault key"});
  };
  EXPECT_EQ(outcome_of(note::open_item(false, body, seal_keys::Private{ring}, id_of(2))),
            foreign(id_of(2)));
  // One flipped bit in the last byte, which belongs to the tag, is enough. The error is the same
  // as for a wrong id: the caller cannot tell the two apart.
  Bytes changed = body;
  changed.back() ^= 1;
  EXPECT_EQ(outcome_of(note::open_item(false, changed, seal_keys::Private{ring}, id_of(1))),
            foreign(id_of(1)));
}

TEST(NoteSeal, SealsNotesAndFoldersPrivately) {
  // The generations have a gap, so the expected 4 can only be the key's own number, not a count or
  // a position.
  const Keyring ring = keyring_of({1, 4});
  const Note n = note_of("quick", {}, std::nullopt, "", 1, 1);
  auto body = note::seal_note(n, ring, id_of(3));
  ASSERT_TRUE(body) << to_string(body.error());
  // A short note: the marker, the SealedItem's format, generation, nonce and length, one block
  // and the tag.
  EXPECT_EQ(body->size(), 1u + 1 + 4 + 24 + 4 + 256 + 16);
  // open_sealed is given the label directly, where open_item picks it from its shared flag.
  auto opened = note::open_sealed(*body, ring, labels::kPrivateNote, id_of(3));
  ASSERT_TRUE(opened) << to_string(opened.error());
  EXPECT_EQ(opened->generation, 4u);
  EXPECT_EQ(opened->item, NoteItem(n));

  // Folders use the same private label as notes. The decoded record itself tells which of the two
  // comes back.
  const Folder inbox{base::SecretString("Inbox"), std::nullopt, 7};
  auto folder_body =
      note::seal_bytes(note::encode_folder(inbox), ring, id_of(4), labels::kPrivateNote);
  ASSERT_TRUE(folder_body);
  auto folder = note::open_item(false, *folder_body, seal_keys::Private{ring}, id_of(4));
  ASSERT_TRUE(folder) << to_string(folder.error());
  EXPECT_EQ(folder->item, NoteItem(inbox));
}

TEST(NoteSeal, RefusesASealedRecordThatDoesNotRead) {
  const Keyring ring = keyring_of({1});
  // The record stops after its first string. The decoder is given only the bytes that the length
  // covers, so it reports 0 left instead of reading the 100 zeros behind them as further fields.
  const Bytes body =
      sealed_body(ring, labels::kPrivateNote, id_of(1), padded(cat({{3}, str("cut")}), 100));
  EXPECT_EQ(outcome_of(note::open_item(false, body, seal_keys::Private{ring}, id_of(1))),
            "note is damaged: unexpected end of input: needed 4 bytes, 0 left");
}

TEST(NoteSent, OpensBothFormsWithTheirOwnKeys) {
  const ItemId id = id_of(5);
  const Note sent = note_of("From a friend", {"alice"}, std::nullopt, "", 10, 11);
  const std::vector<proto::SharedKey> listed = {{1, key_of(61)}, {2, key_of(62)}};
  auto server_keys = Keyring::from_server_keys(listed);
  ASSERT_TRUE(server_keys) << to_string(server_keys.error());
  const auto padlock = vault::Padlock::from_secret(key_of(70));
  const auto other_padlock = vault::Padlock::from_secret(key_of(71));

  // Makes the locked form by hand from the public key alone, as a sender without the secret would.
  // The record is padded as for sealing, but the marker differs, and it is the marker that tells
  // open_sent which kind of key to use.
  auto lock = [&](std::string_view label, const Bytes& record) {
    auto locked = vault::padlock::lock_item(padlock.public_key, label, id, note::pad(record));
    if (!locked) ADD_FAILURE() << to_string(locked.error());
    return cat({{kLockedMarker}, locked ? *locked : Bytes{}});
  };
  const Bytes record = bytes_of(note::encode_note(sent));
  const Bytes shared_body = note_body(*server_keys, labels::kSentNoteV1, id, sent);
  const Bytes locked_body = lock(labels::kSentNoteV2, record);
  // Locked correctly, so it opens and is refused only for what it holds.
  const Bytes locked_folder =
      lock(labels::kSentNoteV2, bytes_of(note::encode_folder({base::SecretString("F"), {}, 1})));
  const Bytes wrong_label = lock(labels::kSentNoteV1, record);
  const Bytes shared_as_private = note_body(*server_keys, labels::kPrivateNote, id, sent);
  const Bytes plain = record;
  const Bytes empty;

  const std::string foreign_seal =
      "note does not open: " +
      vault::to_string(vault::VaultError::Damaged{id, "does not open with the vault key"});
  const std::string foreign_lock =
      "note does not open: " + vault::to_string(vault::VaultError::Damaged{
                                   id, "it does not open: locked in another padlock, or changed"});
  const std::string locked = "note is encrypted and the vault is locked";
  struct Case {
    const char* what;
    const Bytes& body;
    // A null pointer stands for a key the reader does not have. It matters only when the body's
    // form needs that key.
    const vault::Padlock* padlock;
    const Keyring* keys;
    std::string outcome;
  };
  // Each form ignores the other's key: a sealed body with only a padlock at hand reports "locked",
  // and so does a locked body with only the server's keys. A wrong label gives the same error as a
  // wrong padlock. Plain and empty bodies are refused even with both keys present.
  const Case cases[] = {
      {"sealed with the server's keys", shared_body, nullptr, &*server_keys, "ok"},
      {"locked in the padlock", locked_body, &padlock, nullptr, "ok"},
      {"sealed, no shared keys", shared_body, &padlock, nullptr, locked},
      {"locked, no padlock", locked_body, nullptr, &*server_keys, locked},
      {"locked in another padlock", locked_body, &other_padlock, nullptr, foreign_lock},
      {"locked under the wrong label", wrong_label, &padlock, nullptr, foreign_lock},
      {"sealed under the private label", shared_as_private, nullptr, &*server_keys, foreign_seal},
      {"a folder", locked_folder, &padlock, nullptr, "note does not open: a folder, not a note"},
      {"a plain record", plain, &padlock, &*server_keys,
       "note does not open: a sent note that is not sealed"},
      {"nothing", empty, &padlock, &*server_keys,
       "note does not open: a sent note that is not sealed"},
  };
  for (const auto& c : cases) {
    auto opened = note::open_sent(c.body, c.padlock, c.keys, id);
    EXPECT_EQ(outcome(opened), c.outcome) << c.what;
    if (opened) {
      EXPECT_EQ(*opened, sent) << c.what;
    }
  }
  // The table uses a single id, so this checks separately that the padlock form is bound to its id
  // too: the right padlock does not open the body under id 6.
  EXPECT_EQ(outcome(note::open_sent(locked_body, &padlock, nullptr, id_of(6))),
            "note does not open: " +
                vault::to_string(vault::VaultError::Damaged{
                    id_of(6), "it does not open: locked in another padlock, or changed"}));
}

}  // namespace
}  // namespace tovarn::notes
