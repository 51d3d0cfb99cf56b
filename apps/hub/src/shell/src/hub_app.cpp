/*
 * Sets up the hub's state around the password app and answers what the clip picker and notes ask
 * about a vault. The constructor turns each server record into a slot, then derives the clip and
 * note stores from those slots, so that order matters. Later calls name a vault by its index:
 * slot_of finds the server's directories and page, while vault_state_of asks the password app
 * whether the vault is missing, locked or open. A vault that can't be found gives an empty, null
 * or default answer rather than a failure.
 */
#include "tovarn/hub/hub_app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "tovarn/base/error.hpp"
#include "tovarn/hub/quick_note.hpp"
#include "tovarn/hub/quick_note_sync.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/ui/qt/svg.hpp"

namespace tovarn::hub {

namespace {

// The lidded body of the hub icon in 128 units: the body is one even-odd path, so the network
// (three nodes around a centre, joined by strips whose ends follow the circles) is a hole in it
// without masks, which not every SVG renderer has.
constexpr std::string_view kTraySvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)svg"
    R"svg(<g transform="translate(-4 -4) scale(0.25)" fill="#000">)svg"
    R"svg(<rect x="38" y="20" width="52" height="13" rx="4"/>)svg"
    R"svg(<rect x="42" y="34" width="44" height="5" rx="2"/>)svg"
    R"svg(<path fill-rule="evenodd" d="M42 44H86A12 12 0 0 1 98 56V96A12 12 0 0 1 86 108H42A12 12 0 0 1)svg"
    R"svg( 30 96V56A12 12 0 0 1 42 44ZM55 77a9 9 0 1 0 18 0a9 9 0 1 0 -18 0ZM56.5 57.68a7.5 7.5 0 1 0)svg"
    R"svg( 15 0a7.5 7.5 0 1 0 -15 0ZM66.5 68.35L66.5 64.75A7.5 7.5 0 0 1 61.5 64.75L61.5 68.35A9 9 0)svg"
    R"svg( 0 1 66.5 68.35ZM73.23 86.66a7.5 7.5 0 1 0 15 0a7.5 7.5 0 1 0 -15 0ZM70.24 83.49L73.36)svg"
    R"svg( 85.29A7.5 7.5 0 0 1 75.86 80.96L72.74 79.16A9 9 0 0 1 70.24 83.49ZM39.77 86.66a7.5 7.5 0)svg"
    R"svg( 1 0 15 0a7.5 7.5 0 1 0 -15 0ZM55.26 79.16L52.14 80.96A7.5 7.5 0 0 1 54.64 85.29L57.76)svg"
    R"svg( 83.49A9 9 0 0 1 55.26 79.16Z"/></g></svg>)svg";

// Stops the program on keys that don't parse, so pass only fixed texts here, not keys read from
// settings.
pass::GlobalShortcut shortcut(std::string_view label, std::string_view keys, std::uint32_t id) {
  auto chord = ui::parse_chord(keys);
  // The texts are this file's own and always parse.
  if (!chord) std::abort();
  return {.label = std::string(label), .keys = *chord, .id = id};
}

}  // namespace

ServerSlot::ServerSlot(std::uint64_t index, client::ServerDirs server_dirs, ServerPage server_page)
    : page(std::move(server_page)), dirs(std::move(server_dirs)), vault_index(index) {}

// The clip history begins with no stores because the real ones are built from slots, which the
// body has yet to fill.
HubApp::HubApp(pass::PassApp pass_app, std::vector<ServerRecord> records, ui::RgbaImage hub_icon,
               StartMode start_mode, std::filesystem::path notes_path, client::Profile profile_dirs)
    : pass(std::move(pass_app)),
      clips(std::vector<history::ClipStore>{}),
      notes_program(std::move(notes_path)),
      profile(std::move(profile_dirs)),
      icon(std::move(hub_icon)),
      start(start_mode) {
  // There must be at least one server: an empty list prints the reason and aborts before any tray
  // item or shortcut is set up.
  if (records.empty()) {
    std::fputs("tovarn hub needs a server\n", stderr);
    std::abort();
  }
  // Every start mode but Pass begins with the password window hidden and marked as started in the
  // background.
  if (start != StartMode::Pass) {
    pass.shell.shown = false;
    pass.shell.started_in_background = true;
  }
  const pass::device::DeviceSettings& settings = pass.shell.device.settings;
  pass::app::set_extra_shortcuts(pass, host::hub_hotkeys(settings.quick_note, settings.clips));

  // The HubTray values serve as the item ids. set_tray_label casts the same enum to find Pause and
  // Collect again when their labels change.
  pass::background::add_tray_items(
      pass, {{static_cast<std::uint32_t>(HubTray::OpenHub), "Open tovarn hub"}},
      {{static_cast<std::uint32_t>(HubTray::OpenNotes), "Open tovarn notes"},
       {static_cast<std::uint32_t>(HubTray::Pause), std::string(history::kPauseLabel)},
       {static_cast<std::uint32_t>(HubTray::Collect), std::string(history::kCollectLabel)}});
  pass::background::set_unlock_replacement(pass, static_cast<std::uint32_t>(HubTray::Unlock));
  pass::background::set_tray_icon(pass, host::tray_icon());

  slots.reserve(records.size());
  // A record's position becomes its vault_index, so three records get 0, 1 and 2. The dirs and
  // page are moved out, which leaves the records unusable for anything after this loop.
  for (std::size_t i = 0; i < records.size(); ++i)
    slots.emplace_back(i, std::move(records[i].dirs), std::move(records[i].page));
  // Both store lists read the finished slots; built before the loop, they would come out empty.
  clips = history::ClipHistory(host::clip_stores_at_start(slots));
  notes = host::stores_at_start(slots);
}

