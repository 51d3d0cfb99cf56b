/*
 * Checks the command line at two levels. The Cli tests call its helper functions directly; the
 * Program tests start the built program through run and compare its exit status, standard output
 * and standard error with the exact text wanted. A Device gives the runs a home of their own, and
 * what one run leaves in its folders is there for the next, so the order of runs within a test
 * matters. TestServer is the other end, also used to change the server's state and to read its
 * log, and Joined sets up the usual start of one server with one joined laptop.
 */
#include "cli/cli.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "tovarn/testing/test_server.hpp"

extern char** environ;

namespace tovarn::cli {
namespace {

namespace fs = std::filesystem;
using tovarn::testing::TempDir;
using tovarn::testing::TestServer;

// A copy of kUsage written out by hand, so a change to the usage has to be made in both. It ends
// in the line break the program adds.
const std::string kUsageText =
    R"(usage: tovarn [--config DIR] [--data DIR] [--server NAME] <command>

commands:
  servers          the servers this device knows
  key              print this device's public key (created on first use)
  ping ADDR        connect to tovarnd at ADDR (host[:port]) and measure the round trip
  join CODE NAME   join the server of an invite code as NAME, a device of its user;
                   another server than the ones known is added
  whoami           this device's user and name on its server
  devices          the devices of this device's user
  invite           an invite code for a further device of this device's user
  revoke DEVICE    remove a device of this device's user

The commands but servers and join work on the device's one server, or
with several on the one --server names (its name, as servers lists it).

options:
  --server NAME  the server to work on, with several
  --config DIR   tovarn's profile folder (default: $XDG_CONFIG_HOME/tovarn or ~/.config/tovarn;
                 %LOCALAPPDATA%\tovarn\config on Windows)
  --data DIR     tovarn's data folder (default: $XDG_DATA_HOME/tovarn or ~/.local/share/tovarn;
                 %LOCALAPPDATA%\tovarn\data on Windows)
)";

struct Run {
  int status = -1;
  std::string out, err;
};

// Ends at end of file, which comes only when every write end of the pipe is closed. run therefore
// closes its own write ends before it calls this.
std::string drain(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// Runs the program with `env` over the test's own environment; standard output goes to
// `stdout_file` instead of the result when one is given.
Run run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
        const char* stdout_file = nullptr) {
  // An inherited variable that env also names is left out, so the program never finds two entries
  // of one name. An empty value in env still sets the variable, to an empty string.
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto name = entry.substr(0, entry.find('='));
    if (!env.contains(name)) environment.push_back(entry);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  // The pointers lead into the strings of environment, so that vector has to be complete before
  // the first is taken and must not change until the program is started. argv and argv_text follow
  // the same rule.
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{TOVARN_CLI_PROGRAM};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  // Close-on-exec keeps the pipe ends themselves out of the started program. The copies made at 1
  // and 2 don't carry the flag and stay open there.
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file is opened without being created, so it has to exist, as /dev/full does. The output
  // pipe then has no writer left once run closes its end, and r.out stays empty.
  if (stdout_file)
    posix_spawn_file_actions_addopen(&actions, 1, stdout_file, O_WRONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // Standard error is small; read it after standard output ends.
  Run r;
  r.out = drain(out[0]);
  // If the program wrote more to standard error than a pipe holds, it would block before ending
  // its output, and the read above would wait with it.
  r.err = drain(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal has no exit status and shows as -1, which no test expects.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// One device: its own home folder with the profile and data folders under it.
struct Device {
  TempDir home;
  Run operator()(const std::vector<std::string>& args) const {
    return run(args, {{"HOME", home.path()},
                      {"XDG_CONFIG_HOME", home / "config"},
                      {"XDG_DATA_HOME", home / "data"}});
  }
  fs::path servers() const { return home / "config" / "tovarn" / "servers"; }
  // The only server folder.
  fs::path server() const {
    // Needs an earlier run that made the servers folder, since the iterator throws without it. The
    // count is checked with EXPECT because ASSERT can't be used in a function that returns a
    // value.
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(servers())) found.push_back(e.path());
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found[0];
  }
};

// A missing file reads as an empty string, so a test comparing its content fails with a plain
// message instead of an exception.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

::testing::AssertionResult Ran(const Run& r, int status, const std::string& out,
                               const std::string& err) {
  if (r.status == status && r.out == out && r.err == err) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "status " << r.status << ", wanted " << status << "\nstdout: " << r.out
         << "\nwanted: " << out << "\nstderr: " << r.err << "\nwanted: " << err;
}
// A macro rather than a function, so a failure is reported at the line of the test that used it,
// and a test can add its own note with <<.
#define EXPECT_RUN(r, status, out, err) EXPECT_TRUE(Ran(r, status, out, err))

std::string upper_spaced(std::string_view code) {
  std::string out;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i > 0 && i % 5 == 0) out += ' ';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(code[i])));
  }
  return out;
}

