/*
 * Keeps apps that subscribed over the agent up to date, and builds what they are sent. Each entry
 * holds an open request and wants either vault keys or the vault list; an answer goes to the
 * entries of one sort, and those that can no longer be reached are dropped. The collect functions
 * build one entry per vault, with less in it when the vault has no view.
 */
#include "tovarn/pass/subscriptions.hpp"

#include <algorithm>

#include "tovarn/pass/browser.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/unlocked.hpp"

namespace tovarn::pass {

namespace {

// The answer goes down the request's reply channel, which stays open for the next one.
void send_to(std::vector<AppSubscription>& entries, bool vaults, const agent::Response& answer) {
  // The test of the sort comes first, so entries of the other sort are neither sent to nor erased.
  std::erase_if(entries, [&](AppSubscription& s) {
    return s.wants_vaults == vaults && !s.request.reply.send(agent::Response(answer));
  });
}

base::SecretString keyring_hex(const vault::Keyring& keyring) {
  base::SecretBytes bytes = keyring.encode();
  return to_hex(bytes);  // the bytes wipe themselves
}

}  // namespace

// Each subscriber whose token is no longer paired gets one last Unpaired answer and is erased,
// whether or not that answer could be sent.
void AppSubscriptions::retain_paired(const Pairings& apps) {
  std::erase_if(entries, [&](AppSubscription& s) {
    if (browser::paired(apps, s.token.view())) return false;
    (void)s.request.reply.send(agent::Response::Unpaired{});
    return true;
  });
}

void AppSubscriptions::send_keys(const agent::Response& answer) {
  send_to(entries, false, answer);
}

void AppSubscriptions::send_vaults(const agent::Response& answer) {
  send_to(entries, true, answer);
}

// Writes two lower-case digits per byte, high half first: 0x3f becomes \"3f\". Empty input gives
// an empty string.
base::SecretString to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  base::SecretString out;
  for (std::uint8_t b : bytes) {
    const char pair[2] = {kDigits[b >> 4], kDigits[b & 0xf]};
    out.append(std::string_view(pair, 2));
  }
  return out;
}

// Without a view only the server and name are filled in, so the receiver still learns that the
// vault exists. The result otherwise holds key material.
agent::VaultKeys vault_keys_entry(const ServerVault& vault) {
  agent::VaultKeys entry{.server = vault.server, .name = vault.label};
  const UnlockedView* view = vault.view();
  if (!view) return entry;
  entry.generation = view->vault.generation();
  entry.keyring = keyring_hex(view->vault.keyring);
  if (view->shared_keyring) entry.shared = keyring_hex(*view->shared_keyring);
  return entry;
}

// Keeps the order of `vaults`, whose pointers must not be null.
std::vector<agent::VaultKeys> collect_vault_keys(std::span<const ServerVault* const> vaults) {
  std::vector<agent::VaultKeys> out;
  out.reserve(vaults.size());
  for (const ServerVault* v : vaults) out.push_back(vault_keys_entry(*v));
  return out;
}

// Unlike vault_keys_entry this carries no keys: `shared` is the generation of the shared keyring,
// left unset when there is none.
VaultListEntry vault_list_entry(const ServerVault& vault) {
  VaultListEntry entry{.server = vault.server, .label = vault.label};
  if (const UnlockedView* view = vault.view()) {
    entry.generation = view->vault.generation();
    if (view->shared_keyring) entry.shared = view->shared_keyring->generation();
  }
  return entry;
}

std::vector<VaultListEntry> collect_vault_list(std::span<const ServerVault* const> vaults) {
  std::vector<VaultListEntry> out;
  out.reserve(vaults.size());
  for (const ServerVault* v : vaults) out.push_back(vault_list_entry(*v));
  return out;
}

}  // namespace tovarn::pass
