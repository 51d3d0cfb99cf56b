/*
 * Runs one frame: hands the queued events to update, then builds and finishes the tree, unless
 * still_open reports false after the update.
 */
#include "tovarn/ui/frame.hpp"

#include <vector>

namespace tovarn::ui {

bool run_frame(WindowState& state, Instant now, const FrameUpdate& update, const FrameView& view,
               Builder::WakeSink wake, const std::function<bool()>& still_open) {
  std::vector<Event> events = state.take_events();
  if (update) update(state, events);
  if (still_open && !still_open()) return false;
  Builder b(state, now, std::move(wake));
  view(b);
  b.finish();
  return true;
}

}  // namespace tovarn::ui
