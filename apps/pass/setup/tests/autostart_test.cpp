/*
 * Tests the autostart entry from the choice of its path to a real launch by GLib. Most cases build
 * an AutostartPaths inside a temporary folder and check both the returned error and what is left
 * on disk. The launch test needs desktop-file-validate and Python with the Gio bindings on the
 * machine. The permission test depends on running without root's rights, and changes folder modes
 * between its steps.
 */
#include "tovarn/pass/autostart.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::pass::autostart {
namespace {

namespace fs = std::filesystem;
using pass::testing::mode_of;
using pass::testing::read_text;
using pass::testing::write_text;
using tovarn::testing::run_program;

// The expected text is spelled out here instead of taken from entry_text, so a change to the
// entry's wording must be made in both places.
std::string entry_for(const std::string& exec) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=tovarn\n"
         "Comment=Keeps your logins ready for the browser and the shortcuts working, in the tray\n"
         "Exec=" +
         exec +
         " --background\n"
         "Icon=dev.tovarn.Hub\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

TEST(EntryPaths, FollowTheConfigBase) {
  const auto self = fs::read_symlink("/proc/self/exe");
  struct Case {
    std::optional<std::string> home, xdg;
    std::string entry;  // empty: the error
  };
  // A variable that is set but empty counts as unset: an empty XDG_CONFIG_HOME falls back to HOME,
  // and two empty values give the error. With XDG_CONFIG_HOME set, HOME is not needed.
  const Case cases[] = {
      {"/h", std::nullopt, "/h/.config/autostart/dev.tovarn.Hub.desktop"},
      {"/h", "", "/h/.config/autostart/dev.tovarn.Hub.desktop"},
      {"/h", "/x", "/x/autostart/dev.tovarn.Hub.desktop"},
      {std::nullopt, "/x", "/x/autostart/dev.tovarn.Hub.desktop"},
      {std::nullopt, std::nullopt, ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // The variables are set anew for each case, since entry_paths reads the environment on every
    // call.
    pass::testing::ScopedEnv env({{"HOME", c.home}, {"XDG_CONFIG_HOME", c.xdg}});
    auto paths = entry_paths();
    if (c.entry.empty()) {
      ASSERT_FALSE(paths);
      EXPECT_EQ(text(paths.error()), "neither XDG_CONFIG_HOME nor HOME is set");
      continue;
    }
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, (AutostartPaths{.entry = c.entry, .exe = self}));
  }
}

TEST(EntryText, ThePlainPathBareAndEveryOtherQuotedAndEscaped) {
  struct Case {
    std::string exe, exec;
  };
  // The C++ literals add one more layer of escaping. For /a\b the file holds four backslashes
  // between a and b, which the literal writes as eight. Letters outside ASCII are quoted but
  // otherwise unchanged, and the stray byte 0xFF comes out as U+FFFD.
  const Case cases[] = {
      {"/usr/local/bin/tovarn-hub", "/usr/local/bin/tovarn-hub"},
      {"/opt/x_1.2+3/tovarn-hub", "/opt/x_1.2+3/tovarn-hub"},
      {"/a b/tovarn-hub", "\"/a b/tovarn-hub\""},
      {"/a\"b/tovarn-hub", "\"/a\\\\\"b/tovarn-hub\""},
      {"/a$b/tovarn-hub", "\"/a\\\\$b/tovarn-hub\""},
      {"/a`b/tovarn-hub", "\"/a\\\\`b/tovarn-hub\""},
      {"/a\\b/tovarn-hub", "\"/a\\\\\\\\b/tovarn-hub\""},
      {"/a%b/tovarn-hub", "\"/a%%b/tovarn-hub\""},
      {"/é/tovarn-hub", "\"/é/tovarn-hub\""},
      {"/a\tb\nc/tovarn-hub", "\"/a\\tb\\nc/tovarn-hub\""},
      {"/a\xff/tovarn-hub", "\"/a\xEF\xBF\xBD/tovarn-hub\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry_text({.entry = "/e", .exe = c.exe}), entry_for(c.exec)) << c.exe;
  }
}

// A desktop reads the entry back: the validator accepts it, and GLib's launcher starts a script
// placed at exactly that odd path with "--background" alone.
TEST(EntryText, DesktopsStartExactlyTheProgram) {
  tovarn::testing::TempDir tmp;
  const std::string names[] = {"a b",  "a\"b", "a$b", "a`b",
                               "a\\b", "a%b",  "é",   "all \" $ ` \\ % é"};
  int n = 0;
  for (const auto& name : names) {
    // Each name gets numbered folders of its own, so neither the entry nor the record of one round
    // can be mistaken for another's.
    const auto folder = tmp / ("p" + std::to_string(n)) / name;
    const auto record = tmp / ("record" + std::to_string(n));
    fs::create_directories(folder);
    // The odd name appears in both the folder and the file name, so the quoting has to hold along
    // the whole path.
    const auto exe = folder / ("tovarn-hub " + name);
    // The script writes its own path and its arguments, one to a line, to a temporary name and
    // then renames it. The record therefore appears complete, and the wait below cannot read half
    // of it. The record's path has none of the odd characters, so single quotes are enough for the
    // shell.
    write_text(exe, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.string() +
                        ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() + "'\n");
    fs::permissions(exe, fs::perms(0755));
    const AutostartPaths paths{
        .entry = tmp / ("c" + std::to_string(n)) / "autostart/dev.tovarn.Hub.desktop", .exe = exe};
    ASSERT_TRUE(write_autostart_entry(paths));
    ++n;

    // The validator must be silent as well as succeed, so a mere warning fails the test too.
    const auto valid = run_program({"desktop-file-validate", paths.entry.string()});
    EXPECT_TRUE(valid.exited_zero && valid.text.empty()) << name << ": " << valid.text;

    // GLib checks that the program exists before it undoes "%%" (2.74 does), so it refuses an
    // entry for a path with "%" in it unless that literal path is there too. A link there lets
    // it load the entry; the record then shows that the real path, with one "%", was started.
    if (name.find('%') != std::string::npos) {
      std::string literal = exe.string();
      // Each step moves past both the inserted "%" and the original one: in a%b the match at 1
      // gives a%%b, and the search goes on from 3. Moving by one would find the original again and
      // never end.
      for (std::size_t at = 0; (at = literal.find('%', at)) != std::string::npos; at += 2) {
        literal.insert(at, "%");
      }
      fs::create_directories(fs::path(literal).parent_path());
      fs::create_symlink(exe, literal);
    }
    // The entry's path is passed as an argument and not pasted into the Python text, so it needs
    // no quoting there.
    const auto launched = run_program({"/usr/bin/python3", "-c",
                                       "import sys, gi\n"
                                       "gi.require_version('Gio', '2.0')\n"
                                       "from gi.repository import Gio\n"
                                       "app = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])\n"
                                       "print(app.get_commandline())\n"
                                       "sys.exit(0 if app.launch([], None) else 1)\n",
                                       paths.entry.string()});
    ASSERT_TRUE(launched.exited_zero) << name << ": " << launched.text;
    // The command line as read keeps the quoting; only starting it undoes it.
    EXPECT_EQ(launched.text.front(), '"') << launched.text;
    // The launcher does not wait for the script to finish, so the test looks for the record every
    // 50 ms for up to ten seconds.
    for (int i = 0; i < 200 && !fs::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The first line proves that exactly this path was started, and the second that "--background"
    // came alone, with no piece of a split path before it.
    EXPECT_EQ(read_text(record), exe.string() + "\n--background\n") << name;
  }
}

TEST(Entry, WrittenReplacedAndRemoved) {
  // With no umask the modes on disk are the very ones asked for, 0777 and 0666, whatever the
  // caller's setting is.
  pass::testing::ScopedUmask no_mask(0);
  tovarn::testing::TempDir tmp;
  const AutostartPaths paths{.entry = tmp / "c/autostart/dev.tovarn.Hub.desktop",
                             .exe = "/usr/bin/tovarn-hub"};
  EXPECT_FALSE(entry_exists(paths));
  ASSERT_TRUE(write_autostart_entry(paths));
  EXPECT_TRUE(entry_exists(paths));
  EXPECT_EQ(mode_of(tmp / "c"), 0777u);
  EXPECT_EQ(mode_of(tmp / "c/autostart"), 0777u);
  EXPECT_EQ(mode_of(paths.entry), 0666u);
  // The old text is longer than part of the entry's lines, and the comparison below covers the
  // whole file, so leftovers from it would show.
  write_text(
      paths.entry,
      "old and longer than the entry "
      "............................................................................................"
      "...............................................................................");
  ASSERT_TRUE(write_autostart_entry(paths));
  EXPECT_EQ(read_text(paths.entry), entry_for("/usr/bin/tovarn-hub"));
  ASSERT_TRUE(remove_entry(paths));
  EXPECT_FALSE(entry_exists(paths));
  // Turning it off when it is gone already is no failure.
  EXPECT_TRUE(remove_entry(paths));

  // A folder at the entry's path makes both unlink and open fail, even for root, which gives
  // system errors without touching permissions.
  fs::create_directories(paths.entry);
  auto removed = remove_entry(paths);
  ASSERT_FALSE(removed);
  EXPECT_EQ(text(removed.error()), "removing " + paths.entry.string() + ": Is a directory");
  EXPECT_EQ(code(removed.error()), std::errc::is_a_directory);
  auto written = write_autostart_entry(paths);
  ASSERT_FALSE(written);
  EXPECT_EQ(text(written.error()), "writing " + paths.entry.string() + ": Is a directory");
}

TEST(MoveOldEntry, ReplacesTheOlderProgramsEntry) {
  tovarn::testing::TempDir tmp;
  const AutostartPaths paths{.entry = tmp / "autostart/dev.tovarn.Hub.desktop",
                             .exe = "/usr/bin/tovarn-hub"};
  const auto old = tmp / "autostart/dev.tovarn.Pass.desktop";
  // With no old entry the function returns before it makes any folder, so not even autostart may
  // appear.
  auto moved = move_old_entry(paths);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(*moved);
  EXPECT_FALSE(fs::exists(tmp / "autostart"));

  fs::create_directories(tmp / "autostart");
  write_text(old, "[Desktop Entry]\nExec=tovarn-pass --background\n");
  moved = move_old_entry(paths);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(*moved);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(read_text(paths.entry), entry_for("/usr/bin/tovarn-hub"));

  // An entry that cannot be written leaves the old one.
  fs::remove(paths.entry);
  fs::create_directory(paths.entry);
  // The step before removed the old entry, so it is put back. It can be empty because only its
  // presence is looked at, not its text.
  write_text(old, "");
  moved = move_old_entry(paths);
  ASSERT_FALSE(moved);
  EXPECT_EQ(text(moved.error()), "writing " + paths.entry.string() + ": Is a directory");
  EXPECT_TRUE(fs::exists(old));
}

TEST(RunsFromBuildFolder, OnlyAFolderNamedBuild) {
  // The name must match a whole part of the path, so builds and build-ci do not count. It may
  // stand first, in the middle or last.
  const std::pair<const char*, bool> cases[] = {
      {"/home/u/tovarn/build/ci/apps/hub/tovarn-hub", true},
      {"/build/tovarn-hub", true},
      {"/usr/bin/tovarn-hub", false},
      {"/home/u/builds/tovarn-hub", false},
      {"/home/u/target/debug/tovarn-hub", false},
      {"/home/u/build-ci/tovarn-hub", false},
      {"/home/u/tovarn/build", true},
  };
  for (const auto& [exe, expected] : cases) {
    EXPECT_EQ(runs_from_build_folder({.entry = "/e", .exe = exe}), expected) << exe;
  }
}

TEST(AutostartUnprivileged, FoldersThatMayNotBeWrittenAreReported) {
  // Root may write whatever the mode bits say, so these failures only show up for an ordinary
  // user.
  if (auto passed = pass::testing::rerun_unprivileged()) return;
  tovarn::testing::TempDir tmp;
  const auto folder = tmp / "autostart";
  const AutostartPaths paths{.entry = folder / "dev.tovarn.Hub.desktop",
                             .exe = "/usr/bin/tovarn-hub"};
  const auto old = folder / "dev.tovarn.Pass.desktop";
  fs::create_directories(folder);
  ASSERT_TRUE(write_autostart_entry(paths));
  write_text(old, "");
  // Without write permission on the folder, names in it can be neither added nor removed, while a
  // file already there still opens for writing under its own mode.
  fs::permissions(folder, fs::perms(0555));

  // The hub's entry can be rewritten in place, but the old one cannot go: both stay.
  auto moved = move_old_entry(paths);
  ASSERT_FALSE(moved);
  EXPECT_EQ(text(moved.error()), "removing " + old.string() + ": Permission denied");
  EXPECT_EQ(code(moved.error()), std::errc::permission_denied);
  EXPECT_TRUE(fs::exists(old));
  EXPECT_TRUE(entry_exists(paths));

  auto removed = remove_entry(paths);
  ASSERT_FALSE(removed);
  EXPECT_EQ(text(removed.error()), "removing " + paths.entry.string() + ": Permission denied");

  // The folder is opened up just long enough to take the entry out. The next write must then
  // create the file, not rewrite it, and that is what the folder's mode forbids.
  fs::permissions(folder, fs::perms(0755));
  fs::remove(paths.entry);
  fs::permissions(folder, fs::perms(0555));
  auto written = write_autostart_entry(paths);
  ASSERT_FALSE(written);
  EXPECT_EQ(text(written.error()), "writing " + paths.entry.string() + ": Permission denied");

  // Here the failure comes earlier, while making folders. The message names the whole folder that
  // was wanted, although it was its parent x that could not be made.
  auto deeper = write_autostart_entry({.entry = folder / "x/autostart/e.desktop", .exe = "/a"});
  ASSERT_FALSE(deeper);
  EXPECT_EQ(text(deeper.error()),
            "creating " + (folder / "x/autostart").string() + ": Permission denied");
  // Write permission is given back so that the folder's contents can be deleted afterwards.
  fs::permissions(folder, fs::perms(0755));
}

}  // namespace
}  // namespace tovarn::pass::autostart
