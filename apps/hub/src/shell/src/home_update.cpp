// The home window's input, the settings it changes, and removing a server from this device.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>
#include <utility>

#include "tovarn/base/error.hpp"
#include "tovarn/hub/home.hpp"
#include "tovarn/hub/quick_note.hpp"
#include "tovarn/hub/start.hpp"
#include "tovarn/pass/pairing.hpp"
#include "tovarn/pass/servers.hpp"

// Declared outside the namespace because the array and its size are defined under these global
// names; `notes_icon_svg` at the end wraps them in a view.
extern const unsigned char hub_notes_icon_svg[];
extern const std::size_t hub_notes_icon_svg_size;

namespace tovarn::hub {

namespace {

// The position of "Remove" in the button list that `ask_to_remove` builds; reordering that list
// means changing this too.
constexpr std::uint32_t kRemoveButton = 1;

// The chosen index when the event is a choice in this very selector. An index at or past `count`
// gives none (3 of 3 choices, for example), so callers may index their arrays with the result
// unchecked.
std::optional<std::size_t> chosen(const ui::Event& e, std::optional<ui::WidgetId> selector,
                                  std::size_t count) {
  if (!selector || e.widget != *selector || e.kind != ui::EventKind::Chosen) return std::nullopt;
  if (e.number >= count) return std::nullopt;
  return e.number;
}

// An empty string means the file was saved; the callers turn that into an empty optional.
std::string save_error(HubApp& hub) {
  pass::device::DeviceSettingsFile& file = hub.pass.shell.device;
  auto saved = file.save();
  return saved ? std::string() : base::error_chain(saved.error());
}

// After a save: the notice, and the hub's shortcuts registered again when it worked.
void settle_save(HubApp& hub, const std::optional<std::string>& error) {
  // Returning here leaves the registered shortcuts as they were when the settings did not reach
  // the disk.
  if (error) {
    hub.settings_error = fmt::format("Could not save the setting: {}", *error);
    return;
  }
  const pass::device::DeviceSettings& s = hub.pass.shell.device.settings;
  pass::app::set_extra_shortcuts(hub.pass, host::hub_hotkeys(s.quick_note, s.clips));
  hub.settings_error.reset();
}

// Starts unlocking with what was typed in the server's field. The field is emptied only once the
// slot exists, its field was built and it holds text, so an early return leaves the input alone.
void unlock(HubApp& hub, ui::WindowState& state, std::uint64_t server) {
  ServerSlot* slot = host::slot_of(hub, server);
  if (!slot || !slot->password.built(state)) return;
  const base::SecretString* typed = state.secret_text(slot->password.input());
  if (!typed || typed->empty()) return;
  base::SecretString password = slot->password.take(state);
  pass::servers::unlock_server(hub.pass, server, std::move(password));
}

// Only opens the question, replacing one that is already open. The server is kept by vault index
// and looked up again when the answer comes, since the slots can change in between.
void ask_to_remove(HubApp& hub, std::uint64_t server) {
  const ServerSlot* slot = host::slot_of(hub, server);
  if (!slot) return;
  const std::string label = slot->page.server_label();
  hub.home.confirm = RemoveConfirmation{
      .dialog = ui::MessageDialog(
          fmt::format("Remove {} from this device?", label),
          fmt::format("This device forgets {}: its key there, and its logins, notes and clips on "
                      "this device are deleted. The server keeps its copy; with a new invite, this "
                      "device can join again.",
                      label),
          {"Cancel", "Remove"}, 0),
      .server = server};
}

// Step 5: the remove confirmation's answers.
bool answer_confirmation(HubApp& hub, ui::WindowState& state, std::span<const ui::Event> events) {
  // A dialog that was created but not yet drawn has no answers to read.
  if (!hub.home.confirm || !hub.home.confirm->dialog.built(state)) return false;
  bool answered = false;
  for (const ui::DialogAnswer& answer : hub.home.confirm->dialog.answers(state, events)) {
    answered = true;
    // The first answer closes the confirmation, so further answers from the same frame do nothing.
    if (!hub.home.confirm) break;
    // Copied out first, because the reset on the next line destroys the confirmation that holds
    // it.
    const std::uint64_t server = hub.home.confirm->server;
    hub.home.confirm.reset();
    // Both conditions are checked at the time of the answer: the last remaining server is never
    // removed from here, and one that has gone meanwhile is skipped.
    if (answer.kind == ui::DialogAnswer::Kind::Button && answer.index == kRemoveButton &&
        hub.slots.size() >= 2 && host::slot_of(hub, server))
      host::remove_server(hub, server);
  }
  return answered;
}

}  // namespace

// Collects the frame's input first and acts on it afterwards: buttons become actions, the
// selectors apply at once, submitted passwords are appended as actions, the confirmation is
// answered, and then the actions run in order. Those that this function does not carry out are
// returned to the caller.
HomeUpdate HomeWindow::update(HubApp& hub, ui::WindowContext& w,
                              std::span<const ui::Event> events) {
  HomeState& home = hub.home;
  ui::WindowState& state = w.state;
  std::vector<HomeAction> actions = home.actions.resolve(state, events);
  HomeUpdate out{.changed = !actions.empty(), .actions = {}};

  pass::device::DeviceSettings& settings = hub.pass.shell.device.settings;
  for (const ui::Event& e : events) {
    // The choices stand for 1, 7 and 30 days, so choice 1 stores 7. `kKeepClipsChoices` must not
    // grow beyond `kDays`, since its size is the only bound on the index.
    if (auto choice = chosen(e, home.keep_clips_selector, kKeepClipsChoices.size())) {
      static constexpr std::array<std::uint32_t, 3> kDays = {1, 7, 30};
      settings.clips_days = kDays[*choice];
      home.keep_clips = *choice;
      host::save_settings(hub);
      out.changed = true;
    }
  }
  for (const ui::Event& e : events) {
    if (auto choice = chosen(e, home.page_selector, kPageChoices.size())) {
      // The cast relies on `kPageChoices` being in the order of the `HomePage` values. The
      // password field is given the focus only on the Home page.
      home.page = static_cast<HomePage>(*choice);
      home.focus_password = home.page == HomePage::Home;
      out.changed = true;
    }
  }
  // Submitting a password field takes the same path as the unlock button, and its action comes
  // after those the buttons made.
  for (ServerSlot& slot : hub.slots)
    for (ui::PasswordEvent e : slot.password.events(state, events))
      if (e == ui::PasswordEvent::Submitted) {
        actions.push_back({.kind = HomeActionKind::Unlock, .server = slot.vault_index});
        out.changed = true;
      }
  // Runs before the actions, so a confirmation opened by this frame's remove button cannot be
  // answered by the same events. Actions for a server removed here find no slot below and do
  // nothing.
  if (answer_confirmation(hub, state, events)) out.changed = true;

  for (const HomeAction& action : actions) {
    switch (action.kind) {
      case HomeActionKind::Unlock:
        unlock(hub, state, action.server);
        break;
      case HomeActionKind::ShowServerPage:
        home.page = HomePage::Server;
        home.focus_password = false;
        break;
      case HomeActionKind::ShowServer:
        home.shown_server = action.server;
        home.notice.reset();
        break;
      case HomeActionKind::RemoveServer:
        ask_to_remove(hub, action.server);
        break;
      case HomeActionKind::SetQuickNoteShortcut:
        // Saving also registers the hub's shortcuts again, which is how the switch takes effect
        // without a restart.
        settings.quick_note = action.on;
        host::save_settings(hub);
        break;
      case HomeActionKind::SetRecordClips:
        // The setting is stored by the server's folder name, so the slot is needed to translate
        // the vault index.
        if (const ServerSlot* slot = host::slot_of(hub, action.server))
          settle_save(hub, host::set_record_clips(hub, slot->dirs.name, action.on));
        break;
      case HomeActionKind::ConnectNotes:
        if (auto made = pass::app::connect_notes(hub.pass); !made)
          home.notes_notice =
              fmt::format("Could not connect tovarn notes: {}", base::error_chain(made.error()));
        else
          home.notes_notice.reset();
        break;
      case HomeActionKind::DisconnectNotes:
        if (auto made = pass::app::disconnect_notes(hub.pass); !made)
          home.notes_notice =
              fmt::format("Could not disconnect tovarn notes: {}", base::error_chain(made.error()));
        else
          home.notes_notice.reset();
        break;
      // Listed one by one instead of under a default, so that the compiler can warn when a new
      // kind has no case.
      case HomeActionKind::Lock:
      case HomeActionKind::ShowVault:
      case HomeActionKind::OpenPass:
      case HomeActionKind::OpenNotes:
      case HomeActionKind::AddServer:
      case HomeActionKind::SetClips:
        out.actions.push_back(action);
        break;
    }
  }
  return out;
}

namespace host {

// Compares each server's present state with the one recorded in its slot. It does not update the
// record, so it stays true until that is done elsewhere.
bool vault_states_changed(const HubApp& hub) {
  return std::ranges::any_of(hub.slots, [&](const ServerSlot& slot) {
    return vault_state_of(hub, slot.vault_index) != slot.shown_state;
  });
}

// All or nothing: the three icons are stored only when each could be drawn. One failure clears the
// set and prints a single line.
void load_app_icons(HubApp& hub) {
  std::array<std::optional<ui::RgbaImage>, 3> icons;
  const std::array<std::string_view, 3> svgs = {kHubIconSvg, kPassIconSvg, notes_icon_svg()};
  for (std::size_t i = 0; i < svgs.size(); ++i) {
    auto drawn = app_icon(svgs[i]);
    if (!drawn) {
      std::fputs(
          fmt::format("tovarn-hub: could not show the apps' icons: {}\n", drawn.error()).c_str(),
          stderr);
      hub.home.app_icons = {};
      return;
    }
    icons[i] = std::move(*drawn);
  }
  hub.home.app_icons = std::move(icons);
}

// `clips_off` lists the servers whose clips are not recorded. The name is taken out first and
// added back only for off, so switching off twice leaves one entry: with {a, b}, off for a gives
// {b, a}, and on for b then gives {a}.
std::optional<std::string> set_record_clips(HubApp& hub, std::string_view name, bool on) {
  pass::device::DeviceSettings& settings = hub.pass.shell.device.settings;
  retain_other_names(settings.clips_off, name);
  if (!on) settings.clips_off.emplace_back(name);
  std::string error = save_error(hub);
  if (error.empty()) return std::nullopt;
  return error;
}

void save_settings(HubApp& hub) {
  std::string error = save_error(hub);
  settle_save(hub, error.empty() ? std::nullopt : std::optional(std::move(error)));
}

std::optional<std::string> remove_folder(const std::filesystem::path& folder) {
  // The removed server's workers end on their own and may still be closing their stores, whose
  // side files vanish under the walk (ENOENT) or appear in a folder being emptied (ENOTEMPTY):
  // the walk is then tried again. Other errors stay.
  std::error_code error;
  // At most five rounds, one straight after the other. A folder that does not exist counts as
  // deleted, since `remove_all` reports no error for it; a refusal such as missing permission ends
  // the loop in the first round.
  for (int round = 0; round < 5; ++round) {
    error.clear();
    std::filesystem::remove_all(folder, error);
    if (!error) return std::nullopt;
    if (error != std::errc::no_such_file_or_directory && error != std::errc::directory_not_empty)
      break;
    std::error_code gone;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, gone))) {
      if (!gone) return std::nullopt;
    }
  }
  return error.message();
}

