#include "tovarn/client/servers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "servers_detail.hpp"
#include "text.hpp"
#include "tovarn/base/file.hpp"
#include "tovarn/base/hex.hpp"
#include "tovarn/base/random.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::client {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPin = "server.pub";
constexpr std::string_view kAddress = "server.addr";
constexpr std::string_view kName = "name";
constexpr std::string_view kKnownDevices = "devices.known";
constexpr std::string_view kDeviceKey = "device.key";

std::error_code last_error() {
  return {errno, std::system_category()};
}

ClientError file_error(const fs::path& path, IoError source) {
  return ClientError::File{path, std::move(source)};
}

IoError not_utf8() {
  return IoError(std::make_error_code(std::errc::illegal_byte_sequence),
                 "stream did not contain valid UTF-8");
}

// The file's text; none when it does not exist.
std::expected<std::optional<std::string>, ClientError> read_utf8(const fs::path& path) {
  auto bytes = base::read_file(path, detail::kMaxTextFile);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(file_error(path, bytes.error()));
  }
  if (!wire::codec::is_utf8(*bytes)) return std::unexpected(file_error(path, not_utf8()));
  return std::string(bytes->begin(), bytes->end());
}

bool can_stat(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Creates or truncates `path` (mode 0666 less the umask) and writes, syncs and closes it.
std::error_code write_synced(const fs::path& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  std::error_code ec = write_all(fd, content);
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  return ec;
}

bool is_exists_error(const ClientError& e) {
  auto file = e.get_if<ClientError::File>();
  return file && file->source.code == std::errc::file_exists;
}

std::error_code make_dir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  auto ec = last_error();
  if (ec == std::errc::file_exists) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  }
  return ec;
}

}  // namespace

namespace detail {

std::string temp_name(std::string_view name) {
  static thread_local const long tid = ::syscall(SYS_gettid);
  return fmt::format("{}.{}.ThreadId({}).tmp", name, ::getpid(), tid);
}

std::expected<bool, ClientError> settle_pin(const ServerDirs& dirs,
                                            const proto::PublicKey& presented) {
  auto pinned = dirs.pin_key(presented);
  if (pinned) return true;
  if (!is_exists_error(pinned.error())) return std::unexpected(std::move(pinned).error());
  // Another process pinned first: its pin decides.
  TRY(pin, dirs.pinned_key());
  if (!pin) return std::unexpected(ClientError::MalformedPin{dirs.config / kPin});
  if (*pin == presented) return false;
  return std::unexpected(ClientError(proto::ProtoError::ServerKeyMismatch{*pin, presented}));
}

}  // namespace detail

// ---- base folders

namespace {

std::optional<fs::path> from_env(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || !*value) return std::nullopt;
  return fs::path(value);
}

}  // namespace

std::expected<fs::path, ClientError> config_dir() {
  if (auto xdg = from_env("XDG_CONFIG_HOME")) return *xdg / "tovarn";
  if (auto home = from_env("HOME")) return *home / ".config" / "tovarn";
  return std::unexpected(ClientError::NoConfigDir{});
}

std::expected<fs::path, ClientError> data_dir() {
  if (auto xdg = from_env("XDG_DATA_HOME")) return *xdg / "tovarn";
  if (auto home = from_env("HOME")) return *home / ".local" / "share" / "tovarn";
  return std::unexpected(ClientError::NoDataDir{});
}

std::expected<void, std::error_code> create_private_dir_all(const fs::path& path) {
  if (path.empty()) return {};
  auto ec = make_dir(path);
  if (ec == std::errc::no_such_file_or_directory) {
    auto parent = path.parent_path();
    if (parent == path) return std::unexpected(ec);
    if (auto up = create_private_dir_all(parent); !up) return up;
    ec = make_dir(path);
  }
  if (ec) return std::unexpected(ec);
  return {};
}

// ---- OpenFile

OpenFile::OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> OpenFile::write_all(std::span<const std::uint8_t> bytes) {
  if (auto ec = client::write_all(fd_, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}))
    return std::unexpected(ec);
  return {};
}

