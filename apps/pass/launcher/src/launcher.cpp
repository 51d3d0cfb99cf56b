/*
 * Reads the command line from left to right, then either replaces this process with the hub beside
 * the running binary or sets up Brave and prints the steps left to the user. Failures end in
 * `fail`, so they give an `error:` text on stderr and status 1. SIGPIPE is ignored from the start;
 * an ignored signal stays ignored across exec, so it has to be put back just before the hub takes
 * over.
 */
#include "tovarn/pass/launcher.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tovarn/base/error.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/pass/install.hpp"
#include "tovarn/pass/setup_error.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::pass {

namespace {

constexpr std::string_view kHubName = "tovarn-hub";

struct Options {
  std::vector<std::string> pass_on;  // every --config and --data pair, as given
  // The last --data given, read only by the browser set-up; the hub gets its value through
  // `pass_on`. Without one, `client::data_dir` chooses.
  std::optional<std::filesystem::path> data;
  bool background = false;
  bool install_browser = false;
};

int fail(const std::string& text) {
  fmt::print(stderr, "error: {}\n", text);
  return 1;
}

int start_hub(const Options& options) {
  std::error_code ec;
  // The link names the real binary, so the hub is found whatever argv[0], PATH or the working
  // directory say, and also when the launcher was called through a symlink.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("could not find this program's path: {}", base::io_text(ec)));
  const auto hub = self.parent_path() / kHubName;

  std::vector<std::string> args{hub.native()};
  args.insert(args.end(), options.pass_on.begin(), options.pass_on.end());
  // The hub gets one of the two switches, after the pairs: `--background --data B` becomes `--data
  // B --background`.
  args.emplace_back(options.background ? "--background" : "--pass");
  std::vector<char*> argv;
  // These pointers lead into `args`, which must not change or go away before execv.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The hub is a long-lived program of its own and expects the default, as every program does.
  std::signal(SIGPIPE, SIG_DFL);
  ::execv(hub.c_str(), argv.data());
  // Reached only when execv failed. errno is saved first, before a later call can overwrite it.
  const std::error_code err(errno, std::system_category());
  std::signal(SIGPIPE, SIG_IGN);
  return fail(fmt::format("could not start {}: {}", display(hub), base::io_text(err)));
}

int set_up_browser(const Options& options) {
  std::filesystem::path data;
  if (options.data) {
    data = *options.data;
  } else {
    auto dir = client::data_dir();
    if (!dir) return fail(client::to_string(dir.error()));
    data = std::move(*dir);
  }
  // Made before `locate` runs, so the folder stays behind when the set-up fails after this point.
  if (auto made = client::create_private_dir_all(data); !made) {
    return fail(fmt::format("creating {}: {}", display(data), base::io_text(made.error())));
  }
  auto install = install::locate(data);
  if (!install) return fail(text(install.error()));
  auto report = install::install_browser(*install);
  if (!report) return fail(text(report.error()));

  const auto extension = display(report->extension_dir);
  fmt::print(
      "Set up Brave to reach tovarn-pass:\n"
      "  {}\n"
      "\n"
      "The extension is in {}. To load it:\n"
      "  1. Open brave://extensions\n"
      "  2. Turn on \"Developer mode\" (top right)\n"
      "  3. Click \"Load unpacked\" and choose {}\n"
      "Then pin \"tovarn pass\" in the toolbar and open it to pair.\n",
      display(report->manifest), extension, extension);
  if (report->flatpak) {
    fmt::print(
        "\nNote: there is a Flatpak Brave here. Its sandbox cannot start tovarn-pass-bridge; "
        "filling works only in a Brave installed from the system's packages.\n");
  }
  return 0;
}

}  // namespace

int launcher_main(int argc, char** argv) {
  // A closed standard stream shows as a failed write, never as a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Acts as soon as it is reached: `-h --bogus` prints the usage with status 0, while `--bogus
    // -h` fails at its first argument.
    if (arg == "-h" || arg == "--help") {
      fmt::print("{}\n", kLauncherUsage);
      return 0;
    }
    if (arg == "--config" || arg == "--data") {
      if (i + 1 == argc) return fail(fmt::format("{} needs a directory", arg));
      const char* value = argv[++i];
      options.pass_on.emplace_back(arg);
      options.pass_on.emplace_back(value);
      if (arg == "--data") options.data = value;
    } else if (arg == "--background") {
      options.background = true;
    } else if (arg == "--install-browser") {
      options.install_browser = true;
    } else {
      // A text that is not UTF-8 matches no option either; it is shown with U+FFFD for its
      // broken bytes.
      return fail(fmt::format("unexpected argument {}\n\n{}", lossy_utf8(arg), kLauncherUsage));
    }
  }
  // The set-up wins over --background, and of the directories it uses only `data`.
  return options.install_browser ? set_up_browser(options) : start_hub(options);
}

}  // namespace tovarn::pass
