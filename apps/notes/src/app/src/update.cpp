/*
 * Brings outside happenings into the one NotesApp state: hub events, sync worker events, widget
 * messages, writes other connections made to the store, and edits whose save time has come. The
 * drain functions empty their channels and pass what they find to on_hub_event and
 * on_worker_events; the bool they and the timed steps return tells whether there was something to
 * handle. While vault_keyring is empty, the store is not polled, server keys are not taken and a
 * finished sync does not reload the notes.
 */
#include "tovarn/notes_app/update.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "tovarn/base/error.hpp"
#include "tovarn/notes_app/command_set.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/note_list.hpp"
#include "tovarn/notes_app/routing.hpp"
#include "tovarn/notes_app/storage.hpp"
#include "tovarn/vault/state_files.hpp"

namespace tovarn::notes_app {
namespace {

constexpr std::string_view kReadFailed = "Could not read the notes";
constexpr std::string_view kHubGone = "The connection to tovarn hub stopped; restart tovarn notes.";

void notice(NotesApp& app, ui::Context& ctx, ui::NoticeKind kind, std::string text) {
  app.notices.show(kind, std::move(text), ctx.now());
}

// The loop runs again at the latest 3 seconds from now.
void arm_poll(NotesApp& app, ui::Context& ctx) {
  // A deadline still ahead is kept, so frames in between do not push the look back. With a frame
  // at second 10 the deadline becomes 13; a frame at 11 changes nothing, and one at 13 finds it no
  // longer ahead and sets 16.
  const ui::Instant now = ctx.now();
  if (app.poll_due && *app.poll_due > now) return;
  app.poll_due = now + kPollEvery;
  ctx.wake_at(*app.poll_due);
}

// Another connection (the sync worker, the hub) wrote notes.db since the last look.
bool poll_store(NotesApp& app, ui::Context& ctx) {
  // Without keys this returns before the version is read, so last_data_version stays and a write
  // made meanwhile can still show as a difference later.
  if (!app.vault_keyring) return false;
  auto version = app.store.data_version();
  if (!version) {
    report(app, ctx, kReadFailed, base::error_chain(version.error()));
    return true;
  }
  // The first look has nothing to compare with: it remembers the version and reloads nothing.
  const bool moved = app.last_data_version && *app.last_data_version != *version;
  // Remembered before the reload, so a reload that fails waits for the next change.
  app.last_data_version = *version;
  if (!moved) return false;
  if (auto loaded = load_notes(app); !loaded)
    report(app, ctx, kReadFailed, base::error_chain(loaded.error()));
  refresh_open_note(app, ctx);
  return true;
}

}  // namespace

bool drain_hub(NotesApp& app, ui::Context& ctx) {
  if (!app.hub_events) return false;
  bool any = false;
  while (auto event = app.hub_events->try_recv()) {
    any = true;
    on_hub_event(app, ctx, std::move(*event));
  }
  return any;
}

bool drain_worker(NotesApp& app, ui::Context& ctx) {
  if (!app.worker_events) return false;
  // Collected first and handed over as one batch, so several finished syncs waiting in the channel
  // cost one reload rather than one each.
  std::vector<WorkerEvent> batch;
  while (auto event = app.worker_events->try_recv()) batch.push_back(std::move(*event));
  if (batch.empty()) return false;
  on_worker_events(app, ctx, std::move(batch));
  return true;
}

namespace {

bool is_status(const WorkerEvent& e) {
  return e.is<WorkerEvent::NotSetUp>() || e.is<WorkerEvent::Syncing>() ||
         e.is<WorkerEvent::Synced>() || e.is<WorkerEvent::Failed>();
}

// Expects an event that is_status accepted: whatever is none of the first three kinds comes out as
// NotSetUp.
SyncStatus to_status(const WorkerEvent& e) {
  if (const auto* s = e.get_if<WorkerEvent::Synced>()) return *s;
  if (const auto* f = e.get_if<WorkerEvent::Failed>()) return *f;
  if (e.is<WorkerEvent::Syncing>()) return WorkerEvent::Syncing{};
  return WorkerEvent::NotSetUp{};
}

bool same_encoding(const vault::Keyring& a, const vault::Keyring& b) {
  // Both encodings wipe themselves as they go.
  return a.encode() == b.encode();
}

// The server's shared keys, kept in shared.keys when they are new, so the shared notes open
// also while the hub lends no shared keyring.
void take_shared_keys(NotesApp& app, ui::Context& ctx, const ServerState& state) {
  // Writing the file below needs the vault keyring, so keys that arrive while it is away are
  // passed over.
  if (!app.vault_keyring || state.shared_keys.empty()) return;
  auto keyring = vault::Keyring::from_server_keys(state.shared_keys);
  if (!keyring) {
    app.shared_problem = base::error_chain(keyring.error());
    return;
  }
  if (app.old_shared_keyring && same_encoding(*app.old_shared_keyring, *keyring)) return;
  const std::filesystem::path file = app.server().notes_db.parent_path() / vault::kSharedKeysFile;
  if (auto written = vault::shared::write_keys_file(file, *app.vault_keyring, *keyring); !written) {
    const std::string text = base::error_chain(written.error());
    fmt::print(stderr, "tovarn-notes: could not keep the server's shared key: {}\n", text);
    notice(app, ctx, ui::NoticeKind::Error,
           fmt::format("Could not keep the server's shared key: {}", text));
  }
  // Held also when the write failed: this run has the keyring, and the same keys coming again
  // count as equal and return early.
  app.old_shared_keyring = std::move(*keyring);
}

void on_connected(NotesApp& app, ui::Context& ctx, const WorkerEvent::Connected& connected) {
  if (!connected.state) {
    app.shared_problem = connected.state.error();
    return;
  }
  const ServerState& state = *connected.state;
  // Cleared before the keys are read, since take_shared_keys may set it again.
  app.shared_problem.reset();
  app.user = state.user;
  app.users = state.users;
  app.padlocks = state.padlocks;
  take_shared_keys(app, ctx, state);
}

}  // namespace

void on_hub_event(NotesApp& app, ui::Context& ctx, HubEvent event) {
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, HubEvent::Problem>) {
          app.set_hub_state(ctx, HubState::NotRunning{std::move(e.text)});
        } else if constexpr (std::is_same_v<E, HubEvent::NotConnected>) {
          app.set_hub_state(ctx, HubState::NotConnected{});
        } else if constexpr (std::is_same_v<E, HubEvent::Vaults>) {
          // The old list's keyrings wipe themselves as it goes.
          app.hub_vaults = std::move(e.vaults);
          // Runs once the new list is in place, because the vault keys are taken from hub_vaults.
          apply_vault_keys(app, ctx);
        } else {
          notice(app, ctx, ui::NoticeKind::Error, std::move(e.text));
        }
      },
      event.kind);
}

