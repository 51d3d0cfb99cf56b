// Feeds arbitrary bytes to both message readers, as a peer of the hub's socket or a hub seen from
// the notes program may. Nothing may crash, hang or read out of bounds; a message that reads
// must write out and read back as the same message, and a fault must have a text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tovarn/agent/messages.hpp"

namespace {
using namespace tovarn::agent;

template <class Message>
void check(const tovarn::base::Result<Message, MessageError>& first, auto encode, auto decode) {
  if (!first) {
    if (to_string(first.error()).empty()) std::abort();
    return;
  }
  auto bytes = encode(*first);
  auto again = decode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
  if (!again || !(*again == *first)) std::abort();
  auto rewritten = encode(*again);
  if (!std::equal(bytes.begin(), bytes.end(), rewritten.begin(), rewritten.end())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  auto decode_request = [](std::span<const std::uint8_t> b) { return protocol::decode_request(b); };
  auto decode_response = [](std::span<const std::uint8_t> b) {
    return protocol::decode_response(b);
  };
  check(protocol::decode_request(in), protocol::encode_request, decode_request);
  check(protocol::decode_response(in), protocol::encode_response, decode_response);
  return 0;
}
