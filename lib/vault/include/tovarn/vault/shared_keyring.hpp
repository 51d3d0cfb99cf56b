#pragma once
// The device's side of the server's shared keyring: everything shared with everyone on a server is
// sealed under it, and the server only ever holds copies of it locked into each account's padlock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tovarn/client/client.hpp"
#include "tovarn/vault/error.hpp"
#include "tovarn/vault/keyring.hpp"
#include "tovarn/vault/padlock.hpp"

namespace tovarn::vault {

struct SharedKeyReport {
  // The members the server listed as waiting for a copy, as it sent them.
  std::vector<proto::WaitingMember> waiting;
  // Members whose padlock is no valid key, in the order met; nothing was locked for them.
  std::vector<std::string> bad_padlocks;
  // The shared keyring this device holds at the end, possibly older than the server's.
  std::optional<Keyring> keyring;
  bool published = false;
  std::uint32_t published_generation = 0;  // meaningful when published
  std::uint32_t given = 0;                 // copies the server took for other members
};

namespace shared {

// The shared keyring from `shared.copy` alone; nothing when there is no file or its copy does not
// open with the padlock.
[[nodiscard]] Result<std::optional<Keyring>> load_local_copy(
    const Padlock& padlock, const std::filesystem::path& copy_path);

// The keyring locked for each member in turn; a member whose padlock is no valid key is added to
// `bad` and skipped.
[[nodiscard]] Result<std::vector<proto::MemberCopy>> lock_for_members(
    std::span<const proto::PadlockEntry> members, const Keyring& keyring,
    std::vector<std::string>& bad);

// Publishes a new generation. Losing the race against another device's publish of the same or a
// newer generation is not a failure; only a publish that went through is marked in `report`.
[[nodiscard]] Result<void> publish_keyring(client::Connection& connection, std::uint32_t generation,
                                           std::vector<proto::MemberCopy> copies,
                                           SharedKeyReport& report);

// Registers this account's padlock, opens this account's copy (keeping `shared.copy` current),
// creates the shared keyring when the server has none, replaces the shared key when asked to (by
// the user, or the server), and gives copies to the members who lack one. At most three reads
// of the server's state.
[[nodiscard]] Result<SharedKeyReport> replace_shared_key(client::Connection& connection,
                                                         const Padlock& padlock,
                                                         const std::filesystem::path& copy_path,
                                                         bool replace);

}  // namespace shared
}  // namespace tovarn::vault
