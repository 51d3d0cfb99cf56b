// The row fingerprint against OpenSSL's SipHash-1-3, and the tag chips' colours against a Python
// FNV-1a: both are what other devices and later builds must agree on, byte for byte.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <bit>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tovarn/base/hex.hpp"
#include "tovarn/notes_app/note_rows.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::notes_app {
namespace {

// SipHash with one compression and three finishing rounds under the all-zero key, by OpenSSL.
std::uint64_t openssl_siphash13(const std::vector<std::uint8_t>& data) {
  // The context keeps its own reference to the algorithm, so the two are freed separately once the
  // hash is out.
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // OSSL_PARAM entries hold the addresses of these variables, not their values, so they must
  // outlive EVP_MAC_init. Without them OpenSSL would use its own defaults, SipHash-2-4 with a
  // 16-byte result.
  std::size_t size = 8;
  unsigned int c_rounds = 1, d_rounds = 3;
  const std::array<OSSL_PARAM, 4> params = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds), OSSL_PARAM_construct_end()};
  const std::array<std::uint8_t, 16> key{};
  std::array<std::uint8_t, 8> out{};
  std::size_t written = 0;
  // The steps stop at the first failure, and the check of `written` proves that the 8-byte size
  // was taken up.
  const bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params.data()) == 1 &&
                  EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
                  EVP_MAC_final(ctx, out.data(), &written, out.size()) == 1 && written == 8;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
  // the test goes on.
  EXPECT_TRUE(ok) << "OpenSSL's SIPHASH";
  std::uint64_t hash = 0;
  // Puts the bytes together with the lowest first: output starting 01 02 and then zeros would give
  // 0x0201.
  for (std::size_t i = 0; i < 8; ++i) hash |= std::uint64_t{out[i]} << (8 * i);
  return hash;
}

// The closing 0xFF cannot occur in UTF-8, so it marks where a text ends: "ab", "c" becomes 61 62
// FF 63 FF, while "a", "bc" becomes 61 FF 62 63 FF.
void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0xFF);
}
// Lowest byte first, so the number 2 in 8 bytes is 02 followed by seven zeros. `bytes` must not
// exceed 8, as shifting a 64-bit value by 64 or more is undefined.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t n, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

// SipHash takes its input in 8-byte words, so lengths 0 to 40 cover empty input, whole words and
// each size of remainder.
TEST(RowHasher, MatchesOpenSslSipHashOneThreeInAnyPieces) {
  std::mt19937 random(7);
  for (std::size_t length = 0; length <= 40; ++length) {
    std::vector<std::uint8_t> data(length);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    // Fed in random pieces: the hash depends on the bytes only.
    RowHasher hasher;
    for (std::size_t at = 0; at < length;) {
      // A piece is 0 to 8 bytes long. An empty one leaves `at` where it is and the loop draws
      // again. For length 0 the loop never runs, so finish() is tried on a hasher that was given
      // nothing.
      const std::size_t piece = std::min<std::size_t>(length - at, random() % 9);
      hasher.bytes(std::span(data).subspan(at, piece));
      at += piece;
    }
    EXPECT_EQ(hasher.finish(), openssl_siphash13(data)) << "length " << length;
  }
}

TEST(RowHasher, RowFingerprintsHashTheFieldsInOrder) {
  NoteRow row{.title = base::SecretString("Plan"),
              .preview = base::SecretString("first steps"),
              .tags = {base::SecretString("work"), base::SecretString("q3")},
              .path = base::SecretString("Work / 2024"),
              .time = "5 min ago",
              .is_open = true,
              .unsynced = false,
              .shared = true};
  std::vector<std::uint8_t> bytes;
  put_text(bytes, "Plan");
  put_text(bytes, "first steps");
  // The number of tags goes in before the tags, so a list's end cannot be mistaken for the text
  // that follows it.
  put_le(bytes, 2, 8);
  put_text(bytes, "work");
  put_text(bytes, "q3");
  put_text(bytes, "Work / 2024");
  put_text(bytes, "5 min ago");
  // One byte for each flag, in the order is_open, unsynced, shared.
  bytes.insert(bytes.end(), {1, 0, 1});
  // The float goes in by its bit pattern: 1.5F is 0x3FC00000, hashed as 00 00 C0 3F.
  put_le(bytes, std::bit_cast<std::uint32_t>(1.5F), 4);
  put_le(bytes, 42, 8);
  EXPECT_EQ(note_row_fingerprint(row, 1.5F, 42), openssl_siphash13(bytes));

  std::vector<std::uint8_t> draft;
  put_text(draft, "Empty note");
  put_le(draft, std::bit_cast<std::uint32_t>(2.0F), 4);
  put_le(draft, 0, 8);
  EXPECT_EQ(new_note_row_fingerprint("Empty note", 2.0F, 0), openssl_siphash13(draft));

  // Anything shown, and the look, changes it; moving a byte between texts does too.
  const std::uint64_t base = note_row_fingerprint(row, 1.5F, 42);
  EXPECT_NE(note_row_fingerprint(row, 1.5F, 43), base);
  EXPECT_NE(note_row_fingerprint(row, 1.0F, 42), base);
  // Both rows' texts join to the same "Planfirst steps"; the place of the 0xFF after the title is
  // what tells them apart.
  NoteRow moved = row;
  moved.title = base::SecretString("Pla");
  moved.preview = base::SecretString("nfirst steps");
  EXPECT_NE(note_row_fingerprint(moved, 1.5F, 42), base);
}

