/*
 * Escapes a text for use inside error messages, byte by byte, after one UTF-8 check over the whole
 * of it.
 */
#include "quote.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <span>

#include "tovarn/wire/codec.hpp"

namespace tovarn::sync {

std::string quoted(std::string_view text) {
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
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
          // Reached only when the text as a whole is not UTF-8: a lone 0xff prints as \xff, while
          // a valid two-byte letter is copied unchanged below.
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace tovarn::sync