HubApp::~HubApp() = default;

// Growing the vector can move its elements, so a pointer from slot_of must not be kept across this
// call. The slot needs a vault_index of its own, since slot_of returns the first match. Only slots
// changes here, not clips or notes.
void HubApp::add_server_slot(ServerSlot slot) {
  slots.push_back(std::move(slot));
}

// An index without a summary returns nothing before the password app is asked for keys.
std::optional<vault::Keyring> HubApp::vault_keys(std::uint64_t vault_id) {
  if (!host::vault_state_of(*this, vault_id)) return std::nullopt;
  return pass::app::vault_keys(pass, vault_id);
}

history::VaultState HubApp::vault_state(std::uint64_t vault_id) {
  auto state = host::vault_state_of(*this, vault_id);
  if (!state) return history::VaultState::None;
  if (state->is<pass::SummaryState::NoVaultYet>()) return history::VaultState::NoVault;
  if (state->is<pass::SummaryState::Unlocked>()) return history::VaultState::Unlocked;
  // Whatever is left counts as locked, including a vault whose unlocking is still under way;
  // vault() tells that case apart through its unlocking flag.
  return history::VaultState::Locked;
}

// Read from the device settings at each call, so a changed setting shows at the next call with no
// second copy to keep in step.
history::ClipSettings HubApp::settings() {
  const pass::device::DeviceSettings& s = pass.shell.device.settings;
  return {.clips = s.clips,
          .clips_off = s.clips_off,
          .quick_note_server = s.quick_note_server,
          .clips_days = s.clips_days};
}

// The name is the welcome text of the server's last status reply. It is empty for an unknown
// vault, before there is a reply, and when the reply is of another kind.
std::string HubApp::device_name(std::uint64_t vault_id) {
  const ServerSlot* slot = host::slot_of(*this, vault_id);
  if (!slot || !slot->page.status) return {};
  const auto* status = slot->page.status->get_if<ConnectionReply::Status>();
  return status ? status->welcome : std::string();
}

// An unknown vault and one that hasn't been created yet give the same default answer. Only the
// locked state carries a busy flag and an error, so an open vault reports neither.
PickerHost::Vault HubApp::vault(std::uint64_t vault_id) {
  const auto state = host::vault_state_of(*this, vault_id);
  if (!state || state->is<pass::SummaryState::NoVaultYet>()) return {};
  Vault out{.exists = true, .unlocking = false, .notice = std::nullopt};
  if (const auto* locked = state->get_if<pass::SummaryState::Locked>()) {
    out.unlocking = locked->busy;
    out.notice = locked->error;
  }
  return out;
}

std::string HubApp::server_label(std::uint64_t vault_id) {
  const ServerSlot* slot = host::slot_of(*this, vault_id);
  return slot ? slot->page.server_label() : std::string();
}

// Returns no outcome: a caller follows the attempt through vault(), which reads the busy flag and
// the error of the locked state.
void HubApp::unlock_server(std::uint64_t vault_id, base::SecretString password) {
  pass::servers::unlock_server(pass, vault_id, std::move(password));
}

// Returns nothing on success and otherwise a text to show. The caller supplies the keys, so the
// vault has to be open before this is called.
std::optional<std::string> HubApp::save_note(std::uint64_t vault_id, const vault::Keyring& keys,
                                             std::string_view text,
                                             std::span<const std::string> tags) {
  const ServerSlot* slot = host::slot_of(*this, vault_id);
  if (!slot) return std::string("The clip is gone.");
  const std::filesystem::path notes_db = slot->dirs.data / "notes.db";
  if (auto failed = quick_note::save_note(notes_db, keys, text, tags)) return failed;
  // Sync starts only once the note is in notes.db, so a failed save starts none.
  quick_note::spawn_sync(slot->dirs, notes_db);
  return std::nullopt;
}

