#pragma once
// The few file-system steps the set-up needs, with the modes it asks for.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "tovarn/base/result.hpp"

namespace tovarn::pass::files {

// Creates the folder and every missing parent with `mode` (less the umask); a folder that is
// there already is success.
[[nodiscard]] std::error_code make_folders(const std::filesystem::path& folder, mode_t mode);

// Creates or truncates the file (0666 less the umask) and writes the bytes.
[[nodiscard]] std::error_code write_file(const std::filesystem::path& file,
                                         std::span<const std::uint8_t> bytes);

// The running program's own executable, as the kernel names it.
[[nodiscard]] base::Result<std::filesystem::path, std::error_code> own_executable();

// The variable's value when it is set and not empty.
[[nodiscard]] std::optional<std::string> env(const char* name);

// Whether anything is at the path, following links.
[[nodiscard]] bool exists(const std::filesystem::path& path);

}  // namespace tovarn::pass::files
