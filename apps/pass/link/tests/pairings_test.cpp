/*
 * Exercises the list of paired tokens and names through real files in temporary directories, from
 * parsing to rewriting. A list is read or built in memory, changed through add and remove, and
 * then compared both in memory and on disk, since the two can differ after a failed write. Small
 * helpers write raw bytes, read them back and report permissions. Other tests cover the cleaning
 * of names, the error texts and the secrecy of the file when stale neighbours exist.
 */
#include "tovarn/pass/pairings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tovarn/agent/tokens.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::pass {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');

// Binary mode lets CR LF and broken UTF-8 reach the reader unchanged. The temporary stream closes
// at the end of the statement, so the content is flushed before the next read, and an existing
// file is truncated but keeps its mode.
void put(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened also gives an empty string, so a test that expects empty content
// must check existence separately.
std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The mask drops the file type bits but keeps set-id and sticky bits, so a comparison with 0600
// also rules those out.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// "token|name;token|name;" for comparing lists.
std::string show(const Pairings& p) {
  std::string out;
  for (const auto& e : p.entries) out += std::string(e.token.view()) + "|" + e.name + ";";
  return out;
}

// Whether the unprivileged user 65534 can read the file. Root reads anything, so the check runs
// as that user; a file every user may read must pass it, or the check itself is broken.
bool others_can_read(const fs::path& path) {
  // Without root the process cannot switch users, so the group and other read bits stand in for a
  // real attempt.
  if (::geteuid() != 0) return (mode_of(path) & 0044) != 0;
  // Clearing the supplementary groups matters: groups kept from root could grant a read that an
  // ordinary user would not get.
  auto out = testing::run_program(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "cat", path.string()});
  return out.exited_zero;
}

// The extension checks its code against the same file.
TEST(PairingCode, SharedVectors) {
  std::ifstream in(TOVARN_TEST_DATA "/pairing_codes.txt");
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    auto space = line.find(' ');
    // This must stop the test, because npos + 1 wraps to 0 and the whole line would be taken as
    // the expected code.
    ASSERT_NE(space, std::string::npos) << line;
    EXPECT_EQ(agent::protocol::pairing_code(line.substr(0, space)), line.substr(space + 1)) << line;
  }
  // A file that fails to open gives no lines and runs no checks, so the count keeps the test from
  // passing on nothing.
  EXPECT_GE(lines, 2u);
}

TEST(Pairings, ReadTable) {
  struct Case {
    const char* name;
    std::string content;
    std::string entries;  // as show() gives them, or the error text after the path
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"one", kA + " Brave\n", kA + "|Brave;"},
      {"no final line feed", kA + " Brave", kA + "|Brave;"},
      {"CR LF", kA + " Brave\r\n" + kB + " x\r\n", kA + "|Brave;" + kB + "|x;"},
      {"lone CR kept", kA + " Brave\r", kA + "|Brave\r;"},
      {"CR inside kept", kA + " a\rb\n", kA + "|a\rb;"},
      {"name with spaces", kA + " My  Brave \n", kA + "|My  Brave ;"},
      {"empty name", kA + " \n", kA + "|;"},
      {"empty token", " name\n", "|name;"},
      {"tokens unchecked", "xyz n\n", "xyz|n;"},
      {"order kept", kB + " b\n" + kA + " a\n" + kC + " c\n", kB + "|b;" + kA + "|a;" + kC + "|c;"},
      {"tab is no separator", kA + "\tBrave\n", " line 1: expected a token and a name"},
      {"empty middle line", kA + " a\n\n" + kB + " b\n", " line 2: expected a token and a name"},
      {"empty first line", "\n", " line 1: expected a token and a name"},
      {"line without space", kA + " a\n" + kB + " b\n" + kC + "\n",
       " line 3: expected a token and a name"},
      {"empty line at the end", kA + " a\n\n", " line 2: expected a token and a name"},
  };
  TempDir dir;
  const auto path = dir / "pass.browsers";
  for (const auto& c : cases) {
    put(path, c.content);
    auto got = Pairings::read(path);
    // The start of the expected text selects the failing cases. The path is added here because the
    // temporary directory is not known when the table is built.
    if (c.entries.starts_with(" line")) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(base::error_chain(got.error()), path.string() + c.entries) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << base::error_chain(got.error());
      EXPECT_EQ(got->path, path);
      EXPECT_EQ(show(*got), c.entries) << c.name;
    }
  }
}

