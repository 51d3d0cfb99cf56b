// Note and folder records, byte for byte as the hub and tovarn-notes share them.
#include <gtest/gtest.h>

#include "notes_testing.hpp"

namespace tovarn::notes {
namespace {
using namespace testing;

ItemId filled_id(std::uint8_t b) {
  ItemId id;
  id.bytes.fill(b);
  return id;
}

// Chooses the encoder by what the item holds and copies the result into plain bytes that gtest can
// compare and print.
Bytes encoded(const NoteItem& item) {
  return bytes_of(std::holds_alternative<Note>(item) ? note::encode_note(std::get<Note>(item))
                                                     : note::encode_folder(std::get<Folder>(item)));
}

// Checks both directions against bytes written by hand, so an error made alike in encoder and
// decoder cannot hide.
TEST(NoteRecord, EncodesByteForByte) {
  // An id is written as its 16 bytes with no length before them, after an option byte of 1.
  const Bytes id(16, 0xAB);
  struct Case {
    const char* what;
    NoteItem item;
    Bytes bytes;
  };
  // The first record reads: kind 3, length 1 and "a", 2 tags each with its length, then five
  // zeros, which are one byte for no folder and four for an empty `extra`. The two times follow.
  // Numbers have their low byte first, so the folder's time 0x0102030405060708 ends the record as
  // 8 down to 1.
  const Case cases[] = {
      {"a note with two tags", note_of("a", {"x", "y"}, std::nullopt, "", 1, 2),
       cat({{0x03, 1, 0, 0, 0, 'a', 2, 0, 0, 0, 1, 0, 0, 0, 'x', 1, 0, 0, 0, 'y', 0, 0, 0, 0, 0},
            u64(1),
            u64(2)})},
      {"the Inbox folder",
       Folder{base::SecretString("Inbox"), std::nullopt, 0x0102030405060708},
       {0x10, 5, 0, 0, 0, 'I', 'n', 'b', 'o', 'x', 0, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"a folder in a folder", Folder{base::SecretString("Inbox"), filled_id(0xAB), 9},
       cat({{0x10, 5, 0, 0, 0, 'I', 'n', 'b', 'o', 'x', 1}, id, u64(9)})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoded(c.item), c.bytes) << c.what;
    auto back = note::decode_item(c.bytes);
    ASSERT_TRUE(back) << c.what << ": " << to_string(back.error());
    EXPECT_EQ(*back, c.item) << c.what;
  }
}

TEST(NoteRecord, KeepsEveryFieldThroughARoundTrip) {
  // Texts with a zero byte are given with their length, 12 for "opaque", the zero and "extra",
  // since a plain literal would end at the zero. The first note also has the largest 64-bit time.
  const Note notes[] = {
      note_of("# Ünïcode ✓\n\nbody", {"zeta", "alpha", "alpha"}, id_of(7),
              std::string_view("opaque\0extra", 12), 17, 0xFFFFFFFFFFFFFFFF),
      note_of(""),
      note_of("", {}, std::nullopt, std::string_view("\0", 1)),
  };
  for (const auto& n : notes) {
    auto back = note::decode_item(note::encode_note(n));
    ASSERT_TRUE(back) << to_string(back.error());
    // Tags come back in their stored order, repeats included: the record does not sort.
    EXPECT_EQ(*back, NoteItem(n));
  }
}

// Kind 1 holds a text alone and kind 2 a text and tags. What they lack reads as no folder, an
// empty `extra` and times of 0, the defaults of note_of.
TEST(NoteRecord, ReadsTheOlderKindsAsNotes) {
  auto one = note::decode_item(cat({{1}, str("old text")}));
  ASSERT_TRUE(one) << to_string(one.error());
  EXPECT_EQ(*one, NoteItem(note_of("old text")));

  auto two = note::decode_item(cat({{2}, str("tagged"), u32(2), str("b"), str("a")}));
  ASSERT_TRUE(two) << to_string(two.error());
  EXPECT_EQ(*two, NoteItem(note_of("tagged", {"b", "a"})));
}

// Each record has one thing wrong, and the exact message is compared, so a refusal for another
// reason fails too.
TEST(NoteRecord, RefusesWhatDoesNotRead) {
  // A valid record, so that in the trailing byte case the added byte is the only fault.
  const Bytes kind3 = bytes_of(note::encode_note(note_of("a", {"x"})));
  struct Case {
    const char* what;
    Bytes record;
    std::string error;
  };
  // The kinds that read are 1, 2, 3 and 16, and the first cases lie around them. The kind is
  // judged before anything else: the stray bytes after kind 0 are not mentioned. In the forged
  // count, "one" is read as the first tag and the second then finds no bytes for its length.
  const Case cases[] = {
      {"kind 0",
       {0, 0xFF, 0xFF},
       "note format 0 is newer than this app understands; update tovarn-notes"},
      {"kind 4", {4}, "note format 4 is newer than this app understands; update tovarn-notes"},
      {"kind 15", cat({{15}, str("x")}),
       "note format 15 is newer than this app understands; update tovarn-notes"},
      {"kind 17",
       {17, 1, 2, 3},
       "note format 17 is newer than this app understands; update tovarn-notes"},
      {"the sealed marker",
       {0x80},
       "note format 128 is newer than this app understands; update tovarn-notes"},
      {"nothing", {}, "note is damaged: unexpected end of input: needed 1 bytes, 0 left"},
      {"a trailing byte", cat({kind3, {0}}), "note is damaged: 1 trailing bytes after the value"},
      {"a folder id tagged 2",
       cat({{3}, str("a"), u32(0), {2}, Bytes(16, 0), str(""), u64(0), u64(0)}),
       "note is damaged: invalid option tag 0x02"},
      {"a parent tagged 2", cat({{16}, str("f"), {2}, u64(0)}),
       "note is damaged: invalid option tag 0x02"},
      {"a text cut short", cat({{1}, u32(5), {'a', 'b'}}),
       "note is damaged: unexpected end of input: needed 5 bytes, 2 left"},
      {"a tag that is not UTF-8", cat({{2}, str("t"), u32(1), u32(1), {0xFF}}),
       "note is damaged: string is not valid UTF-8"},
      {"extra not UTF-8", cat({{3}, str(""), u32(0), {0}, u32(2), {0xC3, 0x28}, u64(0), u64(0)}),
       "note is damaged: string is not valid UTF-8"},
      {"a name not UTF-8", cat({{16}, u32(1), {0x80}, {0}, u64(0)}),
       "note is damaged: string is not valid UTF-8"},
      // Four thousand million tags announced, none there: refused without reserving for them.
      {"a forged tag count", cat({{2}, str("t"), u32(0xFFFFFFFF), str("one")}),
       "note is damaged: unexpected end of input: needed 4 bytes, 0 left"},
      {"a note without its times", cat({{3}, str(""), u32(0), {0}, str("")}),
       "note is damaged: unexpected end of input: needed 8 bytes, 0 left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(note::decode_item(c.record)), c.error) << c.what;
  }
}

// Wiping empties the text, tags and `extra` but leaves the folder id in place.
TEST(NoteRecord, WipeLeavesNoText) {
  Note n = note_of("secret", {"tag"}, id_of(1), "more", 1, 2);
  n.wipe();
  EXPECT_TRUE(n.text.empty());
  EXPECT_TRUE(n.tags.empty());
  EXPECT_TRUE(n.extra.empty());
  EXPECT_EQ(n.folder, id_of(1));
}

}  // namespace
}  // namespace tovarn::notes
