#pragma once
// The desktop's events as the hub hears them: tray items and the tray icon, a second start of
// tovarn-hub, clipboard changes, global shortcuts, and the rest handed to the vault window
// unchanged. Each runs on the main thread inside the loop; the tick follows in the same turn.
//
//   void HubShell::desktop_event(ui::Context& ctx, const ui::desktop::Event& e) {
//     host::desktop_event(hub, ctx, e);
//   }

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/hub/hub_app.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/desktop/events.hpp"

namespace tovarn::hub {

// The tray's notification titles when tray item 5 fails.
inline constexpr std::string_view kCollectStopFailed = "Could not copy what was collected";
inline constexpr std::string_view kCollectRefused = "Could not collect copies";

namespace host {

// Every desktop event: the hub's own here, the others to the vault window's handlers.
void desktop_event(HubApp& hub, ui::Context& ctx, const ui::desktop::Event& event);

// The vault window acts on its own items first and hands back the hub's (its unlock item as 3).
void tray_item(HubApp& hub, ui::Context& ctx, std::string_view item);
void tray_activated(HubApp& hub, ui::Context& ctx);
// "--background" anywhere: nothing; else "--pass": the vault window; else the home window.
void second_start(HubApp& hub, ui::Context& ctx, const ui::desktop::SecondStart& start);
void clipboard_changed(HubApp& hub, ui::Context& ctx, const ui::desktop::ClipboardChange& change);
// 100 raises or opens the quick note; the vault window's own ids go to it.
void shortcut_pressed(HubApp& hub, ui::Context& ctx, std::uint32_t id, std::string_view token);
// Keeps how the desktop writes the quick note's keys, then tells the vault window.
void shortcuts_bound(HubApp& hub, ui::Context& ctx,
                     const std::vector<ui::desktop::BoundShortcut>& shortcuts);

// The quick note's window and a fresh state for it, aimed at the device setting
// `quick_note_server` when a server has that folder name, else at the first server.
void open_quick_note(HubApp& hub, ui::Context& ctx);

}  // namespace host
}  // namespace tovarn::hub
