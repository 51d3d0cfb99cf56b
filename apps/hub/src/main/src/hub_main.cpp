#include "tovarn/hub/hub_main.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tovarn/agent/socket.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/hub/clip_history.hpp"
#include "tovarn/hub/hub_app.hpp"
#include "tovarn/hub/hub_shell.hpp"
#include "tovarn/hub/server_page.hpp"
#include "tovarn/hub/start.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/autostart.hpp"
#include "tovarn/pass/browser_socket.hpp"
#include "tovarn/pass/device.hpp"
#include "tovarn/pass/files.hpp"
#include "tovarn/pass/install.hpp"
#include "tovarn/ui/desktop/instance.hpp"
#include "tovarn/ui/desktop/real.hpp"
#include "tovarn/ui/qt/run.hpp"
#include "tovarn/ui/qt/svg.hpp"

namespace tovarn::hub {

namespace fs = std::filesystem;

namespace {

void say(std::string_view line) {
  fmt::print(stderr, "{}\n", line);
}

// Stops start-up: "error: " and the text, status 1.
struct Fatal {
  std::string text;
};

int fail(const Fatal& f) {
  say("error: " + f.text);
  return 1;
}

template <class E>
Fatal chain(const E& error) {
  return {base::error_chain(error)};
}

// Draws one of the two icons; the text of a failure is the start's error.
base::Result<ui::RgbaImage, Fatal> draw_icon(std::string_view svg) {
  auto drawn = ui::qt::render_svg_icon(
      std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()), kIconPixels);
  if (!drawn)
    return std::unexpected(Fatal{"drawing the window icon: " + base::error_chain(drawn.error())});
  return std::move(*drawn);
}

ui::desktop::RunOptions run_options(const std::vector<std::string>& arguments) {
  return {.qt = {.app_name = "tovarn-hub", .app_id = std::string(kAppId)}, .arguments = arguments};
}

// Start at login: moves the older vault program's entry over; never stops the start.
void move_autostart_entry() {
  auto paths = pass::autostart::entry_paths();
  if (!paths) {
    say("tovarn-hub: starting at login: " + base::error_chain(paths.error()));
    return;
  }
  auto moved = pass::autostart::move_old_entry(*paths);
  if (!moved)
    say("tovarn-hub: could not move starting at login over: " + base::error_chain(moved.error()));
  else if (*moved)
    say("tovarn-hub: starting at login now starts tovarn-hub; replaced " + paths->entry.string());
}

// Steps after the socket is this process's: everything up to and including the hub's run.
base::Result<void, Fatal> run_hub(const StartArgs& args, const client::Profile& profile,
                                  pass::BrowserSocket socket,
                                  const std::vector<std::string>& arguments);

int start(std::span<const std::string> arguments) {
  if (auto off = pass::device::disable_core_dumps(); !off)
    return fail({"could not turn off core dumps: " + base::error_chain(off.error())});

  auto parsed = parse_arguments(arguments);
  if (!parsed) return fail({parsed.error()});
  if (std::holds_alternative<ShowHelp>(*parsed)) {
    fmt::print(stdout, "{}\n", kUsage);
    return 0;
  }
  const StartArgs& args = std::get<StartArgs>(*parsed);

  fs::path config_dir, data_dir;
  if (args.config) {
    config_dir = *args.config;
  } else {
    auto dir = client::config_dir();
    if (!dir) return fail(chain(dir.error()));
    config_dir = std::move(*dir);
  }
  if (args.data) {
    data_dir = *args.data;
  } else {
    auto dir = client::data_dir();
    if (!dir) return fail(chain(dir.error()));
    data_dir = std::move(*dir);
  }
  if (auto made = client::create_private_dir_all(data_dir); !made)
    return fail({fmt::format("creating {}: {}", data_dir.string(), base::io_text(made.error()))});

  // The one Qt application of this process: the icons need it before the loop, and the run and
  // the desktop services use it. Without a display this is where the start fails.
  const std::vector<std::string> argv_rest(arguments.begin(), arguments.end());
  // Qt ends the process when its X11 platform finds no display; say so instead.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if ((platform == nullptr || std::string_view(platform) == "xcb") && !std::getenv("DISPLAY") &&
      !std::getenv("WAYLAND_DISPLAY"))
    return fail({"no display to show the windows on: DISPLAY is not set"});
  auto qt_app = ui::qt::ensure_application(run_options(argv_rest).qt);
  if (!qt_app) return fail(chain(qt_app.error()));

  auto hub_icon = draw_icon(kHubIconSvg);
  if (!hub_icon) return fail(hub_icon.error());

