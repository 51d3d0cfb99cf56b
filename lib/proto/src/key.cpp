#include "tovarn/proto/key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "text.hpp"
#include "tovarn/base/file.hpp"
#include "tovarn/base/hex.hpp"
#include "tovarn/proto/noise.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::proto {
namespace {

// Far beyond any key file, however much white space surrounds the digits.
constexpr std::size_t kMaxKeyFile = 64 * 1024;

// The whole file into a zeroing buffer; EFBIG past `max` bytes.
std::expected<base::SecretBytes, std::error_code> read_secret_file(const std::filesystem::path& path,
                                                                   std::size_t max) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  base::SecretBytes out(max + 1, 0);
  std::size_t got = 0;
  std::error_code error;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = std::error_code(errno, std::system_category());
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (error) return std::unexpected(error);
  if (got > max) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  out.resize(got);
  return out;
}

ProtoError key_file(const std::filesystem::path& path, KeyFileProblem problem) {
  return ProtoError::KeyFile{path, std::move(problem)};
}

ProtoError key_file_io(const std::filesystem::path& path, std::error_code error) {
  return key_file(path, KeyFileProblem::Io{error});
}

}  // namespace

DeviceKey DeviceKey::from_secret(std::span<const std::uint8_t, 32> secret) {
  auto pair = noise::KeyPair::from_secret(secret);
  return DeviceKey{pair.secret, pair.public_key};
}

std::expected<DeviceKey, ProtoError> DeviceKey::generate() {
  auto pair = noise::generate_keypair();
  if (!pair) return std::unexpected(ProtoError::Noise{pair.error()});
  // The public half is always recomputed from the secret.
  return from_secret(pair->secret.view());
}

std::expected<DeviceKey, ProtoError> DeviceKey::load(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(key_file_io(path, {errno, std::system_category()}));
  if ((st.st_mode & 077) != 0)
    return std::unexpected(key_file(path, KeyFileProblem::TooOpen{Exposure{st.st_mode & 0777u}}));

  auto content = read_secret_file(path, kMaxKeyFile);
  if (!content) {
    if (content.error() == std::errc::file_too_large)
      return std::unexpected(key_file(path, KeyFileProblem::Malformed{}));
    return std::unexpected(key_file_io(path, content.error()));
  }
  const auto& bytes = *content;
  if (!wire::codec::is_utf8(bytes))
    return std::unexpected(key_file_io(path, std::make_error_code(std::errc::illegal_byte_sequence)));

  auto digits = text::trim({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  SecretArray<32> secret;
  if (!base::from_hex(digits, secret.mut()))
    return std::unexpected(key_file(path, KeyFileProblem::Malformed{}));
  return from_secret(secret.view());
}

std::expected<void, ProtoError> DeviceKey::write(const std::filesystem::path& path) const {
  static constexpr char kDigits[] = "0123456789abcdef";
  base::SecretBytes content;
  content.reserve(65);
  for (auto b : secret.view()) {
    content.push_back(static_cast<std::uint8_t>(kDigits[b >> 4]));
    content.push_back(static_cast<std::uint8_t>(kDigits[b & 0xf]));
  }
  content.push_back('\n');
  // write_new links a synced temporary file into place, which fails when the key exists.
  if (auto w = base::write_new(path, content, 0600); !w)
    return std::unexpected(key_file_io(path, w.error()));
  return {};
}

}  // namespace tovarn::proto
