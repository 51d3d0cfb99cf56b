/*
 * Joins file names onto two folders without touching the disk: the database, its generation file
 * and the shared copy go under `server_data`, the other files under `data`.
 */
#include "tovarn/pass/files.hpp"

namespace tovarn::pass {

PassFiles PassFiles::locate(const std::filesystem::path& server_data,
                            const std::filesystem::path& data) {
  return PassFiles{
      .db = server_data / "pass.db",
      .generation_file = server_data / "pass.generation",
      .browsers = data / "pass.browsers",
      .apps = data / "pass.apps",
      .notes_token = data / "notes.pass",
      .device = data / "pass.device",
      .shared_copy = server_data / "shared.copy",
  };
}

}  // namespace tovarn::pass
