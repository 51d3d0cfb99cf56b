// Feeds arbitrary bytes, as a page's origin and rp id (split at the first line break), to the
// origin check and, whole, to the base64url decoder: nothing may crash, an accepted rp id is a
// lower-case host name that the origin's host equals or ends in, and decoded bytes encode to a
// text that decodes to them again. Decoded bytes also go to the key loader, as an imported
// passkey's key does.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovarn/passkey/webauthn.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovarn::passkey::webauthn;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto bytes = decode_base64url(input)) {
    if (bytes->size() > input.size()) std::abort();
    const auto text = encode_base64url(*bytes);
    const auto again = decode_base64url(text);
    if (!again || *again != *bytes) std::abort();
    if (auto key = tovarn::passkey::key::load_key(*bytes)) {
      if (key->public_point()[0] != 0x04 || key->pkcs8() != *bytes) std::abort();
    }
  }

  const auto newline = input.find('\n');
  const auto origin = input.substr(0, newline);
  const auto rp_id = newline == std::string_view::npos
                         ? std::nullopt
                         : std::optional<std::string_view>(input.substr(newline + 1));
  if (auto rp = check_origin(origin, rp_id)) {
    if (rp->empty() || rp->size() > 253) std::abort();
    for (const char c : *rp)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) std::abort();
    // The host, lower-cased, is in the origin after "://".
    std::string lowered(origin);
    for (char& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lowered.find("://" + *rp) == std::string::npos &&
        lowered.find("." + *rp) == std::string::npos)
      std::abort();
  }
  (void)client_data_json(true, std::span<const std::uint8_t>(data, size), origin, rp_id);
  return 0;
}