std::expected<void, std::error_code> OpenFile::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> OpenFile::close() {
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<OpenFile, std::error_code> open_private_for_write(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  return OpenFile(fd);
}

// ---- file operations

namespace servers {

std::expected<std::optional<std::string>, ClientError> read_text_file(const fs::path& folder,
                                                                      std::string_view file_name) {
  TRY(content, read_utf8(folder / file_name));
  if (!content) return std::nullopt;
  auto trimmed = text::trim(*content);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::expected<void, ClientError> write_text_file(const fs::path& folder, std::string_view file_name,
                                                 std::string_view text) {
  auto target = folder / file_name;
  // Each writer has a temporary file of its own, so two writers never mix their bytes; the
  // rename decides which whole text stays.
  auto temp = folder / detail::temp_name(file_name);
  std::string content(text::trim(text));
  content += '\n';
  if (auto ec = write_synced(temp, content)) {
    ::unlink(temp.c_str());
    return std::unexpected(file_error(temp, ec));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    auto ec = last_error();
    ::unlink(temp.c_str());
    return std::unexpected(file_error(target, ec));
  }
  return {};
}

std::expected<void, ClientError> move_file(const fs::path& source, const fs::path& target) {
  if (!can_stat(source)) return {};
  if (can_stat(target))
    return std::unexpected(
        file_error(target, IoError(std::make_error_code(std::errc::file_exists),
                                   fmt::format("{} would replace it", source.string()))));
  if (::rename(source.c_str(), target.c_str()) != 0)
    return std::unexpected(file_error(source, last_error()));
  return {};
}

std::expected<fs::path, ClientError> ensure_private_dir(const fs::path& path) {
  if (auto made = create_private_dir_all(path); !made)
    return std::unexpected(file_error(path, made.error()));
  return path;
}

}  // namespace servers

// ---- ServerDirs

std::expected<fs::path, ClientError> ServerDirs::create_config_dir() const {
  return servers::ensure_private_dir(config);
}

std::expected<std::optional<std::string>, ClientError> ServerDirs::read_name() const {
  return servers::read_text_file(config, kName);
}

std::expected<std::optional<std::string>, ClientError> ServerDirs::address() const {
  return servers::read_text_file(config, kAddress);
}

std::expected<void, ClientError> ServerDirs::set_name(std::string_view text) const {
  return servers::write_text_file(config, kName, text);
}

std::expected<void, ClientError> ServerDirs::set_address(std::string_view text) const {
  return servers::write_text_file(config, kAddress, text);
}

std::expected<std::string, ClientError> ServerDirs::display_name() const {
  TRY(name_text, read_name());
  TRY(address_text, address());
  if (name_text) return std::move(*name_text);
  if (address_text) return std::move(*address_text);
  return std::string("New server");
}

std::expected<std::optional<proto::PublicKey>, ClientError> ServerDirs::pinned_key() const {
  auto path = config / kPin;
  TRY(content, read_utf8(path));
  if (!content) return std::nullopt;
  auto key = proto::PublicKey::from_hex(text::trim(*content));
  if (!key) return std::unexpected(ClientError::MalformedPin{path});
  return key;
}

std::expected<void, ClientError> ServerDirs::pin_key(const proto::PublicKey& key) const {
  auto pin = config / kPin;
  auto temp = config / detail::temp_name(kPin);
  auto ec = write_synced(temp, proto::to_string(key) + "\n");
  // The link fails when a pin exists, so the first pin is never replaced.
  if (!ec && ::link(temp.c_str(), pin.c_str()) != 0) ec = last_error();
  bool removed = ::unlink(temp.c_str()) == 0 || errno == ENOENT;
  if (ec) return std::unexpected(file_error(pin, ec));
  if (!removed) return std::unexpected(file_error(temp, last_error()));
  return {};
}

std::expected<void, ClientError> ServerDirs::unpin() const {
  auto pin = config / kPin;
  if (::unlink(pin.c_str()) != 0) return std::unexpected(file_error(pin, last_error()));
  return {};
}

std::expected<std::optional<std::vector<proto::PublicKey>>, ClientError> ServerDirs::known_devices()
    const {
  auto path = config / kKnownDevices;
  TRY(content, read_utf8(path));
  if (!content) return std::nullopt;
  std::vector<proto::PublicKey> keys;
  std::string_view rest = *content;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto line = text::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    auto key = proto::PublicKey::from_hex(line);
    if (!key) return std::unexpected(ClientError::MalformedPin{path});
    keys.push_back(*key);
  }
  return keys;
}

std::expected<void, ClientError> ServerDirs::set_known_devices(
    std::span<const proto::PublicKey> keys) const {
  std::string content;
  for (const auto& key : keys) {
    if (!content.empty()) content += '\n';
    content += proto::to_string(key);
  }
  return servers::write_text_file(config, kKnownDevices, content);
}

std::expected<void, ClientError> ServerDirs::forget_known_devices() const {
  auto path = config / kKnownDevices;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(file_error(path, last_error()));
  return {};
}

std::expected<proto::DeviceKey, ClientError> ServerDirs::device_key() const {
  auto path = config / kDeviceKey;
  if (!can_stat(path)) {
    TRY(key, proto::DeviceKey::generate());
    auto written = key.write(path);
    if (written) return key;
    // Another program made the key meanwhile; that one is this device's key now.
    auto io = written.error().get_if<proto::ProtoError::KeyFile>();
    auto problem = io ? io->problem.get_if<proto::KeyFileProblem::Io>() : nullptr;
    if (!problem || problem->error != std::errc::file_exists)
      return std::unexpected(ClientError(std::move(written).error()));
  }
  TRY(key, proto::DeviceKey::load(path));
  return key;
}

std::expected<Redeemed, ClientError> ServerDirs::join(const proto::Invite& invite,
                                                      std::string_view device_name) const {
  TRY(pin, pinned_key());
  if (pin && *pin != invite.server_key) return std::unexpected(ClientError::OtherServer{*pin});
  TRY(key, device_key());
  TRY(redeemed, redeem(invite, key, device_name));
  if (!pin) TRY_VOID(pin_key(invite.server_key));
  TRY_VOID(set_address(invite.address));
  if (!invite.name.empty()) TRY_VOID(set_name(invite.name));
  return redeemed;
}

std::expected<ServerDirs::Connected, ClientError> ServerDirs::connect(
    std::string_view address) const {
  TRY(key, device_key());
  TRY(pin, pinned_key());
  TRY(connection, Connection::open(address, key, pin));
  if (pin) return Connected{std::move(connection), false};
  TRY(pinned_now, detail::settle_pin(*this, connection.server_key()));
  return Connected{std::move(connection), pinned_now};
}

// ---- Profile

ServerDirs Profile::server(std::string_view name) const {
  return ServerDirs{std::string(name), config / "servers" / name, data / "servers" / name};
}

bool Profile::has_old_files() const {
  return can_stat(config / kDeviceKey);
}

std::expected<std::vector<ServerDirs>, ClientError> Profile::list_servers() const {
  auto folder = config / "servers";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return std::vector<ServerDirs>{};
  if (ec) return std::unexpected(file_error(folder, ec));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code status_error;
    if (!fs::is_directory(it->path(), status_error)) continue;
    auto name = it->path().filename().string();
    // A name that is not UTF-8 has no text form that leads back to this folder.
    if (!wire::codec::is_utf8({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}))
      continue;
    names.push_back(std::move(name));
  }
  if (ec) return std::unexpected(file_error(folder, ec));
  std::stable_sort(names.begin(), names.end());
  std::vector<ServerDirs> out;
  out.reserve(names.size());
  for (const auto& name : names) out.push_back(server(name));
  return out;
}

