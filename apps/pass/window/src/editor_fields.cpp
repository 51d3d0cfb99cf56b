#include "tovarn/pass/editor_fields.hpp"

#include <algorithm>
#include <utility>

namespace tovarn::pass {

EditorFields editor_fields_view(std::optional<proto::ItemId> edited, vault::Login record,
                                std::uint64_t generation,
                                std::vector<base::SecretString> suggestions,
                                std::vector<KeyringChoice> places, const Place& current) {
  EditorFields f;
  f.edited = edited;
  f.generation = generation;
  f.tags.tags = record.tags;
  f.tags.suggestions = std::move(suggestions);
  // A place that is not offered (a shared one while the shared vault is closed) falls back to
  // the first choice, "Private".
  auto it = std::ranges::find_if(places, [&](const KeyringChoice& c) {
    return c.keyring == current.keyring && c.has_collection == current.has_collection &&
           (!current.has_collection || c.collection == current.collection);
  });
  f.place = it == places.end() ? 0 : static_cast<std::size_t>(it - places.begin());
  f.places = std::move(places);
  // A colour byte outside the palette shows as automatic, so it selects "Automatic" too.
  if (record.icon && record.icon->colour <= 8) f.tile_colour = record.icon->colour;
  f.letter_only = record.icon && record.icon->letter_only;
  f.fill_password_once = !record.password.empty();
  f.fill_key_once = !record.totp.empty();
  f.record = std::move(record);
  return f;
}

}  // namespace tovarn::pass
