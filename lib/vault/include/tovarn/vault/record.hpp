#pragma once
// The plain text of every login and collection of a vault: an encoded record padded with zero
// bytes to a multiple of 256, so the sealed size tells little about what it holds. Every text of
// a record lives in a zeroing buffer.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/vault/error.hpp"
#include "tovarn/vault/keyring.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::vault {

// A random 16-byte tag naming one written state of a record.
using EditTag = std::array<std::uint8_t, 16>;

struct Passkey {
  wire::Bytes credential_id;
  std::string rp_id;
  base::SecretString rp_name;
  base::SecretBytes user_handle;
  base::SecretString user_name;
  base::SecretString display_name;
  base::SecretBytes private_key;  // as the passkey code stores it
  std::uint64_t created = 0;      // Unix time in milliseconds
  friend bool operator==(const Passkey&, const Passkey&) = default;
};

// How a login's tile looks.
struct LoginIcon {
  base::SecretString letter;
  std::uint8_t colour = 0;  // 0 automatic, 1 to 8 a tile colour; others show as automatic
  bool letter_only = false;

  // `icon` with the first character of the typed text, trimmed and upper-cased, as its letter
  // (only the first character of a longer upper-case form); empty typed text, an empty letter.
  [[nodiscard]] static LoginIcon with_letter(const LoginIcon& icon, std::string_view typed);

  friend bool operator==(const LoginIcon&, const LoginIcon&) = default;
};

struct Login {
  static constexpr std::uint8_t kKind = 1;
  static constexpr std::uint8_t kNewestVersion = 6;

  base::SecretString title;
  base::SecretString username;
  base::SecretString password;
  base::SecretString notes;
  std::vector<base::SecretString> websites;
  std::vector<base::SecretString> tags;
  base::SecretString totp;  // empty when none
  std::vector<Passkey> passkeys;
  std::optional<proto::ItemId> collection;
  std::optional<std::uint64_t> password_changed;  // absent: the time in `modified`
  std::optional<LoginIcon> icon;
  std::uint64_t modified = 0;  // Unix time in milliseconds
  EditTag edit_tag{};
  EditTag parent_tag{};  // all zero for a new record

  // The lowest record version that holds this login.
  [[nodiscard]] std::uint8_t version() const;
  // The padded encoding in that version, allocated once at its final size.
  [[nodiscard]] base::SecretBytes encode() const;

  // Every tag normalised, empty ones dropped, sorted by bytes, repeats removed.
  void normalize_tags();

  friend bool operator==(const Login&, const Login&) = default;
};

struct Collection {
  static constexpr std::uint8_t kKind = 2;
  static constexpr std::uint8_t kVersion = 1;

  base::SecretString name;
  std::uint64_t modified = 0;
  EditTag edit_tag{};
  EditTag parent_tag{};

  [[nodiscard]] base::SecretBytes encode() const;

  friend bool operator==(const Collection&, const Collection&) = default;
};

struct VaultRecord {
  std::variant<Login, Collection> kind;

  // Errors carry `id`: UnknownFormat for a version or kind this program does not know, Damaged
  // for anything that does not read, including padding that is not zero.
  [[nodiscard]] static Result<VaultRecord> decode(const proto::ItemId& id,
                                                  std::span<const std::uint8_t> plain);

  friend bool operator==(const VaultRecord&, const VaultRecord&) = default;
};

namespace format {

inline constexpr std::size_t kPadding = 256;

// The smallest multiple of 256 that holds `length`.
[[nodiscard]] constexpr std::size_t padded_length(std::size_t length) {
  return (length + kPadding - 1) / kPadding * kPadding;
}

// What ends every record.
struct RecordTail {
  std::uint64_t modified = 0;
  EditTag edit_tag{};
  EditTag parent_tag{};
  friend bool operator==(const RecordTail&, const RecordTail&) = default;
};

// Reads the tail and refuses any non-zero byte after it; the total length is not checked.
[[nodiscard]] Result<RecordTail> read_record_tail(const proto::ItemId& id, wire::Input in);

// Ids of the private vault whose first 15 bytes are zero hold no record; the last byte says what
// they hold instead.
[[nodiscard]] constexpr proto::ItemId reserved_id(std::uint8_t last) {
  proto::ItemId id{};
  id.bytes[proto::ItemId::kSize - 1] = last;
  return id;
}
inline constexpr proto::ItemId kKeyItemId = reserved_id(0);
inline constexpr proto::ItemId kSettingsItemId = reserved_id(1);
inline constexpr proto::ItemId kPadlockItemId = reserved_id(2);

[[nodiscard]] bool is_reserved(const proto::ItemId& id);

// A tag as typed, trimmed of Unicode white space, without leading "#", in lower case (full case
// mapping) and cut to 32 characters; nothing when that leaves it empty.
[[nodiscard]] std::optional<base::SecretString> normalize_tag(std::string_view tag);
// A stable sort in byte order.
void slice_sort_texts(std::vector<base::SecretString>& texts);
// VaultError::Reserved for an id that names no entry.
[[nodiscard]] Result<void> check_entry_id(const proto::ItemId& id);

}  // namespace format
}  // namespace tovarn::vault