  auto socket_path = agent::protocol::socket_path();
  if (!socket_path) return fail(chain(socket_path.error()));
  auto bound = pass::BrowserSocket::bind(*socket_path);
  if (!bound)
    return fail({fmt::format("taking the browser socket {}: {}", socket_path->string(),
                             base::io_text(bound.error()))});
  if (std::holds_alternative<pass::BrowserSocket::AnotherHub>(*bound)) {
    HandOverApp hand_over;
    if (auto ran = ui::desktop::run(run_options(argv_rest), hand_over); !ran)
      return fail(chain(ran.error()));
    // Nobody took the start: the window asked for never shows, so this start failed.
    return hand_over.not_taken ? 1 : 0;
  }
  pass::BrowserSocket socket = std::get<pass::BrowserSocket>(std::move(*bound));

  move_autostart_entry();

  const client::Profile profile(config_dir, data_dir);
  if (profile.has_old_files()) {
    auto running = notes_program_running();
    if (!running)
      return fail({"looking for a running tovarn notes: " + base::io_text(running.error())});
    if (*running) {
      { const pass::BrowserSocket closing = std::move(socket); }
      std::error_code ec;
      fs::remove(*socket_path, ec);
      if (ec)
        return fail({fmt::format("removing {}: {}", socket_path->string(), base::io_text(ec))});
      MigrationDialogApp dialog(migration_dialog_options(*hub_icon));
      if (auto ran = ui::desktop::run(run_options(argv_rest), dialog); !ran)
        return fail(chain(ran.error()));
      return 0;
    }
    auto moved = profile.move_old_files();
    if (!moved) return fail(chain(moved.error()));
    if (*moved)
      say(fmt::format("tovarn-hub: moved this device's files into {} and {}",
                      (*moved)->config.string(), (*moved)->data.string()));
  }

  auto ran = run_hub(args, profile, std::move(socket), argv_rest);

  std::error_code ec;
  fs::remove(*socket_path, ec);
  if (ec)
    say(fmt::format("tovarn-hub: could not remove {}: {}", socket_path->string(),
                    base::io_text(ec)));
  if (!ran) return fail(ran.error());
  return 0;
}

base::Result<void, Fatal> run_hub(const StartArgs& args, const client::Profile& profile,
                                  pass::BrowserSocket socket,
                                  const std::vector<std::string>& arguments) {
  auto listed = profile.servers();
  if (!listed) return std::unexpected(chain(listed.error()));
  std::vector<client::ServerDirs> servers = std::move(*listed);
  if (servers.empty()) {
    auto made = profile.new_server();
    if (!made) return std::unexpected(chain(made.error()));
    servers.push_back(std::move(*made));
  }

  std::vector<pass::ServerStart> starts;
  for (const client::ServerDirs& dirs : servers) {
    if (auto made = dirs.create_config_dir(); !made) return std::unexpected(chain(made.error()));
    auto name = dirs.display_name();
    if (!name) return std::unexpected(chain(name.error()));
    starts.push_back(
        {dirs.name, std::move(*name), dirs, pass::PassFiles::locate(dirs.data, profile.data)});
  }

  auto made = pass::pass_app_new(std::move(starts), kDefaultKdfParams,
                                 std::string(history::kClipboardNotOpen));
  if (!made) return std::unexpected(chain(made.error()));
  pass::PassApp pass_app = std::move(*made);
  pass::app::set_browser_socket(pass_app, std::move(socket));
  if (auto install = pass::install::locate(profile.data))
    pass::app::set_browser_install(pass_app, std::move(*install));
  else
    pass_app.browser_install = base::error_chain(install.error());

  if (auto scope = pass::device::ptrace_scope(); !scope) {
    const std::string text = base::error_chain(scope.error());
    say("tovarn-hub: could not check memory protection: " + text);
    pass_app.memory_protection = text;
  } else {
    if (scope->memory_open())
      say("tovarn-hub: warning: other programs you run can read this process's memory; see "
          "tovarn pass's Settings, Security");
    pass_app.memory_protection = *scope;
  }

  auto pass_icon = draw_icon(kPassIconSvg);
  if (!pass_icon) return std::unexpected(pass_icon.error());
  pass_app.shell.window_icon = std::move(*pass_icon);

  std::vector<ServerRecord> records;
  for (client::ServerDirs& dirs : servers) {
    auto config = dirs.create_config_dir();
    if (!config) return std::unexpected(chain(config.error()));
    auto page = ServerPage::create(*config, *config, std::string(history::kClipboardNotOpen));
    if (!page) return std::unexpected(chain(page.error()));
    records.push_back({std::move(dirs), std::move(*page)});
  }

  auto icon = draw_icon(kHubIconSvg);
  if (!icon) return std::unexpected(icon.error());

  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(Fatal{base::io_text(ec)});

  // The services need the Qt application, which outlives them; the hub's state ends first.
  auto desktop = ui::desktop::real_services();
  HubApp hub(std::move(pass_app), std::move(records), std::move(*icon), args.mode,
             notes_program_path(self), profile);
  HubShell shell(hub, *desktop);
  if (auto ran = ui::desktop::run(run_options(arguments), shell); !ran)
    return std::unexpected(chain(ran.error()));
  return {};
}

}  // namespace

int hub_main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return start(arguments);
}

}  // namespace tovarn::hub
