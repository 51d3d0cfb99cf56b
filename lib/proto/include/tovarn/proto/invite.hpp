#pragma once
// Invite codes: everything a new device needs to join a server, as text that survives chat,
// mail and terminals: "tovarn1-" and the lower-case Base32 of a small record, without padding.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/proto/public_key.hpp"
#include "tovarn/wire/error.hpp"

namespace tovarn::proto {

namespace invite_error {
struct NotACode {
  friend bool operator==(const NotACode&, const NotACode&) = default;
};
struct NotBase32 {
  friend bool operator==(const NotBase32&, const NotBase32&) = default;
};
struct UnknownFormat {
  std::uint8_t version;
  friend bool operator==(const UnknownFormat&, const UnknownFormat&) = default;
};
struct Malformed {
  // None when the payload decodes but a field holds what it may not (a control character in
  // the address).
  std::optional<wire::DecodeError> error;
  friend bool operator==(const Malformed&, const Malformed&) = default;
};
}  // namespace invite_error

struct InviteError : base::ErrorVariant<invite_error::NotACode, invite_error::NotBase32,
                                        invite_error::UnknownFormat, invite_error::Malformed> {
  using NotACode = invite_error::NotACode;
  using NotBase32 = invite_error::NotBase32;
  using UnknownFormat = invite_error::UnknownFormat;
  using Malformed = invite_error::Malformed;
  using ErrorVariant::ErrorVariant;
};

std::string to_string(const InviteError& e);
std::optional<base::Cause> cause(const InviteError& e);

struct Invite {
  std::string address;  // as the inviting device reaches the server
  std::string name;     // the server's name for itself; may be empty
  PublicKey server_key;
  base::SecretArray<16> secret;  // redeemed once by the server

  // Appends the code to `sink`.
  void fmt(base::SecretString& sink) const;
  // White space anywhere and upper case are accepted.
  [[nodiscard]] static base::Result<Invite, InviteError> parse(std::string_view text);

  friend bool operator==(const Invite&, const Invite&) = default;
};

namespace invite {

inline constexpr std::string_view kPrefix = "tovarn1-";
inline constexpr std::uint8_t kVersion = 1;

// `text` without any character of the Unicode White_Space property.
base::SecretString strip_whitespace(std::string_view text);

// RFC 4648 Base32 in lower case, without padding; spare bits of the last character are zero.
base::SecretString base32_encode(std::span<const std::uint8_t> bytes);
// Nothing for a character outside a-z and 2-7, a length no encoding has, or non-zero spare bits.
[[nodiscard]] std::optional<base::SecretBytes> base32_decode(std::string_view text);

}  // namespace invite
}  // namespace tovarn::proto
