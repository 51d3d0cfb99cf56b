/*
 * Connects the events of the window loop and the desktop to the app's state. Window events first
 * check which window they concern: the main one, the quick one or the passkey one. They then
 * update app.shell or drop that window's state, and several call background::sync_desktop
 * afterwards so that it works on the new state. Most desktop hooks only pass the event on to the
 * background or quick functions.
 */
#include "tovarn/pass/hooks.hpp"

#include <algorithm>
#include <utility>

#include "tovarn/base/error.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/import_dialog.hpp"
#include "tovarn/pass/login_editor.hpp"
#include "tovarn/pass/passkey_window.hpp"
#include "tovarn/pass/quick.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_states.hpp"

namespace tovarn::pass {
namespace {

bool is_main(const PassApp& app, ui::WindowId id) {
  return app.shell.window && *app.shell.window == id;
}

// The stored id may belong to a window that does not exist at the moment, so the loop is asked
// first.
void redraw_main(PassApp& app, ui::Context& ctx) {
  if (app.shell.window && ctx.window_exists(*app.shell.window))
    ctx.request_redraw(*app.shell.window);
}

// The main window is on screen: what waited for it is done.
void main_shown(PassApp& app, ui::WindowContext& w) {
  if (!is_main(app, w.window)) return;
  app.shell.shown = true;
  app.shell.shown_once = true;
  app.shell.wake.reset();
  app.shell.browser_wants_login = false;
}

}  // namespace

namespace app {

void start(PassApp& app, ui::Context& ctx) {
  servers::start_workers(app, ctx);
  // Taking the socket out of the app leaves nothing behind, so a second call would not spawn from
  // it again.
  if (auto socket = std::exchange(app.browser_socket, std::nullopt)) {
    // The old object goes before the new one is made. A plain assignment would create the new one
    // while the old still existed.
    app.agent_requests.reset();
    app.agent_requests =
        BrowserSocket::spawn(std::move(*socket), [waker = ctx.waker()] { return waker.wake(); });
  }
  background::started(app, ctx, !app.shell.started_in_background);
}

void window_opened(PassApp& app, ui::WindowContext& w) {
  main_shown(app, w);
  w.redraw();
  background::sync_desktop(app, w.loop);
}

void window_shown(PassApp& app, ui::WindowContext& w) {
  main_shown(app, w);
  background::sync_desktop(app, w.loop);
}

// The main window's case returns early, so closing it leaves the quick and passkey windows alone.
void window_closed(PassApp& app, ui::Context& ctx, ui::WindowId id, const ui::Geometry& geometry) {
  if (is_main(app, id)) {
    app.shell.window.reset();
    app.shell.geometry = geometry;
    background::reset_window_state(app);
    return;
  }
  if (app.quick && app.quick->window == id) app.quick.reset();
  if (app.passkey_window && app.passkey_window->window == id) {
    app.passkey_window.reset();
    // A request still waiting for its reply is answered before it is dropped; afterwards nothing
    // would be left to answer, and the asking side would get no result.
    if (app.passkey_request && app.passkey_request->reply)
      passkey::answer_waiting(app, agent::Response::passkey_failed(
                                       "NotAllowedError", "the user closed tovarn pass's window"));
    app.passkey_request.reset();
    background::sync_desktop(app, ctx);
  }
}

// Returns true when the window may close. Otherwise it leaves the reason on screen: a notice while
// work is running, or a question when the editor holds unsaved changes. The tray hint comes last,
// so it is given only if the close goes ahead.
bool close_without_saving(PassApp& app, ui::Context& ctx) {
  if (app.active.unlocked() && busy(app)) {
    show_notice(app, ctx, ui::NoticeKind::Warning,
                "Wait until this finishes, then close the window.");
    return false;
  }
  const UnlockedView* view = app.active.view();
  const ui::WindowState* window = app.shell.window ? ctx.window_state(*app.shell.window) : nullptr;
  if (view != nullptr && window != nullptr && editor_has_changes(*view, *window)) {
    app.close_dialog.emplace("Close without saving?",
                             "The changes to this login are not saved yet.",
                             std::vector<std::string>{"Keep editing", "Close"}, 0);
    return false;
  }
  (void)background::tell_about_tray(app, ctx);
  return true;
}

// The result has the opposite sense of close_without_saving: true holds the window open, false
// lets it close. Windows other than the main one are never held.
bool close_requested(PassApp& app, ui::WindowContext& w) {
  if (!is_main(app, w.window)) return false;
  if (!close_without_saving(app, w.loop)) {
    w.redraw();
    return true;
  }
  // The tick runs at once with the window gone: a waiting notice goes out now.
  w.loop.wake_at(w.loop.now());
  return false;
}

void file_chosen(PassApp& app, ui::Context& ctx, std::uint64_t request,
                 std::optional<std::vector<std::string>> paths) {
  // An answer whose request is no longer listed is ignored.
  auto found = std::ranges::find(app.choosers, request, &FileChooser::request);
  if (found == app.choosers.end()) return;
  // Read before the erase, which invalidates the iterator. The entry is removed even when the user
  // chose nothing, since its request is finished either way.
  const bool key_file = found->field == ImportFile::KeyFile;
  app.choosers.erase(found);
  if (!paths || paths->empty() || !app.shell.window) return;
  if (ui::WindowState* window = ctx.window_state(*app.shell.window))
    import_dialog::file_chosen(app, ctx, *window, key_file, paths->front());
  redraw_main(app, ctx);
}

}  // namespace app

namespace hooks {

void tray_failed(PassApp& app, ui::Context& ctx, const ui::desktop::DesktopError& error) {
  background::no_tray(app, ctx, error);
}

void shortcut_pressed(PassApp& app, ui::Context& ctx, std::uint32_t shortcut) {
  quick::show(app, ctx, shortcut);
}

void shortcut_failed(PassApp& app, ui::Context& ctx, const ui::desktop::DesktopError& error) {
  // quick::shortcut_failed gets no context and cannot ask for a redraw itself, so that happens
  // here.
  quick::shortcut_failed(app, base::error_chain(error));
  redraw_main(app, ctx);
}

void notification_failed(PassApp& app, ui::Context& ctx, std::uint64_t id,
                         const ui::desktop::DesktopError& error) {
  background::notification_failed(app, ctx, id, error);
}

void notification_action(PassApp& app, ui::Context& ctx, std::uint64_t id,
                         const std::optional<std::string>& action) {
  background::notification_action(app, ctx, id, action);
}

}  // namespace hooks

namespace quick {

void escape(PassApp& app, ui::WindowContext& w, const ui::Event& key) {
  if (!app.quick || app.quick->window != w.window) return;
  if (key.kind != ui::EventKind::KeyPressed || key.key() != ui::KeyCode::Escape) return;
  // The flag has to be set before sync_desktop runs, so that the call sees the quick window as one
  // to close.
  app.quick->close = true;
  background::sync_desktop(app, w.loop);
}

}  // namespace quick

}  // namespace tovarn::pass
