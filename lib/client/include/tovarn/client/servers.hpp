#pragma once
// The profile folder (configuration and identity) and the data folder (stores and vault state),
// each with a `servers` folder holding one sub-folder per server, of the same name on both
// sides; the small per-server files of the profile side; and the two ways to reach a server:
// joining with an invite code and connecting with the pinned key.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tovarn/base/io.hpp"
#include "tovarn/client/client.hpp"
#include "tovarn/client/error.hpp"
#include "tovarn/proto/invite.hpp"
#include "tovarn/proto/key.hpp"
#include "tovarn/proto/public_key.hpp"

namespace tovarn::client {

// `tovarn` under XDG_CONFIG_HOME, else ".config/tovarn" under HOME. Creates nothing.
[[nodiscard]] Result<std::filesystem::path> config_dir();
// `tovarn` under XDG_DATA_HOME, else ".local/share/tovarn" under HOME. Creates nothing.
[[nodiscard]] Result<std::filesystem::path> data_dir();

// Creates the folder and every missing parent with mode 0700; an existing folder is success.
[[nodiscard]] base::Result<void, std::error_code> create_private_dir_all(
    const std::filesystem::path& path);

// A file open for writing; closed when it goes away.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] base::Result<void, std::error_code> write_all(std::span<const std::uint8_t> bytes);
  [[nodiscard]] base::Result<void, std::error_code> sync();
  // Reports the close's own failure, which a write may only show there.
  [[nodiscard]] base::Result<void, std::error_code> close();

 private:
  base::UniqueFd fd_;
};

// Opens for writing, created (mode 0600) when missing, truncated when present: for files that
// must stay the owner's alone.
[[nodiscard]] base::Result<OpenFile, std::error_code> open_private_for_write(
    const std::filesystem::path& path);

struct Profile;

// One server's two folders. Building one touches no file.
struct ServerDirs {
  std::string name;              // the sub-folder's name
  std::filesystem::path config;  // <profile>/servers/<name>
  std::filesystem::path data;    // <data>/servers/<name>

  // The config folder after creating it and its parents (mode 0700).
  [[nodiscard]] Result<std::filesystem::path> create_config_dir() const;

  // The `name` and `server.addr` files: trimmed, none when missing or empty. (The member `name`
  // is the folder's name; the file is read_name's.)
  [[nodiscard]] Result<std::optional<std::string>> read_name() const;
  [[nodiscard]] Result<std::optional<std::string>> address() const;
  [[nodiscard]] Result<void> set_name(std::string_view text) const;
  [[nodiscard]] Result<void> set_address(std::string_view text) const;
  // The name, else the address, else "New server".
  [[nodiscard]] Result<std::string> display_name() const;

  // `server.pub`: none when missing.
  [[nodiscard]] Result<std::optional<proto::PublicKey>> pinned_key() const;
  // Writes the pin once; fails when one exists.
  [[nodiscard]] Result<void> pin_key(const proto::PublicKey& key) const;
  [[nodiscard]] Result<void> unpin() const;

  // `devices.known`: the user's devices already announced on this device; none when missing.
  [[nodiscard]] Result<std::optional<std::vector<proto::PublicKey>>> known_devices() const;
  [[nodiscard]] Result<void> set_known_devices(std::span<const proto::PublicKey> keys) const;
  [[nodiscard]] Result<void> forget_known_devices() const;

  // This device's key for the server, made and stored on first use.
  [[nodiscard]] Result<proto::DeviceKey> device_key() const;

  // Redeems the invite, then pins the server's key and records its address and name.
  [[nodiscard]] Result<Redeemed> join(const proto::Invite& invite,
                                      std::string_view device_name) const;

  struct Connected {
    Connection connection;
    bool pinned_now = false;  // this call pinned the key the server presented
  };
  // Opens a connection with the pinned key, pinning the presented one when none is pinned.
  [[nodiscard]] Result<Connected> connect(std::string_view address) const;

  friend bool operator==(const ServerDirs&, const ServerDirs&) = default;
};

// The two base folders. Building one touches no file.
struct Profile {
  std::filesystem::path config;
  std::filesystem::path data;

  Profile(std::filesystem::path config_path, std::filesystem::path data_path)
      : config(std::move(config_path)), data(std::move(data_path)) {}

  [[nodiscard]] ServerDirs server(std::string_view name) const;
  // The old flat layout: `device.key` directly in the profile folder.
  [[nodiscard]] bool has_old_files() const;
  // Every server folder, sorted by name. Folders whose names are not UTF-8 are left out.
  [[nodiscard]] Result<std::vector<ServerDirs>> list_servers() const;
  // As list_servers, but refuses while the old flat layout is present.
  [[nodiscard]] Result<std::vector<ServerDirs>> servers() const;
  // A new server under a random name of 16 hex digits, both folders created.
  [[nodiscard]] Result<ServerDirs> new_server() const;
  // Moves the old flat layout into the only server folder (or a new one); nothing when there
  // is no old layout.
  [[nodiscard]] Result<std::optional<ServerDirs>> move_old_files() const;
};

namespace servers {

// A text file of `folder`, trimmed of white space; none when missing or empty.
[[nodiscard]] Result<std::optional<std::string>> read_text_file(const std::filesystem::path& folder,
                                                                std::string_view file_name);
// Replaces the file whole: the trimmed text and "\n", synced, renamed into place.
[[nodiscard]] Result<void> write_text_file(const std::filesystem::path& folder,
                                           std::string_view file_name, std::string_view text);
// Renames `source` to `target`: a missing source is skipped; an existing target is an error.
[[nodiscard]] Result<void> move_file(const std::filesystem::path& source,
                                     const std::filesystem::path& target);
// `path` after creating it and its parents (mode 0700).
[[nodiscard]] Result<std::filesystem::path> ensure_private_dir(const std::filesystem::path& path);

}  // namespace servers
}  // namespace tovarn::client