std::vector<std::string> logged(const TestServer& server, std::string_view kind) {
  std::vector<std::string> out;
  for (const auto& e : server.log())
    if (e["kind"] == kind) out.push_back(e.dump());
  return out;
}

// ---- helpers

TEST(Cli, Ago) {
  const std::int64_t now = 1'700'000'000'000;
  struct Case {
    std::optional<std::int64_t> age;
    std::string text;
  };
  // The ages sit on both sides of each change of unit: 59'999 ms is still "just now" and 60'000 is
  // a minute; 47 hours and 59 minutes is cut to 47 h, and 48 hours becomes 2 days. The age of
  // -5000 is a time five seconds ahead. 400LL is needed because the product doesn't fit an int.
  const Case cases[] = {
      {std::nullopt, "never"},        {-5000, "just now"},
      {59'000, "just now"},           {59'999, "just now"},
      {60'000, "1 min ago"},          {3'599'999, "59 min ago"},
      {3'600'000, "1 h ago"},         {(47 * 60 + 59) * 60'000, "47 h ago"},
      {48 * 3'600'000, "2 days ago"}, {400LL * 86'400'000, "400 days ago"},
  };
  for (const auto& c : cases) {
    std::optional<std::int64_t> time;
    if (c.age) time = now - *c.age;
    EXPECT_EQ(ago(time, "never", now), c.text);
  }
  // Both differences leave the signed range. The first is held at 9223372036854775807 ms, which
  // divided by 86'400'000 gives the days wanted; the second is held at the smallest value, so it
  // counts as a time ahead.
  EXPECT_EQ(ago(std::numeric_limits<std::int64_t>::min(), "never", now), "106751991167 days ago");
  EXPECT_EQ(ago(std::numeric_limits<std::int64_t>::max(), "never", -now), "just now");
}

TEST(Cli, NameWidthCountsCharacters) {
  auto device = [](std::string name) {
    proto::Device d;
    d.name = std::move(name);
    return d;
  };
  EXPECT_EQ(name_width({}), std::nullopt);
  std::vector<proto::Device> devices = {device("a"), device("laptop")};
  EXPECT_EQ(name_width(devices), 6u);
  devices.push_back(device("t\xc3\xa9l\xc3\xa9phone"));   // 9 characters, 11 bytes
  devices.push_back(device("\xe6\x89\x8b\xe6\x9c\xba"));  // 2 wide characters
  EXPECT_EQ(name_width(devices), 9u);
}

TEST(Cli, TakeOption) {
  struct Case {
    Args args;
    std::optional<std::string> value;
    Args rest;
  };
  // The fourth case shows that a value may look like an option, and the fifth that only the first
  // of two equal options is taken.
  const Case cases[] = {
      {{"devices"}, std::nullopt, {"devices"}},
      {{"--server", "home", "devices"}, "home", {"devices"}},
      {{"devices", "--server", "home"}, "home", {"devices"}},
      {{"--server", "--data", "x"}, "--data", {"x"}},
      {{"--server", "a", "--server", "b"}, "a", {"--server", "b"}},
  };
  // A copy, since take_option removes what it takes from the arguments.
  for (auto c : cases) {
    auto value = take_option(c.args, "--server");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, c.value);
    EXPECT_EQ(c.args, c.rest);
  }
  Args last = {"devices", "--server"};
  auto missing = take_option(last, "--server");
  ASSERT_FALSE(missing);
  EXPECT_EQ(base::error_chain(missing.error()), "--server needs a value");
}

TEST(Cli, LabelsAndTerminalText) {
  EXPECT_EQ(server_label("home", "10.0.0.1"), "home (10.0.0.1)");
  EXPECT_EQ(server_label("", "10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(terminal_text("plain \xc3\xa9 \xe6\x89\x8b"), "plain \xc3\xa9 \xe6\x89\x8b");
  // The literals are broken before d and c because these are hex digits and would be read as part
  // of the escape before them. The two bytes c2 9b form one control character and give one U+FFFD,
  // as the lone byte ff does. After the escape character is replaced, its "[2J" stays as plain
  // text.
  EXPECT_EQ(terminal_text("a\x1b[2Jb\tc\x7f\xc2\x9b"
                          "d\xff"),
            "a\xef\xbf\xbd[2Jb\xef\xbf\xbd"
            "c\xef\xbf\xbd\xef\xbf\xbd"
            "d\xef\xbf\xbd");
}

// ---- the program

TEST(Program, UsageAndUnknownCommands) {
  Device d;
  EXPECT_RUN(d({}), 1, "", "error: unknown command\n\n" + kUsageText);
  // With two --server options the first is taken out and the second stays, which leaves three
  // words where devices allows one. The other cases have a wrong number of words or an unknown
  // one.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"ping"},
                                             {"help", "me"},
                                             {"join", "code"},
                                             {"devices", "--server", "a", "--server", "b"},
                                             {"nonsense"}})
    EXPECT_RUN(d(args), 1, "", "error: unknown command\n\n" + kUsageText) << args[0];
  for (auto word : {"help", "--help", "-h"}) EXPECT_RUN(d({word}), 0, kUsageText, "");
  EXPECT_RUN(d({"devices", "--server"}), 1, "", "error: --server needs a value\n");
  EXPECT_RUN(d({"--config"}), 1, "", "error: --config needs a value\n");
  EXPECT_RUN(run({"help"}, {{"HOME", d.home.path()}}, "/dev/full"), 1, "",
             "error: could not write to standard output: No space left on device\n");

  // The profile is worked out before the command is looked at.
  EXPECT_RUN(run({"help"}, {{"HOME", ""}, {"XDG_CONFIG_HOME", ""}}), 1, "",
             "error: neither XDG_CONFIG_HOME nor HOME is set\n");
  // XDG_CONFIG_HOME is enough to get past the config folder, so the failure is that of the data
  // folder. An empty variable counts as one that is not set.
  EXPECT_RUN(run({"help"}, {{"HOME", ""}, {"XDG_CONFIG_HOME", "/x"}, {"XDG_DATA_HOME", ""}}), 1, "",
             "error: neither XDG_DATA_HOME nor HOME is set\n");
}

TEST(Program, ServersAndTheirChoice) {
  Device d;
  EXPECT_RUN(d({"servers"}), 0, "", "");
  EXPECT_RUN(d({"whoami"}), 1, "",
             "error: no server set up yet: join one with `tovarn join CODE NAME`, or in tovarn "
             "hub\n");
  // Made in the order b, a, while the listing below shows a first: the order comes from the names,
  // not from when the folders were made.
  fs::create_directories(d.servers() / "b");
  fs::create_directories(d.servers() / "a");
  EXPECT_RUN(d({"servers"}), 0, "a  New server  \nb  New server  \n", "");
  EXPECT_RUN(d({"devices"}), 1, "",
             "error: this device knows several servers (New server, New server); choose one "
             "with --server NAME\n");
  EXPECT_RUN(d({"whoami", "--server", "nowhere"}), 1, "",
             "error: no server nowhere; `tovarn servers` lists them\n");
  // A display name picks too, the first in folder order; neither has an address.
  EXPECT_RUN(d({"--server", "New server", "whoami"}), 1, "",
             "error: no server set up yet: join one with `tovarn join CODE NAME`, or in tovarn "
             "hub\n");
  std::ofstream(d.servers() / "b" / "name") << "Work\n";
  std::ofstream(d.servers() / "b" / "server.addr") << "work.example:9000\n";
  EXPECT_RUN(d({"servers"}), 0, "a  New server  \nb  Work  work.example:9000\n", "");
  auto key_a = d({"key", "--server", "a"});
  // Folder a is looked at first and fits neither by its folder name nor by "New server"; b then
  // fits by its display name. Each folder has its own device key, so the two outputs differ.
  auto key_b = d({"--server", "Work", "key"});
  EXPECT_EQ(key_a.status, 0);
  EXPECT_EQ(key_b.status, 0);
  EXPECT_NE(key_a.out, key_b.out);
  EXPECT_EQ(read(d.servers() / "b" / "device.key").size(), 65u);

  // A device key directly in the profile folder is the sign of the old layout, and even a plain
  // listing stops at it.
  std::ofstream(d.home / "config" / "tovarn" / "device.key") << "old\n";
  EXPECT_RUN(d({"servers"}), 1, "",
             "error: this device's files are still in their old place; start tovarn hub once to "
             "move them\n");
}

TEST(Program, KeyIsMadeOnceInItsOwnFolder) {
  Device d;
  auto first = d({"key"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(std::regex_match(first.out, std::regex("[0-9a-f]{64}\n"))) << first.out;
  EXPECT_RUN(d({"key"}), 0, first.out, "");
  auto key = d.server() / "device.key";
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(d.server().filename().string().size(), 16u);
}

TEST(Program, PingPinsOnFirstContact) {
  TestServer server;
  Device d;
  // The key has to exist before the ping, since the server must be told to allow it. The cut to 64
  // characters drops the line end.
  auto key = d({"key"});
  ASSERT_TRUE(server.admin({"allow", key.out.substr(0, 64), "alice/laptop"}));

  auto pong = "pong from " + server.address() + " as \"alice/laptop\" in [0-9]+\\.[0-9] ms\n";
  auto first = d({"ping", server.address()});
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.status, 0);
  EXPECT_TRUE(
      std::regex_match(first.out, std::regex("pinned server key " + server.public_key() +
                                             "\n  compare it with `tovarn-admin key` on the "
                                             "server\n" +
                                             pong)))
      << first.out;
  EXPECT_EQ(read(d.server() / "server.pub"), server.public_key() + "\n");
  // The key is in server.pub by now, so the two lines about pinning are gone and only the pong is
  // left.
  auto second = d({"ping", server.address()});
  EXPECT_TRUE(std::regex_match(second.out, std::regex(pong))) << second.out;
  // A ping stores the server's key but not its address, so whoami would still answer that no
  // server is set up.
  EXPECT_FALSE(fs::exists(d.server() / "server.addr"));

  // Without a port the default one is tried, where nothing listens.
  auto refused = d({"ping", "127.0.0.1"});
  EXPECT_RUN(refused, 1, "", "error: could not connect to 127.0.0.1: Connection refused\n");
}

// A server named "home" with two of alice's invitations, and alice's laptop joined to it.
struct Joined {
  // The order of the members counts: the server has to be running before the constructor's body
  // lets the laptop join. The first invitation makes alice an admin and is used up by that join;
  // the second, code(1), is left for the tests.
  TestServer server{{.invites = {"alice:admin", "alice"}, .extra_args = {"--name", "home"}}};
  Device laptop;
  Run joined;

  // The result is kept, not checked, so a test that builds on the join has to look at joined
  // itself before going on.
  Joined() { joined = laptop({"join", code(0), "laptop"}); }
  std::string code(std::size_t i) const {
    return server.info()["invites"][i]["code"].get<std::string>();
  }
  std::string label() const { return "home (" + server.address() + ")"; }
};

TEST(Program, JoinWritesTheServersFiles) {
  Joined j;
  EXPECT_RUN(j.joined, 0, "joined " + j.label() + " as alice/laptop\n", "");
  auto folder = j.laptop.server();
  EXPECT_EQ(read(folder / "server.addr"), j.server.address() + "\n");
  EXPECT_EQ(read(folder / "name"), "home\n");
  EXPECT_EQ(read(folder / "server.pub"), j.server.public_key() + "\n");

  // A code typed in capitals and broken by spaces reads the same.
  Device phone;
  EXPECT_RUN(phone({"join", upper_spaced(j.code(1)), "phone"}), 0,
             "joined " + j.label() + " as alice/phone\n", "");
  // The phone has just used up this code, yet the answer is about the laptop's membership: that is
  // found out before the code is redeemed.
  EXPECT_RUN(j.laptop({"join", j.code(1), "again"}), 1, "",
             "error: this device is on the server already, as alice/laptop; the invite was not "
             "used\n");
  // The digit 1 after the dash is not among the characters of a code, so parsing fails and no
  // server is contacted.
  EXPECT_RUN(j.laptop({"join", "tovarn1-abc1", "x"}), 1, "",
             "error: the invite code is damaged: it has characters no invite code has\n");
  EXPECT_RUN(j.laptop({"whoami"}), 0, "alice/laptop on " + j.label() + ", an admin\n", "");
  // The phone joined with the invitation that names no role and is still shown as an admin,
  // because the role belongs to the user and not to the device.
  EXPECT_RUN(phone({"whoami"}), 0, "alice/phone on " + j.label() + ", an admin\n", "");
}

TEST(Program, JoinAfterKeyUsesThatKey) {
  TestServer server{{.invites = {"bob"}}};
  Device d;
  // Makes a folder with neither a pinned key nor an address. join_target takes it as the unused
  // one, so the join sends this key and no second folder appears. This server has no name, so its
  // address stands alone as the label.
  auto key = d({"key"});
  EXPECT_RUN(d({"join", server.invite(), "pc"}), 0, "joined " + server.address() + " as bob/pc\n",
             "");
  auto hello = logged(server, "Hello");
  ASSERT_FALSE(hello.empty());
  EXPECT_NE(hello.back().find(key.out.substr(0, 64)), std::string::npos);
  EXPECT_RUN(d({"whoami"}), 0, "bob/pc on " + server.address() + ", a member\n", "");
  EXPECT_RUN(
      d({"servers"}), 0,
      d.server().filename().string() + "  " + server.address() + "  " + server.address() + "\n",
      "");
}

TEST(Program, DevicesInviteAndRevoke) {
  Joined j;
  ASSERT_EQ(j.joined.status, 0) << j.joined.err;
  auto invite = j.laptop({"invite"});
  ASSERT_EQ(invite.status, 0) << invite.err;
  // The matches point into invite.out, so that string has to stay as it is while m is used.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      invite.out, m,
      std::regex("invite code for a further device, to use once within 24 hours:\n"
                 "(tovarn1-[a-z2-7]+)\non the new device: tovarn join CODE NAME\n")))
      << invite.out;

  Device phone;
  std::string name = "t\xc3\xa9l\xc3\xa9phone";  // longer than "laptop" in characters and bytes
  EXPECT_RUN(phone({"join", m[1].str(), name}), 0,
             "joined " + j.label() + " as alice/" + name + "\n", "");
  auto phone_key = phone({"key"}).out.substr(0, 64);
  auto laptop_key = j.laptop({"key"}).out.substr(0, 64);

  // Both were seen while joining; names are padded by characters, not bytes.
  EXPECT_RUN(j.laptop({"devices"}), 0,
             "laptop     " + laptop_key + "  last seen just now  added by tovarn-admin\n" + name +
                 "  " + phone_key + "  last seen just now  added by alice/laptop\n",
             "");

  EXPECT_RUN(j.laptop({"revoke", name}), 0, "revoked " + name + "\n", "");
  auto revokes = logged(j.server, "Revoke");
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_NE(revokes[0].find("\"reply\":\"Done\""), std::string::npos) << revokes[0];
  // The device is gone, so the server refuses the second call. Only the start of the message is
  // compared, as the rest is the server's own wording.
  auto again = j.laptop({"revoke", name});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_TRUE(again.err.starts_with("error: server error: ")) << again.err;
  auto after = j.laptop({"devices"});
  EXPECT_EQ(after.out.find(name), std::string::npos);
}

