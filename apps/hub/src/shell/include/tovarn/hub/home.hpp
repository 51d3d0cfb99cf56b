#pragma once
// The hub's home window, "tovarn hub": a header with the shown server's status and the page
// selector, then one of three pages (Home: a card per vault and the two apps; Server: the server
// chooser and the shown server's Server page; This device: the quick note, the clip history and
// the notes program's connection), then the overlays. The hub shell routes the window here:
//
//   HomeWindow::view(hub, b);                             // every frame
//   auto [changed, actions] = HomeWindow::update(hub, w, events);
//   for (const HomeAction& a : actions) host::app_event(hub, w.loop, a);
//   if (changed || host::vault_states_changed(hub)) w.redraw();
//
// Every widget that does something is bound in `hub.home.actions`; the view prunes the bindings
// of widgets that are gone before it builds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/hub/hub_app.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"

namespace tovarn::hub {

struct HomeUpdate {
  bool changed = false;
  // The shell's actions (Lock, ShowVault, OpenPass, OpenNotes, AddServer, SetClips), in order.
  std::vector<HomeAction> actions;
};

struct HomeWindow {
  static void view(HubApp& hub, ui::Builder& b);
  static HomeUpdate update(HubApp& hub, ui::WindowContext& w, std::span<const ui::Event> events);
};

namespace host {

// Whether a vault card would now be drawn differently from the last drawing.
[[nodiscard]] bool vault_states_changed(const HubApp& hub);

// The hub's, the vault window's and the notes program's icons, all three or none; a failure is
// written to standard error and leaves empty space where the icons go.
void load_app_icons(HubApp& hub);

// "Record clips here" for the server in folder `name`, saved; the save's error text, if any.
[[nodiscard]] std::optional<std::string> set_record_clips(HubApp& hub, std::string_view name,
                                                          bool on);

// Writes the device settings; on success hands the hub's shortcuts to the vault window again
// and clears the settings notice, on failure sets it. The values stay in memory either way.
void save_settings(HubApp& hub);

// Forgets a server on this device: its vault, stores, slot and quick-note target, then its
// profile folder and, when that went, its data folder. The outcome is the Server page's banner.
void remove_server(HubApp& hub, std::uint64_t vault_index);

// Deletes a folder with everything in it; a folder that is not there is fine.
[[nodiscard]] std::optional<std::string> remove_folder(const std::filesystem::path& folder);

}  // namespace host

// The notes program's icon, an SVG of 128 units.
[[nodiscard]] std::string_view notes_icon_svg();

}  // namespace tovarn::hub
