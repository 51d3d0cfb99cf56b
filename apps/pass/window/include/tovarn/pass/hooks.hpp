#pragma once
// The vault window's entry points for the loop it does not own: the hub runs the toolkit's
// application and hands every window and desktop event that is not its own to these hooks, with
// the vault window's state. Main thread only; none of them fails.
//
//   void Hub::start(ui::Context& ctx) { app::set_clipboard(pass, ...); app::start(pass, ctx); }
//   void Hub::update(ui::WindowContext& w, std::span<const ui::Event> e) {
//     if (!own(w.window)) pass_router(pass, w, e);
//   }
//   void Hub::tick(ui::Context& ctx) { hooks::tick(pass, ctx); ... }
//   bool Hub::close_requested(ui::WindowContext& w) { return app::close_requested(pass, w); }

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tovarn/ui/app.hpp"
#include "tovarn/ui/desktop/error.hpp"
#include "tovarn/ui/desktop/events.hpp"
#include "tovarn/ui/event.hpp"

namespace tovarn::pass {

struct PassApp;

// Every frame of a vault window: the quick access window's input goes to its keys, everything
// else is the main window's frame; then the window's requests (to the front, a file chooser), the
// theme's darkness and the desktop.
void pass_router(PassApp& app, ui::WindowContext& w, std::span<const ui::Event> events);

namespace app {

// The start of the loop: the vaults' workers, then the desktop's answers at start. Opens the
// main window when the desktop has no tray and the hub did not open it (it started in the
// background).
void start(PassApp& app, ui::Context& ctx);
// The vault window's share of the hub's tick: while the main window is not shown, the periodic
// work of its update runs on the kept page state, so workers, time-outs and the idle lock go on.
void tick(PassApp& app, ui::Context& ctx);

void window_opened(PassApp& app, ui::WindowContext& w);
void window_shown(PassApp& app, ui::WindowContext& w);
void window_closed(PassApp& app, ui::Context& ctx, ui::WindowId id, const ui::Geometry& geometry);
// True keeps the window open: an operation must finish, or unsaved changes ask first.
[[nodiscard]] bool close_requested(PassApp& app, ui::WindowContext& w);
// Whether the main window may close now; false after showing why not.
[[nodiscard]] bool close_without_saving(PassApp& app, ui::Context& ctx);
// A file chooser's answer: none when it was cancelled (or failed).
void file_chosen(PassApp& app, ui::Context& ctx, std::uint64_t request,
                 std::optional<std::vector<std::string>> paths);

}  // namespace app

namespace hooks {

void tick(PassApp& app, ui::Context& ctx);
void tray_failed(PassApp& app, ui::Context& ctx, const ui::desktop::DesktopError& error);
void shortcut_pressed(PassApp& app, ui::Context& ctx, std::uint32_t shortcut);
void shortcut_failed(PassApp& app, ui::Context& ctx, const ui::desktop::DesktopError& error);
void notification_failed(PassApp& app, ui::Context& ctx, std::uint64_t id,
                         const ui::desktop::DesktopError& error);
void notification_action(PassApp& app, ui::Context& ctx, std::uint64_t id,
                         const std::optional<std::string>& action);

}  // namespace hooks

namespace quick {

// A key press of Escape in the quick access window closes it; anything else is left alone.
void escape(PassApp& app, ui::WindowContext& w, const ui::Event& key);

}  // namespace quick

}  // namespace tovarn::pass
