// tovarn-pass as a user runs it: a copy of the program in a folder of its own, beside a fake
// tovarn-hub that prints what it was started with, or beside a stand-in bridge.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"

namespace {

namespace fs = std::filesystem;
using tovarn::testing::run_program;

// Written out in full instead of taken from `kLauncherUsage`, so a change to the usage text has to
// be made here as well. The last line feed is not in that constant; the program adds it when
// printing.
const std::string kUsage =
    "usage: tovarn-pass [--config DIR] [--data DIR] [--background] [--install-browser]\n"
    "\n"
    "options:\n"
    "  --config DIR        profile directory (default: $XDG_CONFIG_HOME/tovarn or "
    "~/.config/tovarn;\n"
    "                      %LOCALAPPDATA%\\tovarn\\config on Windows)\n"
    "  --data DIR          where pass.db lives (default: $XDG_DATA_HOME/tovarn or "
    "~/.local/share/tovarn;\n"
    "                      %LOCALAPPDATA%\\tovarn\\data on Windows)\n"
    "  --background        start tovarn in the tray, without a window\n"
    "  --install-browser   set up filling logins in Brave, then exit\n"
    "\n"
    "The vault runs in tovarn-hub: tovarn-pass starts it with the vault's window,\n"
    "or brings that window up in the tovarn-hub that runs already.\n";

// A file that cannot be opened reads as empty text.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, closed at the end of its statement: Linux refuses to execute a file
// that is still open for writing. The mode is set afterwards, so the umask has no say in it.
void write_text(const fs::path& path, const std::string& text, fs::perms mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, mode);
}

// `status` is the exit status, 127 when the program could not be executed, or -1 when it did not
// exit by itself, as after a signal.
struct Outcome {
  std::string out, err;
  int status = -1;
};

using Env = std::map<std::string, std::optional<std::string>>;

// Gives each test a temporary folder with its own copy of the launcher in `bin`. A test adds the
// neighbours it needs, a hub or a bridge, and then calls `run`, which may be repeated within the
// same folder.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    // A copy, not a symlink: the launcher follows its own link in /proc to the real file and would
    // look for its neighbours in the build folder.
    fs::copy_file(TOVARN_PASS_PROGRAM, bin_ / "tovarn-pass");
  }

  void add_fake_hub() {
    // One argument a line, then whether SIGPIPE is still ignored (bit 13 of SigIgn).
    write_text(bin_ / "tovarn-hub",
               "#!/bin/sh\n"
               "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done\n"
               "ign=$(sed -n 's/^SigIgn:\\t*//p' /proc/$$/status)\n"
               "[ $(( 0x$ign & 0x1000 )) -eq 0 ] && echo 'SIGPIPE default' || echo 'SIGPIPE "
               "ignored'\n",
               fs::perms(0755));
  }
  void add_bridge() { write_text(bin_ / "tovarn-pass-bridge", "#!/bin/sh\n", fs::perms(0755)); }

  // Runs the copy with these arguments and the environment changed by `env`, as `uid` when
  // given (through setpriv).
  Outcome run(const std::vector<std::string>& args, const Env& env = {},
              std::optional<int> uid = std::nullopt) {
    // The next run truncates both files, so their text is read into the Outcome before `run`
    // returns.
    const auto out = tmp_ / "out", err = tmp_ / "err";
    std::vector<std::string> argv;
    // setpriv drops to the user and then executes the launcher in the same process, so the status
    // collected below is still the launcher's.
    if (uid) {
      argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(*uid),
              "--regid=" + std::to_string(*uid), "--clear-groups"};
    }
    argv.push_back((bin_ / "tovarn-pass").string());
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Changed in the child only, so the test process keeps its environment. A name without a
      // value is removed, while an empty string leaves it set but empty; the tests use both.
      for (const auto& [name, value] : env) {
        if (value) {
          ::setenv(name.c_str(), value->c_str(), 1);
        } else {
          ::unsetenv(name.c_str());
        }
      }
      // Opened before the exec, still as the test's own user. A launcher run under another uid
      // then writes through the inherited descriptors and needs no right to the files.
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(o, 1);
      ::dup2(e, 2);
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Read only after the child has ended, when its output is complete.
    return {read_text(out), read_text(err), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  // The whole text printed by a set-up that succeeded, without the Flatpak note that may follow
  // it.
  std::string steps(const fs::path& manifest, const fs::path& extension) {
    const auto e = extension.string();
    return "Set up Brave to reach tovarn-pass:\n"
           "  " +
           manifest.string() +
           "\n"
           "\n"
           "The extension is in " +
           e +
           ". To load it:\n"
           "  1. Open brave://extensions\n"
           "  2. Turn on \"Developer mode\" (top right)\n"
           "  3. Click \"Load unpacked\" and choose " +
           e +
           "\n"
           "Then pin \"tovarn pass\" in the toolbar and open it to pair.\n";
  }

  tovarn::testing::TempDir tmp_;
  // Built from `tmp_`, so it must stay declared after it.
  fs::path bin_ = tmp_ / "bin";
};

