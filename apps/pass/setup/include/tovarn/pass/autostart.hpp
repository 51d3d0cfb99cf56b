#pragma once
// Starting the hub at login, in the tray: an XDG autostart entry that runs this program with
// "--background". Everything runs on the calling thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "tovarn/base/result.hpp"
#include "tovarn/pass/setup_error.hpp"

namespace tovarn::pass::autostart {

inline constexpr std::string_view kEntryName = "dev.tovarn.Hub.desktop";
// The older vault program's entry, which the hub takes over.
inline constexpr std::string_view kOldEntryName = "dev.tovarn.Pass.desktop";

struct AutostartPaths {
  std::filesystem::path entry;  // CONFIG/autostart/dev.tovarn.Hub.desktop
  std::filesystem::path exe;    // the program the entry starts
  friend bool operator==(const AutostartPaths&, const AutostartPaths&) = default;
};

template <class T>
using Result = base::Result<T, SetupError>;

// CONFIG is XDG_CONFIG_HOME, else HOME/.config; `exe` is the running program's own path.
[[nodiscard]] Result<AutostartPaths> entry_paths();

// The entry's eight lines. The program is bare when it is plain ASCII; otherwise quoted for the
// Exec key and then escaped as a key-file string, so that every desktop starts exactly `exe`.
[[nodiscard]] std::string entry_text(const AutostartPaths& paths);

// Creates the entry's folder (0777 less the umask) and writes or replaces the entry.
[[nodiscard]] Result<void> write_autostart_entry(const AutostartPaths& paths);
// An entry that is not there counts as removed.
[[nodiscard]] Result<void> remove_entry(const AutostartPaths& paths);
// Whether anything is at the entry's path (following links); errors are false.
[[nodiscard]] bool entry_exists(const AutostartPaths& paths);
// When the older program's entry is there: writes the hub's, then removes the old one, and gives
// true. A failure to remove it leaves both entries.
[[nodiscard]] Result<bool> move_old_entry(const AutostartPaths& paths);
// Whether `exe` lies in a build tree (a folder named exactly "build"), which the next build
// replaces.
[[nodiscard]] bool runs_from_build_folder(const AutostartPaths& paths);

}  // namespace tovarn::pass::autostart
