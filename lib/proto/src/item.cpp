/*
 * Makes, reads and prints item ids, and holds helpers for wall-clock time, for quoting text and
 * for checking namespace names. An ItemId comes from random bytes or from the wire and prints as
 * hex. check_namespace passes a refused name through quoted, so a line break in it cannot split
 * the error message.
 */
#include "tovarn/proto/item.hpp"

#include <ctime>
#include <limits>

#include "tovarn/base/hex.hpp"
#include "tovarn/base/random.hpp"
#include "tovarn/proto/public_key.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::proto {

base::Result<ItemId, std::error_code> ItemId::random() {
  ItemId id;
  TOVARN_TRY_VOID(base::random_bytes(id.bytes));
  return id;
}

wire::Decoded<ItemId> ItemId::decode(wire::Input& in) {
  TOVARN_TRY(bytes, wire::codec::read_array<kSize>(in));
  return ItemId{bytes};
}

std::string to_string(const ItemId& id) {
  return base::to_hex(id.bytes);
}

std::string debug_string(const ItemId& id) {
  return "ItemId(" + to_string(id) + ")";
}

std::int64_t unix_time_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The limit stays a second below the largest value, which leaves room for the milliseconds added
  // below.
  if (ts.tv_sec > kMax / 1000 - 1) return kMax;
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}

std::string quoted(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Bytes that are not UTF-8 are shown as \x escapes, so the text stays printable.
  const bool utf8 = text::is_utf8(text);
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
          out += "\\u{";
          if (c >= 0x10) out += kDigits[c >> 4];
          out += kDigits[c & 0xf];
          out += '}';
        } else if (c >= 0x80 && !utf8) {
          // The test covers the whole text, so one bad byte anywhere makes even a valid two-byte
          // character come out as two escapes.
          out += "\\x";
          out += kDigits[c >> 4];
          out += kDigits[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

base::Result<void, std::string> check_namespace(std::string_view name) {
  // The size counts bytes, which equals characters because the allowed ones are all ASCII. A name
  // of the wrong length is refused without being scanned.
  bool ok = !name.empty() && name.size() <= 64;
  for (char c : name) {
    if (!ok) break;
    ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  }
  if (ok) return {};
  return std::unexpected("invalid namespace " + quoted(name) +
                         ": use 1 to 64 characters out of a-z, 0-9, - and _");
}

}  // namespace tovarn::proto
