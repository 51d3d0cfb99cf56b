/*
 * Implements the hex form of item ids, the escaping of names for error texts, the namespace rule
 * and the millisecond clock. check_namespace reports success by returning nothing and puts a
 * refused name through quoted, so control characters in it cannot disturb the message.
 */
#include "tovarn/sync/proto_types.hpp"

#include <fmt/format.h>
#include <time.h>

#include <limits>

#include "quote.hpp"
#include "tovarn/base/hex.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::sync {

std::string to_string(const ItemId& id) {
  return base::to_hex(id.bytes);
}

std::string quoted(std::string_view text) {
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // Judged once for the whole text: a single bad sequence makes every byte from 0x80 up print as
  // hex.
  bool utf8 = wire::codec::is_utf8(bytes);
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c >= 0x80 && !utf8) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> check_namespace(std::string_view name) {
  bool ok = !name.empty() && name.size() <= 64;
  // An empty or overlong name has already failed, so the loop then stops before its first
  // comparison.
  for (char c : name) {
    if (!ok) break;
    ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  }
  if (ok) return std::nullopt;
  return fmt::format("invalid namespace {}: use 1 to 64 characters out of a-z, 0-9, - and _",
                     quoted(name));
}

std::int64_t unix_time_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  // One second below the quotient leaves room for the milliseconds: 9223372036854774 * 1000 + 999
  // still fits in 64 signed bits.
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
  if (ts.tv_sec > kMaxSeconds) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace tovarn::sync
