/*
 * Covers the text forms of ids and public keys, the rule for namespace names, the clock, and above
 * all the device key file. The file tests work in a TempDir of their own and go from a plain write
 * and load, through modes and contents that must be refused, to a writer killed halfway. Loading
 * is judged by the public key, which is derived from the secret in the file, so a published key
 * pair serves as the reference.
 */
#include "tovarn/proto/key.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tovarn/base/hex.hpp"
#include "tovarn/proto/item.hpp"

namespace tovarn::proto {
namespace {

namespace fs = std::filesystem;

// A private folder for one test, removed afterwards.
struct TempDir {
  // mkdtemp fills in the six X's within the buffer it is given, so the pattern must be a writable
  // string. The folder it makes is open to its owner only.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tovarn-proto-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

void write_file(const fs::path& path, std::string_view content, mode_t mode) {
  // The stream is a temporary and closes here, before the mode changes. A file can therefore be
  // written and then made read-only, and chmod sets the exact mode whatever the umask is.
  std::ofstream(path) << content;
  ::chmod(path.c_str(), mode);
}

std::string read_whole(const fs::path& path) {
  // Reads to the end, including the final newline, which the tests count.
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Alice's X25519 key pair from RFC 7748, section 6.1.
constexpr std::string_view kAliceSecret =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr std::string_view kAlicePublic =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";

TEST(Keys, ItemIdAndPublicKeyTextForms) {
  ItemId id;
  for (std::size_t i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(to_string(id), "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(debug_string(id), "ItemId(000102030405060708090a0b0c0d0e0f)");
  EXPECT_EQ(fmt::format("no item {}", id), "no item 000102030405060708090a0b0c0d0e0f");

  wire::Bytes encoded;
  // The id goes out as its bare 16 bytes, with no length in front.
  id.encode(encoded);
  EXPECT_EQ(encoded, wire::Bytes(id.bytes.begin(), id.bytes.end()));
  // Cut to 15 bytes next, one too few, and the error must name both the 16 needed and the 15
  // there.
  wire::Input in(encoded);
  in = in.first(15);
  EXPECT_EQ(ItemId::decode(in).error(),
            wire::DecodeError(wire::DecodeError::UnexpectedEnd{16, 15}));

  auto a = ItemId::random(), b = ItemId::random();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);

  auto key = PublicKey::from_hex(kAlicePublic);
  ASSERT_TRUE(key);
  EXPECT_EQ(to_string(*key), kAlicePublic);
  EXPECT_EQ(debug_string(*key), "PublicKey(" + std::string(kAlicePublic) + ")");
}

TEST(Keys, PublicKeyFromHex) {
  const std::string hex(kAlicePublic);
  std::string upper;
  for (char c : hex) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string text;
    bool accepted;
  };
  // White space is dropped at the ends but not between digits, and the digit count must be exactly
  // 64, so 63 and 65 both fail.
  const Case cases[] = {
      {hex, true},
      {upper, true},
      {"  " + hex + " \n", true},
      {"\xe3\x80\x80" + hex + "\r\n\t", true},  // Unicode white space too
      {hex.substr(1), false},
      {hex + "0", false},
      {hex.substr(0, 63) + "g", false},
      {hex.substr(0, 32) + " " + hex.substr(32), false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto key = PublicKey::from_hex(c.text);
    ASSERT_EQ(key.has_value(), c.accepted);
    if (key) {
      // Printing is in lower case, so the capital form comes back as `hex` too.
      EXPECT_EQ(to_string(*key), hex);
    }
  }
}

TEST(Keys, NamespaceNames) {
  for (const std::string& name : {std::string("pass"), std::string("pass-shared"),
                                  std::string("clips_2"), std::string(64, 'a')})
    EXPECT_TRUE(check_namespace(name)) << name;
  struct Case {
    std::string name;
    std::string text;
  };
  const std::string tail = ": use 1 to 64 characters out of a-z, 0-9, - and _";
  // The message quotes the name with escapes, so a quote, a backslash, a newline or a control
  // character in it cannot break up the text.
  const Case refused[] = {
      {"", "invalid namespace \"\"" + tail},
      {std::string(65, 'a'), "invalid namespace \"" + std::string(65, 'a') + "\"" + tail},
      {"Pass", "invalid namespace \"Pass\"" + tail},
      {"pass.db", "invalid namespace \"pass.db\"" + tail},
      {"a\"b\\c\nd\x01", "invalid namespace \"a\\\"b\\\\c\\nd\\u{1}\"" + tail},
  };
  for (const auto& c : refused) {
    auto r = check_namespace(c.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
}

TEST(Keys, TimeIsMillisecondsSince1970) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  auto now = unix_time_ms();
  EXPECT_GE(now, before);
  // A result in microseconds would land far above this range, and one in seconds would already
  // fail the line before.
  EXPECT_LT(now - before, 10'000);
}

TEST(DeviceKeyFile, WriteThenLoad) {
  TempDir dir;
  auto path = dir.path / "device.key";
  auto key = DeviceKey::generate();
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->write(path));

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto content = read_whole(path);
  // 64 hex digits and a newline.
  EXPECT_EQ(content.size(), 65u);
  EXPECT_EQ(content, base::to_hex(key->secret.view()) + "\n");

  auto loaded = DeviceKey::load(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->secret, key->secret);
  EXPECT_EQ(loaded->public_key, key->public_key);

  // Never replaced: the second write fails and the file keeps the first key.
  auto other = DeviceKey::generate();
  // `path` already holds the first key, and losing that would lose the device's identity, so
  // write() must fail with file_exists.
  auto again = other->write(path);
  ASSERT_FALSE(again);
  EXPECT_EQ(
      base::error_chain(again.error()),
      "key file " + path.string() + ": " + std::make_error_code(std::errc::file_exists).message());
  EXPECT_EQ(read_whole(path), content);
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(DeviceKeyFile, LoadChecksModeThenContent) {
  const std::string secret(kAliceSecret);
  std::string upper;
  for (char c : secret) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string content;
    mode_t mode;
    std::string result;  // the public key, or the error chain with {} for the path
  };
  // Owner-only modes pass, 0400 included, while any bit for group or others is refused. Cases with
  // bad content use 0600 so that the mode check does not answer first.
  const Case cases[] = {
      {"lower case", secret + "\n", 0600, std::string(kAlicePublic)},
      {"upper case", upper + "\n", 0600, std::string(kAlicePublic)},
      {"read-only", secret + "\n", 0400, std::string(kAlicePublic)},
      {"readable by group", secret + "\n", 0640,
       "key file {} has mode 640; it must not be accessible by group or others (chmod 600)"},
      {"readable by all", secret + "\n", 0644,
       "key file {} has mode 644; it must not be accessible by group or others (chmod 600)"},
      // The mode is checked before anything is read: even unreadable content is too open.
      {"too open and not text", "\xff\xfe", 0606,
       "key file {} has mode 606; it must not be accessible by group or others (chmod 600)"},
      {"63 digits", secret.substr(1) + "\n", 0600,
       "key file {} is malformed (expected 64 hex characters)"},
      {"empty", "", 0600, "key file {} is malformed (expected 64 hex characters)"},
      {"not text", "\xff" + secret, 0600,
       "key file {}: " + std::make_error_code(std::errc::illegal_byte_sequence).message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so no file or mode carries over from the one before.
    TempDir dir;
    auto path = dir.path / "device.key";
    write_file(path, c.content, c.mode);
    auto key = DeviceKey::load(path);
    // One string for either outcome: the derived public key on success, the error chain otherwise.
    std::string got = key ? to_string(key->public_key) : base::error_chain(key.error());
    std::string expected = c.result;
    // The folder's name is known only at run time, so the path is put in here. Results without the
    // mark are public keys and stay as they are.
    if (auto at = expected.find("{}"); at != std::string::npos)
      expected.replace(at, 2, path.string());
    EXPECT_EQ(got, expected);
  }

  TempDir dir;
  auto missing = DeviceKey::load(dir.path / "device.key");
  ASSERT_FALSE(missing);
  EXPECT_EQ(base::error_chain(missing.error()),
            "key file " + (dir.path / "device.key").string() + ": " +
                std::make_error_code(std::errc::no_such_file_or_directory).message());

  // A FIFO in the key's place is refused at once instead of waiting for a writer.
  auto fifo = dir.path / "fifo.key";
  // Mode 0600 passes the mode check, so the file's type is what gets it refused.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  auto from_fifo = DeviceKey::load(fifo);
  ASSERT_FALSE(from_fifo);
  EXPECT_EQ(base::error_chain(from_fifo.error()),
            "key file " + fifo.string() + ": not a regular file");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// Runs DeviceKey::write in a child that is killed the moment it asks to link the written file
// into place: the write is complete, the link never happens.
TEST(DeviceKeyFile, KilledBeforeTheLinkLeavesNoKeyFile) {
  TempDir dir;
  auto path = dir.path / "device.key";
  auto key = DeviceKey::generate();
  ASSERT_TRUE(key);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 77 tells the parent that tracing is not allowed here. The child leaves through _exit, so it
    // never runs the parent's clean-up, such as removing the shared folder.
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(77);
    ::raise(SIGSTOP);
    // Reached only after the parent resumes the child from its SIGSTOP, by which time the tracing
    // options are set.
    auto r = key->write(path);
    ::_exit(r ? 0 : 1);
  }
  // The child never outlives the test, whichever way it ends.
  struct Reap {
    pid_t pid;
    // A pid of 0 means the child has already been waited for. The check matters because its number
    // may belong to another process by then, and kill() with 0 would signal the test's own process
    // group.
    ~Reap() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{child};
  int status = 0;
  // The first report is either the SIGSTOP or the early exit with 77.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
    reap.pid = 0;
    GTEST_SKIP() << "this system does not allow tracing a child";
  }
  // The options set next mark system call stops with an extra 0x80 in the signal number, and have
  // the kernel kill the child if this process dies.
  ASSERT_TRUE(WIFSTOPPED(status));
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool killed = false;
  // Each round lets the child run to its next stop, which comes both when it enters a system call
  // and when it leaves one.
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child ended by itself without asking for a link, so `killed` stays false and the
    // assertion after the loop fails.
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      reap.pid = 0;
      break;
    }
    // Other stops, such as those for ordinary signals, are passed over.
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
    __ptrace_syscall_info info{};
    // The request returns the number of bytes it has available, so zero or less means there is
    // nothing to go by.
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0)
      GTEST_SKIP() << "this kernel cannot tell which system call a child makes";
    // At the entry stop the kernel has not carried out the call yet, so a kill here means the link
    // is never made. Both calls are watched because either one can create the name.
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY &&
        (info.entry.nr == SYS_link || info.entry.nr == SYS_linkat)) {
      ::kill(child, SIGKILL);
      // Collects the killed child, so the folder is looked at only once its descriptors are
      // closed, and Reap has nothing left to do.
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      reap.pid = 0;
      killed = true;
      break;
    }
  }
  ASSERT_TRUE(killed) << "the writer never reached the link";

  // The key was written in full, in a file without a name: no copy of it is left anywhere.
  std::vector<fs::path> left(fs::directory_iterator(dir.path), fs::directory_iterator());
  EXPECT_EQ(left, std::vector<fs::path>{});

  // The next start makes its key as if nothing had happened.
  auto fresh = DeviceKey::generate();
  // Would fail if the killed writer had left a file at this path, since write() never replaces
  // one.
  ASSERT_TRUE(fresh->write(path));
  auto loaded = DeviceKey::load(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->public_key, fresh->public_key);
}

TEST(DeviceKeyFile, PublicHalfIsX25519OfTheSecret) {
  std::array<std::uint8_t, 32> secret{};
  ASSERT_TRUE(base::from_hex(kAliceSecret, secret));
  // The expected value comes from the published pair and not from this library, so a wrong
  // derivation cannot confirm itself.
  EXPECT_EQ(to_string(DeviceKey::from_secret(secret).public_key), kAlicePublic);
}

}  // namespace
}  // namespace tovarn::proto
