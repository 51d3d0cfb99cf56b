#pragma once
// The hub's windows: each hook of the loop goes to the window's owner. The home window and the
// quick note are the hub's (while open and under their ids); every other window is the vault
// window's and goes to its hooks unchanged.
//
//   void HubShell::view(ui::WindowContext& w, ui::Builder& b) { hub_view(hub, w, b); }
//   void HubShell::update(ui::WindowContext& w, std::span<const ui::Event> e) {
//     hub_update(hub, w, e);
//   }
//
// The home window hands back the actions that are the shell's (`HomeAction`), which
// `host::app_event` carries out, and asks through its Server page to forget a server's data on
// this device.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovarn/base/result.hpp"
#include "tovarn/hub/hub_app.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/desktop/services.hpp"
#include "tovarn/ui/event.hpp"

namespace tovarn::hub {

void hub_view(HubApp& hub, ui::WindowContext& w, ui::Builder& b);
void hub_update(HubApp& hub, ui::WindowContext& w, std::span<const ui::Event> events);

inline constexpr std::string_view kHomeTitle = "tovarn hub";
inline constexpr int kHomeWidth = 720;
inline constexpr int kHomeHeight = 560;

namespace host {

enum class WindowKind : std::uint8_t { Home, QuickNote, Picker, Vault };
[[nodiscard]] WindowKind window_kind(const HubApp& hub, ui::WindowId id);

void window_opened(HubApp& hub, ui::WindowContext& w);
void window_shown(HubApp& hub, ui::WindowContext& w);
// True keeps the window open; the hub's own windows may always close.
[[nodiscard]] bool close_requested(HubApp& hub, ui::WindowContext& w);
void window_closed(HubApp& hub, ui::Context& ctx, ui::WindowId id, const ui::Geometry& geometry);

// Lock, ShowVault, OpenPass, OpenNotes, AddServer and SetClips; other kinds are the home
// window's own and do nothing here.
void app_event(HubApp& hub, ui::Context& ctx, const HomeAction& action);

// Escape, the shortcut again, losing the focus and a finished copy all end the clip picker this
// one way: its state and both picture caches dropped, its window closed.
void close_picker(HubApp& hub, ui::Context& ctx);

// The Server page of a server, made for its profile folder with a clipboard handle or the text
// why there is none; a failure is the text the home window shows.
using MakePage =
    std::function<base::Result<ServerPage, std::string>(const client::ServerDirs&, ClipboardSlot)>;
[[nodiscard]] base::Result<ServerPage, std::string> make_page(const client::ServerDirs& dirs,
                                                              ClipboardSlot clipboard);
// A new server folder with its vault, Server page, clip store and notes record, each with its
// worker; the new server is shown. The first failure is the home window's error notice and
// takes the vault it gave the vault window out again (the folders stay).
void add_server(HubApp& hub, ui::Context& ctx, const MakePage& page = make_page);

// After the user confirmed on the Server page: locks the vault, wipes pass.db, notes.db and
// clips.db in that order, removes shared.keys, and reports the outcome on the page.
void forget_server_data(HubApp& hub, ui::Context& ctx, std::uint64_t vault_index);

// Starts the program with no arguments, detached: it inherits the hub's streams, environment and
// folder, and is never the hub's child to reap. A failure is written to standard error and shown
// as a notification when `desktop` is given.
void start_notes(const std::filesystem::path& program, ui::Context& ctx,
                 ui::desktop::Services* desktop);
// The process-level part: none, or "{path}: {error}".
[[nodiscard]] std::optional<std::string> spawn_detached(const std::filesystem::path& program);

// To the front with the event's activation token, or a new home window.
void raise_home(HubApp& hub, ui::Context& ctx, std::string_view token = {});

// The clipboard handle for a new user of it, or the text why there is none.
[[nodiscard]] ClipboardSlot clipboard_slot(HubApp& hub);

}  // namespace host
}  // namespace tovarn::hub
