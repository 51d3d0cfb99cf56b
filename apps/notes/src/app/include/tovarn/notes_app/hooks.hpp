#pragma once
// tovarn-notes as the toolkit runs it: the start hook starts the hub link and the sync worker,
// the update hook runs the update pass and turns the queued print and export requests into
// dialogs, and `NotesProgram` is the app the loop drives, one window over one `NotesApp`.
//
//   auto desktop = ui::desktop::real_services();     // fakes::FakeDesktop in tests
//   app->desktop = desktop.get();
//   NotesProgram program(*app, notes_window_options(icon));
//   ui::desktop::run({...}, program);

#include <span>

#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/desktop/events.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/icon.hpp"

namespace tovarn::notes_app {

inline constexpr std::string_view kAppId = "dev.tovarn.Notes";

// "tovarn notes", 1000 × 680, the app id and the icon.
[[nodiscard]] ui::WindowOptions notes_window_options(ui::RgbaImage icon);

// Keeps the loop's waker and starts what is still to start: the sync worker of the shown server
// and the hub link. Each starts once; a later call only takes the newer waker.
void notes_start_hook(NotesApp& app, ui::Context& ctx);

// One turn: the update pass (a redraw when it changed anything), the deferred notice, and every
// queued print or export request.
void notes_update_hook(NotesApp& app, MainView& view, ui::WindowContext& ctx,
                       std::span<const ui::Event> events);

// Opens the file dialog of each queued export (kept as an output job until it answers) and hands
// each print request to the desktop. True when the queue held anything.
bool carry_out_output(NotesApp& app, ui::Context& ctx);

// The one window: the loop ends when it closes.
class NotesProgram final : public ui::App, public ui::desktop::Listener {
 public:
  NotesProgram(NotesApp& app, ui::WindowOptions options)
      : app_(app), options_(std::move(options)) {}

  void start(ui::Context& ctx) override;
  void view(ui::WindowContext& ctx, ui::Builder& b) override;
  void update(ui::WindowContext& ctx, std::span<const ui::Event> events) override;
  void desktop_event(ui::Context& ctx, const ui::desktop::Event& event) override;

  [[nodiscard]] ui::WindowId window() const { return window_; }
  [[nodiscard]] const MainView& main_view() const { return view_; }

 private:
  NotesApp& app_;
  ui::WindowOptions options_;
  MainView view_{};
  ui::WindowId window_{};
};

}  // namespace tovarn::notes_app