TEST(Pairings, ReadFailures) {
  TempDir dir;
  // A missing file counts as an empty list, and the path is kept so that a later add knows where
  // to write.
  auto missing = Pairings::read(dir / "pass.apps");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->path, dir / "pass.apps");
  EXPECT_TRUE(missing->entries.empty());

  // The byte E9 opens a three-byte UTF-8 sequence, but a line feed follows it, so the content is
  // invalid.
  put(dir / "latin1", kA + " Caf\xe9\n");
  auto latin1 = Pairings::read(dir / "latin1");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(base::error_chain(latin1.error()), "stream did not contain valid UTF-8");

  fs::create_directory(dir / "folder");
  auto folder = Pairings::read(dir / "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(base::error_chain(folder.error()), "Is a directory");
}

TEST(Pairings, AddWritesTheLineWithMode0600) {
  TempDir dir;
  const auto path = dir / "pass.browsers";
  auto pairings = Pairings::read(path);
  ASSERT_TRUE(pairings);
  // With a cleared umask, the mode 0600 must come from the writing code and not from the
  // environment. The old mask is restored before the assertion, which could leave the test early.
  mode_t old = ::umask(0);
  auto added = pairings->add(kA, "Brave");
  ::umask(old);
  ASSERT_TRUE(added) << base::error_chain(added.error());
  EXPECT_EQ(content_of(path), kA + " Brave\n");
  EXPECT_EQ(mode_of(path), 0600u);

  // A known token keeps its entry, name and place, and the file is written again.
  ASSERT_TRUE(pairings->add(kB, "Other"));
  // Replacing the content behind the list's back shows that add writes from memory, even when the
  // token is already known.
  put(path, "stale");
  ASSERT_TRUE(pairings->add(kA, "Renamed"));
  EXPECT_EQ(show(*pairings), kA + "|Brave;" + kB + "|Other;");
  EXPECT_EQ(content_of(path), kA + " Brave\n" + kB + " Other\n");

  auto again = Pairings::read(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(show(*again), show(*pairings));
}

TEST(Pairings, AddStripsTheName) {
  TempDir dir;
  Pairings pairings{dir / "pass.browsers", {}};
  std::string letters(100, 'x');
  // The tab, the line feed and U+0085 go, while the space stays, giving "Brave A". A line feed
  // kept in a name would split the entry into two lines.
  ASSERT_TRUE(pairings.add(kA, "Bra\tve\n\u0085 A"));
  ASSERT_TRUE(pairings.add(kB, letters));
  ASSERT_EQ(pairings.entries.size(), 2u);
  EXPECT_EQ(pairings.entries[0].name, "Brave A");
  EXPECT_EQ(pairings.entries[1].name, std::string(64, 'x'));
  EXPECT_EQ(content_of(pairings.path), kA + " Brave A\n" + kB + " " + std::string(64, 'x') + "\n");
}

TEST(Pairings, StripControlChars) {
  std::string cyrillic;
  // Each of these letters takes two bytes, so the 100 letters are 200 bytes and the expected 64
  // are 128. A limit on bytes would keep only 32 letters.
  for (int i = 0; i < 100; ++i) cyrillic += "\u0436";
  std::string cyrillic64;
  for (int i = 0; i < 64; ++i) cyrillic64 += "\u0436";
  struct Case {
    std::string name, stored;
  };
  const Case cases[] = {
      {"Brave", "Brave"},
      {"", ""},
      {std::string("a\0b", 3), "ab"},
      {"a\x1f\x7f"
       "b",
       "ab"},
      {"a\u0080\u0085\u009fb", "ab"},
      {"a\u00a0b\u2028c", "a\u00a0b\u2028c"},  // white space that is no control character
      {"\r\nBrave\t", "Brave"},
      {cyrillic, cyrillic64},                // characters are counted, not bytes
      {std::string(64, '\n') + "ok", "ok"},  // dropped characters do not count
      {std::string(63, 'x') + "\U0001F600z", std::string(63, 'x') + "\U0001F600"},
      // Broken bytes are dropped: "\xc2" and "\x85" would join into U+0085 once "\x01" went.
      {"a\xc2\x01\x85"
       "b\xff",
       "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_control_chars(c.name), c.stored) << c.name;
}

TEST(Pairings, Remove) {
  TempDir dir;
  Pairings pairings{dir / "pass.browsers", {}};
  ASSERT_TRUE(pairings.add(kA, "first"));
  ASSERT_TRUE(pairings.add(kB, "second"));
  ASSERT_TRUE(pairings.add(kC, "third"));

  // Positions count from zero, so with three entries 3 is the first one out of range.
  auto beyond = pairings.remove(3);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(base::error_chain(beyond.error()), "no paired browser number 3");
  EXPECT_EQ(pairings.entries.size(), 3u);

  // The removed name is returned and later entries move down, so "second" is now at position 0.
  auto removed = pairings.remove(0);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, "first");
  EXPECT_EQ(show(pairings), kB + "|second;" + kC + "|third;");
  EXPECT_EQ(content_of(pairings.path), kB + " second\n" + kC + " third\n");

  // The file is untouched by a refused removal.
  put(pairings.path, "kept");
  EXPECT_FALSE(pairings.remove(2));
  EXPECT_EQ(content_of(pairings.path), "kept");
}

TEST(Pairings, WriteEmptyListGivesEmptyFile) {
  TempDir dir;
  Pairings pairings{dir / "pass.apps", {}};
  ASSERT_TRUE(pairings.add(kA, "tovarn notes"));
  pairings.entries.clear();
  ASSERT_TRUE(write_pairings(pairings));
  // Needed because the content check below would also pass if the file had been deleted.
  EXPECT_TRUE(fs::exists(pairings.path));
  EXPECT_EQ(content_of(pairings.path), "");
  EXPECT_EQ(mode_of(pairings.path), 0600u);
}

TEST(Pairings, FailedWriteKeepsTheChangeInMemory) {
  TempDir dir;
  // The parent directory is never created, so each write fails at its first step.
  Pairings pairings{dir / "missing" / "pass.browsers", {}};
  auto added = pairings.add(kA, "Brave");
  ASSERT_FALSE(added);
  EXPECT_TRUE(base::error_chain(added.error()).starts_with("could not create "))
      << base::error_chain(added.error());
  EXPECT_EQ(show(pairings), kA + "|Brave;");

  // The entry goes straight into the list, so remove is the only call tested here. It drops
  // position 0 before writing, and the failure does not bring that entry back.
  pairings.entries.push_back(Pairing{base::SecretString(kB), "second"});
  auto removed = pairings.remove(0);
  ASSERT_FALSE(removed);
  EXPECT_EQ(show(pairings), kB + "|second;");
}

// A temporary file with a fixed name, left readable by all by an earlier run or put there by
// someone else, must neither receive the tokens nor lend its mode to the pairing file.
TEST(Pairings, LeftoverTemporaryFileCannotLeakTokens) {
  TempDir dir;
  // The other user needs search permission on the directory; without it, reads would fail whatever
  // the file's own mode.
  fs::permissions(dir.path(), fs::perms(0755));
  Pairings pairings{dir / "pass.browsers", {}};
  ASSERT_TRUE(pairings.add(kA, "Brave"));
  // Widening the mode first shows that the next write sets 0600 anew and does not carry over the
  // old file's mode.
  fs::permissions(pairings.path, fs::perms(0644));
  for (const char* suffix : {".tmp", ".new"}) {
    const auto leftover = fs::path(pairings.path.string() + suffix);
    put(leftover, "left over\n");
    fs::permissions(leftover, fs::perms(0666));
    ASSERT_TRUE(others_can_read(leftover)) << "the unprivileged read check does not work";
  }
  // Confirms that the file is readable beforehand, so the refusal at the end is the effect of add.
  ASSERT_TRUE(others_can_read(pairings.path));

  ASSERT_TRUE(pairings.add(kB, "Other"));
  for (const char* suffix : {".tmp", ".new"})
    EXPECT_EQ(content_of(pairings.path.string() + suffix), "left over\n");
  EXPECT_EQ(content_of(pairings.path), kA + " Brave\n" + kB + " Other\n");
  EXPECT_EQ(mode_of(pairings.path), 0600u);
  EXPECT_FALSE(others_can_read(pairings.path));
}

TEST(Pairings, ErrorTexts) {
  const std::error_code eio(EIO, std::system_category());
  struct Case {
    PairingsError error;
    std::string text;
  };
  // A nested cause follows its outer text after a colon: the sync step gives "could not sync" with
  // the path, then the system's message. A read error has no outer text, so only the system's
  // message appears.
  const Case cases[] = {
      {PairingsError::Read{eio}, "Input/output error"},
      {PairingsError::NotUtf8{}, "stream did not contain valid UTF-8"},
      {PairingsError::BadLine{"/d/pass.apps", 7},
       "/d/pass.apps line 7: expected a token and a name"},
      {PairingsError::NoEntry{0}, "no paired browser number 0"},
      {PairingsError::Write{{base::WriteStep::Sync, "/d/pass.apps.tmp.1.2", eio}},
       "could not sync /d/pass.apps.tmp.1.2: Input/output error"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::error_chain(c.error), c.text);
}

}  // namespace
}  // namespace tovarn::pass