// The kernel hands a script's path to its interpreter, so `$0` in the fake hub is the path the
// launcher executed. The first output line thus shows which hub was started, and the lines after
// it show the arguments in order.
TEST_F(LauncherTest, StartsTheHubBesideItWithThePassOnList) {
  add_fake_hub();
  const std::string hub = (bin_ / "tovarn-hub").string();
  struct Case {
    std::vector<std::string> args, hub_args;
  };
  // Pairs keep their order and repeats, and the switch comes last: `--background --config A --data
  // B` arrives as `--config A --data B --background`. A repeated --background is passed on once.
  const Case cases[] = {
      {{}, {"--pass"}},
      {{"--background", "--config", "A", "--data", "B"},
       {"--config", "A", "--data", "B", "--background"}},
      {{"--data", "B", "--data", "C"}, {"--data", "B", "--data", "C", "--pass"}},
      {{"--background", "--background"}, {"--background"}},
      // A value is taken as given, even one that looks like an option.
      {{"--config", "--help", "--data", "\xff"},
       {"--config", "--help", "--data", "\xff", "--pass"}},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args);
    std::string expected = hub + "\n";
    for (const auto& a : c.hub_args) expected += a + "\n";
    // The launcher ignores SIGPIPE itself, so this line appears only if it restored the default
    // before the exec.
    expected += "SIGPIPE default\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// The fake hub is there to give a mistake away: a launcher that started it despite a bad argument
// would print its lines and exit with 0.
TEST_F(LauncherTest, UsageAndArgumentErrors) {
  add_fake_hub();
  auto unexpected_of = [&](const std::string& arg) {
    return "error: unexpected argument " + arg + "\n\n" + kUsage;
  };
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  // The order of arguments matters, as the two cases with `--bogus` and `-h` show. `--data=B` is
  // not split at the equals sign, so it is an unknown argument. The single byte 0xFF is shown as
  // the three bytes EF BF BD, which are U+FFFD in UTF-8.
  const Case cases[] = {
      {{"--help"}, kUsage, "", 0},
      {{"-h", "--bogus"}, kUsage, "", 0},
      {{"--bogus", "-h"}, "", unexpected_of("--bogus"), 1},
      {{"pass"}, "", unexpected_of("pass"), 1},
      {{"--data=B"}, "", unexpected_of("--data=B"), 1},
      {{"--back\xffground"}, "", unexpected_of("--back\xEF\xBF\xBDground"), 1},
      {{"--config"}, "", "error: --config needs a directory\n", 1},
      {{"--background", "--data"}, "", "error: --data needs a directory\n", 1},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0];
  }
}

// Covers the return from a failed execv, first with no hub in the folder and then with one that
// may not be executed.
TEST_F(LauncherTest, AHubThatCannotStart) {
  const std::string hub = (bin_ / "tovarn-hub").string();
  auto r = run({});
  EXPECT_EQ(r.err, "error: could not start " + hub + ": No such file or directory\n");
  EXPECT_EQ(r.status, 1);
  // Mode 0644 has no execute bit at all, which stops root too, so the result does not depend on
  // who runs the tests.
  write_text(bin_ / "tovarn-hub", "#!/bin/sh\n", fs::perms(0644));
  r = run({"--background"});
  EXPECT_EQ(r.err, "error: could not start " + hub + ": Permission denied\n");
  EXPECT_EQ(r.status, 1);
}

