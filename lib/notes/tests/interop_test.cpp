// Stored note bodies against an implementation written apart from ours (Python with PyNaCl,
// struct and hmac), from the byte layouts alone: each side opens what the other sealed.
#include <gtest/gtest.h>

#include "notes_testing.hpp"
#include "tovarn/base/hex.hpp"
#include "tovarn/notes/seal.hpp"
#include "tovarn/vault/labels.hpp"

namespace tovarn::notes {
namespace {
using namespace testing;

// A sealed body together with the id it was sealed for, as neither side can open it without that
// id.
struct Body {
  Bytes bytes;
  ItemId id;
};

// Writes two files for each body: the raw bytes, and the id as hex text.
void save(const TempDir& dir, const std::string& name, const Body& body) {
  write_file(dir.path() / (name + ".bin"), body.bytes);
  std::ofstream(dir.path() / (name + ".id")) << base::to_hex(body.id.bytes);
}

// The reverse of `save`, for the files that Python leaves. An id that is not valid hex fails the
// test and names the file.
Body load(const TempDir& dir, const std::string& name) {
  Body out{read_file(dir.path() / (name + ".bin")), {}};
  std::ifstream in(dir.path() / (name + ".id"));
  std::string hex;
  in >> hex;
  EXPECT_TRUE(base::from_hex(hex, out.id.bytes)) << name << ".id: " << hex;
  return out;
}

ItemId filled_id(std::uint8_t b) {
  ItemId id;
  id.bytes.fill(b);
  return id;
}

// The directory is the exchange: our bodies go in first, the Python program checks them and writes
// its own, and those are then opened here.
TEST(NotesInterop, AnotherImplementationOpensOurBodiesAndSealsItsOwn) {
  TempDir dir;
  // Two generations, so that sealing has to choose one. Python is told only of generation 2, whose
  // key keyring_of fills as key_of(2).
  const Keyring ring = keyring_of({1, 2});
  // Made from a fixed secret; Python receives the public half alone, enough to lock a note but not
  // to open it.
  const auto padlock = vault::Padlock::from_secret(key_of(77));

  // Mirrored in notes_peer.py, which checks every field.
  const Note mine = note_of("naïve note\n## Title", {"ä", "b"}, filled_id(0x11),
                            std::string_view("keep\0me", 7), 1712345678000, 1712345678999);
  auto body = note::seal_note(mine, ring, id_of(1));
  ASSERT_TRUE(body) << to_string(body.error());
  save(dir, "note", {*body, id_of(1)});
  for (std::size_t size : {0, 252, 253}) {
    // The size also serves as the last byte of the id, so the three bodies have ids ending in 0,
    // 252 and 253.
    const ItemId id = id_of(2, static_cast<std::uint8_t>(size));
    auto padded = note::seal_bytes(Bytes(size, 0x5A), ring, id, vault::labels::kPrivateNote);
    ASSERT_TRUE(padded) << to_string(padded.error());
    save(dir, "pad" + std::to_string(size), {*padded, id});
  }

  // Must run after every `save` and before the first `load`.
  run({"/usr/bin/python3", std::string(TOVARN_TEST_DIR) + "/notes_peer.py", dir.path().string(),
       "2", base::to_hex(key_of(2).view()), base::to_hex(padlock.public_key.bytes)});

  const auto py_note = load(dir, "py_note");
  auto opened = note::open_item(false, py_note.bytes, seal_keys::Private{ring}, py_note.id);
  ASSERT_TRUE(opened) << to_string(opened.error());
  EXPECT_EQ(opened->generation, 2u);
  EXPECT_EQ(opened->item,
            NoteItem(note_of("from python\nline", {"py", "ž"}, std::nullopt, "x", 7, 8)));

  const auto py_folder = load(dir, "py_folder");
  auto folder = note::open_item(false, py_folder.bytes, seal_keys::Private{ring}, py_folder.id);
  ASSERT_TRUE(folder) << to_string(folder.error());
  ItemId parent;
  // The parent id that Python writes is the bytes 0 to 15 in order, so a swapped or shifted byte
  // would show.
  for (std::uint8_t i = 0; i < 16; ++i) parent.bytes[i] = i;
  EXPECT_EQ(folder->item, NoteItem(Folder{base::SecretString("Inbox"), parent, 99}));

  const auto py_sent = load(dir, "py_sent");
  // Opened with the padlock alone; no shared keyring is given.
  auto sent = note::open_sent(py_sent.bytes, &padlock, nullptr, py_sent.id);
  ASSERT_TRUE(sent) << to_string(sent.error());
  EXPECT_EQ(*sent, note_of("sent from python", {"alice"}, std::nullopt, "", 5, 6));
}

}  // namespace
}  // namespace tovarn::notes
