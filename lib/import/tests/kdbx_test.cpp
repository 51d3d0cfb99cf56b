// The KeePass reader against databases made by other programs (tests/data/kdbx/make.sh), against
// pykeepass at test time, and against damaged and hostile files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kdbx_format.hpp"
#include "tovarn/import/kdbx.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::import::kdbx {
namespace {

using Bytes = std::vector<std::uint8_t>;
const std::filesystem::path kData = std::filesystem::path(TOVARN_TEST_DATA) / "kdbx";
// Every key that does not fit must give this one text, compared whole. It comes without the prefix
// below, so the tests can tell a wrong key from a damaged file.
constexpr std::string_view kWrongKey = "the password or key file does not open this database";
// The tests of damaged files compare this prefix alone when the reason depends on where the damage
// falls; the header table appends the exact reason to it.
constexpr std::string_view kKeePass = "could not read the KeePass database: ";

// A file that cannot be opened comes back as empty bytes, so a missing fixture shows up later as a
// failed read and not here.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns an optional so that a case can tell an empty password from none: password("") still
// takes part in the key, std::nullopt does not.
std::optional<base::SecretString> password(std::string_view text) {
  return base::SecretString(text);
}

// The span handed to read_keepass borrows from `key_file`, which outlives the call even when the
// caller passed a temporary.
Result<Import> read(const Bytes& db, std::optional<base::SecretString> pw,
                    const std::optional<Bytes>& key_file = std::nullopt) {
  std::optional<std::span<const std::uint8_t>> key;
  if (key_file) key = std::span<const std::uint8_t>(*key_file);
  return read_keepass(db, pw, key);
}

// Gives success a text as well, so one EXPECT_EQ against an error text also fails readably when
// the file opened after all.
std::string text_of(const Result<Import>& r) {
  return r ? std::string("opened") : error_text(r.error());
}

std::vector<std::string> texts(const std::vector<base::SecretString>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.emplace_back(s.view());
  return out;
}

// What one login must hold, compared field by field. The lists are compared in order, so the order
// of websites and tags counts too.
struct Expected {
  std::string title, username, password, notes;
  std::vector<std::string> websites, tags;
  std::string totp;
};

// Compares by position, so the order of the logins is part of the expectation. The ASSERT returns
// from this helper only: the calling test goes on with its own checks after a size mismatch.
void expect_logins(const Import& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.logins.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].title);
    const vault::Login& l = got.logins[i];
    EXPECT_EQ(l.title.view(), want[i].title);
    EXPECT_EQ(l.username.view(), want[i].username);
    EXPECT_EQ(l.password.view(), want[i].password);
    EXPECT_EQ(l.notes.view(), want[i].notes);
    EXPECT_EQ(texts(l.websites), want[i].websites);
    EXPECT_EQ(texts(l.tags), want[i].tags);
    EXPECT_EQ(l.totp.view(), want[i].totp);
    // No login that goes through this helper has a passkey, icon or collection, so the import must
    // not make one up.
    EXPECT_TRUE(l.passkeys.empty());
    EXPECT_FALSE(l.icon);
    EXPECT_FALSE(l.collection);
  }
}

// The same content, made by kdbxweb and by pykeepass in four format variants.
TEST(KdbxFixtures, RichDatabasesReadIntoTheExpectedLogins) {
  // An entry's own tags come first and the path of its groups follows as one tag, as in "pay" and
  // then "Banking/Cards". Visa's OTP field, which is no key, stays readable in the notes while its
  // real key still reaches totp.
  const std::vector<Expected> want = {
      {"Mail",
       "me@example.com",
       "mail-pass",
       "Inbox notes\n\nImported fields:\nRecovery: code 1234",
       {"https://mail.example.com"},
       {"work", "mail"},
       ""},
      {"Bank",
       "acct",
       "bank-pw",
       "",
       {"https://ten.example", "https://two.example"},
       {"Banking"},
       "otpauth://totp/Bank?secret=JBFHX9CSUMMI2IFV"},
      {"Visa",
       "card",
       "1234",
       "Imported fields:\nOTP: not a key",
       {},
       {"pay", "Banking/Cards"},
       "otpauth://totp/?secret=JBFHX9CSUMMI2IFV"},
  };
  for (const char* file : {"kdbx31-aeskdf-aes-salsa20.kdbx", "kdbx4-aeskdf-chacha20.kdbx",
                           "kdbx4-argon2d-aes.kdbx", "kdbx4-argon2id-chacha20.kdbx"}) {
    SCOPED_TRACE(file);
    auto got = read(read_file(kData / file), password("correct horse"));
    ASSERT_TRUE(got) << text_of(got);
    expect_logins(*got, want);
    // Mail's Recovery and Visa's OTP are the two fields moved to the notes.
    EXPECT_EQ(got->fields_to_notes, 2U);
    // Bank and Visa have a key; Mail has none.
    EXPECT_EQ(got->totp_keys, 2U);
    EXPECT_EQ(got->in_recycle_bin, 3U);  // Old, and the trashed group's two at two depths
    EXPECT_EQ(got->attachments, 3U);     // not the one of Old in the recycle bin
    EXPECT_TRUE(got->passkey_problems.empty());
    EXPECT_EQ(got->passkeys, 0U);
  }
}

