#pragma once
// tovarn-notes' start before its window: the command line, the profile and data folders, the
// hub's socket and the pairing token's file, one profile per server folder of this device, and
// the state on the first of them. Nothing here talks to the hub or the server.
//
//   auto args = parse_arguments(arguments);   // failure: "error: " + text, status 1
//   if (std::holds_alternative<ShowHelp>(*args)) { print(kUsage + "\n"); return 0; }
//   auto app = start_state(std::get<StartArgs>(*args));

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tovarn/base/result.hpp"
#include "tovarn/notes_app/app.hpp"

namespace tovarn::notes_app {

// Seven lines, with no line end after the last.
inline constexpr std::string_view kUsage =
    R"(usage: tovarn-notes [--config DIR] [--data DIR]

options:
  --config DIR   tovarn's profile folder (default: $XDG_CONFIG_HOME/tovarn or ~/.config/tovarn;
                 %LOCALAPPDATA%\tovarn\config on Windows)
  --data DIR     tovarn's data folder (default: $XDG_DATA_HOME/tovarn or ~/.local/share/tovarn;
                 %LOCALAPPDATA%\tovarn\data on Windows))";

// The pairing token's file in the data folder.
inline constexpr std::string_view kTokenFile = "notes.pass";

struct ShowHelp {};
struct StartArgs {
  std::optional<std::filesystem::path> config;  // as typed; the last one counts
  std::optional<std::filesystem::path> data;
};

// Left to right; -h or --help ends the reading. The error is the whole text after "error: ".
[[nodiscard]] base::Result<std::variant<ShowHelp, StartArgs>, std::string> parse_arguments(
    std::span<const std::string> arguments);

// The folders (the data folder made, mode 0700), the socket and token paths, the profiles in
// name order, the state on the first, holding the base folders. The error is the start's text.
[[nodiscard]] base::Result<std::unique_ptr<NotesApp>, std::string> start_state(
    const StartArgs& args);

}  // namespace tovarn::notes_app
