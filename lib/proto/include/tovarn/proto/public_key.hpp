#pragma once
// Fixed-size key material: public keys, which may be shown and stored, and secret arrays, which
// wipe themselves.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovarn/base/secret.hpp"

namespace tovarn::proto {

namespace hex {
// Two lower-case digits per byte, high half first.
std::string encode_lower(std::span<const std::uint8_t> bytes);
}  // namespace hex

// N secret bytes held inline; every copy overwrites itself with zeros when it goes away.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() = default;
  explicit SecretArray(std::span<const std::uint8_t, N> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  }
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { base::wipe(std::span<std::uint8_t>(bytes_)); }

  [[nodiscard]] std::span<const std::uint8_t, N> view() const { return bytes_; }
  [[nodiscard]] std::span<std::uint8_t, N> mut() { return bytes_; }
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] std::uint8_t* data() { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }

  friend bool operator==(const SecretArray& a, const SecretArray& b) {
    return sodium_memcmp(a.bytes_.data(), b.bytes_.data(), N) == 0;
  }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

// The X25519 public key of a device or a server.
struct PublicKey {
  static constexpr std::size_t kSize = 32;
  std::array<std::uint8_t, kSize> bytes{};

  // Surrounding white space is ignored; the rest must be exactly 64 hex digits of either case.
  [[nodiscard]] static std::optional<PublicKey> from_hex(std::string_view text);

  friend auto operator<=>(const PublicKey&, const PublicKey&) = default;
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