std::expected<std::vector<ServerDirs>, ClientError> Profile::servers() const {
  if (has_old_files()) return std::unexpected(ClientError::OldFiles{});
  return list_servers();
}

std::expected<ServerDirs, ClientError> Profile::new_server() const {
  std::array<std::uint8_t, 8> bytes{};
  if (auto r = base::random_bytes(bytes); !r)
    return std::unexpected(ClientError::Random{r.error()});
  auto dirs = server(base::to_hex(bytes));
  TRY_VOID(servers::ensure_private_dir(dirs.config));
  TRY_VOID(servers::ensure_private_dir(dirs.data));
  return dirs;
}

std::expected<std::optional<ServerDirs>, ClientError> Profile::move_old_files() const {
  if (!has_old_files()) return std::nullopt;
  TRY(listed, list_servers());
  std::optional<ServerDirs> target;
  if (listed.size() > 1) return std::unexpected(ClientError::SeveralServers{listed.size()});
  if (listed.empty()) {
    TRY(made, new_server());
    target = std::move(made);
  } else {
    target = std::move(listed.front());
    // A server folder may exist on one side only; the moved files need both.
    TRY_VOID(servers::ensure_private_dir(target->config));
    TRY_VOID(servers::ensure_private_dir(target->data));
  }
  static constexpr std::string_view kDataFiles[] = {
      "pass.db",      "pass.db-wal",  "pass.db-shm", "pass.generation", "notes.db",
      "notes.db-wal", "notes.db-shm", "clips.db",    "clips.db-wal",    "clips.db-shm"};
  for (auto file : kDataFiles) TRY_VOID(servers::move_file(data / file, target->data / file));
  // device.key last: until it has moved, the next start sees the old layout and resumes.
  static constexpr std::string_view kConfigFiles[] = {kAddress, kPin, kDeviceKey};
  for (auto file : kConfigFiles) TRY_VOID(servers::move_file(config / file, target->config / file));
  return target;
}

}  // namespace tovarn::client
