#pragma once
// Public keys: key material that may be shown and stored.

#include <fmt/format.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovarn::proto {

// The X25519 public key of a device or a server.
struct PublicKey {
  static constexpr std::size_t kSize = 32;
  std::array<std::uint8_t, kSize> bytes{};

  // Surrounding white space is ignored; the rest must be exactly 64 hex digits of either case.
  [[nodiscard]] static std::optional<PublicKey> from_hex(std::string_view text);

  friend bool operator==(const PublicKey&, const PublicKey&) = default;
  friend std::strong_ordering operator<=>(const PublicKey& a, const PublicKey& b) {
    return std::memcmp(a.bytes.data(), b.bytes.data(), kSize) <=> 0;
  }
};

// 64 lower-case hex digits.
std::string to_string(const PublicKey& key);
// "PublicKey(" and the 64 digits and ")".
std::string debug_string(const PublicKey& key);

}  // namespace tovarn::proto

template <>
struct fmt::formatter<tovarn::proto::PublicKey> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const tovarn::proto::PublicKey& key, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(tovarn::proto::to_string(key), ctx);
  }
};
