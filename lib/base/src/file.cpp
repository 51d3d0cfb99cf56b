#include "tovarn/base/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <utility>

#include "tovarn/base/io.hpp"

namespace tovarn::base {
namespace fs = std::filesystem;
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

WriteError failed(WriteStep step, fs::path path, std::error_code code) {
  return WriteError{step, std::move(path), code};
}

long this_thread_id() {
  static thread_local const long tid = ::syscall(SYS_gettid);
  return tid;
}

fs::path folder_of(const fs::path& path) {
  auto dir = path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

std::string temp_prefix(const fs::path& path) {
  return path.filename().string() + ".tmp.";
}

fs::path temp_sibling(const fs::path& path) {
  return path.parent_path() /
         fmt::format("{}{}.{}", temp_prefix(path), ::getpid(), this_thread_id());
}

std::optional<long> parse_number(std::string_view text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// Whether the writer of a temporary named with this process and thread id can still be at work.
// A process id in use by another program keeps its file until the id is free again.
bool writer_alive(long pid, long tid) {
  if (pid == ::getpid()) {
    if (tid == this_thread_id()) return false;  // this thread is not writing it now
    struct stat st {};
    return ::stat(fmt::format("/proc/self/task/{}", tid).c_str(), &st) == 0;
  }
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// Removes the temporary siblings of `path` whose writers were killed before they could clean up:
// they may hold whole secrets, and their unique names would never be reused.
void sweep_stale(const fs::path& path) {
  auto prefix = temp_prefix(path);
  DIR* dir = ::opendir(folder_of(path).c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    auto ids = name.substr(prefix.size());
    auto dot = ids.find('.');
    if (dot == std::string_view::npos) continue;
    auto pid = parse_number(ids.substr(0, dot));
    auto tid = parse_number(ids.substr(dot + 1));
    if (!pid || !tid || writer_alive(*pid, *tid)) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

std::error_code sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec;
  if (::fsync(fd) != 0) ec = last_error();
  ::close(fd);
  return ec;
}

// Writes, optionally syncs, and closes `fd`, which is closed in every case.
WriteResult<void> fill(int fd, std::span<const std::uint8_t> bytes, bool sync,
                       const fs::path& shown) {
  WriteResult<void> result;
  if (auto w = write_all(fd, bytes); !w)
    result = std::unexpected(failed(WriteStep::Write, shown, w.error()));
  else if (sync && ::fsync(fd) != 0)
    result = std::unexpected(failed(WriteStep::Sync, shown, last_error()));
  if (::close(fd) != 0 && result)
    result = std::unexpected(failed(WriteStep::Write, shown, last_error()));
  return result;
}

// Writes `bytes` into a new temporary sibling of `path` and returns its name.
WriteResult<fs::path> write_temp(const fs::path& path, std::span<const std::uint8_t> bytes,
                                 mode_t mode, bool sync) {
  auto tmp = temp_sibling(path);
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(tmp.c_str(), kFlags, mode);
  if (fd < 0 && errno == EEXIST) {
    // Left behind by an earlier process that had this very process and thread id.
    ::unlink(tmp.c_str());
    fd = ::open(tmp.c_str(), kFlags, mode);
  }
  if (fd < 0) return std::unexpected(failed(WriteStep::Create, tmp, last_error()));
  if (auto filled = fill(fd, bytes, sync, tmp); !filled) {
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(filled).error());
  }
  return tmp;
}

// Gives the nameless file `fd` the name `path`; fails with EEXIST when the name is taken.
std::error_code link_nameless(int fd, const fs::path& path) {
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return {};
  // Without CAP_DAC_READ_SEARCH the empty path is refused; the descriptor's /proc name is not.
  if (errno != ENOENT) return last_error();
  auto self = fmt::format("/proc/self/fd/{}", fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  return last_error();
}

// write_new where the file system has no nameless files.
WriteResult<void> write_new_through_sibling(const fs::path& path,
                                            std::span<const std::uint8_t> bytes, mode_t mode) {
  sweep_stale(path);
  TOVARN_TRY(tmp, write_temp(path, bytes, mode, true));
  std::error_code linked;
  if (::link(tmp.c_str(), path.c_str()) != 0) linked = last_error();
  bool removed = ::unlink(tmp.c_str()) == 0;
  if (linked) return std::unexpected(failed(WriteStep::Link, path, linked));
  if (!removed) return std::unexpected(failed(WriteStep::Remove, tmp, last_error()));
  return {};
}

}  // namespace

std::string to_string(const WriteError& e) {
  struct Text {
    std::string_view before, after;
  };
  // In the order of WriteStep.
  static constexpr Text kTexts[] = {
      {"create ", ""},
      {"write ", ""},
      {"sync ", ""},
      {"rename a new ", " into place"},
      {"link a new ", " into place"},
      {"remove ", ""},
      {"sync the folder ", ""},
  };
  const auto& text = kTexts[static_cast<std::size_t>(e.step)];
  return fmt::format("could not {}{}{}", text.before, e.path.string(), text.after);
}

std::optional<Cause> cause(const WriteError& e) {
  return Cause::io(e.code);
}

WriteResult<void> write_atomic(const fs::path& path, std::span<const std::uint8_t> bytes,
                               mode_t mode, Durability durability) {
  bool sync = durability == Durability::Synced;
  sweep_stale(path);
  TOVARN_TRY(tmp, write_temp(path, bytes, mode, sync));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto ec = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(failed(WriteStep::Rename, path, ec));
  }
  if (sync) {
    if (auto ec = sync_folder(folder_of(path)))
      return std::unexpected(failed(WriteStep::SyncFolder, folder_of(path), ec));
  }
  return {};
}

WriteResult<void> write_new(const fs::path& path, std::span<const std::uint8_t> bytes,
                            mode_t mode) {
  auto folder = folder_of(path);
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) {
    // Older kernels read O_TMPFILE as a folder opened for writing; some file systems lack it.
    if (errno == EOPNOTSUPP || errno == EISDIR) return write_new_through_sibling(path, bytes, mode);
    return std::unexpected(failed(WriteStep::Create, path, last_error()));
  }
  // Synced before it has a name, so the name never leads to a partial file after a crash.
  WriteResult<void> result;
  if (auto w = write_all(fd, bytes); !w)
    result = std::unexpected(failed(WriteStep::Write, path, w.error()));
  else if (::fsync(fd) != 0)
    result = std::unexpected(failed(WriteStep::Sync, path, last_error()));
  else if (auto ec = link_nameless(fd, path))
    result = std::unexpected(failed(WriteStep::Link, path, ec));
  ::close(fd);
  if (!result) return result;
  if (auto ec = sync_folder(folder))
    return std::unexpected(failed(WriteStep::SyncFolder, folder, ec));
  return {};
}

namespace {

class FilesCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tovarn-files"; }
  std::string message(int) const override { return "not a regular file"; }
};

}  // namespace

std::error_code not_a_regular_file() {
  static const FilesCategory category;
  return {1, category};
}

Result<ReadOnlyFile, std::error_code> ReadOnlyFile::open(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  // A folder keeps the error its read would give; FIFOs, devices and sockets get their own.
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_regular_file());
  return ReadOnlyFile(std::move(fd), st.st_mode & 07777);
}

namespace {

// Reads to the end in chunks, so a file that grows while it is read stays within `max_size`.
template <class Buffer>
Result<Buffer, std::error_code> read_rest(int fd, std::size_t max_size) {
  Buffer out;
  constexpr std::size_t kChunk = 8192;
  for (;;) {
    std::size_t at = out.size();
    out.resize(at + kChunk);
    auto n = read_full(fd, std::span(out).subspan(at));
    if (!n) return std::unexpected(n.error());
    out.resize(at + *n);
    if (out.size() > max_size)
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    if (*n < kChunk) return out;
  }
}

}  // namespace

Result<std::vector<std::uint8_t>, std::error_code> ReadOnlyFile::read_all(std::size_t max_size) {
  return read_rest<std::vector<std::uint8_t>>(fd_.get(), max_size);
}

Result<SecretBytes, std::error_code> ReadOnlyFile::read_secret(std::size_t max_size) {
  return read_rest<SecretBytes>(fd_.get(), max_size);
}

Result<std::vector<std::uint8_t>, std::error_code> read_file(const fs::path& path,
                                                             std::size_t max_size) {
  TOVARN_TRY(file, ReadOnlyFile::open(path));
  return file.read_all(max_size);
}

}  // namespace tovarn::base