void on_worker_events(NotesApp& app, ui::Context& ctx, std::vector<WorkerEvent> events) {
  for (const WorkerEvent& e : events) {
    if (const auto* connected = e.get_if<WorkerEvent::Connected>()) {
      on_connected(app, ctx, *connected);
    } else if (const auto* sent = e.get_if<WorkerEvent::Sent>()) {
      if (sent->failed)
        notice(app, ctx, ui::NoticeKind::Error,
               fmt::format("The note was not sent: {}", sent->text));
      else
        notice(app, ctx, ui::NoticeKind::Success, fmt::format("Sent to {}.", sent->text));
    }
  }

  // Searches from the back, since the newest status is the one to show, while one Synced anywhere
  // in the batch is enough for the reload. For Syncing, Synced, Syncing the notes are reloaded and
  // the status ends as Syncing.
  const auto last = std::ranges::find_if(events.rbegin(), events.rend(), is_status);
  const bool synced =
      std::ranges::any_of(events, [](const WorkerEvent& e) { return e.is<WorkerEvent::Synced>(); });
  if (synced && app.vault_keyring) {
    // Conflicts are resolved before the list is loaded, so the list and the open note are read
    // after whatever that step changes.
    resolve_conflicts(app, ctx);
    if (auto loaded = load_notes(app); !loaded)
      report(app, ctx, kReadFailed, base::error_chain(loaded.error()));
    refresh_open_note(app, ctx);
    reseal_notes(app, ctx);
  } else {
    auto mine = app.store.count_dirty(kPrivateNamespace);
    // Counted only after the first count succeeded. The 0 merely fills the result, as a failed
    // mine is reported before shared is looked at. A failed count leaves pending_changes alone; 2
    // private and 1 shared changes make 3.
    auto shared = mine ? app.store.count_dirty(kSharedNamespace) : sync::Result<std::uint64_t>(0);
    if (!mine)
      report(app, ctx, kReadFailed, base::error_chain(mine.error()));
    else if (!shared)
      report(app, ctx, kReadFailed, base::error_chain(shared.error()));
    else
      app.pending_changes = *mine + *shared;
  }
  if (last != events.rend()) app.sync_status = to_status(*last);
}

void on_msg(NotesApp& app, ui::Context& ctx, const NotesMsg& msg,
            std::optional<ui::WidgetId> sender) {
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, NotesMsg::Command>) {
          run_command(app, ctx, m.cmd);
        } else if constexpr (std::is_same_v<M, NotesMsg::OpenNote>) {
          open_note(app, ctx, m.id);
        } else if constexpr (std::is_same_v<M, NotesMsg::SearchTag>) {
          app.search = "#" + m.tag;
        } else if constexpr (std::is_same_v<M, NotesMsg::Hub>) {
          // Starting the hub is handled before the command channel is looked at, as it must also
          // work while there is no channel.
          if (m.action == HubAction::StartHub) {
            if (auto started = hub_link::start_hub(); !started)
              notice(app, ctx, ui::NoticeKind::Error,
                     fmt::format("Could not start tovarn hub: {}",
                                 base::error_chain(started.error())));
            return;
          }
          const HubCommand command =
              m.action == HubAction::ShowHome ? HubCommand::ShowHome : HubCommand::ShowDevice;
          // A channel that does not exist and one that refuses the command give the same notice.
          if (!app.hub_commands || !app.hub_commands->send(command))
            notice(app, ctx, ui::NoticeKind::Error, std::string(kHubGone));
        } else if constexpr (std::is_same_v<M, NotesMsg::Folder>) {
          on_folder_msg(app, ctx, m.msg);
        } else if constexpr (std::is_same_v<M, NotesMsg::OutputMenu>) {
          open_output_menu(app, sender ? sender : app.output_button);
        } else {
          switch_server(app, ctx, m.index);
        }
      },
      msg.kind);
}

bool poll_step(NotesApp& app, ui::Context& ctx) {
  // Armed before the look, so a look that fails still has a next one.
  arm_poll(app, ctx);
  return poll_store(app, ctx);
}

bool save_when_due(NotesApp& app, ui::Context& ctx) {
  // A time equal to now is already due. The result is true whether or not the save succeeded.
  if (!app.save_due || *app.save_due > ctx.now()) return false;
  (void)save_open_note(app, ctx);
  return true;
}

bool notes_update(NotesApp& app, MainView& view, ui::WindowContext& ctx,
                  std::span<const ui::Event> events) {
  return route_frame(app, view, ctx, events).changed;
}

}  // namespace tovarn::notes_app
