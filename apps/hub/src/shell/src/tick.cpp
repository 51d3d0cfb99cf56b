/*
 * Does the hub's work for one turn of the loop. hub_tick runs the vault window's tick, page
 * requests, quick notes and clips, then drains the inbox workers' reports, files received notes
 * into unlocked vaults and announces new devices. The reports leave their keys and item count in
 * each NotesStore, where the filing step finds them, so the draining has to come first. Errors in
 * filing and notifying go to stderr and do not stop the tick.
 */
#include "tovarn/hub/tick.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/hub/clip_history.hpp"
#include "tovarn/hub/hub.hpp"
#include "tovarn/hub/notes_store.hpp"
#include "tovarn/hub/quick_note.hpp"
#include "tovarn/hub/quick_note_sync.hpp"
#include "tovarn/notes/inbox.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/hooks.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/sync/store.hpp"

namespace tovarn::hub {

namespace tick {

namespace {
constexpr std::string_view kAppId = "dev.tovarn.Hub";
}

// The label is empty when there is no need to name the server. Sender "ann" with label "Work"
// gives "ann sent you a note on Work", with an empty label "ann sent you a note".
ui::desktop::Notification received_note(std::string_view sender, std::string_view title,
                                        std::string_view label) {
  return {.title = fmt::format("{} sent you a note{}", sender,
                               label.empty() ? std::string() : fmt::format(" on {}", label)),
          .body = fmt::format("\u201c{}\u201d is in your Inbox in tovarn notes.", title),
          .app_id = std::string(kAppId)};
}

ui::desktop::Notification new_device(std::string_view name, std::string_view label,
                                     std::string_view added_by) {
  return {
      .title = fmt::format("New device \"{}\" on {}", name, label),
      .body = fmt::format("Added by {}. tovarn hub's Server page lists your devices.", added_by),
      .app_id = std::string(kAppId)};
}

}  // namespace tick

namespace {

void tell(HubApp& hub, const ui::desktop::Notification& notification, std::string_view of_what) {
  // Without a desktop there is nowhere to show anything, so the notification is dropped without a
  // message.
  if (hub.pass.desktop == nullptr) return;
  if (auto shown = hub.pass.desktop->notifications().show(notification); !shown)
    fmt::print(stderr, "tovarn-hub: could not tell of {}: {}\n", of_what,
               base::error_chain(shown.error()));
}

std::string label_of(HubApp& hub, std::uint64_t vault_index) {
  const ServerSlot* slot = host::slot_of(hub, vault_index);
  return slot ? slot->page.server_label() : std::string("the server");
}

void take_inbox_reports(HubApp& hub) {
  for (NotesStore& store : hub.notes) {
    if (!store.reports) continue;
    // Empties the queue without waiting. When several rounds have finished since the last tick,
    // the last Synced report wins.
    while (auto report = store.reports->try_recv()) {
      if (auto* synced = report->get_if<notes::InboxReport::Synced>()) {
        store.shared_keys = std::move(synced->shared_keys);
        store.inbox_items = synced->items;
      } else if (const auto* failed = report->get_if<notes::InboxReport::Failed>()) {
        // A failed round leaves the keys and the count of the last good one in place.
        fmt::print(stderr, "tovarn-hub: sent notes did not sync: {}\n", failed->text);
      }
    }
  }
}

// Moves what waits in "inbox" into the Inbox folder.
base::Result<notes::FiledNotes, std::string> file_inbox(HubApp& hub, const NotesStore& store,
                                                        const vault::Keyring& keys) {
  // Two layers: the outer result says whether the padlock could be read, the inner optional
  // whether there is one. Having none is no error and reaches file_received as a null pointer.
  auto padlock = pass::app::account_padlock(hub.pass, store.server);
  if (!padlock)
    return std::unexpected(
        fmt::format("the account's padlock does not read: {}", base::error_chain(padlock.error())));
  auto shared =
      worker::old_shared_key(store.shared_keys, store.notes_db.parent_path() / "shared.keys", keys);
  if (!shared) return std::unexpected(std::move(shared.error()));
  // The store is opened for this one filing and closed again when the function returns.
  auto opened = sync::LocalStore::open(store.notes_db);
  if (!opened) return std::unexpected(base::error_chain(opened.error()));
  auto filed = notes::inbox::file_received(*opened, keys,
                                           padlock->has_value() ? &**padlock : nullptr, &*shared);
  if (!filed) return std::unexpected(base::error_chain(filed.error()));
  return std::move(*filed);
}

void file_received_notes(HubApp& hub) {
  for (NotesStore& store : hub.notes) {
    // Wiped when dropped, at the end of each round.
    std::optional<vault::Keyring> keys = pass::app::vault_keys(hub.pass, store.server);
    if (!keys) {
      // Forgetting the unlocked mark makes the next unlock count as new, so it nudges the worker
      // again.
      store.unlocked = false;
      continue;
    }
    // One round right after unlocking.
    if (!std::exchange(store.unlocked, true) && store.nudge) (void)store.nudge->send({});
    // Spares opening the store on ticks where the last report counted nothing.
    if (store.inbox_items == 0) continue;

    auto filed = file_inbox(hub, store, *keys);
    if (!filed) {
      fmt::print(stderr, "tovarn-hub: sent notes were not filed: {}\n", filed.error());
      continue;
    }
    for (const std::string& failure : filed->failures)
      fmt::print(stderr, "tovarn-hub: a sent note does not open: {}\n", failure);
    // Syncing and notifying are only worth it when at least one note was filed; notes that failed
    // to open have been printed by then.
    if (filed->filed.empty()) continue;

    quick_note::spawn_sync(store.dirs, store.notes_db);
    if (store.nudge) (void)store.nudge->send({});
    // The server is named only when there are several to tell apart.
    const std::string label = hub.slots.size() >= 2 ? label_of(hub, store.server) : std::string();
    for (const notes::FiledNote& note : filed->filed)
      tell(hub, tick::received_note(note.sender, note.title.view(), label), "a sent note");
  }
}

void announce_devices(HubApp& hub) {
  struct Seen {
    std::string name, label, added_by;
  };
  // Holds copies of the texts, because each page's list of new devices is cleared before the
  // notifications are sent.
  std::vector<Seen> seen;
  for (ServerSlot& slot : hub.slots) {
    // Without new replies the page's label and device list are left alone until a later tick.
    if (!slot.page.take_replies()) continue;
    std::string label = slot.page.server_label();
    pass::servers::set_account_label(hub.pass, slot.vault_index, label);
    for (const proto::Device& device : slot.page.new_devices)
      seen.push_back({device.name, label, device.added_by});
    slot.page.new_devices.clear();
  }
  for (const Seen& device : seen)
    tell(hub, tick::new_device(device.name, device.label, device.added_by), "a new device");
}

// An app asked the vault window to bring the home window forward on one of its pages.
void show_requested_page(HubApp& hub, ui::Context& ctx) {
  // Taking the request out as it is read makes it count once; otherwise each tick would raise the
  // window again.
  const std::optional<agent::ShowPage> asked = std::exchange(hub.pass.show_request, std::nullopt);
  if (!asked) return;
  const bool home = *asked == agent::ShowPage::Home;
  // Every request other than Home leads to the page about this device.
  hub.home.page = home ? HomePage::Home : HomePage::This;
  if (home) hub.home.focus_password = true;
  host::raise_home(hub, ctx);
  // The window may have been open already on another page, so it is asked to draw the new one.
  if (hub.home_window) ctx.request_redraw(*hub.home_window);
}

}  // namespace

void hub_tick(HubApp& hub, ui::Context& ctx) {
  pass::hooks::tick(hub.pass, ctx);
  show_requested_page(hub, ctx);
  host::quick_note_tick(hub, ctx);
  if (history::tick(hub.clips, hub, ctx) && hub.picker) ctx.request_redraw(hub.picker->window);
  // Runs before the filing, so that a report which arrived in this tick can lead to filed notes in
  // the same tick.
  take_inbox_reports(hub);
  file_received_notes(hub);
  announce_devices(hub);
  // The vault window's tick above synced the desktop before the steps after it changed the tray
  // (a pause that ended); nothing else may wake the loop to show that.
  pass::background::sync_desktop(hub.pass, ctx);
}

}  // namespace tovarn::hub
