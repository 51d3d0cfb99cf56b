#include "tovarn/notes_app/notes_main.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/notes_app/hooks.hpp"
#include "tovarn/notes_app/note_pdf.hpp"
#include "tovarn/notes_app/start.hpp"
#include "tovarn/ui/desktop/instance.hpp"
#include "tovarn/ui/desktop/real.hpp"
#include "tovarn/ui/qt/run.hpp"
#include "tovarn/ui/qt/svg.hpp"

extern const unsigned char tovarn_notes_icon_svg[];
extern const std::size_t tovarn_notes_icon_svg_size;

namespace tovarn::notes_app {
namespace {

constexpr std::uint32_t kIconPixels = 128;

int fail(std::string_view text) {
  fmt::print(stderr, "error: {}\n", text);
  return 1;
}

int start(const std::vector<std::string>& arguments) {
  auto parsed = parse_arguments(arguments);
  if (!parsed) return fail(parsed.error());
  if (std::holds_alternative<ShowHelp>(*parsed)) {
    fmt::print(stdout, "{}\n", kUsage);
    return 0;
  }

  auto app = start_state(std::get<StartArgs>(*parsed));
  if (!app) return fail(app.error());

  const ui::desktop::RunOptions options{
      .qt = {.app_name = "tovarn-notes", .app_id = std::string(kAppId)}, .arguments = arguments};
  // Qt ends the process when its X11 platform finds no display; say so instead.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if ((platform == nullptr || std::string_view(platform) == "xcb") && !std::getenv("DISPLAY") &&
      !std::getenv("WAYLAND_DISPLAY"))
    return fail("no display to show the window on: DISPLAY is not set");
  // The icon is drawn with Qt, which needs its application first.
  auto qt_app = ui::qt::ensure_application(options.qt);
  if (!qt_app) return fail(base::error_chain(qt_app.error()));
  auto icon = ui::qt::render_svg_icon(std::span(tovarn_notes_icon_svg, tovarn_notes_icon_svg_size),
                                      kIconPixels);
  if (!icon) return fail("drawing the window icon: " + base::error_chain(icon.error()));

  // The services need the Qt application, which outlives them; the state ends first and stores
  // the open note as it goes.
  auto desktop = ui::desktop::real_services();
  (*app)->desktop = desktop.get();
  (*app)->make_pdf = export_md::note_pdf;
  NotesProgram program(**app, notes_window_options(std::move(*icon)));
  auto ran = ui::desktop::run(options, program);
  app->reset();
  if (!ran) return fail(base::error_chain(ran.error()));
  return 0;
}

}  // namespace

int notes_main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return start(arguments);
}

}  // namespace tovarn::notes_app
