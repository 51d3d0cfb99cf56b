/*
 * Writes, reads back and spoils three small files on a real disk: a text file with the highest key
 * generation seen, a copy with a generation in front, and a keyring sealed under a vault key. A
 * missing file is a normal start, while an unreadable or malformed one must give an error that
 * names the path. Bytes and file modes are compared directly, so a reader and writer that change
 * together are still noticed. The last test works in a child process, since root is not stopped by
 * the folder permissions it depends on.
 */
#include "tovarn/vault/state_files.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "tovarn/testing/test_server.hpp"
#include "tovarn/vault/labels.hpp"
#include "vault_testing.hpp"

namespace tovarn::vault {
namespace {

using namespace testing;
using ::tovarn::testing::TempDir;

// A file that cannot be opened gives an empty string and no failure of its own.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

mode_t mode_of(const std::filesystem::path& path) {
  // The struct starts zeroed, so a failed stat records its failure and then gives mode 0.
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the permission, set-user-ID, set-group-ID and sticky bits and drops the file
  // type.
  return st.st_mode & 07777;
}

TEST(SeenGeneration, MissingFileIsZeroAndRaisingCreatesIt) {
  TempDir dir;
  auto path = dir / "pass.generation";
  auto seen = SeenGeneration::load(path);
  ASSERT_TRUE(seen) << outcome(seen);
  EXPECT_EQ(seen->seen, 0u);
  EXPECT_FALSE(std::filesystem::exists(path));

  // The mask belongs to the whole process, so it is fixed at 022 for the 0644 check below and put
  // back before an assertion can leave the test.
  mode_t old_mask = ::umask(022);
  auto raised = seen->raise(1);
  ::umask(old_mask);
  ASSERT_TRUE(raised) << outcome(raised);
  EXPECT_EQ(seen->seen, 1u);
  EXPECT_EQ(read_text(path), "1\n");
  EXPECT_EQ(mode_of(path), 0644u);
  EXPECT_EQ(SeenGeneration::load(path)->seen, 1u);
}

TEST(SeenGeneration, OnlyRises) {
  TempDir dir;
  auto path = dir / "pass.generation";
  write_text(path, "5\n");
  auto seen = SeenGeneration::load(path);
  ASSERT_TRUE(seen);

  // Equal: accepted without writing (a read-only folder would make any write fail).
  std::filesystem::permissions(
      dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_TRUE(seen->raise(5));
  // The result is only held for now: the folder has to be writable again before ASSERT_FALSE can
  // return, or TempDir could not remove its contents.
  auto lower = seen->raise(4);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  ASSERT_FALSE(lower);
  // Rollback carries the seen generation first and the offered one second.
  EXPECT_EQ(lower.error(), (VaultError::Rollback{5, 4}));
  EXPECT_EQ(to_string(lower.error()),
            "the server offers key generation 4, older than generation 5 this device has seen; "
            "refusing it");
  EXPECT_EQ(seen->seen, 5u);
  EXPECT_EQ(read_text(path), "5\n");

  // The largest 32-bit value must be stored in full.
  ASSERT_TRUE(seen->raise(4294967295u));
  EXPECT_EQ(read_text(path), "4294967295\n");
}

TEST(SeenGeneration, FailedWriteKeepsTheOldValueAndNamesTheFile) {
  TempDir dir;
  // A regular file stands where a folder is needed, so the write fails with ENOTDIR, for root as
  // well.
  write_text(dir / "file", "");
  auto path = dir / "file" / "pass.generation";
  // Built directly with 2, because load would have to go through the same broken path.
  SeenGeneration seen{path, 2};
  auto raised = seen.raise(3);
  ASSERT_FALSE(raised);
  EXPECT_EQ(raised.error(),
            (VaultError::SeenFile{path, std::error_code(ENOTDIR, std::system_category())}));
  // The value in memory may move only after the file is written. Otherwise a second raise(3) would
  // count as already seen and succeed without a file.
  EXPECT_EQ(seen.seen, 2u);
}

TEST(SeenGeneration, ReadsWhatAnUnsignedParseAccepts) {
  struct Case {
    std::string content;
    std::optional<std::uint32_t> generation;  // nothing: malformed
  };
  // 4294967295 is the largest value that fits; 4294967296 must be refused, since wrapping would
  // turn it into 0 and forget what was seen. Leading zeros and one plus sign pass, but an inner
  // space or a second sign does not.
  const Case cases[] = {
      {"3\n", 3},
      {" 7 \n", 7},
      {"+7", 7},
      {"\u00a0\u20297\u3000", 7},  // Unicode white space trims too
      {"007", 7},
      {"4294967295", 4294967295u},
      {"0", 0},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"x", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
      {"7 7", std::nullopt},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"\xff", std::nullopt},
      {std::string(5000, '1'), std::nullopt},
  };
  TempDir dir;
  auto path = dir / "pass.generation";
  for (const auto& c : cases) {
    // The cut keeps the 5000-digit case from flooding the failure text.
    SCOPED_TRACE(c.content.substr(0, 40));
    write_text(path, c.content);
    auto seen = SeenGeneration::load(path);
    if (c.generation) {
      ASSERT_TRUE(seen) << outcome(seen);
      EXPECT_EQ(seen->seen, *c.generation);
    } else {
      ASSERT_FALSE(seen);
      EXPECT_EQ(seen.error(), VaultError::SeenMalformed{path});
      EXPECT_EQ(to_string(seen.error()), path.string() + " does not hold a key generation");
    }
  }
}

TEST(SeenGeneration, UnreadableFileNamesItsPath) {
  TempDir dir;
  auto path = dir / "pass.generation";
  // A directory exists but has no content to read, so it must come out as EISDIR and not as the
  // missing file that counts as generation 0.
  std::filesystem::create_directory(path);
  auto seen = SeenGeneration::load(path);
  ASSERT_FALSE(seen);
  EXPECT_EQ(seen.error(),
            (VaultError::SeenFile{path, std::error_code(EISDIR, std::system_category())}));
  EXPECT_EQ(base::error_chain(seen.error()),
            "could not access " + path.string() + ": Is a directory");
}

TEST(SharedCopyFile, RoundTripsAndIsOwnerOnly) {
  TempDir dir;
  auto path = dir / "shared.copy";
  // The result has two layers: the outer one says whether reading worked, the inner one whether
  // there was a file. Absence is a success with nothing inside, hence the double dereference
  // further down.
  auto none = shared::read_copy_file(path);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  std::vector<std::uint8_t> copy = {1, 2, 3, 4, 5};
  // Four different bytes in the generation show its order on disk: 0x01020304 is stored as 04 03
  // 02 01, and the body follows without a length.
  ASSERT_TRUE(shared::write_copy_file(path, 0x01020304, copy));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(read_text(path), std::string("\x04\x03\x02\x01\x01\x02\x03\x04\x05", 9));
  auto read = shared::read_copy_file(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(**read, (shared::CopyFile{0x01020304, copy}));

  // An existing file with a wider mode is replaced by an owner-only one.
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read);
  ASSERT_TRUE(shared::write_copy_file(path, 2, copy));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ((*shared::read_copy_file(path))->generation, 2u);
}

TEST(SharedCopyFile, ShortFiles) {
  TempDir dir;
  auto path = dir / "shared.copy";
  // Three bytes cannot hold the four-byte generation, so there is no copy to give back.
  write_text(path, "abc");
  auto three = shared::read_copy_file(path);
  ASSERT_FALSE(three);
  EXPECT_TRUE(three.error().is<VaultError::KeysFile>());
  EXPECT_EQ(base::error_chain(three.error()),
            "could not access " + path.string() + ": too short for a copy");

  // Exactly four bytes are a valid copy with an empty body. The length is passed because the
  // string would otherwise end at the first zero byte.
  write_text(path, std::string("\x07\x00\x00\x00", 4));
  auto four = shared::read_copy_file(path);
  ASSERT_TRUE(four);
  EXPECT_EQ(**four, (shared::CopyFile{7, {}}));
}

TEST(SharedKeysFile, SealedUnderTheNewestVaultKey) {
  TempDir dir;
  auto path = dir / "shared.keys";
  auto shared_ring = keyring_of({1, 2, 3});

  auto none = shared::read_keys_file(path, keyring_of({1}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // The first ring seals and the second is the content. Sealing takes the newest key of the first,
  // here generation 2.
  ASSERT_TRUE(shared::write_keys_file(path, keyring_of({1, 2}), shared_ring));
  EXPECT_EQ(mode_of(path), 0600u);
  // Exactly a sealed item under generation 2, the all-zero id and the file's own label.
  auto bytes = read_text(path);
  // This is only a view, so bytes must outlive every use of raw.
  std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    bytes.size());
  auto sealed = SealedItem::decode(kZeroId, raw);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->generation, 2u);
  // A ring with generation 2 alone can open the file, so generation 1 plays no part in it.
  auto plain = keyring_of({2}).open_item(labels::kSharedKeysFile, kZeroId, raw);
  ASSERT_TRUE(plain);
  EXPECT_EQ(to_vector(*plain), to_vector(shared_ring.encode()));

  auto read = shared::read_keys_file(path, keyring_of({1, 2}));
  ASSERT_TRUE(read) << outcome(read);
  EXPECT_EQ(**read, shared_ring);
}

TEST(SharedKeysFile, RefusalsNameThePath) {
  TempDir dir;
  auto path = dir / "shared.keys";
  ASSERT_TRUE(shared::write_keys_file(path, keyring_of({1, 2}), keyring_of({1})));

  // The file was sealed under generation 2, so a reader that still has only generation 1 must
  // learn which key it lacks.
  auto lacking = shared::read_keys_file(path, keyring_of({1}));
  ASSERT_FALSE(lacking);
  auto* d = lacking.error().get_if<VaultError::Damaged>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->id, kZeroId);
  EXPECT_EQ(to_string(lacking.error()),
            "item 00000000000000000000000000000000 is damaged: " + path.string() +
                ": item 00000000000000000000000000000000 is sealed under key generation 2, which "
                "the keyring does not have");

