#pragma once
// A toolkit context for benchmarks that call window code off the loop: the boot clock, no
// windows, nothing shown and no wake-ups kept.

#include <string_view>

#include "tovarn/ui/app.hpp"

namespace tovarn::bench {

class QuietContext final : public ui::Context {
 public:
  ui::WindowId open_window(const ui::WindowOptions&) override { return {}; }
  void close_window(ui::WindowId) override {}
  ui::Result<void> raise_window(ui::WindowId, std::string_view) override { return {}; }
  bool window_exists(ui::WindowId) const override { return false; }
  bool window_has_focus(ui::WindowId) const override { return false; }
  ui::WindowState* window_state(ui::WindowId) override { return nullptr; }
  void request_redraw(ui::WindowId) override {}
  void wake_at(ui::Instant) override {}
  void end() override {}
  void set_keep_running(bool) override {}
  ui::Waker waker() const override { return {}; }
  ui::Instant now() const override { return ui::BootClock::now(); }
  void announce(std::string_view, ui::Urgency) override {}
};

}  // namespace tovarn::bench
