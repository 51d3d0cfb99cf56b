// Feeds arbitrary bytes to the clip's decoder and opener: as a plain record, as a stored body, and
// as the padded text inside a body (sealed here under the fixed key, so the checks after the
// cipher see every input). Whatever opens must seal again into a body that opens to the same
// clip, a decoded record must be the one encoding of its clip, and nothing may crash, hang or
// read out of bounds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tovarn/base/sodium.hpp"
#include "tovarn/clips/record.hpp"
#include "tovarn/vault/labels.hpp"

namespace {
using namespace tovarn;
using namespace tovarn::clips;

// Key bytes 1, 2, ..., 32 at generation 1, and the all-zero id: the corpus's bodies are sealed
// under them.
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

// Seals the clip and checks that the body opens to it and holds exactly `record`, if given.
void round_trip(const Clip& clip, std::span<const std::uint8_t> record) {
  const auto& keyring = fixed_keyring();
  auto body = seal_clip(clip, keyring, kId);
  if (!body) std::abort();
  auto opened = open_clip(*body, keyring, kId);
  if (!opened || opened->generation != 1 || !(opened->clip == clip)) std::abort();
  if (record.empty()) return;
  auto plain = keyring.open_item(vault::labels::kClip, kId, std::span(*body).subspan(1));
  if (!plain || plain->size() % 256 != 0 || plain->size() < 4 + record.size()) std::abort();
  if (!std::equal(record.begin(), record.end(), plain->begin() + 4)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  base::ensure_sodium();
  std::span<const std::uint8_t> in(data, size);
  if (auto clip = decode_clip(in)) round_trip(*clip, in);
  if (auto opened = open_clip(in, fixed_keyring(), kId)) round_trip(opened->clip, {});
  auto sealed = fixed_keyring().seal_item(vault::labels::kClip, kId, in);
  if (!sealed) std::abort();
  sealed->insert(sealed->begin(), kSealedMarker);
  if (auto opened = open_clip(*sealed, fixed_keyring(), kId)) {
    const std::uint32_t n = static_cast<std::uint32_t>(in[0] | in[1] << 8 | in[2] << 16) |
                            static_cast<std::uint32_t>(in[3]) << 24;
    round_trip(opened->clip, in.subspan(4, n));
  }
  return 0;
}
