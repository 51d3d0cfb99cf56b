#pragma once
// The notes window's frame and its routing over a state of `Notes` (storage_testing.hpp), run
// frame by frame by a driver. Each frame's routing result is kept, so a test sees the commands it
// ran in their order.

#include <span>

#include "storage_testing.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/routing.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::notes_app::testing {

struct DrivenWindow {
  Notes n;
  MainView view;
  RoutedFrame last{};
  ui::testing::Driver d{[this](ui::Builder& b) { notes_main_view(*n.app, view, b); },
                        [this](ui::WindowState& state, std::span<const ui::Event> events) {
                          ui::WindowContext ctx{n.ctx(), ui::WindowId{}, state};
                          last = route_frame(*n.app, view, ctx, events);
                        }};
};

}  // namespace tovarn::notes_app::testing