// Uses the real bridge, since the test later starts it by the path in the manifest. The set-up
// then runs a second time over its own result and must leave the same contents.
TEST_F(LauncherTest, InstallsTheBrowserSide) {
  add_fake_hub();
  fs::copy_file(TOVARN_PASS_BRIDGE, bin_ / "tovarn-pass-bridge");
  const auto t = tmp_.path();
  const auto manifest =
      t / ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts" / "dev.tovarn.pass.json";
  const auto extension = t / "d/brave-extension";
  // An empty XDG_CONFIG_HOME counts as unset: the manifest is expected below HOME in `.config`.
  const Env env{{"HOME", t.string()}, {"XDG_CONFIG_HOME", ""}};
  // With --background too, only the set-up runs.
  auto r = run({"--install-browser", "--background", "--data", (t / "d").string()}, env);
  EXPECT_EQ(r.out, steps(manifest, extension));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // The manifest must parse as JSON, and its `path` must be the full path of the bridge in the
  // launcher's own folder.
  const auto json = run_program({"/usr/bin/python3", "-m", "json.tool", manifest.string()});
  EXPECT_TRUE(json.exited_zero) << json.text;
  const auto path = run_program(
      {"/usr/bin/python3", "-c",
       "import json,sys; print(json.load(open(sys.argv[1]))['path'], end='')", manifest});
  EXPECT_EQ(path.text, (bin_ / "tovarn-pass-bridge").string());
  // What the browser starts from that path answers a message itself while no hub runs.
  const auto answer =
      run_program({"/usr/bin/python3", "-c",
                   "import json,os,struct,subprocess,sys\n"
                   "path = json.load(open(sys.argv[1]))['path']\n"
                   "m = b'{\"type\":\"status\"}'\n"
                   "env = dict(os.environ, XDG_RUNTIME_DIR=sys.argv[2])\n"
                   "out = subprocess.run([path], input=struct.pack('=I', len(m)) + m, env=env,\n"
                   "                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,\n"
                   "                     check=True).stdout\n"
                   "n, = struct.unpack('=I', out[:4])\n"
                   "print(out[4:4 + n].decode(), end='')\n",
                   manifest.string(), t.string()});
  // Messages travel as a four-byte length in native byte order, then the JSON. The request
  // `{"type":"status"}` has 17 bytes, so 21 are sent. XDG_RUNTIME_DIR points into the temporary
  // folder, so a hub running for the person who tests cannot answer.
  EXPECT_EQ(answer.text, "{\"type\":\"not-running\"}");
  // The command line itself, used for both checksum runs: the files come in the same order each
  // time, and the two outputs can be compared as text.
  std::vector<std::string> sums = {"sha256sum", manifest.string()};
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(extension)) {
    sums.push_back(e.path().string());
    ++files;
  }
  // Adding a file to the extension or taking one out changes this number.
  EXPECT_EQ(files, 13u);
  // sha256sum fails on a directory, so the check on its exit also requires that the extension
  // folder holds files only.
  const auto before = run_program(sums);
  ASSERT_TRUE(before.exited_zero);
  // The launcher made this folder, and only its owner may enter it.
  EXPECT_EQ(run_program({"stat", "-c", "%a", (t / "d").string()}).text, "700\n");

  r = run({"--install-browser", "--data", (t / "d").string()}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(run_program(sums).text, before.text);
}

