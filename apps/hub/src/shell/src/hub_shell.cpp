/*
 * Passes the toolkit's window, tick and desktop callbacks on to the hub's free functions, which
 * hold the actual behaviour. The constructor gives the password app its desktop services, and
 * start() then ties those services to the event loop.
 */
#include "tovarn/hub/hub_shell.hpp"

#include "tovarn/hub/desktop_events.hpp"
#include "tovarn/hub/hub.hpp"
#include "tovarn/hub/start_hook.hpp"
#include "tovarn/hub/tick.hpp"

namespace tovarn::hub {

HubShell::HubShell(HubApp& hub, ui::desktop::Services& desktop) : hub_(hub), desktop_(desktop) {
  pass::app::set_desktop(hub_.pass, desktop_);
}

void HubShell::start(ui::Context& ctx) {
  // Comes before the start hook, so desktop events already have a waker when the hook runs.
  desktop_.deliver_to(ctx.waker());
  host::start_hook(hub_, ctx);
}

void HubShell::view(ui::WindowContext& w, ui::Builder& b) {
  hub_view(hub_, w, b);
}

void HubShell::update(ui::WindowContext& w, std::span<const ui::Event> events) {
  hub_update(hub_, w, events);
}

void HubShell::tick(ui::Context& ctx) {
  hub_tick(hub_, ctx);
}

void HubShell::window_opened(ui::WindowContext& w) {
  host::window_opened(hub_, w);
}
void HubShell::window_shown(ui::WindowContext& w) {
  host::window_shown(hub_, w);
}
void HubShell::window_closed(ui::Context& ctx, ui::WindowId id, const ui::Geometry& geometry) {
  host::window_closed(hub_, ctx, id, geometry);
}
// The host function's answer goes back to the toolkit unchanged.
bool HubShell::close_requested(ui::WindowContext& w) {
  return host::close_requested(hub_, w);
}

void HubShell::desktop_event(ui::Context& ctx, const ui::desktop::Event& event) {
  host::desktop_event(hub_, ctx, event);
}

}  // namespace tovarn::hub
