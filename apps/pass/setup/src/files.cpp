/*
 * Wraps the system calls for folders, files, the environment and the program's path, handing
 * failures back as error codes or empty values.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tovarn/base/io.hpp"

namespace tovarn::pass::files {

namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

}  // namespace

std::error_code make_folders(const std::filesystem::path& folder, mode_t mode) {
  // The folder itself is tried first and parents only on ENOENT. With just /h there,
  // /h/.config/autostart fails, /h/.config is made by the recursive call, and the second mkdir
  // then succeeds.
  if (::mkdir(folder.c_str(), mode) == 0) return {};
  const int err = errno;
  if (err == EEXIST) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    // Something other than a folder holds the name, or a link that leads to none.
    return {EEXIST, std::system_category()};
  }
  if (err != ENOENT) return {err, std::system_category()};
  const auto parent = folder.parent_path();
  if (parent.empty() || parent == folder) return {err, std::system_category()};
  if (auto e = make_folders(parent, mode)) return e;
  if (::mkdir(folder.c_str(), mode) == 0) return {};
  // Someone else made it between the two calls; going round again checks that it is a folder.
  if (errno == EEXIST) return make_folders(folder, mode);
  return last_error();
}

std::error_code write_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  base::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return last_error();
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A write may take only part of the bytes, so the rest goes round again.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  // A full disk may only show at close.
  auto closed = fd.close();
  if (!closed) return closed.error();
  return {};
}

base::Result<std::filesystem::path, std::error_code> own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec);
  return path;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace tovarn::pass::files