// The script standing in for the bridge is enough, as the set-up only has to find it and never
// gets an answer from it.
TEST_F(LauncherTest, InstallFindsItsFolders) {
  add_bridge();
  const auto t = tmp_.path();
  // The last --data wins; the default is below XDG_DATA_HOME; a Flatpak Brave adds a note.
  fs::create_directories(t / "home/.var/app/com.brave.Browser");
  // With XDG_CONFIG_HOME set, the manifest goes below `cfg` and not into `.config` in HOME.
  const Env env{{"HOME", (t / "home").string()},
                {"XDG_CONFIG_HOME", (t / "cfg").string()},
                {"XDG_DATA_HOME", (t / "xdg-data").string()}};
  const auto manifest =
      t / "cfg/BraveSoftware/Brave-Browser/NativeMessagingHosts/dev.tovarn.pass.json";
  const std::string note =
      "\nNote: there is a Flatpak Brave here. Its sandbox cannot start tovarn-pass-bridge; "
      "filling works only in a Brave installed from the system's packages.\n";

  auto r =
      run({"--install-browser", "--data", (t / "b").string(), "--data", (t / "c").string()}, env);
  EXPECT_EQ(r.out, steps(manifest, t / "c/brave-extension") + note);
  // An overridden --data leaves no trace: folders are made only after the whole command line has
  // been read.
  EXPECT_FALSE(fs::exists(t / "b"));

  r = run({"--install-browser"}, env);
  EXPECT_EQ(r.out, steps(manifest, t / "xdg-data/tovarn/brave-extension") + note);
  EXPECT_EQ(r.status, 0);

  struct Case {
    Env env;
    std::string err;
  };
  // These runs get only their own changes, not `env` from above. In the first, nothing names a
  // data folder. In the second, XDG_DATA_HOME does, yet the set-up still needs HOME, and an empty
  // one is reported as not set.
  const Case failures[] = {
      {{{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}},
       "error: neither XDG_DATA_HOME nor HOME is set\n"},
      {{{"HOME", ""}, {"XDG_DATA_HOME", (t / "x").string()}}, "error: HOME is not set\n"},
  };
  for (const auto& c : failures) {
    r = run({"--install-browser"}, c.env);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
  }
  // A plain file as the parent makes creating the folder fail for every user, root included. The
  // message names the folder that was asked for, not the file in its way.
  write_text(t / "file", "", fs::perms(0644));
  r = run({"--install-browser", "--data", (t / "file/d").string()}, env);
  EXPECT_EQ(r.err, "error: creating " + (t / "file/d").string() + ": Not a directory\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(LauncherTest, InstallWithoutTheBridgeWritesNothingButTheDataFolder) {
  const auto t = tmp_.path();
  const auto r = run({"--install-browser", "--data", (t / "d").string()},
                     {{"HOME", t.string()}, {"XDG_CONFIG_HOME", ""}});
  EXPECT_EQ(r.err, "error: " + (bin_ / "tovarn-pass-bridge").string() +
                       " is missing; it is built and installed with tovarn-pass\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  // The data folder is made before the bridge is looked for, so it remains; the extension and the
  // manifest come later and must not exist.
  EXPECT_TRUE(fs::is_directory(t / "d"));
  EXPECT_FALSE(fs::exists(t / "d/brave-extension"));
  EXPECT_FALSE(fs::exists(t / ".config"));
}

// Root would write into the read-only folder, so root runs the program as the user nobody.
TEST_F(LauncherTest, InstallReportsAFolderItMayNotWrite) {
  // With a bridge in place the set-up gets past its search, so the folder it may not write to is
  // what stops it.
  add_bridge();
  const auto t = tmp_.path();
  const bool root = ::geteuid() == 0;
  // Lets the other user pass through the temporary folder to reach the launcher and `home`.
  fs::permissions(t, fs::perms(0755));
  fs::create_directories(t / "home/.config");
  fs::create_directories(t / "home/d");
  // Folders created by root belong to root. Handing over the data folder leaves `.config` as the
  // only place where writing is refused.
  if (root) {
    ASSERT_EQ(::chown((t / "home/d").c_str(), 65534, 65534), 0);
  }
  // Reading and entering stay allowed, writing does not, so creating `BraveSoftware` inside it
  // fails. The expected error still names the full folder down to `NativeMessagingHosts`, not the
  // first part that could not be made.
  fs::permissions(t / "home/.config", fs::perms(0555));
  const auto r = run({"--install-browser", "--data", (t / "home/d").string()},
                     {{"HOME", (t / "home").string()}, {"XDG_CONFIG_HOME", std::nullopt}},
                     root ? std::optional<int>(65534) : std::nullopt);
  EXPECT_EQ(r.err,
            "error: creating " +
                (t / "home/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts").string() +
                ": Permission denied\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
