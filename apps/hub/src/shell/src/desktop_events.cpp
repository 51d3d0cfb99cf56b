/*
 * Turns desktop events into changes of the hub's state or calls into the vault window's code.
 * `desktop_event` at the end visits the event and either forwards it or calls one of the hub's own
 * handlers above it. For tray items and shortcuts, the hub and the vault window divide the work:
 * each answers its own numbers and leaves the rest to the other. The handlers share `HubApp`,
 * whose optional `quick_note` and `picker` hold those windows' state, so a handler checks them
 * before it raises, redraws or opens anything.
 */
#include "tovarn/hub/desktop_events.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "tovarn/base/check.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/hub/clip_history.hpp"
#include "tovarn/hub/hub.hpp"
#include "tovarn/hub/quick_note.hpp"
#include "tovarn/hub/start.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/hooks.hpp"
#include "tovarn/pass/servers.hpp"

namespace tovarn::hub::host {

namespace d = ui::desktop;

namespace {

// Compares whole arguments, so a flag also counts when it stands where a folder value would, and
// "--pass=x" does not match "--pass".
bool has_argument(const std::vector<std::string>& arguments, std::string_view flag) {
  return std::ranges::find(arguments, flag) != arguments.end();
}

// A failure of a tray item, as a notification; when even that fails, on
// standard error.
void tell(HubApp& hub, std::string_view title, std::string_view body) {
  // Without desktop services there is nothing to show a notification with, so the text goes to
  // standard error instead of being lost.
  if (hub.pass.desktop == nullptr) {
    fmt::print(stderr, "tovarn-hub: could not say so in a notification: {}: {}\n", title, body);
    return;
  }
  auto shown = hub.pass.desktop->notifications().show(
      {.title = std::string(title), .body = std::string(body), .app_id = std::string(kAppId)});
  if (!shown)
    fmt::print(stderr, "tovarn-hub: could not say so in a notification: {}\n",
               base::error_chain(shown.error()));
}

void collect_item(HubApp& hub, ui::Context& ctx) {
  // One tray item both starts and stops collecting; the current flag decides which. Either call
  // can fail with a text, which becomes the notification's body under a title of its own.
  if (hub.clips.collecting) {
    if (auto stopped = history::stop_collecting(hub.clips, hub); !stopped)
      tell(hub, kCollectStopFailed, stopped.error());
  } else if (auto started = history::start_collecting(hub.clips, hub, ctx); !started) {
    tell(hub, kCollectRefused, started.error());
  }
}

}  // namespace

// The vault window sees the item first. It gives back a number only for an item that is the hub's
// to carry out; with no number the switch is skipped, but the expiry of secret clips and the
// redraw below still run.
void tray_item(HubApp& hub, ui::Context& ctx, std::string_view item) {
  if (const auto mine = pass::background::tray_item(hub.pass, ctx, item)) {
    switch (static_cast<HubTray>(*mine)) {
      case HubTray::OpenHub:
      // Unlocking from the tray only brings up the home window, where each server has its password
      // field.
      case HubTray::Unlock:
        raise_home(hub, ctx);
        break;
      case HubTray::OpenNotes:
        start_notes(hub.notes_program, ctx, hub.pass.desktop);
        break;
      case HubTray::Pause:
        history::toggle_pause(hub.clips, hub, ctx);
        break;
      case HubTray::Collect:
        collect_item(hub, ctx);
        break;
      // The number was cast without a check, so one that matches no `HubTray` case ends up here as
      // a broken contract between the two menus.
      default:
        base::expects(false, fmt::format("no tray item {}", *mine));
    }
  }
  (void)history::expire_secret_clips(hub.clips, hub, ctx);
  // The expiry's result is dropped, so an open picker is redrawn after any tray item, not only
  // when a clip went.
  if (hub.picker) ctx.request_redraw(hub.picker->window);
}

void tray_activated(HubApp& hub, ui::Context& ctx) {
  raise_home(hub, ctx);
}

void second_start(HubApp& hub, ui::Context& ctx, const d::SecondStart& start) {
  // Tested before "--pass", so a start with both flags shows no window, matching how the command
  // line is read at a first start.
  if (has_argument(start.arguments, "--background")) return;
  if (has_argument(start.arguments, "--pass"))
    pass::background::raise_window(hub.pass, ctx, start.activation_token);
  else
    raise_home(hub, ctx, start.activation_token);
}

void clipboard_changed(HubApp& hub, ui::Context& ctx, const d::ClipboardChange& change) {
  // The marks, the setting and the pause are looked at before and after the
  // copy is read.
  if (history::clipboard_changed(hub.clips, hub, ctx, change) && hub.picker)
    ctx.request_redraw(hub.picker->window);
}

// Replaces whatever quick note state there was, including its text, so the caller first makes sure
// that no quick note window is still open.
void open_quick_note(HubApp& hub, ui::Context& ctx) {
  const std::vector<pass::VaultSummary> vaults = pass::servers::summaries(hub.pass);
  std::vector<QuickNoteServer> servers;
  for (const ServerSlot& slot : hub.slots) {
    // The label is the vault's server name; a slot without a vault summary is listed under its
    // folder name rather than left out.
    auto at = std::ranges::find(vaults, slot.vault_index, &pass::VaultSummary::index);
    servers.push_back({slot.vault_index, at != vaults.end() ? at->server : slot.dirs.name});
  }
  // The first server is the default target; 0 merely fills the field when there are no servers.
  std::uint64_t target = hub.slots.empty() ? 0 : hub.slots.front().vault_index;
  // The setting holds a folder name, not a vault index. A name that matches no slot, such as that
  // of a removed server, leaves the first server as target.
  if (const auto& wanted = hub.pass.shell.device.settings.quick_note_server) {
    auto at =
        std::ranges::find(hub.slots, *wanted, [](const ServerSlot& s) { return s.dirs.name; });
    if (at != hub.slots.end()) target = at->vault_index;
  }
  const ui::WindowId window = ctx.open_window(
      {.title = "tovarn: quick note", .width = 560, .height = 360, .icon = hub.icon});
  hub.quick_note.emplace(quick_note::make(window, std::move(servers), target));
}

void shortcut_pressed(HubApp& hub, ui::Context& ctx, std::uint32_t id, std::string_view token) {
  if (id == kQuickNoteShortcut) {
    // The state can still be there after its window has gone, so both are checked. A second press
    // with the window open raises it and keeps the text being written.
    if (hub.quick_note && ctx.window_exists(hub.quick_note->window)) {
      if (auto raised = ctx.raise_window(hub.quick_note->window, token); !raised)
        fmt::print(stderr, "tovarn-hub: could not bring the quick note to the front: {}\n",
                   base::error_chain(raised.error()));
      return;
    }
    open_quick_note(hub, ctx);
    return;
  }
  if (id == kClipPickerShortcut) {
    // The picker's shortcut is a toggle: pressed with the picker open, it closes it.
    if (hub.picker) return close_picker(hub, ctx);
    // A fresh picker starts with empty caches too.
    hub.clips.thumbnails.clear();
    hub.clips.previews.clear();
    hub.picker.emplace(ctx.open_window({.title = std::string(clips::kPickerTitle),
                                        .width = clips::kPickerWidth,
                                        .height = clips::kPickerHeight,
                                        .icon = hub.icon}));
    return;
  }
  pass::hooks::shortcut_pressed(hub.pass, ctx, id);
}

void shortcuts_bound(HubApp& hub, ui::Context& ctx,
                     const std::vector<d::BoundShortcut>& shortcuts) {
  // A list without the quick note clears the remembered keys, so an earlier description does not
  // linger. The whole list then goes on to the vault window for its own shortcuts.
  auto at = std::ranges::find(shortcuts, kQuickNoteShortcut, &d::BoundShortcut::id);
  hub.quick_note_keys = at != shortcuts.end() ? at->description : std::nullopt;
  pass::background::shortcuts_bound(hub.pass, ctx, shortcuts);
}

// There is no catch-all lambda, so an event type added to the variant without a handler here stops
// the build.
void desktop_event(HubApp& hub, ui::Context& ctx, const d::Event& event) {
  pass::PassApp& p = hub.pass;
  std::visit(
      base::Overloaded{
          [&](const d::TrayItemChosen& e) { tray_item(hub, ctx, e.item); },
          [&](const d::TrayActivated&) { tray_activated(hub, ctx); },
          [&](const d::TrayFailed& e) { pass::hooks::tray_failed(p, ctx, e.error); },
          [&](const d::SecondStart& e) { second_start(hub, ctx, e); },
          [&](const d::ClipboardChanged& e) { clipboard_changed(hub, ctx, e.change); },
          [&](const d::ClipboardNotWatched& e) {
            history::copies_not_recorded(hub.clips, e.error);
          },
          [&](const d::ShortcutPressed& e) {
            shortcut_pressed(hub, ctx, e.id, e.activation_token);
          },
          [&](const d::ShortcutsBound& e) { shortcuts_bound(hub, ctx, e.shortcuts); },
          [&](const d::ShortcutFailed& e) { pass::hooks::shortcut_failed(p, ctx, e.error); },
          [&](const d::NotificationAnswered& e) {
            pass::hooks::notification_action(p, ctx, e.id, e.action);
          },
          [&](const d::NotificationFailed& e) {
            pass::hooks::notification_failed(p, ctx, e.id, e.error);
          },
          [&](const d::FilesChosen& e) { pass::app::file_chosen(p, ctx, e.request, e.paths); },
          [&](const d::FileDialogCancelled& e) {
            // No paths tells the waiting request that nothing was chosen; a dialog that failed
            // ends its request the same way.
            pass::app::file_chosen(p, ctx, e.request, std::nullopt);
          },
          [&](const d::FileDialogFailed& e) {
            pass::app::file_chosen(p, ctx, e.request, std::nullopt);
          },
          [](const d::PrintFinished&) {},  // the hub prints nothing
          [](const d::PrintFailed&) {},
      },
      event);
}

}  // namespace tovarn::hub::host
