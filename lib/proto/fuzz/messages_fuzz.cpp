// Everything the device reads from outside in this component: the server's replies and
// greeting, invite codes and key texts. The first byte picks the reader. Nothing may crash;
// an invite code that parses must make the same code again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovarn/proto/invite.hpp"
#include "tovarn/proto/messages.hpp"
#include "tovarn/proto/public_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovarn::proto;
  if (size == 0) return 0;
  tovarn::wire::Input rest(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (data[0] % 4) {
    case 0:
      (void)Response::decode_exact(rest);
      break;
    case 1:
      (void)Hello::decode_exact(rest);
      break;
    case 2:
      if (auto invite = Invite::parse(text)) {
        tovarn::base::SecretString code;
        invite->fmt(code);
        auto again = Invite::parse(code.view());
        if (!again || !(*again == *invite)) std::abort();
      }
      break;
    default:
      if (auto key = PublicKey::from_hex(text))
        if (PublicKey::from_hex(to_string(*key)) != key) std::abort();
      break;
  }
  return 0;
}
