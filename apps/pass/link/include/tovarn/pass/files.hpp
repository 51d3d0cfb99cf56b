#pragma once
// Every file the vault window and its worker read or write for one server. Some lie in the
// server's own data folder; the pairing lists, the notes program's token and the device settings
// lie in the data folder itself, shared by all servers of the device.

#include <filesystem>

namespace tovarn::pass {

struct PassFiles {
  std::filesystem::path db;               // <server>/pass.db: the vault's local store
  std::filesystem::path generation_file;  // <server>/pass.generation: the vault key generation
  std::filesystem::path browsers;         // <data>/pass.browsers: the paired browsers
  std::filesystem::path apps;             // <data>/pass.apps: the paired apps
  std::filesystem::path notes_token;      // <data>/notes.pass: the notes program's token
  std::filesystem::path device;           // <data>/pass.device: this device's settings
  std::filesystem::path shared_copy;      // <server>/shared.copy: the shared keyring's copy

  // From the server's data folder (`client::ServerDirs::data`) and the data folder
  // (`client::Profile::data`). The paths are only joined: nothing need exist.
  [[nodiscard]] static PassFiles locate(const std::filesystem::path& server_data,
                                        const std::filesystem::path& data);

  friend bool operator==(const PassFiles&, const PassFiles&) = default;
};

}  // namespace tovarn::pass
