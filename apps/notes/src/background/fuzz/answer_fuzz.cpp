// Feeds arbitrary bytes to the reader of the hub's answers, as a hub (or whatever serves its
// socket) may send them. Nothing may crash, hang or read out of bounds; an answer that reads
// must write out and read back as the same answer, and a fault must have a text.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tovarn/agent/messages.hpp"
#include "tovarn/notes_app/hub_link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovarn;
  auto answer = notes_app::hub_link::read_answer(std::span<const std::uint8_t>(data, size));
  if (!answer) {
    if (agent::to_string(answer.error()).empty()) std::abort();
    return 0;
  }
  if (notes_app::hub_link::debug_form(*answer).empty()) std::abort();
  auto bytes = agent::protocol::encode_response(*answer);
  auto again = notes_app::hub_link::read_answer(std::span<const std::uint8_t>(bytes));
  if (!again || !(*again == *answer)) std::abort();
  return 0;
}
