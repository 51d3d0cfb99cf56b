/*
 * Checks the decisions the hub takes as it starts, before its main window matters. The arguments
 * become start settings, a request for help or an error text, and tables of cases fix which one
 * wins. Whether the notes program runs is found from the exe links in a proc folder, tried on a
 * made-up folder and on a real process. The two small apps run in the headless loop, where the
 * point is that each ends the loop by itself.
 */
#include "tovarn/hub/start.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/testing/loop.hpp"

namespace tovarn::hub {
namespace {

namespace fs = std::filesystem;

// Background wins over Pass in either order, and a folder given twice keeps the last value:
// "--config a --config b" gives b. Values are taken as they are, so " d " keeps its spaces. A mode
// option swallowed as a folder's name still sets the mode: "--config --pass" gives the folder
// "--pass" and the mode Pass.
TEST(StartArguments, ReadsFoldersAndTheStartMode) {
  struct Case {
    std::vector<std::string> args;
    // Empty when the option was not given.
    std::optional<fs::path> config, data;
    StartMode mode;
  };
  const Case cases[] = {
      {{}, {}, {}, StartMode::Home},
      {{"--pass"}, {}, {}, StartMode::Pass},
      {{"--background"}, {}, {}, StartMode::Background},
      {{"--pass", "--background"}, {}, {}, StartMode::Background},
      {{"--background", "--pass"}, {}, {}, StartMode::Background},
      // A folder named like the option still starts in the tray.
      {{"--data", "--background"}, {}, fs::path("--background"), StartMode::Background},
      {{"--config", "--pass"}, fs::path("--pass"), {}, StartMode::Pass},
      {{"--config", "a", "--config", "b", "--data", " d "},
       fs::path("b"),
       fs::path(" d "),
       StartMode::Home},
  };
  for (const Case& c : cases) {
    auto parsed = parse_arguments(c.args);
    ASSERT_TRUE(parsed) << parsed.error();
    const auto* args = std::get_if<StartArgs>(&*parsed);
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(args->config, c.config) << ::testing::PrintToString(c.args);
    EXPECT_EQ(args->data, c.data) << ::testing::PrintToString(c.args);
    EXPECT_EQ(args->mode, c.mode) << ::testing::PrintToString(c.args);
  }
}

// Arguments are read from left to right and the first help or fault decides: "--help -x" is help,
// while "-x --help" is the error about -x. An unexpected argument is answered with the usage text
// after a blank line; a folder option without its value gets the one line alone.
TEST(StartArguments, HelpStopsTheReadingAndFaultsBeforeItCount) {
  const std::string unexpected = "unexpected argument -x\n\n" + std::string(kUsage);
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> error;  // none: help
  };
  const Case cases[] = {
      {{"-h"}, {}},
      {{"--help", "-x"}, {}},
      {{"-x", "--help"}, unexpected},
      {{"-x"}, unexpected},
      {{"--config"}, "--config needs a directory"},
      {{"--pass", "--data"}, "--data needs a directory"},
      {{"pass"}, "unexpected argument pass\n\n" + std::string(kUsage)},
  };
  for (const Case& c : cases) {
    auto parsed = parse_arguments(c.args);
    if (c.error) {
      ASSERT_FALSE(parsed) << ::testing::PrintToString(c.args);
      EXPECT_EQ(parsed.error(), *c.error);
    } else {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_TRUE(std::holds_alternative<ShowHelp>(*parsed)) << ::testing::PrintToString(c.args);
    }
  }
}

// The word after --data is its value whatever it looks like, so "-h" here does not ask for help,
// in contrast to the table above.
TEST(StartArguments, AFolderNamedLikeHelpIsAFolder) {
  const std::vector<std::string> args{"--data", "-h"};
  auto parsed = parse_arguments(args);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(std::get<StartArgs>(*parsed).data, fs::path("-h"));
}

// Twelve lines without a newline at the end hold eleven newlines; whoever prints the text adds the
// last one.
TEST(StartArguments, UsageHasTwelveLinesAndNoNewlineAtTheEnd) {
  EXPECT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 11);
  EXPECT_NE(kUsage.back(), '\n');
  EXPECT_NE(kUsage.find(R"(%LOCALAPPDATA%\tovarn\config on Windows)"), std::string_view::npos);
}

// Linux adds " (deleted)" to the exe link of a process whose file was removed, as happens when a
// program is replaced while it runs. Apart from that ending the name has to match in full. The
// path of the notes program is the hub's own with the last part exchanged.
TEST(NotesProgram, NamesTheExecutableExactlyOrWithTheKernelsNote) {
  EXPECT_TRUE(is_notes_program("tovarn-notes"));
  EXPECT_TRUE(is_notes_program("tovarn-notes (deleted)"));
  EXPECT_FALSE(is_notes_program("tovarn-notes-old"));
  EXPECT_FALSE(is_notes_program("tovarn-note"));
  EXPECT_FALSE(is_notes_program("xtovarn-notes"));
  EXPECT_FALSE(is_notes_program(""));
  EXPECT_EQ(notes_program_path("/opt/tovarn/bin/tovarn-hub"), "/opt/tovarn/bin/tovarn-notes");
}