// A KDBX 3.1 database of keepassxc-cli with its own XML 2.0 key file (keepassxc sorts the tags
// on import); its metadata names no recycle bin, so the group called Recycle Bin is read like any
// other.
TEST(KdbxFixtures, KeePassXcDatabaseWithKeyFile) {
  auto got = read(read_file(kData / "keepassxc.kdbx"), password("correct horse"),
                  read_file(kData / "keepassxc.keyx"));
  ASSERT_TRUE(got) << text_of(got);
  expect_logins(*got, {
                          {"Router",
                           "admin",
                           "s3cret & more",
                           "Imported fields:\nSerial: AB-12",
                           {"http://192.168.1.1"},
                           {"garden", "home"},
                           ""},
                          {"Not a bin", "", "", "", {}, {"Recycle Bin"}, ""},
                      });
  // The count follows the metadata and not the group's name, so "Not a bin" is among the logins
  // above.
  EXPECT_EQ(got->in_recycle_bin, 0U);
}

TEST(KdbxKey, EveryKeyFileKind) {
  struct Case {
    const char* db;
    const char* key;
    bool with_password;
  };
  for (const Case& c : std::vector<Case>{{"keyed-raw32.kdbx", "raw32.key", true},
                                         {"keyed-hex64.kdbx", "hex64.key", true},
                                         {"keyed-other.kdbx", "other.key", true},
                                         {"keyed-xml10.kdbx", "xml10.key", true},
                                         {"keyed-keyfile-only.kdbx", "other.key", false}}) {
    SCOPED_TRACE(c.db);
    Bytes db = read_file(kData / c.db);
    // Without a password the read must get std::nullopt; an empty one would change the key, as the
    // last check of this test shows.
    auto pw = c.with_password ? password("correct horse") : std::nullopt;
    auto got = read(db, pw, read_file(kData / c.key));
    ASSERT_TRUE(got) << text_of(got);
    ASSERT_EQ(got->logins.size(), 1U);
    EXPECT_EQ(got->logins[0].title.view(), "Keyed");
    // The right password without the key file, or the key file under another kind's reading.
    EXPECT_EQ(text_of(read(db, pw)), kWrongKey);
    // Both sides are booleans. With raw32.key as the case's own key, hex64.key must fail, so true
    // equals true; in the hex64.key case the read opens, so false equals false. The string_view
    // makes the second comparison one of contents and not of pointers.
    EXPECT_EQ(text_of(read(db, pw, read_file(kData / "hex64.key"))) == kWrongKey,
              std::string_view(c.key) != "hex64.key");
  }
  // An empty password given is a part of the key, so it does not open a key-file-only database.
  EXPECT_EQ(text_of(read(read_file(kData / "keyed-keyfile-only.kdbx"), password(""),
                         read_file(kData / "other.key"))),
            kWrongKey);
}

TEST(KdbxKey, WrongKeysAndBadKeyFiles) {
  for (const char* file :
       {"kdbx31-aeskdf-aes-salsa20.kdbx", "kdbx4-argon2d-aes.kdbx", "kdbx4-aeskdf-chacha20.kdbx"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(text_of(read(read_file(kData / file), password("correct horse!"))), kWrongKey);
    // Leaving out the password altogether must give the same text as a wrong one.
    EXPECT_EQ(text_of(read(read_file(kData / file), std::nullopt)), kWrongKey);
  }
  Bytes db = read_file(kData / "keepassxc.kdbx");
  EXPECT_EQ(text_of(read(db, password("correct horse"))), kWrongKey);

  // A 2.0 key file whose hash does not match its key.
  Bytes key = read_file(kData / "keepassxc.keyx");
  std::string text(key.begin(), key.end());
  // The text searched for has 6 characters, so `at` is the first character of the hash value.
  auto at = text.find("Hash=\"") + 6;
  // A '0' becomes '1' and anything else becomes '0', so the character is sure to change and the
  // hash can no longer match.
  text[at] = text[at] == '0' ? '1' : '0';
  auto bad = read(db, password("correct horse"), Bytes(text.begin(), text.end()));
  // A broken key file has its own text and error kind, so it is not mistaken for a key that does
  // not fit, although the password here is right.
  EXPECT_EQ(text_of(bad), "could not read the key file");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<ImportError::KeyFile>());
}