// Lets go of everything that uses the server's files before deleting them: the vault, the clip and
// notes stores, then the slot. Without a slot it stops after the stores, as the folders are known
// only from there, and sets no notice.
void remove_server(HubApp& hub, std::uint64_t vault_index) {
  pass::servers::remove(hub.pass, vault_index);
  std::erase_if(hub.clips.stores,
                [&](const history::ClipStore& s) { return s.vault_id == vault_index; });
  std::erase_if(hub.notes, [&](const NotesStore& s) { return s.server == vault_index; });
  auto slot_at = std::ranges::find(hub.slots, vault_index, &ServerSlot::vault_index);
  if (slot_at == hub.slots.end()) return;
  // The label and the folders are copied because erasing the slot invalidates `slot_at`, and both
  // are needed afterwards.
  const std::string label = slot_at->page.server_label();
  const client::ServerDirs dirs = slot_at->dirs;
  // Dropping the slot's page ends its connection worker, which writes into the profile folder.
  hub.slots.erase(slot_at);
  // A quick note aimed at the removed server needs another target, so this waits until the slot is
  // gone and the first one left is a valid replacement.
  if (hub.quick_note && !hub.slots.empty())
    quick_note::forget_server(*hub.quick_note, vault_index, hub.slots.front().vault_index);

  // A function set in the home state takes the place of the real deletion; otherwise
  // `remove_folder` above is used.
  RemoveFolder remove = hub.home.remove_folder;
  if (!remove) remove = remove_folder;
  std::optional<std::pair<std::filesystem::path, std::string>> failed;
  // The profile folder goes first. If it cannot be deleted, the data folder is not tried, and the
  // notice names the folder that failed.
  for (const std::filesystem::path& folder : {dirs.config, dirs.data}) {
    if (auto error = remove(folder)) {
      failed.emplace(folder, std::move(*error));
      break;
    }
  }
  // The shown server may be the one just removed, so the first remaining one is shown.
  if (!hub.slots.empty()) hub.home.shown_server = hub.slots.front().vault_index;
  if (failed)
    hub.home.notice =
        HomeNotice{.kind = ui::BannerKind::Error,
                   .text = fmt::format("{} is gone from tovarn, but {} could not be deleted: {}",
                                       label, failed->first.string(), failed->second)};
  else
    hub.home.notice = HomeNotice{.kind = ui::BannerKind::Success,
                                 .text = fmt::format("Removed {} from this device.", label)};
}

}  // namespace host

// The length comes from the size symbol, so the bytes need no terminating zero. The view points at
// static data and stays valid for the whole run.
std::string_view notes_icon_svg() {
  return {reinterpret_cast<const char*>(hub_notes_icon_svg), hub_notes_icon_svg_size};
}

}  // namespace tovarn::hub
