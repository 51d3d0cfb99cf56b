/*
 * Passes each call from the UI loop to the quick access or background functions, choosing by
 * window id: the window held in app_.quick gets quick::view and quick::keys, and other windows a
 * fixed text. All state is in the shared PassApp except the two public members a test uses to hook
 * in or look at results. Input, ticks and windows opening or closing end with
 * background::sync_desktop, after the state has changed.
 */
#pragma once
// A stand-in for the hub's router in tests: the vault window's hooks for the quick access window,
// the tick, the main window's life and the desktop's events.

#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/idle.hpp"
#include "tovarn/pass/quick.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/desktop/events.hpp"

namespace tovarn::pass {

// Plays the hub's router for the vault window: the quick access window's frames and input, the
// tick, the windows' hooks and the desktop's events.
class Router final : public ui::App, public ui::desktop::Listener {
 public:
  // Keeps a reference only, so the app must outlive the router.
  explicit Router(PassApp& app) : app_(app) {}

  void start(ui::Context& ctx) override {
    // The desktop must be set by now, as it is used unchecked. It is tied to the waker before
    // background::started runs, and on_start comes last, so a test's hook finds the app already
    // started.
    app_.desktop->deliver_to(ctx.waker());
    background::started(app_, ctx, false);
    if (on_start) on_start(ctx);
  }
  void view(ui::WindowContext& w, ui::Builder& b) override {
    if (is_quick(w.window))
      quick::view(app_, b);
    else
      b.text(b.root(), "the main window");
  }
  void update(ui::WindowContext& w, std::span<const ui::Event> events) override {
    if (is_quick(w.window)) {
      // A new frame is asked for only when quick::keys returns true.
      if (quick::keys(app_, w.loop, w.state, events)) w.redraw();
    } else if (auto input = w.state.last_input()) {
      // Written only when the window has seen input, so an earlier value is not wiped by an update
      // without any.
      app_.last_input_elsewhere = input;
    }
    background::sync_desktop(app_, w.loop);
  }
  void tick(ui::Context& ctx) override {
    app::check_copied_secret(app_, ctx);
    (void)app::check_idle_locks(app_, ctx);
    background::sync_desktop(app_, ctx);
  }
  void window_opened(ui::WindowContext& w) override {
    // Nothing is marked as shown for the quick access window; that one only gets the redraw and
    // the sync.
    if (app_.shell.window == w.window) {
      app_.shell.shown = app_.shell.shown_once = true;
      app_.shell.wake.reset();
      app_.shell.browser_wants_login = false;
    }
    w.redraw();
    background::sync_desktop(app_, w.loop);
  }
  void window_closed(ui::Context& ctx, ui::WindowId id, const ui::Geometry& g) override {
    // From here on is_quick is false for every id, until app_.quick is filled again.
    if (is_quick(id)) app_.quick.reset();
    if (app_.shell.window == id) {
      app_.shell.window.reset();
      // The geometry is kept after the window id is cleared, so the last size and place outlive
      // the window.
      app_.shell.geometry = g;
      background::reset_window_state(app_);
    }
    background::sync_desktop(app_, ctx);
  }
  void desktop_event(ui::Context& ctx, const ui::desktop::Event& e) override {
    // One event holds one alternative, so at most one branch runs; kinds not listed here are
    // ignored.
    if (const auto* chosen = std::get_if<ui::desktop::TrayItemChosen>(&e))
      hub_items.push_back(background::tray_item(app_, ctx, chosen->item));
    else if (const auto* answered = std::get_if<ui::desktop::NotificationAnswered>(&e))
      background::notification_action(app_, ctx, answered->id, answered->action);
    else if (const auto* pressed = std::get_if<ui::desktop::ShortcutPressed>(&e))
      quick::show(app_, ctx, pressed->id);
    else if (const auto* bound = std::get_if<ui::desktop::ShortcutsBound>(&e))
      background::shortcuts_bound(app_, ctx, bound->shortcuts);
    else if (const auto* failed = std::get_if<ui::desktop::ShortcutFailed>(&e))
      quick::shortcut_failed(app_, base::error_chain(failed->error));
  }

  // The result of background::tray_item for each tray choice, oldest first, for a test to look at.
  std::vector<std::optional<std::uint32_t>> hub_items;
  // May stay empty; it has to be set before start to have any effect.
  std::function<void(ui::Context&)> on_start;

 private:
  bool is_quick(ui::WindowId id) const { return app_.quick && app_.quick->window == id; }
  PassApp& app_;
};

}  // namespace tovarn::pass
