/*
 * Picks the screenshot folder and joins file names to it; an empty TOVARN_SHOT_DIR counts as
 * unset, and an error while creating the folder is ignored.
 */
#include "tovarn/ui/testing/shots.hpp"

#include <cstdlib>
#include <system_error>

namespace tovarn::ui::testing {

std::filesystem::path shot_dir() {
  const char* named = std::getenv("TOVARN_SHOT_DIR");
  std::filesystem::path dir = named && *named ? named : TOVARN_DEFAULT_SHOT_DIR;
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir;
}

std::filesystem::path shot_path(std::string_view name) {
  return shot_dir() / name;
}

}  // namespace tovarn::ui::testing
