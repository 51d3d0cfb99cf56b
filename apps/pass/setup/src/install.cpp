/*
 * Sets up the browser side and tells whether it is set up. locate gathers the base paths once into
 * a BrowserInstall, and the other functions derive their targets from it, so that install_browser
 * writes to the same places installed_state later reads. The host manifest ties the two together:
 * manifest_text puts the bridge's path into it and names_bridge compares that path on reading.
 */
#include "tovarn/pass/install.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "files.hpp"
#include "tovarn/base/file.hpp"
#include "tovarn/pass/extension_files.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::pass::install {

namespace {

// Far above any manifest we write; a larger file is not ours.
constexpr std::size_t kMaxManifestSize = std::size_t{1} << 20;

// The bridge's path must be valid UTF-8 by now, since dump throws on anything else;
// install_browser checks this first. The ordered JSON type keeps the keys in the order they are
// set here.
std::string manifest_text(const BrowserInstall& install) {
  nlohmann::ordered_json manifest;
  manifest["name"] = kHostName;
  manifest["description"] = kHostDescription;
  manifest["path"] = install.bridge.native();
  manifest["type"] = "stdio";
  manifest["allowed_origins"] =
      nlohmann::ordered_json::array({fmt::format("chrome-extension://{}/", kExtensionId)});
  return manifest.dump(2) + "\n";
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool is_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The last argument of parse turns a syntax error into a discarded value instead of an exception.
// The path must match byte for byte, so a manifest left by a copy of the program in another folder
// gives false.
bool names_bridge(const std::vector<std::uint8_t>& bytes, const std::string& bridge) {
  try {
    const auto manifest = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return false;
    const auto path = manifest.find("path");
    return path != manifest.end() && path->is_string() &&
           path->get_ref<const std::string&>() == bridge;
  } catch (...) {
    return false;
  }
}

}  // namespace

Result<BrowserInstall> locate(const std::filesystem::path& data_dir) {
  const auto home = files::env("HOME");
  if (!home) return std::unexpected(setup_error::HomeNotSet{});
  std::filesystem::path config_home;
  if (auto xdg = files::env("XDG_CONFIG_HOME")) {
    config_home = *xdg;
  } else {
    config_home = std::filesystem::path(*home) / ".config";
  }
  auto exe = files::own_executable();
  if (!exe) return std::unexpected(setup_error::NoSelf{exe.error()});
  // Without a parent folder there is no place beside the program to look for the bridge.
  if (!exe->has_parent_path()) return std::unexpected(setup_error::NoDirectory{});
  return BrowserInstall{
      .config_home = std::move(config_home),
      .data_dir = data_dir,
      .bridge = exe->parent_path() / kBridgeName,
      .home = *home,
  };
}

std::filesystem::path host_manifest_path(const BrowserInstall& install) {
  return install.config_home / kManifestFolder / fmt::format("{}.json", kHostName);
}

bool is_flatpak_brave(const BrowserInstall& install) {
  return files::exists(install.home / kFlatpakMarker);
}

bool installed_state(const BrowserInstall& install) {
  const auto& bridge = install.bridge.native();
  // A path that is not UTF-8 could never have been written by install_browser, so there is no need
  // to read the manifest.
  if (!text::is_utf8(bridge)) return false;
  auto bytes = base::read_file(host_manifest_path(install), kMaxManifestSize);
  if (!bytes || !names_bridge(*bytes, bridge)) return false;
  return is_file(install.data_dir / kExtensionFolder / "manifest.json");
}

Result<InstallReport> install_browser(const BrowserInstall& install) {
  // Both checks on the bridge come before the first write, so a refusal here changes nothing on
  // disk.
  if (!is_file(install.bridge)) {
    return std::unexpected(setup_error::BridgeMissing{install.bridge});
  }
  // JSON holds only UTF-8, and the browser would start no other path than the one written.
  if (!text::is_utf8(install.bridge.native())) return std::unexpected(setup_error::InvalidUtf8{});

  const auto manifest = host_manifest_path(install);
  if (auto e = files::make_folders(manifest.parent_path(), 0755)) {
    return std::unexpected(setup_error::Creating{manifest.parent_path(), e});
  }
  if (auto e = files::write_file(manifest, bytes_of(manifest_text(install)))) {
    return std::unexpected(setup_error::Writing{manifest, e});
  }

  auto extension_dir = install.data_dir / kExtensionFolder;
  if (auto e = files::make_folders(extension_dir, 0755)) {
    return std::unexpected(setup_error::Creating{extension_dir, e});
  }
  // The folder exists by now, and the names are plain file names directly inside it. The first
  // failure ends the loop and reports that one file's path.
  for (const auto& file : EXTENSION_FILES) {
    const auto path = extension_dir / file.name;
    if (auto e = files::write_file(path, file.bytes)) {
      return std::unexpected(setup_error::Writing{path, e});
    }
  }
  return InstallReport{
      .manifest = manifest,
      .extension_dir = std::move(extension_dir),
      .flatpak = is_flatpak_brave(install),
  };
}

}  // namespace tovarn::pass::install
