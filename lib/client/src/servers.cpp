/*
 * Keeps the client's state for each server on disk: a folder under config and one under data,
 * holding the server's pinned key, address, name, known devices and this device's key. Profile
 * finds, creates and migrates these folders, and ServerDirs reads and writes the files in one of
 * them. Optional files read as none when absent, while other failures become ClientErrors that
 * carry the path. Several processes may work on the same folder, so pins are created only where
 * none exists, and the loser of a race reads what the winner wrote.
 */
#include "tovarn/client/servers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "servers_detail.hpp"
#include "tovarn/base/file.hpp"
#include "tovarn/base/hex.hpp"
#include "tovarn/base/io.hpp"
#include "tovarn/base/random.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::client {
namespace fs = std::filesystem;

namespace {

// These names are the on-disk layout. move_old_files uses some of them for the old place and the
// new one alike, so changing one cuts existing installs off from their files.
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

// The file the failed step worked on: the temporary file while it was made, else the target.
ClientError file_error(const base::WriteError& e) {
  return file_error(e.path, e.code);
}

// Borrows the text's memory without a copy, so the string must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Carries its own text, so messages show that sentence instead of the generic one for the code.
IoError not_utf8() {
  return IoError(std::make_error_code(std::errc::illegal_byte_sequence),
                 "stream did not contain valid UTF-8");
}

// The file's text; none when it does not exist.
Result<std::optional<std::string>> read_utf8(const fs::path& path) {
  auto bytes = base::read_file(path, detail::kMaxTextFile);
  if (!bytes) {
    // Only a missing file counts as none; a file that exists but cannot be read stays an error, so
    // a caller never takes an unreadable pin for an absent one.
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(file_error(path, bytes.error()));
  }
  if (!text::is_utf8(*bytes)) return std::unexpected(file_error(path, not_utf8()));
  return std::string(bytes->begin(), bytes->end());
}

bool can_stat(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// True only for a File error whose code is file_exists, which is how settle_pin tells a lost race
// from a real write failure.
bool is_exists_error(const ClientError& e) {
  auto file = e.get_if<ClientError::File>();
  return file && file->source.code == std::errc::file_exists;
}

std::error_code make_dir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  // The code is saved before the stat below, which may change errno.
  auto ec = last_error();
  // A directory that is already there, or that another process has just made, is success, and its
  // mode is left as it is. A plain file of that name keeps the file_exists error.
  if (ec == std::errc::file_exists) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  }
  return ec;
}

}  // namespace

namespace detail {

// Pins the presented key, or checks it against a pin that appeared meanwhile. The result is true
// when this call wrote the pin and false when another process had already pinned the same key; a
// different key gives ServerKeyMismatch.
Result<bool> settle_pin(const ServerDirs& dirs, const proto::PublicKey& presented) {
  auto pinned = dirs.pin_key(presented);
  if (pinned) return true;
  if (!is_exists_error(pinned.error())) return std::unexpected(std::move(pinned).error());
  // Another process pinned first: its pin decides.
  TOVARN_TRY(pin, dirs.pinned_key());
  // The write failed because a pin existed, yet reading it now finds none, so it was removed in
  // between. That is reported as an error instead of trying to pin again.
  if (!pin) return std::unexpected(ClientError::MalformedPin{dirs.config / kPin});
  if (*pin == presented) return false;
  return std::unexpected(ClientError(proto::ProtoError::ServerKeyMismatch{*pin, presented}));
}

}  // namespace detail

// ---- base folders

