#pragma once
// Pairing tokens: the random secret by which a paired browser or app names itself in every
// request, the six-digit code both sides show while a browser pairs, and the token file that the
// hub leaves for the notes program. A token is 64 lowercase hex digits and is compared as text;
// every copy made here lives in a buffer that wipes itself.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tovarn/base/error.hpp"
#include "tovarn/base/file.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"

namespace tovarn::agent::protocol {

inline constexpr std::size_t kTokenBytes = 32;
inline constexpr std::size_t kTokenDigits = 2 * kTokenBytes;

// A token file holds a token and white space; anything this long is refused unread.
inline constexpr std::size_t kMaxTokenFile = std::size_t{1} << 20;

namespace token_error {
// The random source failed: "could not read random bytes".
struct Random {
  std::error_code code;
  friend bool operator==(const Random&, const Random&) = default;
};
// Reading the token file failed; the text is the system's alone, as callers name the file.
struct Read {
  std::error_code code;
  friend bool operator==(const Read&, const Read&) = default;
};
// "stream did not contain valid UTF-8"
struct NotUtf8 {
  friend bool operator==(const NotUtf8&, const NotUtf8&) = default;
};
// "{path} holds no token"
struct NoToken {
  std::filesystem::path path;
  friend bool operator==(const NoToken&, const NoToken&) = default;
};
// Writing the token file failed; shows the write's own text and cause.
struct Write {
  base::WriteError error;
  friend bool operator==(const Write&, const Write&) = default;
};
}  // namespace token_error

struct TokenError : base::ErrorVariant<token_error::Random, token_error::Read, token_error::NotUtf8,
                                       token_error::NoToken, token_error::Write> {
  using Random = token_error::Random;
  using Read = token_error::Read;
  using NotUtf8 = token_error::NotUtf8;
  using NoToken = token_error::NoToken;
  using Write = token_error::Write;
  using ErrorVariant::ErrorVariant;
};
std::string to_string(const TokenError& e);
std::optional<base::Cause> cause(const TokenError& e);

template <class T>
using TokenResult = base::Result<T, TokenError>;

// 32 bytes from getrandom(2) as 64 lowercase hex digits.
[[nodiscard]] TokenResult<base::SecretString> new_token();

// The bytes of a text of hex-digit pairs (either case); none for a text of odd length or with
// anything else in it. The empty text is zero bytes.
[[nodiscard]] std::optional<base::SecretBytes> decode_hex(std::string_view text);

// "ddd ddd": the token's first four bytes as a big-endian number, modulo 1 000 000. None unless
// the token is the hex of exactly 32 bytes (either case). The extension computes the same code.
[[nodiscard]] std::optional<std::string> pairing_code(std::string_view token);

// The token in the file, its letter case kept, once Unicode white space is trimmed from both
// ends; none when the file does not exist; NoToken when what is left is not 64 hex digits.
[[nodiscard]] TokenResult<std::optional<base::SecretString>> read_token_file(
    const std::filesystem::path& path);

// Replaces the file with the token and a line feed. The file is written whole under a fresh
// temporary name, synced and renamed into place, with mode 0600 less the umask: no earlier file
// lends its mode, and nothing is left behind on failure.
[[nodiscard]] TokenResult<void> write_token_file(const std::filesystem::path& path,
                                                 std::string_view token);

}  // namespace tovarn::agent::protocol
