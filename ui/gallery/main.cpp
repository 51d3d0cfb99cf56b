// tovarn-ui-gallery: every widget kind in one window. With --screenshot PATH it draws the
// gallery without a display into a PNG and ends.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tovarn/ui/gallery/gallery.hpp"
#include "tovarn/ui/gallery/shot.hpp"
#include "tovarn/ui/qt/run.hpp"

namespace {

// Joins the gallery to the event loop. Its state lives in g_, which update changes and view draws.
class GalleryApp final : public tovarn::ui::App {
 public:
  void start(tovarn::ui::Context& ctx) override {
    ctx.open_window({.title = "tovarn widget gallery",
                     .app_id = "dev.tovarn.Gallery",
                     .width = 1120,
                     .height = 780});
  }
  void view(tovarn::ui::WindowContext&, tovarn::ui::Builder& b) override {
    tovarn::ui::gallery::view(g_, b);
  }
  void update(tovarn::ui::WindowContext& ctx, std::span<const tovarn::ui::Event> events) override {
    // The log only grows, so the entries from this size onwards are those the update adds, and
    // they alone are printed.
    std::size_t before = g_.log.size();
    tovarn::ui::gallery::update(g_, ctx.state, events, ctx.loop.now());
    // An event may have changed state that view reads, so any batch with events asks for a new
    // frame.
    if (!events.empty()) ctx.redraw();
    for (std::size_t i = before; i < g_.log.size(); ++i) std::printf("%s\n", g_.log[i].c_str());
  }

 private:
  tovarn::ui::gallery::Gallery g_;
};

// The platform must be in the environment before the application is created, as Qt reads it then.
// An existing QT_QPA_PLATFORM is kept. The application stays alive until the drawing is done, and
// a failure to create it is returned before anything is drawn.
tovarn::ui::qt::Result<void> screenshot(const char* path) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);  // no display needed, unless one is asked for
  TOVARN_TRY(application, tovarn::ui::qt::ensure_application({.app_name = "tovarn-ui-gallery"}));
  return tovarn::ui::gallery::render_png(path);
}

}  // namespace

// Ends with 0 on success, 1 when drawing or running fails, and 2 for wrong arguments.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--screenshot") == 0) {
    auto done = screenshot(argv[2]);
    if (!done) {
      std::fprintf(stderr, "error: %s\n", tovarn::base::error_chain(done.error()).c_str());
      return 1;
    }
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: tovarn-ui-gallery [--screenshot FILE.png]\n");
    return 2;
  }
  GalleryApp app;
  auto ran =
      tovarn::ui::qt::run({.app_name = "tovarn-ui-gallery", .app_id = "dev.tovarn.Gallery"}, app);
  if (!ran) {
    std::fprintf(stderr, "error: %s\n", tovarn::base::error_chain(ran.error()).c_str());
    return 1;
  }
  return 0;
}