namespace {

std::optional<fs::path> from_env(const char* variable) {
  const char* value = std::getenv(variable);
  // A variable set to an empty string counts as unset.
  if (!value || !*value) return std::nullopt;
  return fs::path(value);
}

// The XDG folders count only as absolute paths: a relative one would name another folder, and so
// another identity, in every working folder.
std::optional<fs::path> xdg_from_env(const char* variable) {
  auto path = from_env(variable);
  if (path && !path->is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

// With XDG_CONFIG_HOME=/x the result is /x/tovarn. If the variable is unset, empty or relative and
// HOME is /h, it is /h/.config/tovarn. Nothing is created here.
Result<fs::path> config_dir() {
  if (auto xdg = xdg_from_env("XDG_CONFIG_HOME")) return *xdg / "tovarn";
  if (auto home = from_env("HOME")) return *home / ".config" / "tovarn";
  return std::unexpected(ClientError::NoConfigDir{});
}

Result<fs::path> data_dir() {
  if (auto xdg = xdg_from_env("XDG_DATA_HOME")) return *xdg / "tovarn";
  if (auto home = from_env("HOME")) return *home / ".local" / "share" / "tovarn";
  return std::unexpected(ClientError::NoDataDir{});
}

// Tries the path itself first and climbs to the parents only when one is missing. For a/b with
// neither present, mkdir a/b fails, the call for a makes a, and the second mkdir makes a/b. New
// folders get mode 0700, whatever the depth.
base::Result<void, std::error_code> create_private_dir_all(const fs::path& path) {
  // A relative path of one component has an empty parent, which stands for the working folder and
  // needs no creation.
  if (path.empty()) return {};
  auto ec = make_dir(path);
  if (ec == std::errc::no_such_file_or_directory) {
    auto parent = path.parent_path();
    // A root is its own parent, so without this check the recursion would not end.
    if (parent == path) return std::unexpected(ec);
    if (auto up = create_private_dir_all(parent); !up) return up;
    ec = make_dir(path);
  }
  if (ec) return std::unexpected(ec);
  return {};
}

// ---- OpenFile

base::Result<void, std::error_code> OpenFile::write_all(std::span<const std::uint8_t> bytes) {
  return base::write_all(fd_.get(), bytes);
}

// A successful write may still sit in the kernel's cache; fsync asks for it to reach the device,
// so call this after the last write_all and before close.
base::Result<void, std::error_code> OpenFile::sync() {
  if (::fsync(fd_.get()) != 0) return std::unexpected(last_error());
  return {};
}

base::Result<void, std::error_code> OpenFile::close() {
  return fd_.close();
}

base::Result<OpenFile, std::error_code> open_private_for_write(const fs::path& path) {
  // O_TRUNC empties an existing file at once, before a byte is written. O_CLOEXEC keeps the
  // descriptor from being inherited by programs this process executes.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  return OpenFile(fd);
}

// ---- file operations

namespace servers {

// A file with nothing but white space reads as none, the same as a missing one, so callers have a
// single case for "not set".
Result<std::optional<std::string>> read_text_file(const fs::path& folder,
                                                  std::string_view file_name) {
  TOVARN_TRY(content, read_utf8(folder / file_name));
  if (!content) return std::nullopt;
  auto trimmed = text::trim(*content);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<void> write_text_file(const fs::path& folder, std::string_view file_name,
                             std::string_view text) {
  // Trims and then ends the text with exactly one newline, so stored files have one form and
  // read_text_file gives back the trimmed text.
  std::string content(text::trim(text));
  content += '\n';
  // Each writer has a temporary file of its own, so two writers never mix their bytes; the
  // rename decides which whole text stays.
  if (auto written = base::write_atomic(folder / file_name, as_bytes(content), 0666); !written)
    return std::unexpected(file_error(written.error()));
  return {};
}

Result<void> move_file(const fs::path& source, const fs::path& target) {
  // A missing source is success, which lets an interrupted migration run again over files that
  // have already moved.
  if (!can_stat(source)) return {};
  // rename would silently replace an existing target, so a file already there is reported and both
  // are left alone.
  if (can_stat(target))
    return std::unexpected(
        file_error(target, IoError(std::make_error_code(std::errc::file_exists),
                                   fmt::format("{} would replace it", source.string()))));
  if (::rename(source.c_str(), target.c_str()) != 0)
    return std::unexpected(file_error(source, last_error()));
  return {};
}

Result<fs::path> ensure_private_dir(const fs::path& path) {
  if (auto made = create_private_dir_all(path); !made)
    return std::unexpected(file_error(path, made.error()));
  return path;
}

}  // namespace servers

// ---- ServerDirs

Result<fs::path> ServerDirs::create_config_dir() const {
  return servers::ensure_private_dir(config);
}

Result<std::optional<std::string>> ServerDirs::read_name() const {
  return servers::read_text_file(config, kName);
}

Result<std::optional<std::string>> ServerDirs::address() const {
  return servers::read_text_file(config, kAddress);
}

Result<void> ServerDirs::set_name(std::string_view text) const {
  return servers::write_text_file(config, kName, text);
}

Result<void> ServerDirs::set_address(std::string_view text) const {
  return servers::write_text_file(config, kAddress, text);
}

// Prefers the name, then the address, then a fixed text. Both files are read before the choice, so
// a read error in either one fails the call.
Result<std::string> ServerDirs::display_name() const {
  TOVARN_TRY(name_text, read_name());
  TOVARN_TRY(address_text, address());
  if (name_text) return std::move(*name_text);
  if (address_text) return std::move(*address_text);
  return std::string("New server");
}

// Three outcomes matter to callers: none when there is no file, the key when it parses, and an
// error when the file holds something else. An empty pin file is therefore malformed, not absent.
Result<std::optional<proto::PublicKey>> ServerDirs::pinned_key() const {
  auto path = config / kPin;
  TOVARN_TRY(content, read_utf8(path));
  if (!content) return std::nullopt;
  auto key = proto::PublicKey::from_hex(text::trim(*content));
  if (!key) return std::unexpected(ClientError::MalformedPin{path});
  return key;
}

Result<void> ServerDirs::pin_key(const proto::PublicKey& key) const {
  // Created only where no pin exists, so the first pin is never replaced.
  auto content = proto::to_string(key) + "\n";
  if (auto written = base::write_new(config / kPin, as_bytes(content), 0666); !written)
    return std::unexpected(file_error(written.error()));
  return {};
}

Result<void> ServerDirs::unpin() const {
  auto pin = config / kPin;
  // A missing pin is an error here, unlike in forget_known_devices.
  if (::unlink(pin.c_str()) != 0) return std::unexpected(file_error(pin, last_error()));
  return {};
}

// None means that no list was ever stored, which differs from an empty list. Blank lines are
// skipped, but one bad line fails the whole read, so a caller never gets a partial list.
Result<std::optional<std::vector<proto::PublicKey>>> ServerDirs::known_devices() const {
  auto path = config / kKnownDevices;
  TOVARN_TRY(content, read_utf8(path));
  if (!content) return std::nullopt;
  std::vector<proto::PublicKey> keys;
  std::string_view rest = *content;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto line = text::trim(rest.substr(0, end));
    // The last line may lack a newline. The npos case needs its own branch, because npos + 1 wraps
    // to 0 and the loop would read the same line for ever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    auto key = proto::PublicKey::from_hex(line);
    if (!key) return std::unexpected(ClientError::MalformedPin{path});
    keys.push_back(*key);
  }
  return keys;
}

// Replaces the whole list. For no keys the file holds just a newline, which known_devices reads
// back as an empty list, not as none.
Result<void> ServerDirs::set_known_devices(std::span<const proto::PublicKey> keys) const {
  std::string content;
  for (const auto& key : keys) {
    if (!content.empty()) content += '\n';
    content += proto::to_string(key);
  }
  return servers::write_text_file(config, kKnownDevices, content);
}

Result<void> ServerDirs::forget_known_devices() const {
  auto path = config / kKnownDevices;
  // Forgetting a list that does not exist is already done, so ENOENT is success.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(file_error(path, last_error()));
  return {};
}

// Loads this device's key for the server, or makes one on first use. The config folder must exist
// by then, since nothing here creates it.
Result<proto::DeviceKey> ServerDirs::device_key() const {
  auto path = config / kDeviceKey;
  if (!can_stat(path)) {
    TOVARN_TRY(key, proto::DeviceKey::generate());
    auto written = key.write(path);
    if (written) return key;
    // Another program made the key meanwhile; that one is this device's key now.
    auto io = written.error().get_if<proto::ProtoError::KeyFile>();
    auto problem = io ? io->problem.get_if<proto::KeyFileProblem::Io>() : nullptr;
    // Only file_exists leads on to the load below, where the key generated here is dropped in
    // favour of the stored one. Any other write failure is returned.
    if (!problem || problem->error != std::errc::file_exists)
      return std::unexpected(ClientError(std::move(written).error()));
  }
  TOVARN_TRY(key, proto::DeviceKey::load(path));
  return key;
}

// Redeems the invite first and stores pin, address and name only after that succeeded, so a
// refused invite leaves those files untouched. The device key may already have been created by
// then.
Result<Redeemed> ServerDirs::join(const proto::Invite& invite, std::string_view device_name) const {
  TOVARN_TRY(pin, pinned_key());
  // Checked before redeem, so an invite for another server is not used up.
  if (pin && *pin != invite.server_key) return std::unexpected(ClientError::OtherServer{*pin});
  TOVARN_TRY(key, device_key());
  TOVARN_TRY(redeemed, redeem(invite, key, device_name));
  // pin_key fails where a pin exists, so a repeated join with the same server has to skip it.
  if (!pin) TOVARN_TRY_VOID(pin_key(invite.server_key));
  TOVARN_TRY_VOID(set_address(invite.address));
  // An invite without a name keeps the name already stored.
  if (!invite.name.empty()) TOVARN_TRY_VOID(set_name(invite.name));
  return redeemed;
}

// Trusts a server on first use: without a pin the connection is opened unpinned, and the key it
// reports is then pinned. The flag in the result is true only if this call wrote the pin.
Result<ServerDirs::Connected> ServerDirs::connect(std::string_view address) const {
  TOVARN_TRY(key, device_key());
  TOVARN_TRY(pin, pinned_key());
  TOVARN_TRY(connection, Connection::open(address, key, pin));
  if (pin) return Connected{std::move(connection), false};
  TOVARN_TRY(pinned_now, detail::settle_pin(*this, connection.server_key()));
  return Connected{std::move(connection), pinned_now};
}

// ---- Profile

ServerDirs Profile::server(std::string_view name) const {
  // Only builds paths and does not touch the disk; the same name is used below config and data.
  return ServerDirs{std::string(name), config / "servers" / name, data / "servers" / name};
}

// The old layout kept device.key directly in the config folder, so its presence there marks a
// migration that has not finished.
bool Profile::has_old_files() const {
  return can_stat(config / kDeviceKey);
}

// Looks at the config side only, so a folder that exists just below data is not listed. A missing
// servers folder means no servers yet, not a failure.
Result<std::vector<ServerDirs>> Profile::list_servers() const {
  auto folder = config / "servers";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return std::vector<ServerDirs>{};
  if (ec) return std::unexpected(file_error(folder, ec));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code status_error;
    // An entry whose type cannot be read is skipped like a plain file, and its error does not end
    // the listing.
    if (!fs::is_directory(it->path(), status_error)) continue;
    auto name = it->path().filename().string();
    // A name that is not UTF-8 has no text form that leads back to this folder.
    if (!text::is_utf8(name)) continue;
    names.push_back(std::move(name));
  }
  if (ec) return std::unexpected(file_error(folder, ec));
  // Directory order is unspecified; sorting by bytes gives the same order on each call.
  std::stable_sort(names.begin(), names.end());
  std::vector<ServerDirs> out;
  out.reserve(names.size());
  for (const auto& name : names) out.push_back(server(name));
  return out;
}

Result<std::vector<ServerDirs>> Profile::servers() const {
  if (has_old_files()) return std::unexpected(ClientError::OldFiles{});
  return list_servers();
}

Result<ServerDirs> Profile::new_server() const {
  std::array<std::uint8_t, 8> bytes{};
  if (auto r = base::random_bytes(bytes); !r)
    return std::unexpected(ClientError::Random{r.error()});
  // The folder name is random, 8 bytes as 16 hex digits, and so does not depend on the server's
  // address or display name, which may change later.
  auto dirs = server(base::to_hex(bytes));
  TOVARN_TRY_VOID(servers::ensure_private_dir(dirs.config));
  TOVARN_TRY_VOID(servers::ensure_private_dir(dirs.data));
  return dirs;
}

// Moves the old single-server files into a server folder and returns it, or none when there is
// nothing to move. If a run stops after pass.db, device.key is still in the old place, so the next
// run finds the one folder made before, skips pass.db and moves the rest.
Result<std::optional<ServerDirs>> Profile::move_old_files() const {
  if (!has_old_files()) return std::nullopt;
  // Uses list_servers because servers() refuses with OldFiles for as long as the old key is there.
  TOVARN_TRY(listed, list_servers());
  std::optional<ServerDirs> target;
  if (listed.size() > 1) return std::unexpected(ClientError::SeveralServers{listed.size()});
  if (listed.empty()) {
    TOVARN_TRY(made, new_server());
    target = std::move(made);
  } else {
    target = std::move(listed.front());
    // A server folder may exist on one side only; the moved files need both.
    TOVARN_TRY_VOID(servers::ensure_private_dir(target->config));
    TOVARN_TRY_VOID(servers::ensure_private_dir(target->data));
  }
  static constexpr std::string_view kDataFiles[] = {
      "pass.db",      "pass.db-wal",  "pass.db-shm", "pass.generation", "notes.db",
      "notes.db-wal", "notes.db-shm", "clips.db",    "clips.db-wal",    "clips.db-shm"};
  for (auto file : kDataFiles)
    TOVARN_TRY_VOID(servers::move_file(data / file, target->data / file));
  // device.key last: until it has moved, the next start sees the old layout and resumes.
  static constexpr std::string_view kConfigFiles[] = {kAddress, kPin, kDeviceKey};
  for (auto file : kConfigFiles)
    TOVARN_TRY_VOID(servers::move_file(config / file, target->config / file));
  return target;
}

}  // namespace tovarn::client
