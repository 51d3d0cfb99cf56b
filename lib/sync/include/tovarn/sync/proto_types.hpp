#pragma once
// The identifiers and server records that the store works with. They belong to the protocol
// component; until that exists they live here, with the same fields and texts.
// TODO: replace this header with the protocol component's ItemId, check_namespace,
// unix_time_ms, Change, Item and PushResult once it lands.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovarn::sync {

struct ItemId {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const ItemId&, const ItemId&) = default;
  // Byte order, as the store sorts ids.
  friend bool operator<(const ItemId& a, const ItemId& b) {
    return std::lexicographical_compare(a.bytes.begin(), a.bytes.end(), b.bytes.begin(),
                                        b.bytes.end());
  }
};

// 32 lower-case hex digits.
std::string to_string(const ItemId& id);

// Nothing when the name is 1 to 64 bytes of a-z, 0-9, "-" and "_"; else the refusal's text.
std::optional<std::string> check_namespace(std::string_view name);

// Milliseconds since 1970 on the real-time clock; never negative.
std::int64_t unix_time_ms();

// One local change as pushed to the server.
struct Change {
  ItemId id;
  std::uint64_t rev = 0;
  bool deleted = false;
  std::vector<std::uint8_t> body;
  friend bool operator==(const Change&, const Change&) = default;
};

// One item as the server holds it.
struct Item {
  ItemId id;
  std::uint64_t rev = 0;
  std::uint64_t seq = 0;
  bool deleted = false;
  std::vector<std::uint8_t> body;
  std::uint64_t modified = 0;
  std::string device;
  friend bool operator==(const Item&, const Item&) = default;
};

// The server's verdict on one pushed change.
struct PushResult {
  struct Accepted {
    std::uint64_t rev = 0;
    std::uint64_t seq = 0;
    friend bool operator==(const Accepted&, const Accepted&) = default;
  };
  struct Conflict {
    std::optional<Item> item;  // the server's current version, if it holds one
    friend bool operator==(const Conflict&, const Conflict&) = default;
  };
  std::variant<Accepted, Conflict> kind;
  friend bool operator==(const PushResult&, const PushResult&) = default;
};

}  // namespace tovarn::sync
