/*
 * Makes a random token, keeps it in a file as hexadecimal text and derives a six-digit pairing
 * code from it. new_token produces the text, write_token_file stores it with a newline, and
 * read_token_file trims and checks it before handing it back. Failures of these three travel as
 * TokenError values, which to_string and cause turn into a message and an underlying reason.
 */
#include "tovarn/agent/tokens.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "tovarn/base/hex.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/base/random.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::agent::protocol {
namespace fs = std::filesystem;
using base::Overloaded;

std::string to_string(const TokenError& e) {
  return std::visit(
      Overloaded{
          [](const TokenError::Random&) { return std::string("could not read random bytes"); },
          [](const TokenError::Read& v) { return base::io_text(v.code); },
          [](const TokenError::NotUtf8&) {
            return std::string("stream did not contain valid UTF-8");
          },
          [](const TokenError::NoToken& v) {
            return fmt::format("{} holds no token", v.path.string());
          },
          [](const TokenError::Write& v) { return base::to_string(v.error); },
      },
      e.kind);
}

// A read error gives no cause because to_string already spells out its code; the random error's
// message is fixed text, so its code is passed on here.
std::optional<base::Cause> cause(const TokenError& e) {
  if (const auto* random = e.get_if<TokenError::Random>()) return base::Cause::io(random->code);
  if (const auto* write = e.get_if<TokenError::Write>()) return base::cause(write->error);
  return std::nullopt;
}

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

TokenResult<base::SecretString> new_token() {
  base::SecretArray<kTokenBytes> bytes;
  if (auto r = base::random_bytes(bytes.mut()); !r)
    return std::unexpected(TokenError::Random{r.error()});
  static constexpr char kDigits[] = "0123456789abcdef";
  base::SecretString token;
  token.reserve(kTokenDigits);
  // Two digits per byte, high half first: 0x3f becomes "3" then "f".
  for (std::uint8_t b : bytes.view()) {
    token.push_back(kDigits[b >> 4]);
    token.push_back(kDigits[b & 0xf]);
  }
  return token;
}

std::optional<base::SecretBytes> decode_hex(std::string_view text) {
  // Checked before halving, which would round "abc" down to one byte.
  if (text.size() % 2 != 0) return std::nullopt;
  base::SecretBytes out(text.size() / 2);
  if (!base::from_hex(text, out)) return std::nullopt;
  return out;
}

std::optional<std::string> pairing_code(std::string_view token) {
  auto bytes = decode_hex(token);
  if (!bytes || bytes->size() != kTokenBytes) return std::nullopt;
  const auto& b = *bytes;
  // Widening each byte first keeps the shifts unsigned. A token starting 000f4241 gives 1000001,
  // which the remainder cuts to 1 and the format pads to "000 001".
  std::uint32_t number = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                         std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]};
  number %= 1'000'000;
  return fmt::format("{:03} {:03}", number / 1000, number % 1000);
}

TokenResult<std::optional<base::SecretString>> read_token_file(const fs::path& path) {
  auto file = base::ReadOnlyFile::open(path);
  if (!file) {
    // An absent file is a successful result holding no token, so callers must tell it apart from
    // an error.
    if (file.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(TokenError::Read{file.error()});
  }
  // Wiped when it goes, whichever way this returns.
  auto bytes = file->read_secret(kMaxTokenFile);
  if (!bytes) return std::unexpected(TokenError::Read{bytes.error()});
  if (!text::is_utf8(*bytes)) return std::unexpected(TokenError::NotUtf8{});
  std::string_view all(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto token = text::trim(all);
  if (token.size() != kTokenDigits || !std::ranges::all_of(token, is_hex_digit))
    return std::unexpected(TokenError::NoToken{path});
  // token is only a view into bytes, so the result has to be built before bytes is wiped.
  return base::SecretString(token);
}

TokenResult<void> write_token_file(const fs::path& path, std::string_view token) {
  base::SecretBytes content(token.begin(), token.end());
  content.push_back('\n');
  // Mode 0600 lets only the owner read and write the file.
  if (auto r = base::write_atomic(path, content, 0600); !r)
    return std::unexpected(TokenError::Write{std::move(r.error())});
  return {};
}

}  // namespace tovarn::agent::protocol
