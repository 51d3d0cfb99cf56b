#pragma once
// The three small files per server that carry vault state across restarts: the highest vault key
// generation seen (`pass.generation`), this account's copy of the shared keyring (`shared.copy`)
// and the server's shared keys as the notes program last saw them (`shared.keys`).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "tovarn/vault/error.hpp"
#include "tovarn/vault/keyring.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::vault {

inline constexpr std::string_view kSeenGenerationFile = "pass.generation";
inline constexpr std::string_view kSharedCopyFile = "shared.copy";
inline constexpr std::string_view kSharedKeysFile = "shared.keys";

// The rollback guard: the highest vault key generation this device has used. It only rises, so
// a server that offers an older key item than one already used is refused.
struct SeenGeneration {
  std::filesystem::path path;
  std::uint32_t seen = 0;

  // A missing file is generation 0.
  [[nodiscard]] static Result<SeenGeneration> load(const std::filesystem::path& path);

  // Refuses `offered` below the seen generation with Rollback; writes a higher one before taking
  // it; an equal one changes nothing.
  [[nodiscard]] Result<void> raise(std::uint32_t offered);
};

// Writes `bytes` to a synced owner-only temporary sibling and renames it over `path`; the old
// file stays whole when any step fails.
[[nodiscard]] base::Result<void, std::error_code> write_file_atomically(
    const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

namespace shared {

// What `shared.copy` holds: a generation and this account's keyring copy locked for it.
struct CopyFile {
  std::uint32_t generation = 0;
  wire::Bytes copy;
  friend bool operator==(const CopyFile&, const CopyFile&) = default;
};

// Nothing when the file is missing; the copy's bytes are not examined here.
[[nodiscard]] Result<std::optional<CopyFile>> read_copy_file(const std::filesystem::path& path);
[[nodiscard]] Result<void> write_copy_file(const std::filesystem::path& path,
                                           std::uint32_t generation,
                                           std::span<const std::uint8_t> copy);

// The server's shared keyring kept on this device, sealed under the vault keyring; nothing when
// the file is missing. A file that does not open or decode is Damaged with the path in the reason.
[[nodiscard]] Result<std::optional<Keyring>> read_keys_file(const std::filesystem::path& path,
                                                            const Keyring& vault_keyring);
[[nodiscard]] Result<void> write_keys_file(const std::filesystem::path& path,
                                           const Keyring& vault_keyring,
                                           const Keyring& shared_keyring);

}  // namespace shared
}  // namespace tovarn::vault
