// The server profiles kept in step with the servers the hub names, the shown server's keys, and
// switching to another server.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tovarn/base/check.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/storage.hpp"
#include "tovarn/vault/state_files.hpp"

namespace tovarn::notes_app {
namespace {

// The pointer leads into the given vector and holds only while that is unchanged. If the hub names
// a server twice, the first entry is the one used; null means it is not named.
const HubVault* vault_for(const std::vector<HubVault>& vaults, std::string_view server) {
  const auto it = std::ranges::find(vaults, server, &HubVault::server);
  return it == vaults.end() ? nullptr : &*it;
}

bool has_profile(const std::vector<ServerProfile>& profiles, std::string_view name) {
  return std::ranges::find(profiles, name, &ServerProfile::name) != profiles.end();
}

// A copy made through the keyring's encoding, whose bytes wipe themselves.
std::optional<vault::Keyring> copy_keyring(const std::optional<vault::Keyring>& keyring) {
  if (!keyring) return std::nullopt;
  const base::SecretBytes bytes = keyring->encode();
  auto copy = vault::Keyring::decode(bytes);
  base::expects(copy.has_value(), "a keyring's encoding decodes again");
  return std::move(*copy);
}

// Compares the generation numbers, not the keys. Two missing keyrings count as the same, and one
// missing differs from any present one.
bool same_newest(const std::optional<vault::Keyring>& a, const std::optional<vault::Keyring>& b) {
  if (!a || !b) return !a && !b;
  return a->generation() == b->generation();
}

// Step 1: a profile for each server the hub names that was joined after the start.
void add_new_servers(NotesApp& app, ui::Context& ctx) {
  std::vector<const HubVault*> fresh;
  for (const HubVault& v : app.hub_vaults)
    if (!has_profile(app.profiles, v.server)) fresh.push_back(&v);
  // The device's folders are listed only when a new server was named, so the usual call ends here
  // without touching them.
  if (fresh.empty() || !app.profile) return;
  auto listed = app.profile->servers();
  if (!listed) {
    const std::string text = base::error_chain(listed.error());
    fmt::print(stderr, "tovarn-notes: could not look for this device's servers: {}\n", text);
    app.notices.show(ui::NoticeKind::Error,
                     fmt::format("Could not look for this device's servers: {}", text), ctx.now());
    return;
  }
  for (const HubVault* v : fresh) {
    // The hub may name one server twice; it gets one profile.
    if (has_profile(app.profiles, v->server)) continue;
    const auto dirs = std::ranges::find(*listed, v->server, &client::ServerDirs::name);
    // A server without a folder is passed over with a message, and the remaining ones still get
    // their profiles.
    if (dirs == listed->end()) {
      fmt::print(stderr,
                 "tovarn-notes: tovarn hub names a server this device has no folder for: {}\n",
                 v->server);
      continue;
    }
    std::string label = v->name;
    // Without the hub's name the list shows what the folder calls the server.
    if (label.empty()) label = dirs->display_name().value_or("New server");
    app.profiles.push_back(ServerProfile{.name = dirs->name,
                                         .label = std::move(label),
                                         .profile_dir = dirs->config,
                                         .notes_db = dirs->data / "notes.db"});
  }
}

// Step 2: the profiles the hub no longer names go, the shown one last of all.
void drop_unnamed_servers(NotesApp& app, ui::Context& ctx) {
  std::vector<std::string> unnamed;
  for (const ServerProfile& p : app.profiles)
    if (!vault_for(app.hub_vaults, p.name)) unnamed.push_back(p.name);
  // If the hub names none of the profiles, as with an empty list, all of them stay. The list
  // therefore never runs empty, and there is still a server to show.
  if (unnamed.empty() || unnamed.size() == app.profiles.size()) return;
  if (std::ranges::find(unnamed, app.server().name) != unnamed.end()) {
    // Finds the first profile that stays; the check above ensures there is one. The switch ends in
    // apply_vault_keys, which runs this function again with a named server shown, so the unnamed
    // profiles may already be gone on return. The names in unnamed are copies and outlive that.
    const auto named = std::ranges::find_if(
        app.profiles, [&](const ServerProfile& p) { return vault_for(app.hub_vaults, p.name); });
    switch_server(app, ctx, static_cast<std::size_t>(named - app.profiles.begin()));
  }
  // Read only after the switch. If that failed, the unnamed server is still the shown one, and the
  // test against this name keeps its profile.
  const std::string chosen = app.server().name;
  std::erase_if(app.profiles, [&](const ServerProfile& p) {
    return p.name != chosen && std::ranges::find(unnamed, p.name) != unnamed.end();
  });
  // Erasing shifts positions, so the index is looked up again by name. With A, B and C where C is
  // shown and A goes, it moves from 2 to 1.
  app.chosen = static_cast<std::size_t>(
      std::ranges::find(app.profiles, chosen, &ServerProfile::name) - app.profiles.begin());
}

// An empty name from the hub leaves the label as it is, so one taken from the server's folder is
// not blanked.
void relabel(NotesApp& app) {
  for (ServerProfile& p : app.profiles)
    if (const HubVault* v = vault_for(app.hub_vaults, p.name); v && !v->name.empty())
      p.label = v->name;
}

// Step 4: the shown server's keys, and with new ones its notes read again.
void take_keys(NotesApp& app, ui::Context& ctx) {
  const HubVault* vault = vault_for(app.hub_vaults, app.server().name);
  std::optional<vault::Keyring> keyring = vault ? copy_keyring(vault->keyring) : std::nullopt;
  std::optional<vault::Keyring> shared = vault ? copy_keyring(vault->shared) : std::nullopt;
  // The vault's own keyring decides: shared keys without it are not used, and the app goes to the
  // locked state.
  if (!keyring) {
    app.set_hub_state(ctx, HubState::Locked{});
    return;
  }
  // Calls that bring the same generations end here, so the notes are not read and resealed each
  // time the hub repeats itself.
  if (same_newest(app.vault_keyring, keyring) && same_newest(app.shared_keyring, shared)) return;

  // The file lies beside the server's notes database and is read with the keyring just lent, not
  // the one the app held before.
  const std::filesystem::path keys_file = app.server().notes_db.parent_path() / "shared.keys";
  auto old_shared = vault::shared::read_keys_file(keys_file, *keyring);
  if (old_shared) {
    app.old_shared_keyring = std::move(*old_shared);
  } else {
    // Failing to read the shared keys does not stop the private notes from opening. The text is
    // kept because the sidebar shows it when there is no shared keyring at all, and older keys
    // from an earlier read are dropped.
    const std::string text = base::error_chain(old_shared.error());
    fmt::print(stderr, "tovarn-notes: the shared notes do not open: {}\n", text);
    app.shared_problem = text;
    app.old_shared_keyring.reset();
  }
  // The keyrings and the state are in place before the sync request and the loading below, which
  // work on the app as a whole.
  app.vault_keyring = std::move(keyring);
  app.shared_keyring = std::move(shared);
  app.hub_state = HubState::Unlocked{};
  request_sync(app);
  if (auto loaded = load_notes(app); !loaded)
    report(app, ctx, "Could not read the notes", base::error_chain(loaded.error()));
  reseal_notes(app, ctx);
}

}  // namespace

// The order matters: new profiles come first, so that dropping the shown server can switch to one
// of them, and the keys come last, for the server that is shown in the end. This function and
// switch_server can call each other; that ends because the switch made while dropping goes to a
// server the hub names.
void apply_vault_keys(NotesApp& app, ui::Context& ctx) {
  add_new_servers(app, ctx);
  drop_unnamed_servers(app, ctx);
  relabel(app);
  take_keys(app, ctx);
}

void switch_server(NotesApp& app, ui::Context& ctx, std::size_t index) {
  // The shown server's own index and one past the list both do nothing.
  if (index == app.chosen || index >= app.profiles.size()) return;
  // A copy rather than a reference, so the values hold whatever happens to the profile list during
  // the switch.
  const ServerProfile target = app.profiles[index];
  // Both steps that can fail, opening the store and making the profile's directory, come before
  // any change to the app. On failure the former server stays shown as it was.
  auto store = sync::LocalStore::open(target.notes_db);
  if (!store) {
    report(app, ctx, "Could not open that server's notes", base::error_chain(store.error()));
    return;
  }
  if (auto made = client::servers::ensure_private_dir(target.profile_dir); !made) {
    const std::string text = base::error_chain(made.error());
    fmt::print(stderr, "tovarn-notes: could not open that server's profile: {}\n", text);
    app.notices.show(ui::NoticeKind::Error,
                     fmt::format("Could not open that server's profile: {}", text), ctx.now());
    return;
  }
  // The app is locked before anything of the new server moves in. The apply_vault_keys call at the
  // end can unlock it again if the hub lends that server's keys.
  app.set_hub_state(ctx, HubState::Locked{});

  app.store = std::move(*store);
  app.chosen = index;
  // What was known of the former server is forgotten here. Without a sync status the status bar
  // reads "Syncing..." until the new worker reports.
  app.user.reset();
  app.users.clear();
  app.padlocks.clear();
  app.shared_problem.reset();
  app.pending_changes = 0;
  app.sync_status.reset();
  app.last_data_version.reset();
  app.poll_due.reset();
  app.place = SidebarPlace::AllNotes{};
  app.search.clear();
  if (app.graph.is_shown || app.graph.built_from) app.graph = build_notes_graph();

  // The old worker ends when it finds its channels gone.
  app.worker_commands.reset();
  app.worker_events.reset();
  // Before the start hook has run there is no waker and nothing is spawned. The channels stay
  // empty then, so the hook itself starts the worker, for the server chosen by that time.
  if (app.waker) {
    auto ends = sync_worker::spawn(app.server_dirs(), target.notes_db, *app.waker);
    app.worker_commands.emplace(std::move(ends.commands));
    app.worker_events.emplace(std::move(ends.events));
  }
  apply_vault_keys(app, ctx);
}

}  // namespace tovarn::notes_app