TEST(NotesProgram, LooksThroughEveryProcessItCanRead) {
  tovarn::testing::TempDir dir;
  const fs::path proc = dir.path() / "proc";
  auto process = [&](const std::string& pid, const std::optional<std::string>& exe) {
    fs::create_directories(proc / pid);
    // The links point at programs that need not exist, since only the link's text matters. A
    // process made without one stands for a link that cannot be read.
    if (exe) fs::create_symlink(*exe, proc / pid / "exe");
  };
  process("1", "/usr/lib/systemd/systemd");
  process("2", std::nullopt);  // another user's: no link to read
  process("self", "/usr/bin/tovarn-hub");
  auto running = notes_program_running(proc);
  // Two separate answers: the outer one says that the search worked, the inner one whether the
  // program was found. Process 2, without a link, does not turn the search into a failure.
  ASSERT_TRUE(running);
  EXPECT_FALSE(*running);

  process("77", "/home/u/bin/tovarn-notes (deleted)");
  running = notes_program_running(proc);
  ASSERT_TRUE(running);
  EXPECT_TRUE(*running);

  // A proc folder that cannot be listed is an error, not the answer "not running".
  EXPECT_FALSE(notes_program_running(dir.path() / "missing"));
}

TEST(NotesProgram, FindsARealDeletedExecutable) {
  // A copy of a real program under the name, deleted while it runs.
  tovarn::testing::TempDir dir;
  const fs::path exe = dir.path() / "tovarn-notes";
  fs::copy_file("/bin/sleep", exe);
  // The child becomes the copied program, which ends by itself after 30 seconds if nothing kills
  // it. If the exec fails, _exit leaves at once, so the child does not go on running the tests.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(exe.c_str(), "tovarn-notes", "30", nullptr);
    _exit(127);
  }
  // Until the exec is done the link still names the test program, and removing the file earlier
  // would make the exec fail. So the link is polled, at most 200 times 10 ms, about two seconds.
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    if (fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec) == exe) break;
    usleep(10'000);
  }
  fs::remove(exe);
  auto running = notes_program_running();
  // The child is killed and reaped before the result is checked, because a failed ASSERT returns
  // at once and would leave it behind.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(running);
  EXPECT_TRUE(*running);
}

TEST(SmallApps, TheMigrationDialogAsksAndItsButtonEndsTheLoop) {
  // One pixel of four bytes, enough to see that the icon given to the options arrives at the
  // window.
  ui::RgbaImage icon{1, 1, std::make_shared<const std::vector<std::uint8_t>>(4, 255)};
  MigrationDialogApp dialog(migration_dialog_options(icon));
  ui::testing::HeadlessLoop loop(dialog);
  loop.start();
  ASSERT_EQ(loop.windows().size(), 1u);
  const ui::WindowId window = loop.windows()[0];
  const ui::WindowOptions& options = loop.options(window);
  EXPECT_EQ(options.title, "tovarn hub");
  EXPECT_EQ(options.app_id, "dev.tovarn.Hub");
  EXPECT_EQ(std::pair(options.width, options.height), std::pair(480, 220));
  EXPECT_EQ(options.icon, icon);

  auto& w = loop.window(window);
  const auto heading = w.find_text("Close tovarn notes first");
  EXPECT_EQ(heading.text_style()->size, 17);
  EXPECT_EQ(heading.text_style()->weight, 700);
  EXPECT_EQ(w.find_text(MigrationDialogApp::kExplanation).text_style()->weight, 400);
  EXPECT_EQ(heading.parent().style().padding, ui::Edges::all(24));
  EXPECT_EQ(heading.parent().style().gap, 14);

  w.click(w.find_text("Close"));
  loop.settle();
  EXPECT_FALSE(loop.running());
}

// The second way out: the window is closed from outside instead of by its button, and the loop has
// to end just the same. The icon is left empty.
TEST(SmallApps, ClosingTheMigrationDialogEndsTheLoop) {
  MigrationDialogApp dialog(migration_dialog_options({}));
  ui::testing::HeadlessLoop loop(dialog);
  loop.start();
  loop.request_close(loop.windows().at(0));
  loop.settle();
  EXPECT_FALSE(loop.running());
}

// With nobody to take the start, the app reports it, sets its flag and ends the loop during the
// start, without opening a window. The capture of stderr is therefore set up before loop.start().
TEST(SmallApps, AHandOverNobodyTookEndsAtOnceAndSaysSo) {
  HandOverApp app;
  ui::testing::HeadlessLoop loop(app);
  ::testing::internal::CaptureStderr();
  loop.start();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tovarn-hub: running already, but the running one did not take this start\n");
  EXPECT_TRUE(app.not_taken);
  EXPECT_FALSE(loop.running());
  EXPECT_TRUE(loop.windows().empty());
}

}  // namespace
}  // namespace tovarn::hub
