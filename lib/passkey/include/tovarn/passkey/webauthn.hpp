#pragma once
// The browser-facing half of the authenticator: which origins may use the passkeys of which
// relying party, the client data a challenge is signed with, assertions, SHA-256 and base64url.
// Every function is a plain function of its arguments.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/passkey/error.hpp"
#include "tovarn/passkey/key.hpp"

namespace tovarn::passkey::webauthn {

// Whether `origin` ("scheme://host[:port]", as the browser reported it) may use passkeys of
// `rp_id` (the host when none is given). Returns the rp id to use, lower case; NotHere or WrongRp
// otherwise. "localhost" and its sub-domains are accepted over plain http too; any other rp id
// needs a registrable domain under the public-suffix list (private domains included).
[[nodiscard]] Result<std::string> check_origin(std::string_view origin,
                                               std::optional<std::string_view> rp_id);

// The client data JSON, compact, with members type, challenge, origin, crossOrigin and (with a
// top origin) topOrigin in that order.
[[nodiscard]] std::string client_data_json(bool create, std::span<const std::uint8_t> challenge,
                                           std::string_view origin,
                                           std::optional<std::string_view> top_origin);

struct Assertion {
  std::string client_data_json;
  std::vector<std::uint8_t> authenticator_data;  // 37 bytes
  std::vector<std::uint8_t> signature;           // ECDSA, ASN.1 DER
};

// Signs a sign-in for `rp_id` (already checked) and the page's challenge; Sign when the signer
// fails. The signature counter is always 0.
[[nodiscard]] Result<Assertion> sign_assertion(const key::PasskeyKey& key, std::string_view rp_id,
                                               std::string_view origin,
                                               std::optional<std::string_view> top_origin,
                                               std::span<const std::uint8_t> challenge);

[[nodiscard]] std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

// Base64url (RFC 4648, section 5) without padding.
[[nodiscard]] std::string encode_base64url(std::span<const std::uint8_t> bytes);
// Trailing "=" are ignored, however many; a length that leaves one character over, or any
// character outside the alphabet, gives nothing; left-over bits are not checked; the empty text
// gives no bytes. The bytes are in a zeroing buffer: keys and user handles come this way.
[[nodiscard]] std::optional<base::SecretBytes> decode_base64url(std::string_view text);

}  // namespace tovarn::passkey::webauthn
