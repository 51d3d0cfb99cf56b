#pragma once
// One frame of one window, the same in every backend: the update with the events queued since
// the window's last frame, then the view on a new builder, then the tree is finished. The Qt
// backend, the headless driver and the app loop all call this; what a backend does afterwards
// (bring real widgets in line, or check the tree in a test) is its own.

#include <functional>
#include <span>

#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/time.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::ui {

using FrameView = std::function<void(Builder&)>;
using FrameUpdate = std::function<void(WindowState&, std::span<const Event>)>;

// `update` may be empty. `still_open`, asked after the update, says whether the update closed
// the window, which then gets no view; false is returned then, true once the view ran.
bool run_frame(WindowState& state, Instant now, const FrameUpdate& update, const FrameView& view,
               Builder::WakeSink wake = {}, const std::function<bool()>& still_open = {});

}  // namespace tovarn::ui
