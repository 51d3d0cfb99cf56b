#pragma once
// This device's static key pair for one server, and the file `device.key` that keeps it.

#include <expected>
#include <filesystem>

#include "tovarn/proto/error.hpp"
#include "tovarn/proto/public_key.hpp"

namespace tovarn::proto {

struct DeviceKey {
  SecretArray<32> secret;
  PublicKey public_key;  // always X25519(secret, base point); never stored

  // A fresh pair from the operating system's random source.
  [[nodiscard]] static std::expected<DeviceKey, ProtoError> generate();
  // The pair whose private half is `secret`.
  [[nodiscard]] static DeviceKey from_secret(std::span<const std::uint8_t, 32> secret);

  // Refuses a file that group or others may access, without reading it.
  [[nodiscard]] static std::expected<DeviceKey, ProtoError> load(const std::filesystem::path& path);

  // Creates `path` (mode 0600) only when it does not exist. The content reaches the name through
  // a synced temporary file and a hard link, so an interrupted write never leaves a partial key.
  [[nodiscard]] std::expected<void, ProtoError> write(const std::filesystem::path& path) const;
};

}  // namespace tovarn::proto
