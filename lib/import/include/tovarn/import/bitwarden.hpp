#pragma once
// Bitwarden's plain JSON export. Login items become vault logins with their passkeys; every other
// kind of item is counted and left out. The reader is strict about the shape of what it uses (the
// first wrong shape ends the import with NotBitwarden naming the item) and ignores everything
// else; a passkey it cannot take is left out with a reason, and its login comes in without it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tovarn/base/secret.hpp"
#include "tovarn/import/import.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::import {

// Nesting deeper than this is refused before the JSON reader sees the text.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The whole export as text. Json, NotBitwarden or Encrypted; never a partial import.
[[nodiscard]] Result<Import> read_bitwarden(std::string_view text);

// Base64 in either alphabet ("+/" or "-_"), trailing "=" ignored; nothing when it does not
// decode. The bytes may be a private key, so they wipe themselves.
[[nodiscard]] std::optional<base::SecretBytes> decode_base64(std::string_view text);

// "b64." and base64 of at least one byte, or a GUID: the first 32 hexadecimal digits once every
// "-" is removed. Nothing for anything else.
[[nodiscard]] std::optional<wire::Bytes> decode_credential_id(std::string_view text);

// "YYYY-MM-DDThh:mm:ss[.fff…]Z" as milliseconds since 1970 (a day past the month's end carries
// into the next month). Nothing for any other form, and for a date before 1970, a year above
// 9999 or a number too long to read.
[[nodiscard]] std::optional<std::uint64_t> parse_utc_time(std::string_view text);

}  // namespace tovarn::import
