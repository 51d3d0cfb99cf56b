#pragma once
// The browser side of filling logins: the native-messaging host manifest that lets Brave start
// tovarn-pass-bridge, and the extension's files in a folder the user loads as an unpacked
// extension. The hub and `tovarn-pass --install-browser` run the same operations; each blocks for
// a few small file operations on the calling thread.

#include <filesystem>
#include <string_view>

#include "tovarn/base/result.hpp"
#include "tovarn/pass/setup_error.hpp"

namespace tovarn::pass::install {

// The name the extension asks Brave for; its `HOST` must stay equal.
inline constexpr std::string_view kHostName = "dev.tovarn.pass";
inline constexpr std::string_view kHostDescription =
    "tovarn pass: fills logins from your tovarn vault";
// Derived from the public key in the extension's manifest.json (its `key`): the first 32 hex
// digits of the SHA-256 of that DER key, each digit 0-f written as a letter a-p.
inline constexpr std::string_view kExtensionId = "dlabiodcbhoaopiaojocfhjpfcehnigj";
inline constexpr std::string_view kManifestFolder =
    "BraveSoftware/Brave-Browser/NativeMessagingHosts";
inline constexpr std::string_view kExtensionFolder = "brave-extension";
inline constexpr std::string_view kBridgeName = "tovarn-pass-bridge";
inline constexpr std::string_view kFlatpakMarker = ".var/app/com.brave.Browser";

// Where the browser side goes, found once by `locate`.
struct BrowserInstall {
  std::filesystem::path config_home;  // XDG_CONFIG_HOME, else HOME/.config
  std::filesystem::path data_dir;     // the caller's data folder, which holds the extension
  std::filesystem::path bridge;       // tovarn-pass-bridge beside the running program
  std::filesystem::path home;         // HOME
  friend bool operator==(const BrowserInstall&, const BrowserInstall&) = default;
};

struct InstallReport {
  std::filesystem::path manifest;
  std::filesystem::path extension_dir;
  bool flatpak = false;  // a Flatpak Brave is present, whose sandbox cannot start the bridge
};

template <class T>
using Result = base::Result<T, SetupError>;

// Reads HOME, XDG_CONFIG_HOME and the running program's path; looks at nothing else on disk (the
// bridge need not exist yet). HOME must be set even when XDG_CONFIG_HOME is.
[[nodiscard]] Result<BrowserInstall> locate(const std::filesystem::path& data_dir);

[[nodiscard]] std::filesystem::path host_manifest_path(const BrowserInstall& install);

// Whether anything is at HOME/.var/app/com.brave.Browser (following links); errors are false.
[[nodiscard]] bool is_flatpak_brave(const BrowserInstall& install);

// Whether the host manifest names exactly this bridge and the extension's manifest.json is a
// regular file. A manifest written from another place, or unreadable, counts as not set up.
[[nodiscard]] bool installed_state(const BrowserInstall& install);

// Writes the host manifest (folders 0755, files 0666, both less the umask) and the extension's
// files, rewriting them when present. Stops at the first failure and leaves what it wrote; when
// the bridge is missing, or its path is not UTF-8, it writes nothing.
[[nodiscard]] Result<InstallReport> install_browser(const BrowserInstall& install);

}  // namespace tovarn::pass::install