  // Another vault key, and a sealed text that is no keyring.
  Keyring other(key_of(0x70));
  ASSERT_TRUE(shared::write_keys_file(path, other, keyring_of({1})));
  auto wrong = shared::read_keys_file(path, keyring_of({1, 2, 3}));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().get_if<VaultError::Damaged>()->why.starts_with(path.string() + ": "));

  // Sealed with the right key, label and id, so opening succeeds and the refusal has to come from
  // decoding the content as a keyring.
  auto not_a_ring = other.seal_item(labels::kSharedKeysFile, kZeroId, bytes_of("nope"));
  ASSERT_TRUE(not_a_ring);
  ASSERT_TRUE(write_file_atomically(path, *not_a_ring));
  auto bad = shared::read_keys_file(path, other);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().get_if<VaultError::Damaged>()->why.starts_with(path.string() + ": "));

  // The file has to go first, as create_directory does not replace it. A failed read is then
  // reported as KeysFile, apart from the Damaged of the cases above.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  auto unreadable = shared::read_keys_file(path, other);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().is<VaultError::KeysFile>());
}

// Runs `body` in a child process, as the unprivileged user 65534 when the tests run as root (root
// writes through a read-only folder), and gives what the body reported: empty when all was well.
std::string run_unprivileged(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string report;
    // Order matters: groups and group id go first, because a process that has given up user 0 may
    // no longer change them. Setting the real, effective and saved ids together leaves no way back
    // to root. If a step fails the body is not run, as its result would mean nothing.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
         ::setresuid(65534, 65534, 65534) != 0 || ::geteuid() == 0)) {
      report = "could not become an unprivileged user";
    } else {
      // A failed gtest check in here would be recorded only in the child's memory, so the body has
      // to return its findings as text.
      report = body();
    }
    // One write may take only part of the report, so the loop continues from the bytes already
    // sent.
    for (std::size_t done = 0; done < report.size();) {
      ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[512];
  // The end of input comes only once every write end is closed, which is why the parent closes its
  // own first. Reading before waitpid matters too: a report larger than the pipe would block the
  // child while the parent waits for it.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that crashed may have sent nothing, and an empty report would pass for success without
  // this addition.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " (the child did not finish)";
  return report;
}

