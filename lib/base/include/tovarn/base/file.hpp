#pragma once
// Files that must never be seen torn, and files read from places others may tamper with.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/io.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"

namespace tovarn::base {

// The step of a file write that failed.
enum class WriteStep : std::uint8_t { Create, Write, Sync, Rename, Link, Remove, SyncFolder };

struct WriteError {
  WriteStep step;
  // What the step worked on: the temporary file while it is being made and removed, the target
  // when it is renamed or linked into place (or made nameless), the folder when that is synced.
  std::filesystem::path path;
  std::error_code code;
  friend bool operator==(const WriteError&, const WriteError&) = default;
};
// "could not create /x/name.tmp.1.2", "could not rename /x/name into place", ...
std::string to_string(const WriteError& e);
std::optional<Cause> cause(const WriteError& e);

template <class T>
using WriteResult = Result<T, WriteError>;

enum class Durability { Synced, Unsynced };

// Writes to a temporary sibling named "NAME.tmp.PID.TID", optionally syncs it and the folder, and
// renames it over `path`. The file is created with `mode` less the umask. On failure the temporary
// file is removed and the target is untouched. Temporary siblings that a killed writer left
// behind are removed first; those of writers still running are left alone.
[[nodiscard]] WriteResult<void> write_atomic(const std::filesystem::path& path,
                                             std::span<const std::uint8_t> bytes, mode_t mode,
                                             Durability durability = Durability::Synced);

// Creates `path` only if it does not exist (EEXIST then), with `mode` less the umask. The content
// is written and synced in a file without a name, which is then linked into place: no name holds
// a partial file, and a killed writer leaves nothing behind. Where the file system has no
// nameless files, a temporary sibling is used as write_atomic does.
[[nodiscard]] WriteResult<void> write_new(const std::filesystem::path& path,
                                          std::span<const std::uint8_t> bytes, mode_t mode);

// The error of a file that is there but is neither a regular file nor a folder (a FIFO, a
// device, a socket): "not a regular file". A folder is EISDIR, as reading one would say.
[[nodiscard]] std::error_code not_a_regular_file();

// A file open for reading that is known to be a regular file. Opening never waits (a FIFO put in
// a file's place is refused at once) and never takes a terminal.
class ReadOnlyFile {
 public:
  [[nodiscard]] static Result<ReadOnlyFile, std::error_code> open(
      const std::filesystem::path& path);

  // The permission bits as the open file has them (not as a path may have them meanwhile).
  [[nodiscard]] mode_t permissions() const { return permissions_; }

  // The rest of the file, refusing more than `max_size` bytes (EFBIG).
  [[nodiscard]] Result<std::vector<std::uint8_t>, std::error_code> read_all(std::size_t max_size);
  [[nodiscard]] Result<SecretBytes, std::error_code> read_secret(std::size_t max_size);

 private:
  ReadOnlyFile(UniqueFd fd, mode_t permissions) : fd_(std::move(fd)), permissions_(permissions) {}
  UniqueFd fd_;
  mode_t permissions_ = 0;
};

// Reads a whole regular file, refusing one larger than `max_size` (EFBIG).
[[nodiscard]] Result<std::vector<std::uint8_t>, std::error_code> read_file(
    const std::filesystem::path& path, std::size_t max_size);

}  // namespace tovarn::base
