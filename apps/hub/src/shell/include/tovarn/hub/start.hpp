#pragma once
// What tovarn-hub's start needs before and beside its event loop, without Qt: the command line,
// the icons' documents, the look for a running notes program, and the two small apps run instead
// of the hub (the hand-over of a second start, and the dialog that asks to close tovarn notes
// before the old data layout moves). The program's `hub_main` (apps/hub/src/main) strings them
// together with the toolkit.
//
//   auto args = hub::parse_arguments(arguments);    // error: "error: " + text, exit 1
//   if (std::holds_alternative<hub::ShowHelp>(*args)) { print(kUsage); return 0; }

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "tovarn/base/result.hpp"
#include "tovarn/hub/hub_app.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/vault/crypto.hpp"

namespace tovarn::hub {

// ---- the command line

// No newline after the last line; the help output adds one.
inline constexpr std::string_view kUsage =
    R"(usage: tovarn-hub [--config DIR] [--data DIR] [--background | --pass]

options:
  --config DIR   tovarn's profile folder (default: $XDG_CONFIG_HOME/tovarn or ~/.config/tovarn;
                 %LOCALAPPDATA%\tovarn\config on Windows)
  --data DIR     tovarn's data folder (default: $XDG_DATA_HOME/tovarn or ~/.local/share/tovarn;
                 %LOCALAPPDATA%\tovarn\data on Windows)
  --background   start in the tray, without a window (for starting at login)
  --pass         show the vault's window (what tovarn-pass starts)

Without either, it shows its home. Started while it runs already, it
shows that window in the running one.)";

struct ShowHelp {};
struct StartArgs {
  std::optional<std::filesystem::path> config;  // --config, verbatim; the last one counts
  std::optional<std::filesystem::path> data;    // --data
  StartMode mode = StartMode::Home;
};

// The arguments after the program's name. "-h"/"--help" ends the reading at once (what came
// before it was checked); "--background" anywhere, a folder value included, wins over "--pass".
// The error is the whole text after "error: ".
[[nodiscard]] base::Result<std::variant<ShowHelp, StartArgs>, std::string> parse_arguments(
    std::span<const std::string> arguments);

// ---- settings handed to the vault window

// For new vaults and password changes.
inline constexpr vault::KdfParams kDefaultKdfParams{262144, 3, 4};

// ---- icons: 128 × 128 unit documents, drawn at 128 pixels

extern const std::string_view kHubIconSvg;
extern const std::string_view kPassIconSvg;
inline constexpr std::uint32_t kIconPixels = 128;

inline constexpr std::string_view kAppId = "dev.tovarn.Hub";

// Title "tovarn hub", 1024 × 768, the app id and `icon`.
[[nodiscard]] ui::WindowOptions hub_window_options(ui::RgbaImage icon);
// The same at 480 × 220.
[[nodiscard]] ui::WindowOptions migration_dialog_options(ui::RgbaImage icon);

// ---- the notes program

// Whether a process runs a program named exactly "tovarn-notes": the last component of an
// "exe" link under `proc`, which the kernel ends with " (deleted)" once the file is gone or
// replaced. Links that cannot be read (other users' processes, ended ones) are skipped.
[[nodiscard]] base::Result<bool, std::error_code> notes_program_running(
    const std::filesystem::path& proc = "/proc");
// The last component of an "exe" link's target names the notes program.
[[nodiscard]] bool is_notes_program(std::string_view exe_name);
// `self` with its last component replaced by "tovarn-notes".
[[nodiscard]] std::filesystem::path notes_program_path(const std::filesystem::path& self);

// ---- the two small apps

// Run when another hub holds the socket: the toolkit's run hands this start to it, and no hook
// runs then. Its start hook runs only when no running hub took the start.
class HandOverApp final : public ui::App {
 public:
  static constexpr std::string_view kNotTaken =
      "tovarn-hub: running already, but the running one did not take this start";

  void view(ui::WindowContext&, ui::Builder&) override {}
  // Says so on standard error and ends the loop.
  void start(ui::Context& ctx) override { started(ctx); }
  void started(ui::Context& ctx);

  // The start hook ran: the asked-for window never shows, so the start failed.
  bool not_taken = false;
};

// Asks the user to close tovarn notes; its button, or closing the window, ends the loop.
class MigrationDialogApp final : public ui::App {
 public:
  static constexpr std::string_view kHeading = "Close tovarn notes first";
  static constexpr std::string_view kExplanation =
      "tovarn now keeps each server's data in a folder of its own, and moves it there once. "
      "tovarn notes has its notes open meanwhile: close it, then start tovarn hub again.";

  explicit MigrationDialogApp(ui::WindowOptions options) : options_(std::move(options)) {}

  void start(ui::Context& ctx) override;
  void view(ui::WindowContext& w, ui::Builder& b) override;
  void update(ui::WindowContext& w, std::span<const ui::Event> events) override;

  std::optional<ui::WidgetId> close_button;

 private:
  ui::WindowOptions options_;
};

}  // namespace tovarn::hub
