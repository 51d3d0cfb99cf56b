#pragma once
// This device's static key pair for one server, and the file `device.key` that keeps it.

#include <filesystem>

#include "tovarn/base/secret.hpp"
#include "tovarn/proto/error.hpp"
#include "tovarn/proto/public_key.hpp"

namespace tovarn::proto {

struct DeviceKey {
  base::SecretArray<32> secret;
  PublicKey public_key;  // always X25519(secret, base point); never stored

  // A fresh pair from the operating system's random source.
  [[nodiscard]] static Result<DeviceKey> generate();
  // The pair whose private half is `secret`.
  [[nodiscard]] static DeviceKey from_secret(std::span<const std::uint8_t, 32> secret);

  // Refuses a file that group or others may access, without reading it, and anything but a
  // regular file.
  [[nodiscard]] static Result<DeviceKey> load(const std::filesystem::path& path);

  // Creates `path` (mode 0600) only when it does not exist. The content is synced in a file
  // without a name before it is linked into place, so an interrupted write never leaves a
  // partial key, nor a copy of the key under another name.
  [[nodiscard]] Result<void> write(const std::filesystem::path& path) const;
};

}  // namespace tovarn::proto
