/*
 * Exercises the base library's error chains, Result, precondition checks, hex, random bytes,
 * SecretString and file access. The file tests share a fixture that gives each one its own scratch
 * directory, so counting directory entries shows whether a write left a temporary behind. Some of
 * them fork: one to have a writer killed partway through, another to obtain the id of a process
 * that no longer exists. Several tests depend on the order of their steps, since later counts
 * include files made earlier.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "tovarn/base/check.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/base/file.hpp"
#include "tovarn/base/hex.hpp"
#include "tovarn/base/io.hpp"
#include "tovarn/base/random.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"

namespace tovarn::base {
namespace {

// A two-level error chain such as the components build.
struct Inner {
  int code;
};
std::string to_string(const Inner& e) {
  return "inner " + std::to_string(e.code);
}
std::optional<Cause> cause(const Inner&) {
  return Cause::io(std::make_error_code(std::errc::permission_denied));
}

struct Outer {
  Inner inner;
};
std::string to_string(const Outer&) {
  return "could not open the thing";
}
// Wraps the inner error as the next link, so the chain goes on to that error's own cause.
std::optional<Cause> cause(const Outer& e) {
  return Cause::of(e.inner);
}

TEST(ErrorChain, JoinsEveryCauseWithColons) {
  // The text is built from the outside in: Outer's own message, then Inner's with its code 7, then
  // the system message for the error code at the end.
  EXPECT_EQ(error_chain(Outer{Inner{7}}), "could not open the thing: inner 7: Permission denied");
  EXPECT_EQ(error_chain(Inner{1}), "inner 1: Permission denied");
}

// An odd number fails and carries itself as the code, so a test can tell which step of a
// calculation failed.
Result<int, Inner> half(int n) {
  if (n % 2 != 0) return std::unexpected(Inner{n});
  return n / 2;
}
Result<int, Inner> quarter(int n) {
  TOVARN_TRY(h, half(n));
  TOVARN_TRY(q, half(h));
  return q;
}
Result<void, Inner> even(int n) {
  TOVARN_TRY_VOID(half(n));
  return {};
}

TEST(Result, TryPassesTheFirstFailureOn) {
  EXPECT_EQ(quarter(12), 3);
  ASSERT_FALSE(quarter(6));
  // 6 halves to 3, which is odd, so the code comes from the second step; a code of 6 would mean
  // the first had failed.
  EXPECT_EQ(quarter(6).error().code, 3);
  EXPECT_TRUE(even(4));
  EXPECT_EQ(even(5).error().code, 5);
  std::expected<int, Inner> plain = half(8);  // both directions convert
  Result<int, Inner> back = plain;
  EXPECT_EQ(*back, 4);
}

TEST(Result, ComparesLikeExpected) {
  const Result<int, int> one = 1, two = 2, failed = std::unexpected(1);
  EXPECT_TRUE(one == one);
  EXPECT_FALSE(one == two);
  // Both hold the number 1, but one as a value and the other as an error, and that alone makes
  // them unequal.
  EXPECT_FALSE(one == failed);
  EXPECT_TRUE(one == 1);
  const Result<void, int> done{}, refused = std::unexpected(3);
  EXPECT_TRUE(done == done);
  EXPECT_FALSE(done == refused);
}

TEST(ExpectsDeathTest, StopsOnACallersFaultInEveryBuild) {
  expects(true, "never shown");
  // The failing call ends the process, so the macro runs it in a child and matches the pattern
  // against what that child writes to stderr.
  EXPECT_DEATH(expects(false, "the list is empty"), "caller fault at .*the list is empty");
}

TEST(Hex, RoundTripsAndRefusesBadInput) {
  // 0x00 checks that a leading zero digit is kept, and 0xff that the highest digit is reached in
  // both halves.
  std::vector<std::uint8_t> bytes{0x00, 0x7f, 0xab, 0xff};
  EXPECT_EQ(to_hex(bytes), "007fabff");
  EXPECT_EQ(from_hex("007FabfF"), bytes);
  EXPECT_FALSE(from_hex("abc"));
  EXPECT_FALSE(from_hex("zz"));
  std::array<std::uint8_t, 2> two;
  // Six digits make three bytes, so the span form refuses them for a two-byte buffer on length
  // alone, before it writes anything.
  EXPECT_FALSE(from_hex("aabbcc", two));
}

TEST(Random, FillsLargeBuffers) {
  std::vector<std::uint8_t> a(1 << 20), b(1 << 20);
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(a, b);
  std::set<std::uint8_t> values(a.begin(), a.end());
  // In 2^20 random bytes each of the 256 values is expected about 4096 times, so a missing one
  // points to broken output rather than bad luck.
  EXPECT_EQ(values.size(), 256u);
}

TEST(SecretString, EditsKeepTheTerminator) {
  SecretString s("pass");
  s.append("word");
  s.push_back('!');
  EXPECT_EQ(s.view(), "password!");
  EXPECT_EQ(std::string(s.c_str()), "password!");
  // Taking off the '!' leaves the eight characters that the moved-to string must report below.
  s.pop_back();
  EXPECT_EQ(s, std::string_view("password"));
  SecretString moved = std::move(s);
  EXPECT_TRUE(s.empty());  // NOLINT: a moved-from secret is empty, not a stale copy
  EXPECT_EQ(s.c_str()[0], '\0');
  EXPECT_EQ(moved.size(), 8u);
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

// Every way to an empty string: each is a valid, terminated "" that takes edits; only those that
// keep their buffer for the next text hold one.
TEST(SecretString, EmptyStringsWorkWithOrWithoutABuffer) {
  // One way to arrive at an empty string: make builds it, and buffer says whether it should still
  // have a capacity above zero.
  struct Case {
    const char* name;
    std::function<SecretString()> make;
    bool buffer;
  };
  const Case cases[] = {
      {"made empty", [] { return SecretString(); }, false},
      {"from an empty text", [] { return SecretString(""); }, false},
      {"moved from",
       [] {
         SecretString s("pass");
         SecretString taken(std::move(s));
         return s;
       },
       false},
      {"moved from by assignment",
       [] {
         SecretString s("pass"), t("word");
         t = std::move(s);
         return s;
       },
       false},
      {"a copy of an empty one",
       [] {
         SecretString s;
         return SecretString(s);
       },
       false},
      {"a copy of a cleared one",
       [] {
         SecretString s("pass");
         s.clear();
         return SecretString(s);
       },
       false},
      {"an empty text appended",
       [] {
         SecretString s;
         s.append("");
         return s;
       },
       false},
      {"assigned an empty one over a text",
       [] {
         SecretString s("pass");
         const SecretString empty;
         // The target keeps the buffer it had for "pass", unlike a fresh copy of an empty string,
         // which has none.
         s = empty;
         return s;
       },
       true},
      {"cleared",
       [] {
         SecretString s("pass");
         s.clear();
         return s;
       },
       true},
      {"popped back to empty",
       [] {
         SecretString s;
         s.push_back('p');
         s.pop_back();
         return s;
       },
       true},
      {"reserved",
       [] {
         SecretString s;
         s.reserve(8);
         return s;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Edits go to copies of s, so that each check starts from the state the case produced; s
    // itself is changed last.
    SecretString s = c.make();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.view(), "");
    EXPECT_EQ(s.bytes().size(), 0u);
    ASSERT_NE(s.c_str(), nullptr);
    EXPECT_EQ(s.c_str()[0], '\0');
    EXPECT_EQ(s.data(), s.c_str());
    EXPECT_EQ(s.capacity() > 0, c.buffer);
    EXPECT_EQ(s, SecretString());
    EXPECT_EQ(s, std::string_view());
    EXPECT_NE(s, std::string_view("p"));

    SecretString copy = s;
    EXPECT_TRUE(copy.empty());
    // A copy of an empty string has no capacity even where the source kept a buffer, so this holds
    // for all the cases.
    EXPECT_EQ(copy.capacity(), 0u);
    SecretString popped = s;
    // Popping an empty string must do nothing rather than run below zero, and clearing it
    // afterwards must leave the terminator in place.
    popped.pop_back();
    EXPECT_TRUE(popped.empty());
    popped.clear();
    EXPECT_EQ(popped.c_str()[0], '\0');

    SecretString appended = s;
    appended.append("ab");
    EXPECT_EQ(appended.view(), "ab");
    EXPECT_STREQ(appended.c_str(), "ab");
    SecretString pushed = s;
    pushed.push_back('x');
    EXPECT_EQ(pushed.view(), "x");
    EXPECT_STREQ(pushed.c_str(), "x");
    pushed.pop_back();
    EXPECT_TRUE(pushed.empty());
    EXPECT_STREQ(pushed.c_str(), "");
    s.append("again");  // the case itself, buffer or not, takes text too
    EXPECT_STREQ(s.c_str(), "again");
    EXPECT_EQ(s.size(), 5u);
  }
}

// The mask can be read through umask only by setting it, so it is put back at once. It belongs to
// the whole process: a file created by another thread in between would get its mode unmasked.
mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Gives each test an empty directory whose name joins the process id and the test name, so that
// test processes running side by side do not share files. SetUp first removes whatever an earlier
// run with the same id left there.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tovarn-base-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }
  // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
  // shows that the file exists.
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static mode_t mode_of(const std::filesystem::path& p) {
    // Zeroed first, so a failed stat gives mode 0 and the comparison fails instead of reading an
    // indeterminate value.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  // Counts the names directly in the directory, hidden ones included, without descending into
  // subdirectories.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }
  std::filesystem::path dir_;
};

TEST_F(Files, AtomicWriteReplacesWithTheGivenMode) {
  auto target = dir_ / "pass.generation";
  ASSERT_TRUE(write_atomic(target, bytes("1\n"), 0600));
  ASSERT_TRUE(write_atomic(target, bytes("2\n"), 0600, Durability::Unsynced));
  EXPECT_EQ(slurp(target), "2\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(entries(), 1u);  // no temporary file left
}

TEST_F(Files, AtomicWriteFailureLeavesTargetAlone) {
  // The parent directory does not exist, so the write already fails at its first step, creating a
  // file.
  auto target = dir_ / "missing-dir" / "file";
  auto r = write_atomic(target, bytes("x"), 0600);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, WriteStep::Create);
  // The error's path is only required to lie beside the target, which is why the expected message
  // below is built from the error itself.
  EXPECT_EQ(r.error().path.parent_path(), target.parent_path());
  EXPECT_EQ(error_chain(r.error()),
            "could not create " + r.error().path.string() + ": No such file or directory");
}

TEST_F(Files, WriteNewRefusesAnExistingFile) {
  auto target = dir_ / "device.key";
  ASSERT_TRUE(write_new(target, bytes("first"), 0600));
  auto again = write_new(target, bytes("second"), 0600);
  ASSERT_FALSE(again);
  // The refusal comes from the link step, which fails on an existing name, so the first content is
  // kept without a separate check beforehand.
  EXPECT_EQ(again.error().step, WriteStep::Link);
  EXPECT_EQ(again.error().path, target);
  EXPECT_EQ(again.error().code, std::errc::file_exists);
  EXPECT_EQ(slurp(target), "first");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(entries(), 1u);
}

// Runs `write` in a child process whose file size limit cuts its write short; the signal that
// brings stops the child there, and it is killed while stopped, halfway through the write.
void kill_mid_write(const std::function<void()>& write) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct sigaction stop {};
    // The default action of SIGXFSZ would end the child; stopping it instead holds it inside the
    // write, with its files still open, until the parent kills it.
    stop.sa_handler = [](int) { ::raise(SIGSTOP); };
    ::sigaction(SIGXFSZ, &stop, nullptr);
    // Writing past 4096 bytes triggers the signal, so the content given to write has to be larger
    // than that.
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    write();
    ::_exit(0);
  }
  int status = 0;
  // WUNTRACED makes waitpid return for a stopped child too; without it the parent would wait for
  // an exit that does not come.
  ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the write was not cut short";
  ::kill(pid, SIGKILL);
  // The second wait collects the killed child, so its process id no longer counts as in use when
  // the caller goes on.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST_F(Files, AKilledWriterLeavesNoTemporaryForLong) {
  // 1 MiB is far above the 4096-byte limit, so neither write can finish in the child.
  const std::string secret(1 << 20, 's');
  auto key = dir_ / "device.key";
  kill_mid_write([&] { (void)write_new(key, bytes(secret), 0600); });
  EXPECT_EQ(entries(), 0u);  // the half-written file never had a name
  ASSERT_TRUE(write_new(key, bytes("k"), 0600));

  auto copy = dir_ / "shared.copy";
  kill_mid_write([&] { (void)write_atomic(copy, bytes(secret), 0600); });
  // The two entries are device.key, written above, and the temporary of the killed write.
  EXPECT_EQ(entries(), 2u);  // the killed writer's temporary
  ASSERT_TRUE(write_atomic(copy, bytes("c"), 0600));
  // Still two, but now device.key and shared.copy: the new write removed the dead writer's
  // temporary, as the loop below confirms.
  EXPECT_EQ(entries(), 2u);
  EXPECT_EQ(slurp(copy), "c");
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

TEST_F(Files, TemporariesOfLiveWritersStay) {
  auto target = dir_ / "name";
  // Zero means that the thread has not yet stored its id; no thread has that id, so the test can
  // wait for it to change.
  std::atomic<long> other_thread{0};
  std::atomic<bool> done{false};
  std::jthread live([&] {
    other_thread = static_cast<long>(::gettid());
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (other_thread == 0) std::this_thread::yield();
  // The child exits at once and is waited for, which leaves an id that belongs to no running
  // process.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  struct Case {
    std::string name;
    bool stays;
  };
  // The names have the form target.tmp.process.thread, and a temporary may go only if it belongs
  // to this target and its writer is gone.
  const Case cases[] = {
      {fmt::format("name.tmp.{}.{}", ::getppid(), ::getppid()), true},  // another live process
      {fmt::format("name.tmp.{}.{}", ::getpid(), other_thread.load()), true},  // a live thread
      {fmt::format("name.tmp.{}.{}", gone, gone), false},
      {"name.tmp.x.1", true},   // not a name this writer makes
      {"other.tmp.1.1", true},  // another file's
  };
  for (const auto& c : cases) std::ofstream(dir_ / c.name) << "x";
  ASSERT_TRUE(write_atomic(target, bytes("t"), 0600));
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir_ / c.name), c.stays) << c.name;
  // The jthread is joined when it goes out of scope, so its loop has to be told to end first.
  done = true;
}

TEST_F(Files, ReadingRefusesAnythingButARegularFile) {
  auto fifo = dir_ / "device.key";
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here; the
  // time check below shows that read_file did not wait.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  auto read = read_file(fifo, 100);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), not_a_regular_file());
  EXPECT_EQ(read.error().message(), "not a regular file");
  EXPECT_EQ(read_file(dir_, 100).error(), std::errc::is_a_directory);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  auto key = dir_ / "k";
  ASSERT_TRUE(write_new(key, bytes("abc"), 0640));
  auto file = ReadOnlyFile::open(key);
  ASSERT_TRUE(file);
  ::chmod(key.c_str(), 0600);  // the mode seen is the open file's, fixed when it was checked
  // write_new's mode is subject to the umask: with 022 the file keeps 0640, with 077 it becomes
  // 0600.
  EXPECT_EQ(file->permissions(), 0640u & ~static_cast<unsigned>(current_umask()));
  auto secret = file->read_secret(3);
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->size(), 3u);
}

TEST_F(Files, ReadFileHonoursTheLimit) {
  auto target = dir_ / "f";
  ASSERT_TRUE(write_atomic(target, bytes("12345"), 0644));
  // The limit is inclusive: five bytes pass a limit of 5 and fail a limit of 4.
  EXPECT_EQ(read_file(target, 5)->size(), 5u);
  EXPECT_EQ(read_file(target, 4).error(), std::errc::file_too_large);
  EXPECT_EQ(read_file(dir_ / "none", 4).error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace tovarn::base
