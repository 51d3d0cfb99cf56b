#include "tovarn/proto/public_key.hpp"

#include "tovarn/base/hex.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::proto {

std::optional<PublicKey> PublicKey::from_hex(std::string_view text) {
  text = text::trim(text);
  PublicKey key;
  // base::from_hex insists on exactly two digits per byte of either case.
  if (!base::from_hex(text, key.bytes)) return std::nullopt;
  return key;
}

std::string to_string(const PublicKey& key) {
  return base::to_hex(key.bytes);
}

std::string debug_string(const PublicKey& key) {
  return "PublicKey(" + to_string(key) + ")";
}

}  // namespace tovarn::proto