TEST(Program, AnotherServerKeyStopsEveryCommand) {
  Joined j;
  ASSERT_EQ(j.joined.status, 0) << j.joined.err;
  auto rotated = j.server.admin({"rotate-key"});
  ASSERT_TRUE(rotated);
  std::string presented = rotated->substr(0, 64);
  // Counted before the commands run and compared after them: an equal number shows that the
  // program stops at the wrong key before it says hello.
  auto hellos = logged(j.server, "Hello").size();
  auto expected = "error: server presented key " + presented + ", but " + j.server.public_key() +
                  " is pinned for it\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"whoami"}, {"devices"}, {"invite"}, {"revoke", "laptop"}, {"ping", j.server.address()}})
    EXPECT_RUN(j.laptop(args), 1, "", expected) << args[0];
  EXPECT_EQ(logged(j.server, "Hello").size(), hellos);
  // One handshake for each of the five commands above, so each did reach the server. A command
  // added to that list raises this number.
  EXPECT_EQ(logged(j.server, "Handshake").size(), 5u);
}

// The device key is in the program's memory: a crash must not write it into a core file.
TEST(Program, WritesNoCoreDumps) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one, and getsockname reads back which it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);  // connects, then never answers: the program waits
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  TempDir home;
  auto address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  std::vector<std::string> argv_text{TOVARN_CLI_PROGRAM, "--config", home / "c", "--data",
                                     home / "d",         "ping",     address};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Started here and not through run, which waits for the program to end; this one hangs in its
  // ping until it is killed.
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  // Soft and hard limit both 0: a core could not be allowed back. Read until the program has
  // set them (it does so first), or give up after two seconds.
  const std::regex none("Max core file size +0 +0 +bytes *");
  std::string core_limit;
  // 100 rounds of 20 ms make the two seconds. The limits file is opened anew in each round, since
  // the first read may come before the program has set its limits.
  for (int i = 0; i < 100 && !std::regex_match(core_limit, none); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);)
      if (line.starts_with("Max core file size")) core_limit = line;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(listener);
  // Checked only after the program is killed and the socket closed, so a failure leaves neither
  // behind.
  EXPECT_TRUE(std::regex_match(core_limit, none)) << core_limit;
}

TEST(Program, NamesFromTheServerCannotSteerTheTerminal) {
  Joined j;
  ASSERT_EQ(j.joined.status, 0) << j.joined.err;
  // The name holds an escape sequence that would set the terminal's title. Its first and last
  // bytes, 1b and 07, each become U+FFFD, and what lies between is printed as harmless text.
  ASSERT_TRUE(j.server.admin({"name", "home\x1b]0;owned\x07"}));
  EXPECT_RUN(j.laptop({"whoami"}), 0,
             "alice/laptop on home\xef\xbf\xbd]0;owned\xef\xbf\xbd (" + j.server.address() +
                 "), an admin\n",
             "");
  // The same holds for a refusal's message, which reaches the user through program_main on
  // standard error. Its line break is replaced too, so the server can't make one error look like
  // several lines.
  ASSERT_TRUE(j.server.admin({"faults", "refuse=Account", "refuse-message=no\nway\x1b[2J"}));
  EXPECT_RUN(j.laptop({"whoami"}), 1, "",
             "error: server error: no\xef\xbf\xbdway\xef\xbf\xbd[2J\n");
}

}  // namespace
}  // namespace tovarn::cli
