/*
 * Tests how tokens are made, decoded, turned into pairing codes and kept in a file. The file tests
 * write raw content with put or go through write_token_file, then look at the bytes, the mode bits
 * and the folder's entries. Reading has three outcomes that the tests keep apart: a token, no file
 * (a success without a value), and an error. Each file test works in its own TempDir, and the one
 * that changes the process-wide umask puts it back at once.
 */
#include "tovarn/agent/tokens.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tovarn/base/error.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::agent::protocol {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// 64 hex digits. kUpper spells the same value in capitals, which lets tests tell "accepts either
// case" from "changes the case".
const std::string kLower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kUpper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// Truncates an existing file but keeps its mode. The temporary stream is closed at the end of the
// statement, so the content is in place when this returns.
void put(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Reads in binary, so line ends are compared as they are; a file that cannot be opened gives an
// empty string.
std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. If stat fails,
// the test is marked as failed and the zeroed struct gives mode 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Whether the unprivileged user 65534 can read the file. Root reads anything, so the check runs
// as that user; a file every user may read must pass it, or the check itself is broken.
bool others_can_read(const fs::path& path) {
  // Without root there is no way to switch user, so the group and other read bits stand in for the
  // real attempt.
  if (::geteuid() != 0) return (mode_of(path) & 0044) != 0;
  auto out = testing::run_program(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "cat", path.string()});
  // cat fails both when the file is unreadable and when a folder on the path cannot be entered, so
  // callers have to open up the folder first.
  return out.exited_zero;
}

TEST(Token, NewTokensAreLowercaseHexAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    auto token = new_token();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), kTokenDigits);
    // No character outside the set may be found, which rules out capitals as well.
    EXPECT_EQ(token->view().find_first_not_of("0123456789abcdef"), std::string_view::npos);
    seen.emplace(token->view());
  }
  EXPECT_EQ(seen.size(), 4u);
}

TEST(Token, DecodeHex) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  // No digits at all is valid and gives no bytes, which differs from a refusal. An odd count is
  // refused, and so are "+1" and "0 ", which number parsers such as strtoul would partly or wholly
  // accept.
  const Case cases[] = {
      {"", std::vector<std::uint8_t>{}},
      {"00ff7A", std::vector<std::uint8_t>{0x00, 0xff, 0x7a}},
      {"aB", std::vector<std::uint8_t>{0xab}},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {"0 ", std::nullopt},
      {"+1", std::nullopt},
      {"ab\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decode_hex(c.text);
    // Both sides must agree on having a value before either is dereferenced below.
    ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.text;
    if (got) {
      EXPECT_TRUE(std::ranges::equal(*got, *c.bytes)) << c.text;
    }
  }
}

