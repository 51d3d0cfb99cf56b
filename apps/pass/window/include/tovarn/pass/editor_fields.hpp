#pragma once
// The login editor's starting state: the record it edits (a copy), the choices it offers and the
// one-shot steps of its first frames. The editor's view and saving use it; `editor::put_password`
// (tiles.hpp) puts a generated password into its field.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/vault/record.hpp"

namespace tovarn::pass {

// A place a login can be put in: a keyring, and a collection in it or none.
struct KeyringChoice {
  std::uint8_t keyring = 0;  // 0 the own vault, 1 the shared vault
  bool has_collection = false;
  proto::ItemId collection{};
  std::string label;
  friend bool operator==(const KeyringChoice&, const KeyringChoice&) = default;
};

// Where a login is now: its keyring and its collection, if any.
struct Place {
  std::uint8_t keyring = 0;
  bool has_collection = false;
  proto::ItemId collection{};
};

// The tags field: the record's tags, split from typed text at "," and spaces.
struct TagInput {
  static constexpr std::string_view kSeparators = ", ";
  static constexpr std::string_view kPlaceholder = "work, email";
  static constexpr std::string_view kLabel = "Tags";
  std::vector<base::SecretString> tags;
  std::vector<base::SecretString> suggestions;
};

struct EditorFields {
  static constexpr std::string_view kPasswordPlaceholder = "password";
  static constexpr std::string_view kKeyPlaceholder = "otpauth:// link or key, optional";

  std::optional<proto::ItemId> edited;  // none for a new login
  vault::Login record;
  std::uint64_t generation = 0;  // keys the editor's widgets, so none of an earlier one is reused
  TagInput tags;
  std::vector<KeyringChoice> places;
  std::size_t place = 0;
  std::size_t tile_colour = 0;  // 0 "Automatic", else the palette entry's colour byte
  bool letter_only = false;
  ui::WidgetId password_field{};  // once drawn
  ui::WidgetId key_field{};
  bool fill_password_once = false;
  bool fill_key_once = false;
  bool focus_once = true;
};

// The editor's state for the login `edited` (or a new one) with the record as it starts.
[[nodiscard]] EditorFields editor_fields_view(std::optional<proto::ItemId> edited,
                                              vault::Login record, std::uint64_t generation,
                                              std::vector<base::SecretString> suggestions,
                                              std::vector<KeyringChoice> places,
                                              const Place& current);

}  // namespace tovarn::pass
