/*
 * Reads and writes the small state files of a vault: the highest generation seen, the shared
 * keyring copy and the sealed shared keys. Loaders take a missing file as a normal start, giving
 * generation 0 or no value, and turn other read failures into errors that carry the path. Writes
 * end in base::write_atomic, and memory is updated only after them. Each reader and its writer
 * must agree on layout, label and item id.
 */
#include "tovarn/vault/state_files.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <limits>
#include <string>

#include "tovarn/base/file.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/vault/labels.hpp"

namespace tovarn::vault {
namespace {

// More than any of these files can honestly hold; a bigger one is refused before it is read whole.
constexpr std::size_t kMaxSeenFileSize = 4096;
constexpr std::size_t kMaxKeysFileSize = std::size_t{1} << 20;

class FilesCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tovarn-vault-files"; }
  std::string message(int) const override { return "too short for a copy"; }
};

// The category is static because an error_code holds only a pointer to it and compares it by
// address. The value is 1 since 0 would read as success.
std::error_code too_short_for_a_copy() {
  static const FilesCategory category;
  return {1, category};
}

bool is_missing(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory;
}

// What an unsigned 32-bit decimal parse accepts: an optional "+", then at least one digit.
std::optional<std::uint32_t> parse_generation(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so `value` is at most 4294967295 before the next step and the
    // multiplication cannot overflow 64 bits; 4294967296 is refused.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

Result<SeenGeneration> SeenGeneration::load(const std::filesystem::path& path) {
  auto bytes = base::read_file(path, kMaxSeenFileSize);
  if (!bytes) {
    // Starting from 0 lets any offered generation pass raise.
    if (is_missing(bytes.error())) return SeenGeneration{path, 0};
    if (bytes.error() == std::errc::file_too_large) {
      return std::unexpected(VaultError::SeenMalformed{path});
    }
    return std::unexpected(VaultError::SeenFile{path, bytes.error()});
  }
  std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The trim takes off the newline that raise writes. An empty file is malformed, not generation
  // 0.
  auto generation = parse_generation(text::trim(content));
  if (!generation) return std::unexpected(VaultError::SeenMalformed{path});
  return SeenGeneration{path, *generation};
}

// With `seen` at 7, an offer of 6 is a Rollback, 7 succeeds without touching the file, and 8 is
// written and becomes the new `seen`.
Result<void> SeenGeneration::raise(std::uint32_t offered) {
  if (offered < seen) return std::unexpected(VaultError::Rollback{seen, offered});
  if (offered == seen) return {};
  auto content = fmt::format("{}\n", offered);
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()),
                                      content.size());
  if (auto written = base::write_atomic(path, bytes, 0666); !written) {
    return std::unexpected(VaultError::SeenFile{path, written.error().code});
  }
  // Moved up only after the write succeeded; otherwise a retry with the same generation would meet
  // the equal case above and never reach the file.
  seen = offered;
  return {};
}

base::Result<void, std::error_code> write_file_atomically(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> bytes) {
  // Mode 0600 asks for a file only its owner can read and write, as the callers store keyrings in
  // it.
  if (auto written = base::write_atomic(path, bytes, 0600); !written)
    return std::unexpected(written.error().code);
  return {};
}

namespace shared {

// Whatever follows the generation is taken as the copy, so a file that ends right after the
// generation gives an empty copy, while a shorter one is an error.
Result<std::optional<CopyFile>> read_copy_file(const std::filesystem::path& path) {
  auto bytes = base::read_file(path, kMaxKeysFileSize);
  if (!bytes) {
    if (is_missing(bytes.error())) return std::nullopt;
    return std::unexpected(VaultError::KeysFile{path, bytes.error()});
  }
  wire::Input in = *bytes;
  auto generation = wire::codec::read_u32(in);
  if (!generation) return std::unexpected(VaultError::KeysFile{path, too_short_for_a_copy()});
  return CopyFile{*generation, wire::Bytes(in.begin(), in.end())};
}

// Writes no length for the copy: the end of the file marks its end, and read_copy_file counts on
// that.
Result<void> write_copy_file(const std::filesystem::path& path, std::uint32_t generation,
                             std::span<const std::uint8_t> copy) {
  wire::Bytes bytes;
  bytes.reserve(4 + copy.size());
  wire::codec::write_u32(generation, bytes);
  wire::codec::write_raw(copy, bytes);
  if (auto written = write_file_atomically(path, bytes); !written) {
    return std::unexpected(VaultError::KeysFile{path, written.error()});
  }
  return {};
}

Result<std::optional<Keyring>> read_keys_file(const std::filesystem::path& path,
                                              const Keyring& vault_keyring) {
  auto bytes = base::read_file(path, kMaxKeysFileSize);
  if (!bytes) {
    if (is_missing(bytes.error())) return std::nullopt;
    return std::unexpected(VaultError::KeysFile{path, bytes.error()});
  }
  // Opening and decoding errors both become Damaged with the path in the text, since the id used
  // here does not tell which file failed.
  auto damaged = [&](const VaultError& inner) {
    return VaultError::Damaged{kZeroId, fmt::format("{}: {}", path.string(), to_string(inner))};
  };
  // The plain text is a zeroing buffer: it is wiped on every path out of here.
  auto plain = vault_keyring.open_item(labels::kSharedKeysFile, kZeroId, *bytes);
  if (!plain) return std::unexpected(damaged(plain.error()));
  auto keyring = Keyring::decode(*plain);
  if (!keyring) return std::unexpected(damaged(keyring.error()));
  return std::move(*keyring);
}

// Seals under the label and id that read_keys_file opens with; changing either on one side alone
// makes the file fail to open.
Result<void> write_keys_file(const std::filesystem::path& path, const Keyring& vault_keyring,
                             const Keyring& shared_keyring) {
  TOVARN_TRY(sealed,
             vault_keyring.seal_item(labels::kSharedKeysFile, kZeroId, shared_keyring.encode()));
  if (auto written = write_file_atomically(path, sealed); !written) {
    return std::unexpected(VaultError::KeysFile{path, written.error()});
  }
  return {};
}

}  // namespace shared
}  // namespace tovarn::vault
