#pragma once
// Writing files that must never be seen torn.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include <sys/types.h>

namespace tovarn::base {

enum class Durability { Synced, Unsynced };

// Writes to a temporary sibling whose name is unique to this process and thread, optionally
// syncs it, and renames it over `path`. The file is created with `mode` less the umask. On
// failure the temporary file is removed and the target is untouched.
[[nodiscard]] std::expected<void, std::error_code> write_atomic(
    const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode,
    Durability durability = Durability::Synced);

// Creates `path` only if it does not exist: a synced temporary sibling is hard-linked into place,
// so the file appears whole or not at all. Fails with EEXIST when `path` exists.
[[nodiscard]] std::expected<void, std::error_code> write_new(const std::filesystem::path& path,
                                                             std::span<const std::uint8_t> bytes,
                                                             mode_t mode);

// Reads a whole file, refusing one larger than `max_size` (EFBIG).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::error_code> read_file(
    const std::filesystem::path& path, std::size_t max_size);

}  // namespace tovarn::base