// Builds the start of a KDBX file: signature, version and header fields.
struct HeaderBuilder {
  Bytes out;
  // Picks the width of the field lengths and, in finish, which fields are written.
  bool v4 = true;
  // The defaults start a KDBX 4.0 file; the tests pass another version or second signature word to
  // get a file refused for that alone.
  explicit HeaderBuilder(std::uint32_t version = 0x00040000, std::uint32_t sig2 = 0xB54BFB67) {
    put(0x9AA2D903, 4);
    put(sig2, 4);
    put(version, 4);
    // The major version is the upper half: 0x00030001 >> 16 is 3, so v4 is false, and 0x00050000
    // gives 5, which is written in the layout of version 4.
    v4 = version >> 16 >= 4;
  }
  // Appends the low `n` bytes of `v`, lowest first: put(0x0100, 2) appends 00 01. `n` must be at
  // most 8, or the shift would pass the width of `v`.
  void put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // Writes the id, the length and the data. A 16-byte value under id 2 starts with 02 10 00 00 00
  // in version 4 and with 02 10 00 in version 3, so the wrong width would shift every later field.
  void field(std::uint8_t id, const Bytes& data) {
    out.push_back(id);
    put(data.size(), v4 ? 4 : 2);
    out.insert(out.end(), data.begin(), data.end());
  }
  static Bytes num(std::uint64_t v, int n) {
    HeaderBuilder b;
    // The constructor has already written 12 bytes of signature and version; they must go, or they
    // would stand before the number.
    b.out.clear();
    b.put(v, n);
    return b.out;
  }
  // The usual fields of an AES database, then `kdf` (KDBX 4) and the end.
  Bytes finish(const Bytes& kdf,
               const Bytes& cipher = {0x31, 0xc1, 0xf2, 0xe6, 0xbf, 0x71, 0x43, 0x50, 0xbe, 0x58,
                                      0x05, 0x21, 0x6a, 0xfc, 0x5a, 0xff}) {
    field(2, cipher);
    field(3, num(1, 4));
    field(4, Bytes(32, 7));
    field(7, Bytes(16, 9));
    // Version 4 carries the whole key derivation as one dictionary in field 11. Version 3 has the
    // bare round count in field 6, so there `kdf` must be an 8-byte number and not a dictionary.
    if (v4) {
      field(11, kdf);
    } else {
      field(5, Bytes(32, 1));
      field(6, kdf);
      field(8, Bytes(32, 2));
      field(9, Bytes(32, 3));
      field(10, num(2, 4));
    }
    field(0, {'\r', '\n', '\r', '\n'});
    Bytes file = out;
    // Filler where the header's hashes and the content would be. It does not match the header's
    // hash, so a version 4 header with nothing else wrong ends in "the header is damaged".
    file.resize(file.size() + 64 + 200, 0x55);
    return file;
  }
};

// Writes the dictionary of a version 4 key derivation: a 2-byte version, then for each item its
// type, key length, key, value length and value. These lengths take 4 bytes whatever the file's
// version.
Bytes variant_dictionary(const std::vector<std::tuple<std::uint8_t, std::string, Bytes>>& items) {
  HeaderBuilder b;
  b.out.clear();
  b.put(0x0100, 2);
  for (const auto& [type, key, value] : items) {
    b.out.push_back(type);
    b.put(key.size(), 4);
    b.out.insert(b.out.end(), key.begin(), key.end());
    b.put(value.size(), 4);
    b.out.insert(b.out.end(), value.begin(), value.end());
  }
  // A type byte of 0 ends the list.
  b.out.push_back(0);
  return b.out;
}

const Bytes kAesKdf = {0xc9, 0xd9, 0xf3, 0x9a, 0x62, 0x8a, 0x44, 0x60,
                       0xbf, 0x74, 0x0d, 0x08, 0xc1, 0x8a, 0x4f, 0xea};
