/*
 * Links the notes program to this one and tells subscribed programs about keys and vaults. The
 * link is a token held twice, in a file and in the stored pairings; it counts as connected when
 * both agree. Connecting and disconnecting change both places and end in `refresh_apps`, which
 * compares the present state with what was last published and sends the differences.
 */
#include "tovarn/pass/pairing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "tovarn/agent/tokens.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/subscriptions.hpp"
#include "tovarn/pass/unlocked.hpp"

namespace tovarn::pass {

std::string to_string(const PairingError& e) {
  return std::visit([](const pairing_error::Message& m) { return m.text; }, e.kind);
}

std::optional<base::Cause> cause(const PairingError&) {
  return std::nullopt;
}

namespace {

PairingError failed(std::string text) {
  return PairingError::Message{std::move(text)};
}

// A std::string argument goes to the overload above, because a plain function wins over an equally
// good template. A string literal would land here instead.
template <class E>
PairingError failed(const E& error) {
  return failed(base::error_chain(error));
}

// Empties `pass.apps`, then the notes program's pairing alone.
base::Result<void, PairingError> forget_apps(PassApp& app) {
  app.apps.entries.clear();
  if (auto w = write_pairings(app.apps); !w) return std::unexpected(failed(w.error()));
  return {};
}

base::Result<void, PairingError> save_notes_disconnected(PassApp& app, bool disconnected) {
  app.shell.device.settings.notes_disconnected = disconnected;
  if (auto w = app.shell.device.save(); !w) return std::unexpected(failed(w.error()));
  return {};
}

}  // namespace

namespace app {

// A token file that cannot be read is an Error, while a missing token, or one that no pairing
// holds, is NotConnected.
NotesLink notes_link_status(const PassApp& app) {
  auto token = agent::protocol::read_token_file(app.notes_token_path);
  if (!token)
    return NotesLink::Error{fmt::format("reading {}: {}", app.notes_token_path.string(),
                                        base::error_chain(token.error()))};
  if (!*token) return NotesLink::NotConnected{};
  const base::SecretString& t = **token;
  const bool paired = std::any_of(app.apps.entries.begin(), app.apps.entries.end(),
                                  [&](const Pairing& p) { return p.token == t; });
  if (paired) return NotesLink::Connected{};
  return NotesLink::NotConnected{};
}

base::Result<void, PairingError> connect_notes(PassApp& app) {
  auto token = agent::protocol::new_token();
  if (!token) return std::unexpected(failed(token.error()));
  // The file is written before the old pairings are emptied, so a failed write returns with the
  // pairings untouched.
  if (auto w = agent::protocol::write_token_file(app.notes_token_path, token->view()); !w)
    return std::unexpected(failed(fmt::format("writing {}: {}", app.notes_token_path.string(),
                                              base::error_chain(w.error()))));
  TOVARN_TRY_VOID(forget_apps(app));
  if (auto added = app.apps.add(token->view(), kNotesAppName); !added)
    return std::unexpected(failed(added.error()));
  TOVARN_TRY_VOID(save_notes_disconnected(app, false));
  servers::refresh_apps(app);
  return {};
}

// The pairings go first: if a later step fails, a token left in the file matches no pairing and
// `notes_link_status` reports NotConnected.
base::Result<void, PairingError> disconnect_notes(PassApp& app) {
  TOVARN_TRY_VOID(forget_apps(app));
  TOVARN_TRY_VOID(save_notes_disconnected(app, true));
  std::error_code ec;
  // A file that is already gone sets no error here, so it counts as removed.
  std::filesystem::remove(app.notes_token_path, ec);
  if (ec)
    return std::unexpected(
        failed(fmt::format("removing {}: {}", app.notes_token_path.string(), ec.message())));
  servers::refresh_apps(app);
  return {};
}

}  // namespace app

namespace servers {

// Answers for the first vault in order, whichever one is active. The list must not be empty, since
// `front()` has no check.
agent::Response keys_answer(const PassApp& app) {
  const ServerVault* first = vaults_in_order(app).front();
  const UnlockedView* view = first->view();
  if (!view) return agent::Response::Locked{};
  base::SecretBytes bytes = view->vault.keyring_bytes();
  return agent::Response::Keys{view->vault.generation(), to_hex(bytes)};
}

void refresh_apps(PassApp& app) {
  // Comes before the sends below, so that they go to the subscriptions left after this step.
  app.app_subscriptions.retain_paired(app.apps);

  const auto vaults = vaults_in_order(app);
  const ServerVault& first = *vaults.front();
  KeysPublished now;
  now.server = first.server;
  if (const UnlockedView* view = first.view()) {
    now.unlocked = true;
    now.generation = view->vault.generation();
  }
  // A different first vault (the first server was removed) is news even when both are Unlocked
  // at the same generation: the subscribers hold the other vault's keys.
  const bool changed = now.unlocked ? now != app.keys_published : app.keys_published.unlocked;
  // Going from generation 3 to 4 sends the keys, and going from unlocked to locked sends Locked
  // once. Locked to locked sends nothing and just takes over the server.
  if (changed) {
    app.keys_published = now;
    app.app_subscriptions.send_keys(keys_answer(app));
  } else {
    app.keys_published.server = now.server;
  }

  // Compared with the list sent last time; an equal list ends the call without a message.
  std::vector<VaultListEntry> list = collect_vault_list(vaults);
  if (list == app.published_vaults) return;
  app.published_vaults = std::move(list);
  app.app_subscriptions.send_vaults(agent::Response::Vaults{collect_vault_keys(vaults)});
}

}  // namespace servers
}  // namespace tovarn::pass