// The code is the first eight digits read as a 32-bit number, modulo 1 000 000, padded to six
// digits and split in the middle: ffffffff is 4 294 967 295, which leaves 967 295. The other
// digits do not change the code but are still checked, so a wrong last digit or any length other
// than 64 gives none.
TEST(Token, PairingCode) {
  struct Case {
    std::string token;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {std::string(64, 'f'), "967 295"},
      {std::string(64, 'F'), "967 295"},
      {std::string(64, '0'), "000 000"},
      {"0000002a" + std::string(56, '0'), "000 042"},
      {"000f4240" + std::string(56, '9'), "000 000"},  // exactly 1 000 000
      {kLower, "088 743"},                             // 0x01234567 = 19 088 743
      {kUpper, "088 743"},
      {std::string(63, 'a'), std::nullopt},
      {std::string(65, 'a'), std::nullopt},
      {std::string(66, 'a'), std::nullopt},
      {std::string(62, 'a'), std::nullopt},
      {std::string(63, 'a') + "g", std::nullopt},
      {std::string(63, 'a') + " ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pairing_code(c.token), c.code) << c.token;
}

TEST(TokenFile, ReadTable) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> token;  // none: the file holds no token
  };
  // White space is trimmed at both ends only, including Unicode spaces such as U+00A0 and U+2028.
  // What remains must be exactly one token, and its case is kept.
  const Case cases[] = {
      {"line feed", kLower + "\n", kLower},
      {"CR LF", kLower + "\r\n", kLower},
      {"spaces around", "  " + kLower + " \t ", kLower},
      {"no line end", kLower, kLower},
      {"Unicode white space", "\u00a0\u3000" + kLower + "\u2028\u0085", kLower},
      {"upper case kept", kUpper + "\n", kUpper},
      {"space in the middle", kLower.substr(0, 32) + " " + kLower.substr(32) + "\n", std::nullopt},
      {"63 digits", kLower.substr(1) + "\n", std::nullopt},
      {"65 digits", kLower + "0\n", std::nullopt},
      {"not hex", std::string(63, 'a') + "x\n", std::nullopt},
      {"two tokens", kLower + "\n" + kLower + "\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  TempDir dir;
  const auto path = dir / "notes.pass";
  for (const auto& c : cases) {
    put(path, c.content);
    auto got = read_token_file(path);
    // Here the file exists, so unusable content has to be an error; an empty optional would mean
    // that there is no file.
    if (c.token) {
      ASSERT_TRUE(got) << c.name << ": " << base::error_chain(got.error());
      ASSERT_TRUE(got->has_value()) << c.name;
      EXPECT_EQ((*got)->view(), *c.token) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(base::error_chain(got.error()), path.string() + " holds no token") << c.name;
    }
  }
}

TEST(TokenFile, ReadFailures) {
  TempDir dir;
  auto missing = read_token_file(dir / "notes.pass");
  // A missing file is an ordinary result, not an error.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  // 0xe9 starts a three-byte UTF-8 sequence that the line feed then breaks. The content is no
  // token either, so the text expected below shows that the encoding is checked first.
  put(dir / "latin1", kLower + "\xe9\n");
  auto latin1 = read_token_file(dir / "latin1");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(base::error_chain(latin1.error()), "stream did not contain valid UTF-8");

  fs::create_directory(dir / "folder");
  auto folder = read_token_file(dir / "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(base::error_chain(folder.error()), "Is a directory");

  // One byte over the limit and nothing but spaces: if the size were not checked first, this would
  // be reported as holding no token.
  put(dir / "huge", std::string(kMaxTokenFile + 1, ' '));
  auto huge = read_token_file(dir / "huge");
  ASSERT_FALSE(huge);
  EXPECT_EQ(base::error_chain(huge.error()), "File too large");
}

TEST(TokenFile, WriteGivesTheTokenALineFeedAndMode0600) {
  TempDir dir;
  const auto path = dir / "notes.pass";
  // With a umask of 0 nothing narrows the mode at creation, so 0600 has to come from the writer
  // itself.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    // Each round must create the file anew, or the mode could be left from the round before.
    std::filesystem::remove(path);
    // The umask belongs to the whole process, so it is restored before the ASSERT, which may leave
    // the function.
    mode_t old = ::umask(mask);
    auto written = write_token_file(path, kLower);
    ::umask(old);
    ASSERT_TRUE(written) << base::error_chain(written.error());
    EXPECT_EQ(content_of(path), kLower + "\n");
    EXPECT_EQ(mode_of(path), 0600u) << "umask " << mask;
    auto read = read_token_file(path);
    ASSERT_TRUE(read && read->has_value());
    EXPECT_EQ((*read)->view(), kLower);
  }
  // Replacing a file that others could read leaves one that they cannot.
  fs::permissions(path, fs::perms(0644));
  ASSERT_TRUE(write_token_file(path, kUpper));
  EXPECT_EQ(content_of(path), kUpper + "\n");
  EXPECT_EQ(mode_of(path), 0600u);
  // A single entry means that no temporary file stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

// A temporary file with a fixed name, left readable by all by an earlier run or put there by
// someone else, must neither receive the token nor lend its mode to the token file.
TEST(TokenFile, LeftoverTemporaryFileCannotLeakTheToken) {
  TempDir dir;
  // User 65534 must be able to enter the folder; otherwise cat would fail for the wrong reason and
  // the last check would pass without proving anything.
  fs::permissions(dir.path(), fs::perms(0755));
  const auto path = dir / "notes.pass";
  for (const char* suffix : {".new", ".tmp"}) {
    const auto leftover = fs::path(path.string() + suffix);
    put(leftover, "left over\n");
    fs::permissions(leftover, fs::perms(0666));
    // Shows that the check can succeed at all, so that its later failure on the token file means
    // something.
    ASSERT_TRUE(others_can_read(leftover)) << "the unprivileged read check does not work";

    auto token = new_token();
    ASSERT_TRUE(token);
    ASSERT_TRUE(write_token_file(path, token->view()));
    // Unchanged content shows that the token did not pass through this file.
    EXPECT_EQ(content_of(leftover), "left over\n") << suffix;
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_FALSE(others_can_read(path)) << suffix;
  }
}

TEST(TokenFile, FailedWriteLeavesNoTemporaryFile) {
  TempDir dir;
  const auto path = dir / "notes.pass";
  ASSERT_TRUE(write_token_file(path, kLower));
  // A folder that is not empty cannot be renamed over.
  fs::create_directory(dir / "blocked");
  put(dir / "blocked" / "x", "");
  auto blocked = write_token_file(dir / "blocked", kUpper);
  ASSERT_FALSE(blocked);
  // Rename comes after the new content has been written, so this failure is one where a temporary
  // file exists and has to be removed.
  EXPECT_TRUE(base::error_chain(blocked.error()).starts_with("could not rename "))
      << base::error_chain(blocked.error());
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename());
  // Comparing the full set of names finds a leftover under whatever name it has.
  EXPECT_EQ(names, (std::set<std::string>{"notes.pass", "blocked"}));
  EXPECT_EQ(content_of(path), kLower + "\n");
}

TEST(TokenFile, ErrorTexts) {
  const std::error_code eio(EIO, std::system_category());
  struct Case {
    TokenError error;
    std::string text;
  };
  // error_chain joins an error and its cause with a colon. Read adds no words of its own, so only
  // the system's text appears.
  const Case cases[] = {
      {TokenError::Random{eio}, "could not read random bytes: Input/output error"},
      {TokenError::Read{eio}, "Input/output error"},
      {TokenError::NotUtf8{}, "stream did not contain valid UTF-8"},
      {TokenError::NoToken{"/x/notes.pass"}, "/x/notes.pass holds no token"},
      {TokenError::Write{{base::WriteStep::Rename, "/x/notes.pass", eio}},
       "could not rename a new /x/notes.pass into place: Input/output error"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::error_chain(c.error), c.text);
}

}  // namespace
}  // namespace tovarn::agent::protocol
