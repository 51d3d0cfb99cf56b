/*
 * Desktop events reach the app as callbacks posted through the waker, and an app that isn't a
 * Listener ignores them.
 */
#include "tovarn/ui/desktop/events.hpp"

namespace tovarn::ui::desktop {

bool post(const Waker& waker, Event event) {
  return waker.post([event = std::move(event)](App& app, Context& ctx) {
    if (auto* l = dynamic_cast<Listener*>(&app)) l->desktop_event(ctx, event);
  });
}

Sink loop_sink(const Waker& waker) {
  return [waker](Event e) { post(waker, std::move(e)); };
}

}  // namespace tovarn::ui::desktop