// Borrowed from the desktop services, and null as long as the password app has none, so callers
// must check it.
ui::desktop::Opener* HubApp::opener() {
  return pass.desktop ? &pass.desktop->opener() : nullptr;
}

void HubApp::set_tray_label(history::TrayItem item, std::string_view label) {
  // Anything other than Pause is taken for Collect; a third kind of item would need its own case
  // here.
  const HubTray id = item == history::TrayItem::Pause ? HubTray::Pause : HubTray::Collect;
  pass::background::set_tray_label(pass, static_cast<std::uint32_t>(id), std::string(label));
}

namespace clips {

// Only describes the shortcut. It takes effect when the list from hub_hotkeys is handed to
// set_extra_shortcuts.
pass::GlobalShortcut register_hotkey() {
  return shortcut("Pick from tovarn clips", "Ctrl+Alt+V", kClipPickerShortcut);
}

}  // namespace clips

namespace host {

// Builds the whole list from the two switches, and with both off it is empty. The constructor uses
// it at start, and remember_target again after it saves a setting.
std::vector<pass::GlobalShortcut> hub_hotkeys(bool quick_note_on, bool clips_on) {
  std::vector<pass::GlobalShortcut> list;
  if (quick_note_on) list.push_back(quick_note::register_hotkey());
  if (clips_on) list.push_back(clips::register_hotkey());
  return list;
}

pass::HubTrayIcon tray_icon() {
  // The key is computed from the same SVG text as the picture, so a changed drawing also changes
  // its key. Keep both on one constant.
  return {.svg = std::string(kTraySvg), .cache_key = ui::Icon::svg(kTraySvg).id()};
}

std::vector<NotesStore> stores_at_start(const std::vector<ServerSlot>& slots) {
  std::vector<NotesStore> out;
  out.reserve(slots.size());
  for (const ServerSlot& s : slots) out.push_back(worker::notes_db_path(s.vault_index, s.dirs));
  return out;
}

std::vector<history::ClipStore> clip_stores_at_start(const std::vector<ServerSlot>& slots) {
  std::vector<history::ClipStore> out;
  out.reserve(slots.size());
  // The store takes the directories first and the index second, the reverse of notes_db_path
  // above.
  for (const ServerSlot& s : slots) out.emplace_back(s.dirs, s.vault_index);
  return out;
}

// The order is fixed as pass, notes, clips. The name notes.db is also spelled out where notes are
// saved, so a rename has to reach those places too.
std::array<std::filesystem::path, 3> store_paths(const std::filesystem::path& data) {
  return {data / "pass.db", data / "notes.db", data / "clips.db"};
}

// Compares the summary's own index, not its place in the list. The state is returned by value, so
// it stays valid after the summaries are gone.
std::optional<pass::SummaryState> vault_state_of(const HubApp& hub, std::uint64_t vault_index) {
  for (const pass::VaultSummary& s : pass::servers::summaries(hub.pass))
    if (s.index == vault_index) return s.state;
  return std::nullopt;
}

base::Result<ui::RgbaImage, std::string> app_icon(std::string_view svg) {
  auto bytes = std::as_bytes(std::span(svg.data(), svg.size()));
  // Drawn at 128 pixels, the size the hub's own icon drawings declare. The bytes are only a view
  // of the caller's text.
  auto image = ui::qt::render_svg_icon(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 128);
  if (!image) return std::unexpected(base::error_chain(image.error()));
  return std::move(*image);
}

ui::WidgetId icon_image(ui::Builder& b, ui::WidgetId parent,
                        const std::optional<ui::RgbaImage>& icon, float size) {
  if (icon && !icon->empty()) return b.image(parent, *icon, size, size);
  // Without a picture an empty box of the same size takes its place, so the layout around it
  // doesn't shift.
  return b.column(parent, ui::Style{}.fixed_width(size).fixed_height(size));
}

// The pointer leads into hub.slots and is good only until that vector changes; null means no slot
// has this index.
ServerSlot* slot_of(HubApp& hub, std::uint64_t vault_index) {
  auto it = std::ranges::find(hub.slots, vault_index, &ServerSlot::vault_index);
  return it == hub.slots.end() ? nullptr : &*it;
}

}  // namespace host

// Removes every equal entry and does nothing if there is none. The name must not be a view of a
// string inside the list, because erasing moves those strings while still comparing.
void retain_other_names(std::vector<std::string>& names, std::string_view name) {
  std::erase(names, name);
}

}  // namespace tovarn::hub
