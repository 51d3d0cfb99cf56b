// The clip picker in the real tovarn-hub, as a user meets it: the program started on a private
// session bus under Xvfb over a device whose vault is on the test server; the user's side is
// xdotool and xclip, the hub's global shortcut an X11 key grab. Screenshots of the picker land in
// the working folder, for a person to look at.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/clips/image.hpp"
#include "tovarn/pass/files.hpp"
#include "tovarn/pass/vault_worker.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/app.hpp"

extern char** environ;

namespace tovarn::hub {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tovarn::testing::shell_output;
using tovarn::testing::TempDir;
using tovarn::testing::TestServer;
using tovarn::testing::wait_until;

constexpr vault::KdfParams kFast{8192, 1, 1};
constexpr std::string_view kPassword = "correct horse";

std::string picker_window() {
  std::istringstream ids(
      shell_output("xdotool search --onlyvisible --name '^tovarn clips$' 2>/dev/null"));
  std::string id;
  ids >> id;
  return id;
}

std::string clipboard(const std::string& target = "") {
  return shell_output("xclip -o -selection clipboard" + (target.empty() ? "" : " -t " + target) +
                      " 2>/dev/null");
}

// Puts the text on the clipboard as another program would, and waits until it is there.
void copy(const std::string& text) {
  // xclip serves the copy from the background until another copy replaces it.
  FILE* p = ::popen("xclip -i -selection clipboard >/dev/null 2>&1", "w");
  ASSERT_NE(p, nullptr);
  std::fwrite(text.data(), 1, text.size(), p);
  ::pclose(p);
  ASSERT_TRUE(wait_until([&] { return clipboard() == text; })) << text;
}

// Bob's device: one server folder on the test server, his vault made there.
struct Device {
  explicit Device(const TestServer& server) {
    dirs = profile.server("s");
    EXPECT_TRUE(dirs.create_config_dir());
    fs::create_directories(dirs.data);
    auto key = dirs.device_key();
    EXPECT_TRUE(key);
    EXPECT_TRUE(server.admin({"allow", proto::to_string(key->public_key), "bob/laptop"}));
    EXPECT_TRUE(dirs.set_address(server.address()));
    auto loop = std::make_shared<ui::detail::LoopShared>();
    auto ends = pass::vault_worker::spawn(dirs, pass::PassFiles::locate(dirs.data, profile.data),
                                          kFast, ui::Waker(loop));
    EXPECT_TRUE(ends.commands.send(pass::VaultCommand::Create{base::SecretString(kPassword)}));
    for (;;) {
      auto e = ends.events.recv_for(60s);
      if (!e) {
        ADD_FAILURE() << "no answer to creating the vault";
        return;
      }
      if (const auto* opened = std::get_if<pass::VaultEvent::Opened>(&e->kind)) {
        EXPECT_TRUE(opened->result) << base::error_chain(opened->result.error());
        return;
      }
    }
  }
  TempDir temp;
  client::Profile profile{temp / "config", temp / "data"};
  client::ServerDirs dirs;
};

// A program started beside the test and stopped with it.
class Child {
 public:
  Child(std::vector<std::string> argv, const fs::path& log) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(100ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  [[nodiscard]] bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

std::string read_file(const fs::path& path) {
  auto out = tovarn::testing::run_program({"cat", path.string()});
  return out.text;
}

void screenshot(const std::string& window, const std::string& name) {
  const bool saved = QGuiApplication::primaryScreen()
                         ->grabWindow(static_cast<WId>(std::stoull(window)))
                         .save(QString::fromStdString((fs::current_path() / name).string()));
  EXPECT_TRUE(saved) << name;
}

TEST(RealPicker, OpensUnlocksCopiesAndKeepsSecretsMarked) {
  const char* hub_program = std::getenv("TOVARN_HUB");
  ASSERT_NE(hub_program, nullptr) << "TOVARN_HUB names the program";
  int argc = 1;
  char name[] = "picker-e2e";
  char* argv[] = {name, nullptr};
  QGuiApplication qt(argc, argv);

  TestServer server;
  Device bob(server);
  const fs::path run = bob.temp / "run";
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  // A tray, so that a start in the background opens no window.
  Child watcher({"/usr/bin/python3", TOVARN_SOURCE_DIR "/ui/desktop/qt/tests/fake_watcher.py"},
                bob.temp / "watcher.log");
  ASSERT_TRUE(wait_until([] {
    return shell_output(
               "gdbus call --session --dest org.freedesktop.DBus --object-path "
               "/org/freedesktop/DBus "
               "--method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher")
        .starts_with("(true");
  }));
  const fs::path log = bob.temp / "hub.log";
  Child hub({hub_program, "--background", "--config", bob.profile.config.string(), "--data",
             bob.profile.data.string()},
            log);
  auto hub_says = [&] { return "tovarn-hub said: " + read_file(log); };

  // Ctrl+Alt+V: the picker opens locked; the password opens the vault. The key grab comes with
  // the desktop's shortcuts, a moment after the start.
  std::string window;
  ASSERT_TRUE(wait_until([&] {
    shell_output("xdotool key ctrl+alt+v");
    return wait_until([&] { return !(window = picker_window()).empty(); }, 1s);
  })) << hub_says();
  EXPECT_EQ(shell_output("xdotool getwindowgeometry " + window).find("Geometry: 840x540") !=
                std::string::npos,
            true)
      << shell_output("xdotool getwindowgeometry " + window);
  shell_output("xdotool windowfocus --sync " + window);
  shell_output("xdotool type --delay 20 '" + std::string(kPassword) + "'");
  shell_output("xdotool key Return");
  // Pressed again: closed.
  shell_output("xdotool key ctrl+alt+v");
  ASSERT_TRUE(wait_until([&] { return picker_window().empty(); })) << hub_says();

  // Twenty copies, "row 20" first, so that "row 1" is the newest.
  for (int i = 20; i >= 1; --i) {
    copy("row " + std::to_string(i));
    std::this_thread::sleep_for(150ms);
  }
  shell_output("xdotool key ctrl+alt+v");
  ASSERT_TRUE(wait_until([&] { return !(window = picker_window()).empty(); })) << hub_says();
  shell_output("xdotool windowfocus --sync " + window);
  for (int i = 0; i < 14; ++i) shell_output("xdotool key Down");
  std::this_thread::sleep_for(500ms);
  screenshot(window, "picker_rows.png");
  shell_output("xdotool key Return");
  ASSERT_TRUE(wait_until([&] { return picker_window().empty(); })) << hub_says();
  EXPECT_EQ(clipboard(), "row 15");
  // At the top now: opened again, Enter copies it again.
  copy("something else");
  shell_output("xdotool key ctrl+alt+v");
  ASSERT_TRUE(wait_until([&] { return !(window = picker_window()).empty(); })) << hub_says();
  shell_output("xdotool windowfocus --sync " + window);
  shell_output("xdotool key Down Return");
  ASSERT_TRUE(wait_until([&] { return picker_window().empty(); })) << hub_says();
  EXPECT_EQ(clipboard(), "row 15");

  // A secret: copied back with the mark that keeps other histories from recording it.
  const std::string token = "ghp_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8";
  copy(token);
  std::this_thread::sleep_for(300ms);
  copy("plain words");
  shell_output("xdotool key ctrl+alt+v");
  ASSERT_TRUE(wait_until([&] { return !(window = picker_window()).empty(); })) << hub_says();
  shell_output("xdotool windowfocus --sync " + window);
  shell_output("xdotool key Return");  // the secret is the first row
  ASSERT_TRUE(wait_until([&] { return picker_window().empty(); })) << hub_says();
  EXPECT_EQ(clipboard(), token);
  EXPECT_NE(clipboard("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos)
      << clipboard("TARGETS");

  // Ctrl+N on a text clip: a note in the server's notes.db; the picker stays open.
  shell_output("xdotool key ctrl+alt+v");
  ASSERT_TRUE(wait_until([&] { return !(window = picker_window()).empty(); })) << hub_says();
  shell_output("xdotool windowfocus --sync " + window);
  shell_output("xdotool key Down ctrl+n");
  const fs::path notes = bob.dirs.data / "notes.db";
  EXPECT_TRUE(wait_until([&] {
    auto out = tovarn::testing::run_program(
        {"sqlite3", notes.string(), "SELECT count(*) FROM items WHERE namespace = 'notes'"});
    return out.exited_zero && out.text == "1\n";
  })) << hub_says();
  EXPECT_FALSE(picker_window().empty());
  // The secret goes (Ctrl+D), so that the shots below start at the newest clip.
  shell_output("xdotool key Up ctrl+d");
  shell_output("xdotool key Escape");
  EXPECT_TRUE(wait_until([&] { return picker_window().empty(); })) << hub_says();

  // For a person to look at: a picture, a JSON clip and a colour, the colour selected.
  base::SecretBytes pixels(160 * 100 * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    const std::size_t x = (i / 4) % 160, y = (i / 4) / 160;
    pixels[i] = static_cast<std::uint8_t>(x * 255 / 160);
    pixels[i + 1] = static_cast<std::uint8_t>(y * 255 / 100);
    pixels[i + 2] = 180;
    pixels[i + 3] = 255;
  }
  auto png = tovarn::clips::image::encode_png(160, 100, pixels);
  ASSERT_TRUE(png);
  const fs::path picture = bob.temp / "picture.png";
  {
    FILE* f = std::fopen(picture.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(png->data(), 1, png->size(), f);
    std::fclose(f);
  }
  shell_output("xclip -i -selection clipboard -t image/png '" + picture.string() +
               "' >/dev/null 2>&1");
  ASSERT_TRUE(
      wait_until([&] { return clipboard("TARGETS").find("image/png") != std::string::npos; }));
  std::this_thread::sleep_for(500ms);
  copy("{\"name\": \"tovarn\", \"clips\": [1, 2, 3], \"synced\": true}");
  std::this_thread::sleep_for(300ms);
  copy("#3366FF");
  std::this_thread::sleep_for(300ms);
  shell_output("xdotool key ctrl+alt+v");
  ASSERT_TRUE(wait_until([&] { return !(window = picker_window()).empty(); })) << hub_says();
  shell_output("xdotool windowfocus --sync " + window);
  std::this_thread::sleep_for(800ms);
  screenshot(window, "picker_colour.png");
  shell_output("xdotool key Down");
  std::this_thread::sleep_for(500ms);
  screenshot(window, "picker_json.png");
  shell_output("xdotool key Down");
  std::this_thread::sleep_for(800ms);
  screenshot(window, "picker_picture.png");
  shell_output("xdotool key Escape");
  EXPECT_TRUE(wait_until([&] { return picker_window().empty(); })) << hub_says();
  EXPECT_TRUE(hub.running()) << hub_says();
}

}  // namespace
}  // namespace tovarn::hub
