// A byte stream from the hub's socket, as the subscription takes it: frames, answers, and the
// keys of each vaults answer. Nothing may crash, hang, read out of bounds or allocate beyond one
// frame's limit; a checked vault's keyrings must agree with what the answer said.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tovarn/notes_app/hub_link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovarn;
  namespace link = notes_app::hub_link;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::abort();
  // A pipe holds 64 KiB without a reader.
  size = std::min<std::size_t>(size, 60000);
  if (size > 0 && ::write(pipe_fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(pipe_fds[1]);
  for (;;) {
    auto frame = link::read_message(pipe_fds[0]);
    if (!frame) {
      if (link::to_string(frame.error()).empty()) std::abort();
      break;
    }
    if (!*frame) break;
    auto answer = link::read_answer(std::span<const std::uint8_t>(**frame));
    if (!answer) continue;
    auto* vaults = std::get_if<agent::Response::Vaults>(&answer->kind);
    if (vaults == nullptr) continue;
    for (agent::VaultKeys& entry : vaults->vaults) {
      std::optional<std::uint32_t> generation = entry.generation;
      bool had_shared = entry.shared.has_value();
      auto vault = link::check_vault_keys(std::move(entry));
      if (!vault) {
        if (vault.error().empty()) std::abort();
        continue;
      }
      if (vault->keyring.has_value() != generation.has_value()) std::abort();
      if (vault->keyring && vault->keyring->generation() != *generation) std::abort();
      if (vault->shared.has_value() != had_shared) std::abort();
    }
  }
  ::close(pipe_fds[0]);
  return 0;
}