TEST(WriteFileAtomically, FailureLeavesTheOldFile) {
  // The folder is made inside the child, so it belongs to the unprivileged user, who can then
  // change its mode.
  auto report = run_unprivileged([]() -> std::string {
    namespace fs = std::filesystem;
    std::string name = (fs::temp_directory_path() / "tovarn-vault-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so name is the real path only after this call.
    if (!::mkdtemp(name.data())) return "mkdtemp failed";
    const fs::path dir = name;
    const auto path = dir / "shared.copy";
    std::string wrong;
    std::error_code ec;
    if (!shared::write_copy_file(path, 1, std::vector<std::uint8_t>{9})) {
      wrong = "the first write failed";
    } else {
      // Without write permission on the folder no new file can be put in place, even though the
      // old file itself stays writable.
      fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec, ec);
      auto failed = shared::write_copy_file(path, 2, std::vector<std::uint8_t>{8});
      // Restored before any result is judged, so that remove_all can empty the folder on each path
      // below.
      fs::permissions(dir, fs::perms::owner_all, ec);
      auto kept = shared::read_copy_file(path);
      if (failed) {
        wrong = "a write into a read-only folder succeeded";
      } else if (!(failed.error() ==
                   VaultError::KeysFile{path, std::error_code(EACCES, std::system_category())})) {
        wrong = "the write failed with " + debug_string(failed.error());
      } else if (!kept || !*kept || (*kept)->generation != 1) {
        wrong = "the old file did not stay";
      }
    }
    fs::remove_all(dir, ec);
    return wrong;
  });
  EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace tovarn::vault
