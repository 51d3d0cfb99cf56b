// Feeds arbitrary text to the Bitwarden export reader and to its small decoders. Nothing may
// crash, hang or read out of bounds, and what is read must add up: one problem line per refused
// passkey, the passkeys on the logins as counted, and times within the years the reader takes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovarn/import/bitwarden.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovarn::import;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto read = read_bitwarden(text)) {
    if (read->passkey_problems.size() != read->passkeys_left_out) std::abort();
    std::uint64_t passkeys = 0;
    for (const auto& login : read->logins) {
      passkeys += login.passkeys.size();
      for (const auto& passkey : login.passkeys) {
        if (passkey.rp_id.empty() || passkey.credential_id.empty()) std::abort();
      }
    }
    if (passkeys != read->passkeys) std::abort();
  } else {
    (void)error_text(read.error());
  }

  // 9999-12-31T23:59:60.999Z, the latest time that reads.
  if (auto ms = parse_utc_time(text); ms && *ms > 253402300800999u) std::abort();
  if (auto id = decode_credential_id(text); id && id->empty()) std::abort();
  (void)decode_base64(text);
  return 0;
}
