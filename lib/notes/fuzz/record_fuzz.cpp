// Feeds arbitrary bytes to what reads other users' and devices' notes: the record decoder, the
// padded-text reader, the sent-note opener and the title rules. A note or folder that decodes
// from its own kind must encode back to the same bytes; nothing may crash, hang or read out of
// bounds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <variant>

#include "tovarn/base/sodium.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/notes/seal.hpp"

namespace {
using namespace tovarn;
using namespace tovarn::notes;

// Key bytes 1, 2, ..., 32 at generation 1, as the shared keys a server reports.
const vault::Keyring& fixed_keyring() {
  static const vault::Keyring keyring = [] {
    vault::Key key;
    for (std::size_t i = 0; i < vault::kKeySize; ++i)
      key.mut()[i] = static_cast<std::uint8_t>(1 + i);
    return vault::Keyring(key);
  }();
  return keyring;
}
const proto::ItemId kId{};

void check_encodes_back(const NoteItem& item, std::span<const std::uint8_t> record) {
  auto encoded = std::visit(
      [](const auto& v) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, Note>)
          return note::encode_note(v);
        else
          return note::encode_folder(v);
      },
      item);
  if (!std::equal(encoded.begin(), encoded.end(), record.begin(), record.end())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  base::ensure_sodium();
  std::span<const std::uint8_t> in(data, size);
  if (auto item = note::decode_item(in);
      item && (in[0] == note::kNoteKind || in[0] == note::kFolderKind))
    check_encodes_back(*item, in);
  (void)note::unpad_and_decode(in);
  (void)note::open_sent(in, nullptr, &fixed_keyring(), kId);

  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)note::title(text);
  (void)note::strip_inline_markdown(text);
  (void)note::is_title_line(text);
  return 0;
}
