/*
 * Turns the command line into the app's starting state. parse_arguments only reads the arguments;
 * start_state takes its result, settles the config and data folders, prepares the folders of each
 * listed server and builds the app from those profiles. Both stop at the first failure and return
 * it as text, and folders created before a failure stay on disk.
 */
#include "tovarn/notes_app/start.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "tovarn/agent/socket.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/client/servers.hpp"

namespace tovarn::notes_app {

namespace fs = std::filesystem;

base::Result<std::variant<ShowHelp, StartArgs>, std::string> parse_arguments(
    std::span<const std::string> arguments) {
  StartArgs out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "-h" || arg == "--help") return ShowHelp{};
    // The next argument is taken as it stands, so --config --help names a folder "--help". A
    // repeated option replaces the earlier value: --data a --data b leaves b.
    if (arg == "--config" || arg == "--data") {
      // Checked before the index moves on, so an option in last place is reported and not read
      // past the end.
      if (i + 1 == arguments.size()) return std::unexpected(arg + " needs a directory");
      (arg == "--config" ? out.config : out.data) = fs::path(arguments[++i]);
      continue;
    }
    return std::unexpected(fmt::format("unexpected argument {}\n\n{}", arg, kUsage));
  }
  return out;
}

base::Result<std::unique_ptr<NotesApp>, std::string> start_state(const StartArgs& args) {
  fs::path config_dir, data_dir;
  if (args.config) {
    config_dir = *args.config;
  } else {
    auto dir = client::config_dir();
    if (!dir) return std::unexpected(base::error_chain(dir.error()));
    config_dir = std::move(*dir);
  }
  if (args.data) {
    data_dir = *args.data;
  } else {
    auto dir = client::data_dir();
    if (!dir) return std::unexpected(base::error_chain(dir.error()));
    data_dir = std::move(*dir);
  }
  // An explicit --data folder is created too, not just the default one.
  if (auto made = client::create_private_dir_all(data_dir); !made)
    return std::unexpected(
        fmt::format("creating {}: {}", data_dir.string(), base::io_text(made.error())));

  auto socket = agent::protocol::socket_path();
  if (!socket) return std::unexpected(base::error_chain(socket.error()));
  fs::path token = data_dir / kTokenFile;

  client::Profile profile(config_dir, data_dir);
  auto listed = profile.servers();
  if (!listed) return std::unexpected(base::error_chain(listed.error()));
  std::vector<ServerProfile> profiles;
  for (const client::ServerDirs& dirs : *listed) {
    auto made = dirs.create_config_dir();
    if (!made) return std::unexpected(base::error_chain(made.error()));
    // notes.db lives in the server's data folder, which a new data folder does not hold yet.
    if (auto data = client::servers::ensure_private_dir(dirs.data); !data)
      return std::unexpected(base::error_chain(data.error()));
    auto label = dirs.display_name();
    if (!label) return std::unexpected(base::error_chain(label.error()));
    // The database path is only put together here; nothing opens it in this loop.
    profiles.push_back({.name = dirs.name,
                        .label = std::move(*label),
                        .profile_dir = dirs.config,
                        .notes_db = dirs.data / "notes.db"});
  }
  // Past this check the app is built with at least one profile.
  if (profiles.empty())
    return std::unexpected(
        std::string("this device has no server yet: start tovarn hub and set one up there"));

  auto app = notes_app_new(std::move(profiles), std::move(*socket), std::move(token));
  if (!app) return std::unexpected(base::error_chain(app.error()));
  (*app)->set_profile(std::move(profile));
  return std::move(*app);
}

}  // namespace tovarn::notes_app
