#include "tovarn/proto/key.hpp"

#include "tovarn/base/file.hpp"
#include "tovarn/base/hex.hpp"
#include "tovarn/proto/noise.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::proto {
namespace {

// Far beyond any key file, however much white space surrounds the digits.
constexpr std::size_t kMaxKeyFile = 64 * 1024;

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

Result<DeviceKey> DeviceKey::generate() {
  auto pair = noise::generate_keypair();
  if (!pair) return std::unexpected(ProtoError::Noise{pair.error()});
  // The public half is always recomputed from the secret.
  return from_secret(pair->secret.view());
}

Result<DeviceKey> DeviceKey::load(const std::filesystem::path& path) {
  // The checks are made on the open file: a name swapped meanwhile cannot slip past them, and a
  // FIFO or device in the key's place is refused at once instead of waited on.
  auto file = base::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(key_file_io(path, file.error()));
  if ((file->permissions() & 077) != 0)
    return std::unexpected(
        key_file(path, KeyFileProblem::TooOpen{Exposure{file->permissions() & 0777u}}));

  auto content = file->read_secret(kMaxKeyFile);
  if (!content) {
    if (content.error() == std::errc::file_too_large)
      return std::unexpected(key_file(path, KeyFileProblem::Malformed{}));
    return std::unexpected(key_file_io(path, content.error()));
  }
  const auto& bytes = *content;
  if (!text::is_utf8(bytes))
    return std::unexpected(
        key_file_io(path, std::make_error_code(std::errc::illegal_byte_sequence)));

  auto digits = text::trim({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  base::SecretArray<32> secret;
  if (!base::from_hex(digits, secret.mut()))
    return std::unexpected(key_file(path, KeyFileProblem::Malformed{}));
  return from_secret(secret.view());
}

Result<void> DeviceKey::write(const std::filesystem::path& path) const {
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
    return std::unexpected(key_file_io(path, w.error().code));
  return {};
}

}  // namespace tovarn::proto