const Bytes kArgon2d = {0xef, 0x63, 0x6d, 0xdf, 0x8c, 0x29, 0x44, 0x4b,
                        0x91, 0xf7, 0xa9, 0xa4, 0x03, 0xe3, 0x0a, 0x0c};

// The round count is written with 8 bytes, so 2^40 fits whole; cut to 4 bytes it would become 0
// and miss the limit under test.
Bytes aes_rounds(std::uint64_t rounds) {
  return variant_dictionary({{0x42, "$UUID", kAesKdf},
                             {0x05, "R", HeaderBuilder::num(rounds, 8)},
                             {0x42, "S", Bytes(32)}});
}
// `memory` is in bytes: 64 << 30 asks for 64 GiB and 1 << 20 for 1 MiB.
Bytes argon2(std::uint64_t memory, std::uint64_t passes, std::uint32_t lanes) {
  return variant_dictionary({{0x42, "$UUID", kArgon2d},
                             {0x05, "M", HeaderBuilder::num(memory, 8)},
                             {0x05, "I", HeaderBuilder::num(passes, 8)},
                             {0x04, "P", HeaderBuilder::num(lanes, 4)},
                             {0x04, "V", HeaderBuilder::num(0x13, 4)},
                             {0x42, "S", Bytes(32)}});
}

