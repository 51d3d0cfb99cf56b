#pragma once
// Item identifiers, the current time and store namespace names.

#include <fmt/format.h>

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "tovarn/base/result.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::proto {

// An item's identifier: 16 opaque bytes.
struct ItemId {
  static constexpr std::size_t kSize = 16;
  std::array<std::uint8_t, kSize> bytes{};

  // 16 bytes from the operating system's random source, or its error; never a partial id.
  [[nodiscard]] static base::Result<ItemId, std::error_code> random();

  template <wire::codec::ByteBuffer B>
  void encode(B& out) const {
    wire::codec::write_raw(bytes, out);
  }
  [[nodiscard]] static wire::Decoded<ItemId> decode(wire::Input& in);

  friend bool operator==(const ItemId&, const ItemId&) = default;
  friend std::strong_ordering operator<=>(const ItemId& a, const ItemId& b) {
    return std::memcmp(a.bytes.data(), b.bytes.data(), kSize) <=> 0;
  }
};

// 32 lower-case hex digits.
std::string to_string(const ItemId& id);
// "ItemId(" and the 32 digits and ")".
std::string debug_string(const ItemId& id);

// Milliseconds since 1970-01-01T00:00:00Z; never negative.
std::int64_t unix_time_ms();

// Nothing when `name` is 1 to 64 bytes of a-z, 0-9, "-" and "_"; else the text that says so.
[[nodiscard]] base::Result<void, std::string> check_namespace(std::string_view name);

// `text` between double quotes, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);

}  // namespace tovarn::proto

template <>
struct fmt::formatter<tovarn::proto::ItemId> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const tovarn::proto::ItemId& id, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(tovarn::proto::to_string(id), ctx);
  }
};
