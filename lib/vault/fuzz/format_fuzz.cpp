// Feeds arbitrary bytes to the vault's decoders and openers; the first byte picks which. What a
// decoder accepts must encode back to the same bytes (or, for records, to bytes that decode to
// the same record), and nothing may crash, hang or read out of bounds.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tovarn/vault/key_file.hpp"
#include "tovarn/vault/keyring.hpp"
#include "tovarn/vault/labels.hpp"
#include "tovarn/vault/padlock.hpp"
#include "tovarn/vault/record.hpp"
#include "tovarn/vault/settings.hpp"

namespace {
using namespace tovarn::vault;
using tovarn::proto::ItemId;

// Key bytes 1, 2, ..., 32: the seeds of the corpus are sealed under it.
Key fixed_key(std::uint8_t first) {
  Key key;
  for (std::size_t i = 0; i < kKeySize; ++i) key.mut()[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

void check_record(std::span<const std::uint8_t> plain) {
  auto record = VaultRecord::decode(ItemId{}, plain);
  if (!record) return;
  auto again = std::visit([](const auto& r) { return r.encode(); }, record->kind);
  if (again.size() % 256 != 0) std::abort();
  auto back = VaultRecord::decode(ItemId{}, again);
  if (!back || !(*back == *record)) std::abort();
}

template <class T, class Bytes>
void same_bytes(const T& encoded, const Bytes& input) {
  if (!std::equal(encoded.begin(), encoded.end(), input.begin(), input.end())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> in(data + 1, size - 1);
  static const Keyring keyring(fixed_key(1));
  static const Padlock padlock = Padlock::from_secret(fixed_key(0x80));
  switch (data[0] % 7) {
    case 0:
      check_record(in);
      break;
    case 1:
      if (auto r = Keyring::decode(in)) same_bytes(r->encode(), in);
      break;
    case 2:
      if (auto r = SealedItem::decode(ItemId{}, in)) same_bytes(r->encode(), in);
      break;
    case 3:
      if (auto r = VaultKeyFile::decode(in)) same_bytes(r->encode(), in);
      break;
    case 4:
      if (auto r = Settings::decode(in)) same_bytes(r->encode(), in);
      break;
    case 5:
      if (auto r = padlock.open_keyring_copy(1, in)) same_bytes(r->encode(), keyring.encode());
      (void)padlock.open_item(labels::kSentNoteV2, ItemId{}, in);
      break;
    case 6:
      if (auto plain = keyring.open_item(labels::kPrivateEntry, ItemId{}, in)) check_record(*plain);
      break;
  }
  return 0;
}
