#pragma once
// One window's real Qt widgets, kept in line with its widget tree. The loop makes one per open
// window; tests, the benchmark and the gallery drive one directly.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tovarn/ui/app.hpp"
#include "tovarn/ui/frame.hpp"
#include "tovarn/ui/qt/error.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::ui::qt {

// Counts of what the reconciler did to real widgets.
struct SurfaceStats {
  std::uint64_t frames = 0;     // reconciles asked for
  std::uint64_t created = 0;    // widgets made for new nodes
  std::uint64_t updated = 0;    // existing widgets given changed properties
  std::uint64_t relayouts = 0;  // containers whose children were put in order again
  std::uint64_t destroyed = 0;  // widgets of gone nodes
};

class SurfaceImpl;

class Surface {
 public:
  // Needs a QApplication. The window is not shown until `show`.
  explicit Surface(const WindowOptions& options = {});
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  [[nodiscard]] WindowState& state();

  using View = FrameView;
  using Update = FrameUpdate;
  // One frame (run_frame), then the widgets.
  void frame(const View& view, const Update& update = {}, Builder::WakeSink wake = {});
  // Brings the widgets in line with the state's last frame.
  void reconcile();

  [[nodiscard]] const SurfaceStats& stats() const;
  void reset_stats();

  void show();
  void resize(int width, int height);
  [[nodiscard]] Geometry geometry() const;
  [[nodiscard]] bool has_focus() const;
  void raise(std::string_view activation_token);
  // The window as drawn, with its open menus over it.
  [[nodiscard]] RgbaImage snapshot();
  // The snapshot as a PNG file.
  [[nodiscard]] Result<void> save_png(const std::string& path);

  // The loop's hooks: input arrived, the user asks to close (true keeps the window), the window
  // is on screen.
  void on_input(std::function<void()> fn);
  void on_close_request(std::function<bool()> fn);
  void on_shown(std::function<void()> fn);

  [[nodiscard]] SurfaceImpl& impl() { return *impl_; }

 private:
  std::unique_ptr<SurfaceImpl> impl_;
};

// Style, palette and fonts for the theme; run() does it, other users of Surface call it once
// after making their QApplication.
void prepare_application(const Theme& theme = Theme::light());

}  // namespace tovarn::ui::qt
