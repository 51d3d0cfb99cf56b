#include "tovarn/base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tovarn::base {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

std::filesystem::path temp_sibling(const std::filesystem::path& path) {
  static thread_local const long tid = syscall(SYS_gettid);
  auto name = path.filename().string();
  name += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(tid);
  return path.parent_path() / name;
}

std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code sync_dir(const std::filesystem::path& path) {
  auto dir = path.parent_path();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec;
  if (::fsync(fd) != 0) ec = last_error();
  ::close(fd);
  return ec;
}

// Writes `bytes` into a new temporary sibling of `path` and returns its name.
std::expected<std::filesystem::path, std::error_code> write_temp(
    const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode,
    bool sync) {
  auto tmp = temp_sibling(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0 && errno == EEXIST) {
    // Left behind by a crashed earlier run of this very process id and thread id.
    ::unlink(tmp.c_str());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  }
  if (fd < 0) return std::unexpected(last_error());
  std::error_code ec = write_all(fd, bytes);
  if (!ec && sync && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) {
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  }
  return tmp;
}

}  // namespace

std::expected<void, std::error_code> write_atomic(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes, mode_t mode,
                                                  Durability durability) {
  bool sync = durability == Durability::Synced;
  auto tmp = write_temp(path, bytes, mode, sync);
  if (!tmp) return std::unexpected(tmp.error());
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    auto ec = last_error();
    ::unlink(tmp->c_str());
    return std::unexpected(ec);
  }
  if (sync) {
    if (auto ec = sync_dir(path)) return std::unexpected(ec);
  }
  return {};
}

std::expected<void, std::error_code> write_new(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> bytes, mode_t mode) {
  auto tmp = write_temp(path, bytes, mode, true);
  if (!tmp) return std::unexpected(tmp.error());
  int rc = ::link(tmp->c_str(), path.c_str());
  auto ec = rc == 0 ? std::error_code{} : last_error();
  ::unlink(tmp->c_str());
  if (ec) return std::unexpected(ec);
  if (auto dir_ec = sync_dir(path)) return std::unexpected(dir_ec);
  return {};
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_file(
    const std::filesystem::path& path, std::size_t max_size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_size) {
      ::close(fd);
      return std::unexpected(std::error_code(EFBIG, std::system_category()));
    }
    out.insert(out.end(), chunk, chunk + n);
  }
  ::close(fd);
  return out;
}

}  // namespace tovarn::base
