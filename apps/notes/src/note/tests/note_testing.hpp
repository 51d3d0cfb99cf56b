#pragma once
// Shared by the note-text and sealing tests: ids and keyrings of known bytes, notes in one line.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "tovarn/notes/note.hpp"
#include "tovarn/vault/keyring.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::notes_app::testing {

using Bytes = std::vector<std::uint8_t>;
using proto::ItemId;
using vault::Keyring;

inline ItemId id_of(std::uint8_t first, std::uint8_t last = 0x42) {
  ItemId id;
  id.bytes[0] = first;
  id.bytes[15] = last;
  return id;
}

// A keyring of these generations, the key of generation g filled from g plus `salt`.
inline Keyring keyring_of(std::initializer_list<std::uint32_t> generations, std::uint8_t salt = 0) {
  base::SecretBytes encoded;
  wire::codec::write_len(generations.size(), encoded);
  for (auto g : generations) {
    wire::codec::write_u32(g, encoded);
    for (std::size_t i = 0; i < vault::kKeySize; ++i)
      encoded.push_back(static_cast<std::uint8_t>(g + salt + i));
  }
  auto ring = Keyring::decode(encoded);
  if (!ring) {
    ADD_FAILURE() << "keyring_of: " << to_string(ring.error());
    std::abort();
  }
  return std::move(*ring);
}

inline notes::Tags tags_of(std::initializer_list<std::string_view> texts) {
  notes::Tags out;
  for (auto t : texts) out.emplace_back(t);
  return out;
}

inline notes::Note note_of(std::string_view text,
                           std::initializer_list<std::string_view> tags = {}) {
  notes::Note note;
  note.text = base::SecretString(text);
  note.tags = tags_of(tags);
  note.created = 1'700'000'000'000;
  note.modified = 1'700'000'000'500;
  return note;
}

}  // namespace tovarn::notes_app::testing
