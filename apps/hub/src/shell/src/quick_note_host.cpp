// The quick note's side in the hub: carrying out the window's actions, saving into the target
// server's notes.db, and the save that waited for the vault to open.

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "tovarn/base/check.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/hub/quick_note.hpp"
#include "tovarn/hub/quick_note_sync.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::hub::host {

namespace qa = quick_note_action;

bool quick_note_update(HubApp& hub, ui::WindowContext& w, std::span<const ui::Event> events) {
  if (!hub.quick_note) return false;
  bool close = false;
  for (QuickNoteAction& action : quick_note::update(*hub.quick_note, w.state, events)) {
    std::visit(base::Overloaded{
                   [&](qa::Save&) { save_quick_note(hub, w.loop); },
                   [&](qa::Close&) { close = true; },
                   [&](qa::Unlock& unlock) {
                     // Without a quick note or a vault the password is only dropped, which
                     // wipes it.
                     if (hub.quick_note && vault_state_of(hub, hub.quick_note->target))
                       pass::servers::unlock_server(hub.pass, hub.quick_note->target,
                                                    std::move(unlock.password));
                   },
               },
               action);
  }
  return close;
}

namespace {

// Keeps the server the note went to for the next quick note.
void remember_target(HubApp& hub, const std::string& server) {
  pass::device::DeviceSettingsFile& device = hub.pass.shell.device;
  if (device.settings.quick_note_server == server) return;
  device.settings.quick_note_server = server;
  if (auto saved = device.save(); !saved) {
    hub.settings_error =
        fmt::format("Could not save the setting: {}", base::error_chain(saved.error()));
    return;
  }
  pass::app::set_extra_shortcuts(hub.pass,
                                 hub_hotkeys(device.settings.quick_note, device.settings.clips));
  hub.settings_error.reset();
}

}  // namespace

void save_quick_note(HubApp& hub, ui::Context& ctx) {
  if (!hub.quick_note || text::trim(hub.quick_note->text.view()).empty()) return;
  QuickNote& note = *hub.quick_note;
  std::optional<vault::Keyring> keys = pass::app::vault_keys(hub.pass, note.target);
  if (!keys) {
    if (ui::WindowState* window = ctx.window_state(note.window))
      if (auto typed = quick_note::take_password(note, *window);
          typed && vault_state_of(hub, note.target))
        pass::servers::unlock_server(hub.pass, note.target, std::move(*typed));
    note.save_pending = true;
    note.focus_wanted = true;
    return;
  }

  ServerSlot* slot = slot_of(hub, note.target);
  // Every vault has its slot; a vault without one has nowhere to save into.
  base::expects(slot != nullptr, "the quick note's target has a server slot");
  const std::filesystem::path notes_db = slot->dirs.data / "notes.db";
  if (auto failed = quick_note::save_note(notes_db, *keys, note.text.view(), {})) {
    note.error = std::move(*failed);
    return;
  }
  note.save_pending = false;
  quick_note::spawn_sync(slot->dirs, notes_db);
  note.error.reset();
  hub.quick_note_close = true;
  remember_target(hub, slot->dirs.name);
}

void quick_note_tick(HubApp& hub, ui::Context& ctx) {
  if (hub.quick_note && hub.quick_note->save_pending) {
    auto state = vault_state_of(hub, hub.quick_note->target);
    if (state && state->is<pass::SummaryState::Unlocked>()) {
      save_quick_note(hub, ctx);
      if (hub.quick_note) ctx.request_redraw(hub.quick_note->window);
    }
  }
  if (!std::exchange(hub.quick_note_close, false) || !hub.quick_note) return;
  const ui::WindowId window = hub.quick_note->window;
  hub.quick_note.reset();
  ctx.close_window(window);
}

}  // namespace tovarn::hub::host