TEST(TagChips, IndicesEqualAPythonFnv1aOfThousandRandomTags) {
  std::mt19937 random(35);
  // These mix in characters of two, three and four bytes, whose bytes are 0x80 and above. A hash
  // that read them as signed chars would differ from Python's here.
  const std::array<std::string_view, 6> pieces = {"é", "ß", "中", "🙂", "-", "_"};
  std::vector<std::string> tags;
  for (int i = 0; i < 1000; ++i) {
    std::string tag;
    // From 0 to 11 pieces, so empty tags turn up among the thousand as well.
    const std::size_t length = random() % 12;
    for (std::size_t j = 0; j < length; ++j) {
      if (random() % 5 == 0)
        tag += pieces[random() % pieces.size()];
      else
        tag += static_cast<char>('a' + random() % 26);
    }
    tags.push_back(tag);
  }
  tovarn::testing::TempDir temp;
  const auto file = temp / "tags.txt";
  {
    // Hex keeps each tag on one line whatever its bytes are. An empty tag leaves an empty line,
    // for which Python still prints a number, so both sides stay in step.
    std::ofstream out(file);
    for (const std::string& tag : tags)
      out << base::to_hex(std::span(reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()))
          << "\n";
  }
  // Python's integers do not wrap, so the mask does the work of 32-bit overflow. The last three
  // bits are the index, 0 to 7.
  const std::string script =
      "import sys\n"
      "for line in open(sys.argv[1]):\n"
      "    h = 0x811C9DC5\n"
      "    for b in bytes.fromhex(line.strip()):\n"
      "        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF\n"
      "    print(h & 7)\n";
  const auto python =
      tovarn::testing::run_program({"/usr/bin/python3", "-c", script, file.string()});
  ASSERT_TRUE(python.exited_zero) << python.text;
  std::istringstream lines(python.text);
  std::size_t checked = 0;
  for (const std::string& tag : tags) {
    std::size_t expected = 0;
    // Stops at the first missing or unreadable number, as later tags would be compared with
    // nothing.
    ASSERT_TRUE(lines >> expected);
    // Python hashes the empty tag too; the chip gives it index 5 without hashing.
    if (tag.empty()) expected = 5;
    EXPECT_EQ(tag_chip_index(tag), expected) << tag;
    ++checked;
  }
  EXPECT_EQ(checked, 1000u);
}

TEST(TagChips, KnownTagsAndColours) {
  // Only the low three bits matter, and they start at 5. 'a' gives 5 ^ 1 = 4, times 3 is 12,
  // leaving 4; 'b' gives 4 ^ 2 = 6, then 18, leaving 2; 'c' gives 2 ^ 3 = 1, then 3.
  EXPECT_EQ(tag_chip_index("abc"), 3u);  // green
  EXPECT_EQ(tag_chip_index(""), 5u);     // blue
  EXPECT_EQ(kTagChipColours[3], (ui::Color{0.35F, 0.75F, 0.35F, 0.3F}));
  EXPECT_EQ(kTagChipColours[5], (ui::Color{0.3F, 0.5F, 0.95F, 0.3F}));
  for (const ui::Color& c : kTagChipColours) EXPECT_EQ(c.a, 0.3F);
}

}  // namespace
}  // namespace tovarn::notes_app
