#pragma once
// Paired apps (the notes program) that asked for the vaults' keys stay subscribed: every later
// answer of their kind goes down the same request's reply channel until the app is unpaired or
// its connection ends. Keys subscribers hear of the first vault only; vault-list subscribers of
// every vault. Main thread only; a send never blocks.
//
//   subs.retain_paired(app.apps);                       // unpaired apps are told and dropped
//   subs.send_keys(servers::keys_answer(app));
//   subs.send_vaults({agent::Response::Vaults{collect_vault_keys(servers::vaults_in_order(app))}});

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tovarn/agent/messages.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/pass/browser_socket.hpp"
#include "tovarn/pass/pairings.hpp"

namespace tovarn::pass {

struct ServerVault;

struct AppSubscription {
  PendingRequest request;  // the keys or vaults request; its reply carries every answer
  base::SecretString token;
  bool wants_vaults = false;
};

struct AppSubscriptions {
  std::vector<AppSubscription> entries;  // in the order they were opened

  // Tells the subscriptions of apps no longer in `apps` that they are unpaired, and drops them.
  void retain_paired(const Pairings& apps);
  // Sends a copy to every keys (vaults) subscription; one whose connection is gone is dropped.
  void send_keys(const agent::Response& answer);
  void send_vaults(const agent::Response& answer);
};

// Each byte as two lowercase hex digits, high half first.
[[nodiscard]] base::SecretString to_hex(std::span<const std::uint8_t> bytes);

// A vault's entry of the vault-list answer: an unlocked vault's keyrings as hex, a locked one's
// server and name only.
[[nodiscard]] agent::VaultKeys vault_keys_entry(const ServerVault& vault);
[[nodiscard]] std::vector<agent::VaultKeys> collect_vault_keys(
    std::span<const ServerVault* const> vaults);

// What was last sent to vault-list subscribers, per vault: a new answer goes out when it changes.
struct VaultListEntry {
  std::string server;
  std::string label;
  std::optional<std::uint32_t> generation{};  // the own keyring's newest, while Unlocked
  std::optional<std::uint32_t> shared{};      // the shared keyring's newest, while held
  friend bool operator==(const VaultListEntry&, const VaultListEntry&) = default;
};

[[nodiscard]] VaultListEntry vault_list_entry(const ServerVault& vault);
[[nodiscard]] std::vector<VaultListEntry> collect_vault_list(
    std::span<const ServerVault* const> vaults);

}  // namespace tovarn::pass
