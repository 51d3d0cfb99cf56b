// The start before the window: the command line and the state built from the device's folders.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "tovarn/client/servers.hpp"
#include "tovarn/notes_app/start.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::notes_app {
namespace {

namespace fs = std::filesystem;
using tovarn::testing::TempDir;

// Checks what happens before a window exists: reading the command line into help, arguments or an
// error, and building the app's state from the config and data folders. describe flattens a parse
// result into one string, with "-" for an option not given, so one table can compare every
// outcome. The state tests each make a Home, which supplies temporary folders and its own
// XDG_RUNTIME_DIR, and pass its args() to start_state. Server folders and stray files have to be
// in place before that call.
std::string describe(const base::Result<std::variant<ShowHelp, StartArgs>, std::string>& r) {
  if (!r) return "error: " + r.error();
  if (std::holds_alternative<ShowHelp>(*r)) return "help";
  const StartArgs& a = std::get<StartArgs>(*r);
  return "config=" + (a.config ? a.config->string() : "-") +
         " data=" + (a.data ? a.data->string() : "-");
}

TEST(NotesStart, Arguments) {
  const std::string usage(kUsage);
  struct Case {
    std::vector<std::string> args;
    std::string result;
  };
  // Arguments are read left to right. A repeated option keeps its last value, and an option takes
  // the next argument as its value even if that starts with a dash. Help wins once it is reached:
  // "--help --bogus" is help, while "--bogus --help" stops at the error first.
  const std::vector<Case> cases = {
      {{}, "config=- data=-"},
      {{"--config", "a", "--data", "b"}, "config=a data=b"},
      {{"--config", "a", "--config", "c"}, "config=c data=-"},
      {{"--data", "-x"}, "config=- data=-x"},
      {{"-h"}, "help"},
      {{"--help", "--bogus"}, "help"},
      {{"--config", "a", "-h", "--data"}, "help"},
      {{"--config"}, "error: --config needs a directory"},
      {{"--config", "a", "--data"}, "error: --data needs a directory"},
      {{"--bogus", "--help"}, "error: unexpected argument --bogus\n\n" + usage},
      {{"--config=x"}, "error: unexpected argument --config=x\n\n" + usage},
      {{""}, "error: unexpected argument \n\n" + usage},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(parse_arguments(c.args)), c.result);
  // Seven lines, the last without a line end.
  EXPECT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 6);
  EXPECT_NE(kUsage.back(), '\n');
}

struct Home {
  // Members are initialized in this order: the paths need temp, and runtime_before must read the
  // variable before the constructor body overwrites it.
  TempDir temp;
  fs::path config = temp / "config";
  // Neither "new" nor "data" exists at first, so start_state has to create the parent too.
  fs::path data = temp / "new/data";
  std::string runtime_before = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  Home() { ::setenv("XDG_RUNTIME_DIR", (temp / "runtime").c_str(), 1); }
  ~Home() {
    if (runtime_before.empty())
      ::unsetenv("XDG_RUNTIME_DIR");
    else
      ::setenv("XDG_RUNTIME_DIR", runtime_before.c_str(), 1);
  }
  StartArgs args() const { return {config, data}; }
};

TEST(NotesStart, TheStateStartsOnTheFirstServerInNameOrder) {
  Home home;
  client::Profile profile(home.config, home.data);
  ASSERT_TRUE(profile.server("b").create_config_dir());
  ASSERT_TRUE(profile.server("a").create_config_dir());
  // "b" is created first and is the one with a name, so finding "a" at index 0 shows a sort by
  // folder name, not by creation or label.
  ASSERT_TRUE(profile.server("b").set_name("Work"));

  auto app = start_state(home.args());
  ASSERT_TRUE(app) << app.error();
  const NotesApp& a = **app;
  ASSERT_EQ(a.profiles.size(), 2u);
  // No name was set for "a", so its label falls back to "New server".
  EXPECT_EQ(a.profiles[0], (ServerProfile{"a", "New server", home.config / "servers/a",
                                          home.data / "servers/a/notes.db"}));
  EXPECT_EQ(a.profiles[1].label, "Work");
  EXPECT_EQ(a.chosen, 0u);
  EXPECT_EQ(a.token_path, home.data / "notes.pass");
  EXPECT_EQ(a.socket_path, home.temp / "runtime/tovarn/pass.sock");
  ASSERT_TRUE(a.profile);
  EXPECT_EQ(a.profile->config, home.config);
  // The chosen server's database is opened at the start; the other server gets its data folder but
  // no file yet.
  EXPECT_TRUE(fs::exists(home.data / "servers/a/notes.db"));
  EXPECT_FALSE(fs::exists(home.data / "servers/b/notes.db"));
  EXPECT_TRUE(fs::is_directory(home.data / "servers/b"));
  EXPECT_EQ(a.hub_state, HubState{HubState::Connecting{}});

  struct stat st {};
  ASSERT_EQ(::stat(home.data.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits as well, so the mode must be exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(NotesStart, FailuresBeforeTheWindow) {
  {
    Home home;
    // An empty servers folder and, in the next block, no config folder at all give the same
    // message.
    ASSERT_TRUE(client::create_private_dir_all(home.config / "servers"));
    auto app = start_state(home.args());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), "this device has no server yet: start tovarn hub and set one up there");
    EXPECT_TRUE(fs::is_directory(home.data)) << "the data folder comes first";
  }
  {
    Home home;
    auto app = start_state(home.args());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), "this device has no server yet: start tovarn hub and set one up there");
  }
  {
    Home home;
    client::Profile profile(home.config, home.data);
    ASSERT_TRUE(profile.server("a").create_config_dir());
    // The server folder made above rules out the "no server yet" error, so this key file directly
    // in the config folder is what stops the start.
    std::ofstream(home.config / "device.key") << "old";
    auto app = start_state(home.args());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(),
              "this device's files are still in their old place; start tovarn hub once to move "
              "them");
  }
  {
    Home home;
    ::unsetenv("XDG_RUNTIME_DIR");
    // This Home has no server either, so an error about the variable shows that the runtime folder
    // is settled before servers are looked for.
    auto app = start_state(home.args());
    ASSERT_FALSE(app);
    EXPECT_NE(app.error().find("XDG_RUNTIME_DIR"), std::string::npos) << app.error();
  }
  {
    Home home;
    std::ofstream(home.temp / "file") << "x";
    auto app = start_state({home.config, home.temp / "file/data"});
    ASSERT_FALSE(app);
    // A regular file stands where a parent folder is needed. The comparison covers the start of
    // the message, as the rest is the system's own wording.
    EXPECT_EQ(app.error().rfind("creating " + (home.temp / "file/data").string() + ": ", 0), 0u)
        << app.error();
  }
}

}  // namespace
}  // namespace tovarn::notes_app