TEST(KdbxDamage, HeadersRefusedWithTheirText) {
  const Bytes twofish = {0xad, 0x68, 0xf2, 0x9f, 0x57, 0x6f, 0x4b, 0xb9,
                         0xa3, 0x6a, 0xd4, 0x7a, 0xf9, 0x65, 0x34, 0x6c};
  struct Case {
    const char* what;
    Bytes file;
    const char* text;
  };
  // Each file but the last has one thing wrong besides its filler hash, and must be refused for
  // that. The version 4 cases so also pin the order: ciphers and limits are checked before the
  // header's hash. The case of 4 GiB and 17 passes must fail on work and not on memory, since it
  // is the product, 68 GiB of passes, that is too much.
  const std::vector<Case> cases = {
      {"KeePass 1", HeaderBuilder(0x00040000, 0xB54BFB65).finish(aes_rounds(10)),
       "KeePass 1 databases (.kdb) are not supported; save it as KDBX first"},
      {"Twofish", HeaderBuilder().finish(aes_rounds(10), twofish),
       "the Twofish cipher is not supported"},
      {"version 5", HeaderBuilder(0x00050000).finish(aes_rounds(10)),
       "KDBX version 5.0 is not supported"},
      {"AES-KDF 2^40 rounds", HeaderBuilder().finish(aes_rounds(std::uint64_t{1} << 40)),
       "its key derivation asks for too many rounds"},
      {"3.1 with 2^40 rounds", HeaderBuilder(0x00030001).finish(HeaderBuilder::num(1ULL << 40, 8)),
       "its key derivation asks for too many rounds"},
      {"Argon2 64 GiB", HeaderBuilder().finish(argon2(std::uint64_t{64} << 30, 1, 1)),
       "its key derivation asks for too much memory"},
      {"Argon2 4 GiB x 17 passes", HeaderBuilder().finish(argon2(std::uint64_t{4} << 30, 17, 1)),
       "its key derivation asks for too much work"},
      {"Argon2 65 lanes", HeaderBuilder().finish(argon2(1 << 20, 1, 65)),
       "its key derivation asks for too many lanes"},
      {"damaged header hash", HeaderBuilder().finish(aes_rounds(10)), "the header is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto start = std::chrono::steady_clock::now();
    auto got = read(c.file, password("x"));
    // A refusal has to come before any derivation starts; 2^40 rounds would run far longer than
    // this second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(text_of(got), std::string(kKeePass) + c.text);
  }
}

TEST(KdbxDamage, TruncatedAndRandomFilesAreKeePassErrors) {
  // The fixed seed gives the same noise in each run, so a failure can be repeated.
  std::mt19937 rng(19);
  for (const char* file : {"kdbx31-aeskdf-aes-salsa20.kdbx", "kdbx4-argon2d-aes.kdbx",
                           "kdbx4-aeskdf-chacha20.kdbx", "keepassxc.kdbx"}) {
    SCOPED_TRACE(file);
    const Bytes whole = read_file(kData / file);
    const bool keyx = std::string_view(file) == "keepassxc.kdbx";
    auto key = keyx ? std::optional<Bytes>(read_file(kData / "keepassxc.keyx")) : std::nullopt;
    // The key is the right one throughout, so a failure comes from the missing bytes and must not
    // be reported as a wrong key.
    EXPECT_EQ(
        text_of(read(Bytes(whole.begin(), whole.begin() + 100), password("correct horse"), key))
            .substr(0, kKeePass.size()),
        kKeePass);
    // Every cut point of the small ones; the key file's database derives slowly, so a few there.
    std::size_t step = keyx ? whole.size() / 5 : 23;
    // Cuts fall at 0, 23, 46 and so on, or at fifths of the file that needs the key file. The
    // bound leaves out the full length, where the file would open.
    for (std::size_t cut = 0; cut < whole.size(); cut += step) {
      SCOPED_TRACE(cut);
      Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      std::string got = text_of(read(part, password("correct horse"), key));
      EXPECT_EQ(got.substr(0, kKeePass.size()), kKeePass) << got;
    }
    // Random bytes after the signature.
    Bytes noise(whole.begin(), whole.begin() + 8);
    // The signature is kept so that the reader gets past it and has to take its field ids and
    // lengths from the noise.
    for (int i = 0; i < 2000; ++i) noise.push_back(static_cast<std::uint8_t>(rng()));
    EXPECT_EQ(text_of(read(noise, password("correct horse"))).substr(0, kKeePass.size()), kKeePass);
  }
}

// The XML stage alone: groups nested deeper than the cap are refused, while deep nesting of other
// elements is walked without recursion.
TEST(KdbxDamage, GroupDepthCapAndDeepElements) {
  // Builds `groups` nested groups with one entry in the innermost, and inside that entry `others`
  // nested elements the reader has no use for.
  auto xml = [](std::size_t groups, std::size_t others) {
    std::string s = "<KeePassFile><Root>";
    for (std::size_t i = 0; i < groups; ++i) s += "<Group><Name>g</Name>";
    s += "<Entry><String><Key>Title</Key><Value>deep</Value></String>";
    for (std::size_t i = 0; i < others; ++i) s += "<x>";
    for (std::size_t i = 0; i < others; ++i) s += "</x>";
    s += "</Entry>";
    for (std::size_t i = 0; i < groups; ++i) s += "</Group>";
    s += "</Root></KeePassFile>";
    return base::SecretBytes(s.begin(), s.end());
  };
  // No value in this XML is protected, so the reader gets a stream without a cipher.
  format::InnerStream none(format::InnerCipher::None, {});
  // 257 groups are the outermost and 256 below it, the deepest nesting still accepted. The 200000
  // inner elements would be likely to exhaust the stack if each level cost a call.
  auto ok = format::read_xml(xml(257, 200000), none);
  ASSERT_TRUE(ok) << ok.error().text;
  Import import;
  std::vector<std::string_view> path;
  read_group(ok->root, path, ok->recycle_bin, import);
  ASSERT_EQ(import.logins.size(), 1U);
  // The outermost group gives no part of the tag, so 256 names of one letter and 255 slashes
  // remain, 511 characters.
  EXPECT_EQ(import.logins[0].tags.back().size(), 256U * 2 - 1);  // "g/g/.../g"
  // One group more and no other elements, so the refusal can only be due to the groups.
  auto deep = format::read_xml(xml(258, 0), none);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text, "its groups are nested deeper than 256");
}

// Peak memory in KiB and the time of a child process that reads `file`.
struct ChildRead {
  long max_rss_kib = 0;
  std::chrono::steady_clock::duration took{};
  // True only when the child exited with 0. It starts false, so a child that could not be started
  // or waited for fails the test.
  bool refused = false;
};

