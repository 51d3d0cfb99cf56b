#include <argon2.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "tovarn/vault/crypto.hpp"

namespace tovarn::vault {
namespace {

Result<void> check_field(std::string_view name, std::uint32_t value, std::uint32_t lowest,
                         std::uint32_t highest) {
  if (value >= lowest && value <= highest) return {};
  return std::unexpected(VaultError::KdfOutOfRange{
      fmt::format("{} is {}, allowed are {} to {}", name, value, lowest, highest)});
}

// Argon2's working memory. A failed allocation comes back to us as an error code instead of a
// crash.
int allocate(std::uint8_t** memory, std::size_t bytes) {
  *memory = static_cast<std::uint8_t*>(std::malloc(bytes));
  return *memory ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

// libargon2 wipes the blocks itself before handing them back; should a build of it not, the
// first and last bytes tell, and the whole area is wiped here.
void release(std::uint8_t* memory, std::size_t bytes) {
  if (bytes > 0) {
    constexpr std::size_t kProbe = 64;
    std::size_t probe = std::min(kProbe, bytes);
    bool wiped = true;
    for (std::size_t i = 0; i < probe; ++i)
      wiped = wiped && memory[i] == 0 && memory[bytes - 1 - i] == 0;
    if (!wiped) base::wipe(std::span(memory, bytes));
  }
  std::free(memory);
}

}  // namespace

Result<void> KdfParams::check() const {
  TOVARN_TRY_VOID(check_field("memory (KiB)", memory_kib, kMinMemoryKib, kMaxMemoryKib));
  TOVARN_TRY_VOID(check_field("passes", passes, kMinPasses, kMaxPasses));
  TOVARN_TRY_VOID(check_field("lanes", lanes, kMinLanes, kMaxLanes));
  return {};
}

Result<Key> KdfParams::derive_key(std::span<const std::uint8_t> password, const Salt& salt) const {
  if (password.empty()) return std::unexpected(VaultError::EmptyPassword{});
  TOVARN_TRY_VOID(check());
  if (password.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(VaultError::KdfOutOfRange{argon2_error_message(ARGON2_PWD_TOO_LONG)});
  }
  Key key;
  Salt salt_copy = salt;  // libargon2 takes non-const pointers; it only reads them
  argon2_context ctx{};
  ctx.out = key.data();
  ctx.outlen = static_cast<std::uint32_t>(kKeySize);
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = salt_copy.data();
  ctx.saltlen = static_cast<std::uint32_t>(salt_copy.size());
  ctx.t_cost = passes;
  ctx.m_cost = memory_kib;
  ctx.lanes = lanes;
  ctx.threads = lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = allocate;
  ctx.free_cbk = release;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) return std::unexpected(VaultError::KdfOutOfRange{argon2_error_message(rc)});
  return key;
}

}  // namespace tovarn::vault
