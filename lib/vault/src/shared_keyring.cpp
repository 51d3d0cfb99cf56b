/*
 * Keeps an account's shared keyring in step between the server and a local copy file, and creates,
 * rotates and hands out keys as needed. replace_shared_key works in passes: each reads the
 * server's state anew, settles which keyring this padlock can open, then either publishes, gives
 * copies or stops. A publish leads to another pass, which sees its outcome. lock_for_members
 * prepares the copies, and publish_keyring settles races with other devices.
 */
#include "tovarn/vault/shared_keyring.hpp"

#include <algorithm>

#include "tovarn/vault/state_files.hpp"

namespace tovarn::vault::shared {
namespace {

// The last pass only reads, so at most two passes can publish or give copies.
constexpr int kMaxPasses = 3;

VaultError server_error(client::ClientError e) {
  return VaultError(sync::SyncError(sync::SyncError::Client{std::move(e)}));
}

template <class T>
Result<T> from_server(std::expected<T, client::ClientError> r) {
  if (!r) return std::unexpected(server_error(std::move(r.error())));
  // A void result has no value to move out, so it needs its own branch.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// The keyring in a copy file, if it opens with the padlock.
std::optional<Keyring> open_local(const Padlock& padlock, const std::optional<CopyFile>& file) {
  if (!file) return std::nullopt;
  auto keyring = padlock.open_keyring_copy(file->generation, file->copy);
  // A copy that does not open counts as no keyring, not as an error, so the caller can carry on
  // without it.
  if (!keyring) return std::nullopt;
  return std::move(*keyring);
}

// This account's copy on the server, opened, with `shared.copy` brought in line with it.
Result<Keyring> take_own_copy(const Padlock& padlock, const proto::OwnCopy& own,
                              const std::optional<CopyFile>& file,
                              const std::filesystem::path& copy_path) {
  // A server copy older than the file, say 4 against 5, is refused before anything is opened or
  // overwritten.
  if (file && file->generation > own.generation) {
    return std::unexpected(VaultError::Rollback{file->generation, own.generation});
  }
  TOVARN_TRY(keyring, padlock.open_keyring_copy(own.generation, own.copy));
  // Reached only once the server's copy has opened, so a copy this padlock cannot open never
  // replaces the file. Equal generation and bytes need no write.
  if (!file || file->generation != own.generation || file->copy != own.copy) {
    TOVARN_TRY_VOID(write_copy_file(copy_path, own.generation, own.copy));
  }
  return keyring;
}

}  // namespace

Result<std::optional<Keyring>> load_local_copy(const Padlock& padlock,
                                               const std::filesystem::path& copy_path) {
  TOVARN_TRY(file, read_copy_file(copy_path));
  return open_local(padlock, file);
}

// A member with a bad padlock is skipped and noted in `bad`, so one such entry does not stop the
// rest. Another error ends the call, and the copies made so far are dropped.
Result<std::vector<proto::MemberCopy>> lock_for_members(
    std::span<const proto::PadlockEntry> members, const Keyring& keyring,
    std::vector<std::string>& bad) {
  std::vector<proto::MemberCopy> copies;
  copies.reserve(members.size());
  for (const auto& member : members) {
    auto copy = padlock::lock_keyring(member.padlock, keyring);
    if (copy) {
      copies.push_back(proto::MemberCopy{member.user, member.padlock, std::move(*copy)});
    } else if (copy.error().is<VaultError::BadPadlock>()) {
      // Later passes meet the same member again; the report names it once.
      if (std::find(bad.begin(), bad.end(), member.user) == bad.end()) bad.push_back(member.user);
    } else {
      return std::unexpected(std::move(copy.error()));
    }
  }
  return copies;
}

// Success with `report.published` left as it was means the server already holds this generation or
// a later one, for example 5 when 5 was offered. The caller has to read the state again to learn
// which keyring stands.
Result<void> publish_keyring(client::Connection& connection, std::uint32_t generation,
                             std::vector<proto::MemberCopy> copies, SharedKeyReport& report) {
  auto published = connection.publish_keyring(generation, std::move(copies));
  if (published) {
    report.published = true;
    report.published_generation = generation;
    return {};
  }
  // Only an answer from the server can mean a lost race; other client errors are passed on at
  // once.
  if (!published.error().is<client::ClientError::Server>()) {
    return std::unexpected(server_error(std::move(published.error())));
  }
  TOVARN_TRY(info, from_server(connection.shared_keyring()));
  if (info.generation >= generation) return {};  // another device published first
  return std::unexpected(server_error(std::move(published.error())));
}

Result<SharedKeyReport> replace_shared_key(client::Connection& connection, const Padlock& padlock,
                                           const std::filesystem::path& copy_path, bool replace) {
  SharedKeyReport report;
  std::optional<Keyring> held;
  for (int pass = 1; pass <= kMaxPasses; ++pass) {
    TOVARN_TRY(info, from_server(connection.shared_keyring()));
    if (info.own_padlock != padlock.public_key) {
      TOVARN_TRY_VOID(from_server(connection.set_padlock(padlock.public_key)));
      // Fetched again because the first answer was given while another padlock was registered.
      TOVARN_TRY(again, from_server(connection.shared_keyring()));
      info = std::move(again);
    }
    TOVARN_TRY(file, read_copy_file(copy_path));
    if (!info.own_copy) {
      held = open_local(padlock, file);
    } else {
      TOVARN_TRY(keyring, take_own_copy(padlock, *info.own_copy, file, copy_path));
      held = std::move(keyring);
    }
    report.waiting = info.waiting_members;
    // A keyring taken from the file may be of another generation than the server's; only a
    // matching one may be rotated or given to members.
    const bool current = held && held->generation() == info.generation;
    if (pass == kMaxPasses) break;

    if (info.generation == 0) {
      TOVARN_TRY(fresh, Keyring::new_random());
      TOVARN_TRY(copies, lock_for_members(info.padlocks, fresh, report.bad_padlocks));
      TOVARN_TRY_VOID(publish_keyring(connection, fresh.generation(), std::move(copies), report));
      continue;
    }
    if (current && (replace || info.replace_requested)) {
      TOVARN_TRY(key, crypto::random_key());
      TOVARN_TRY(rotated, held->with_new_key(key));
      TOVARN_TRY(account, from_server(connection.account()));
      // Only this account's copy goes with the publish; the others follow in the next pass.
      const proto::PadlockEntry self{account.user, padlock.public_key};
      TOVARN_TRY(copies, lock_for_members(std::span(&self, 1), rotated, report.bad_padlocks));
      TOVARN_TRY_VOID(publish_keyring(connection, rotated.generation(), std::move(copies), report));
      // Cleared so that the next pass does not rotate again for the same call and can go on to
      // give copies to the others.
      replace = false;
      continue;
    }
    if (current && !info.padlocks.empty()) {
      TOVARN_TRY(copies, lock_for_members(info.padlocks, *held, report.bad_padlocks));
      // Nothing is left to send when every listed padlock was bad.
      if (!copies.empty()) {
        TOVARN_TRY(given, from_server(connection.give_copies(info.generation, std::move(copies))));
        report.given += given;
      }
    }
    break;
  }
  report.keyring = std::move(held);
  return report;
}

}  // namespace tovarn::vault::shared