ChildRead read_in_child(const testing::TempDir& dir, const Bytes& file) {
  // The stream is a temporary that ends with this statement, so the file is flushed and closed
  // before the child is started to read it.
  std::ofstream(dir / "read.kdbx", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  // The child runs this same test program again, limited to the one test, and the variable tells
  // that test to do the read instead of starting children of its own.
  if (child == 0) {
    std::string target = (dir / "read.kdbx").string();
    setenv("TOVARN_KDBX_CHILD_READ", target.c_str(), 1);
    execl("/proc/self/exe", "kdbx-child", "--gtest_filter=KdbxBounds.HostileKdfStaysSmallAndFast",
          static_cast<char*>(nullptr));
    // Reached only when execl failed. Without it the child would return into the test and carry on
    // as a second copy of the parent.
    std::_Exit(4);
  }
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child, where getrusage would mix in the children waited for
  // before.
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return {};
  // The time covers the start of the process as well as the read. A child killed by a signal, for
  // instance for using too much memory, counts as not refused.
  return {usage.ru_maxrss, std::chrono::steady_clock::now() - start,
          WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// The read of a database that asks for 2^40 AES rounds or 64 GiB of Argon2 memory, in a child
// process of its own, so its peak memory is its own. The sanitizers' own memory is far above the
// cap, so there the child is compared with one that reads a file refused at its first bytes.
TEST(KdbxBounds, HostileKdfStaysSmallAndFast) {
  // The child's side. It leaves through _Exit, so the result reaches the parent as an exit status:
  // 0 for a KeePass error, 3 when the file opened or failed in another way.
  if (const char* path = std::getenv("TOVARN_KDBX_CHILD_READ")) {
    auto got = read(read_file(path), password("x"));
    std::_Exit(!got && got.error().is<ImportError::KeePass>() ? 0 : 3);
  }
  testing::TempDir dir;
  // Stays 0 without the address sanitizer, and the cap below then holds for the child's whole
  // peak.
  long base_kib = 0;
#if defined(__SANITIZE_ADDRESS__)
  ChildRead base = read_in_child(dir, Bytes{'n', 'o', 't', ' ', 'k', 'd', 'b', 'x'});
  ASSERT_TRUE(base.refused);
  base_kib = base.max_rss_kib;
#endif
  for (const Bytes& file : {HeaderBuilder().finish(aes_rounds(std::uint64_t{1} << 40)),
                            HeaderBuilder().finish(argon2(std::uint64_t{64} << 30, 2, 2))}) {
    ChildRead got = read_in_child(dir, file);
    EXPECT_TRUE(got.refused);
    EXPECT_LT(got.took, std::chrono::seconds(5));  // a process start under the sanitizers
    // 100 * 1024 KiB is 100 MiB. Setting aside the 64 GiB and touching them would go over it
    // hundreds of times.
    EXPECT_LT(got.max_rss_kib - base_kib, 100 * 1024) << got.max_rss_kib << " KiB";
  }
}

// The keys must be those the Python script writes, since the two objects are compared whole.
// Passkeys and their problems are left out and so are not compared here.
nlohmann::json as_json(const Import& import) {
  nlohmann::json logins = nlohmann::json::array();
  for (const vault::Login& l : import.logins) {
    // A braced list of pairs that each start with a string becomes a JSON object, so this appends
    // one object per login, in the import's order.
    logins.push_back({{"title", l.title.view()},
                      {"username", l.username.view()},
                      {"password", l.password.view()},
                      {"notes", l.notes.view()},
                      {"websites", texts(l.websites)},
                      {"tags", texts(l.tags)},
                      {"totp", l.totp.view()}});
  }
  return {{"logins", logins},
          {"fields_to_notes", import.fields_to_notes},
          {"totp_keys", import.totp_keys},
          {"in_recycle_bin", import.in_recycle_bin},
          {"attachments", import.attachments}};
}

// Twenty random databases made by pykeepass now, each against a model of the import's rules
// applied to pykeepass's own reading of it.
TEST(KdbxDifferential, RandomDatabasesMatchPykeepass) {
  testing::TempDir dir;
  // The script must leave files 0 to 19 in the directory, each as a .kdbx and a .json; its last
  // argument and the loop's bound have to change together.
  auto made = testing::run_program({"/usr/bin/python3",
                                    std::string(TOVARN_TEST_DIR) + "/kdbx_differential.py",
                                    dir.path().string(), "20"});
  ASSERT_TRUE(made.exited_zero) << made.text;
  for (int n = 0; n < 20; ++n) {
    SCOPED_TRACE(n);
    auto got = read(read_file(dir / (std::to_string(n) + ".kdbx")), password("differential"));
    ASSERT_TRUE(got) << text_of(got);
    std::ifstream in(dir / (std::to_string(n) + ".json"));
    auto want = nlohmann::json::parse(in);
    // Order counts in the arrays but not among an object's keys. A mismatch prints both sides in
    // full, as the databases are random and their directory is temporary.
    EXPECT_EQ(as_json(*got), want) << as_json(*got).dump(1) << "\n" << want.dump(1);
  }
}

}  // namespace
}  // namespace tovarn::import::kdbx
