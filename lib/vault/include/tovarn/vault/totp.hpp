#pragma once
// Time-based one-time codes (RFC 6238) from otpauth links and bare Base32 keys.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tovarn/base/secret.hpp"
#include "tovarn/vault/error.hpp"

namespace tovarn::vault {

enum class TotpAlgorithm { Sha1, Sha256, Sha512 };

// Code parameters as read from a key. Only `parse` makes them, so a value always holds a key of
// at least one byte, a period of 1 to 600 seconds and 6 to 8 digits.
class TotpParams {
 public:
  // Reads an otpauth link of type totp or a bare Base32 key.
  [[nodiscard]] static Result<TotpParams> parse(std::string_view text);

  [[nodiscard]] const base::SecretBytes& secret() const { return secret_; }
  [[nodiscard]] std::uint64_t period() const { return period_; }
  [[nodiscard]] std::uint32_t digits() const { return digits_; }
  [[nodiscard]] TotpAlgorithm algorithm() const { return algorithm_; }

 private:
  TotpParams() = default;

  base::SecretBytes secret_;
  std::uint64_t period_ = 30;
  std::uint32_t digits_ = 6;
  TotpAlgorithm algorithm_ = TotpAlgorithm::Sha1;
};

namespace totp {

// The code at a Unix time in whole seconds: exactly `digits` decimal digits.
[[nodiscard]] base::SecretString code(const TotpParams& params, std::uint64_t unix_time);

// What to store for a key typed in the editor: a link as typed (trimmed), or a bare key turned
// into "otpauth://totp/?secret=..." so every stored key is a link.
[[nodiscard]] Result<base::SecretString> normalize_key(std::string_view text);

// The text after "otpauth://" (scheme in any case), or nothing when the text does not start so.
[[nodiscard]] std::optional<std::string_view> strip_scheme(std::string_view text);

// Lenient Base32 for keys typed by people: white space, "=" and "-" are skipped, letters may be
// lower case, and bits left over at the end are dropped.
[[nodiscard]] Result<base::SecretBytes> decode_base32(std::string_view text);

// The key without white space and "-", with a to z upper-cased; everything else kept.
[[nodiscard]] base::SecretString compact_key(std::string_view text);

}  // namespace totp
}  // namespace tovarn::vault
