// Feeds arbitrary text to the one-time code key readers: whatever is accepted must give a code
// of the right length, and a normalised key must read back as the same parameters.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovarn/vault/totp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovarn::vault;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto params = TotpParams::parse(text);
  if (params) {
    auto code = totp::code(*params, 59);
    if (code.size() != params->digits()) std::abort();
  }
  auto normal = totp::normalize_key(text);
  if (normal.has_value() != params.has_value()) std::abort();
  if (normal) {
    auto again = TotpParams::parse(normal->view());
    if (!again || again->secret() != params->secret() || again->period() != params->period() ||
        again->digits() != params->digits() || again->algorithm() != params->algorithm())
      std::abort();
  }
  (void)totp::compact_key(text);
  (void)totp::decode_base32(text);
  return 0;
}
