/*
 * Runs a hub without its shell, so that tests can reach the state behind the windows. The
 * constructor turns each server folder into a vault start and a page record and builds the hub
 * from both; the loop's callbacks then pass control on to functions of the hub and the pass app.
 * Which of the two gets a call depends on the window's id, kept in the hub's quick note and in a
 * list of past ids. The loop has to be started before a quick note is opened, and run_until then
 * waits for what the workers bring about.
 */
#pragma once
// A hub for the tick's and the quick note's tests: the hub's state from the server folders of a
// profile, run by the headless loop with the desktop's fakes. Its start hook and tick are the
// hub's own; it routes the quick-note window to the quick note and every other window and desktop
// event to the vault window, as the hub shell does.
//
//   TickHost host(profile, desktop, StartMode::Background);
//   ui::testing::HeadlessLoop loop(host);
//   loop.start();
//   host.open_quick_note(loop.context());

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/hub/hub_app.hpp"
#include "tovarn/hub/quick_note.hpp"
#include "tovarn/hub/start_hook.hpp"
#include "tovarn/hub/tick.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/hooks.hpp"
#include "tovarn/pass/main_view.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/desktop/events.hpp"
#include "tovarn/ui/desktop/services.hpp"
#include "tovarn/ui/testing/loop.hpp"

namespace tovarn::hub::test {

// The desktop is held by reference and has to outlive the host.
class TickHost final : public ui::App, public ui::desktop::Listener {
 public:
  TickHost(const client::Profile& profile, ui::desktop::Services& desktop, StartMode mode,
           vault::KdfParams kdf = {8192, 1, 1})
      : desktop_(desktop) {
    // ASSERT cannot be used in a constructor, so a failure is recorded by hand and the constructor
    // returns with the hub left empty. The other methods need it filled.
    auto dirs = profile.servers();
    if (!dirs) {
      ADD_FAILURE() << base::error_chain(dirs.error());
      return;
    }
    std::vector<pass::ServerStart> starts;
    std::vector<ServerRecord> records;
    for (const client::ServerDirs& d : *dirs) {
      auto name = d.display_name();
      EXPECT_TRUE(name);
      starts.push_back(
          {d.name, name ? *name : d.name, d, pass::PassFiles::locate(d.data, profile.data)});
      auto page = ServerPage::create(d.config, d.config, std::string("not yet"));
      if (!page) {
        ADD_FAILURE() << base::error_chain(page.error());
        return;
      }
      records.push_back({d, std::move(*page)});
    }
    auto made = pass::pass_app_new(std::move(starts), kdf, std::string("not yet"));
    if (!made) {
      ADD_FAILURE() << base::error_chain(made.error());
      return;
    }
    hub.emplace(std::move(*made), std::move(records), ui::RgbaImage{}, mode, "/bin/true", profile);
  }

  // The pass app gets the desktop, and the desktop the loop's waker, before the start hook runs,
  // so the hook finds both in place.
  void start(ui::Context& ctx) override {
    pass::app::set_desktop(hub->pass, desktop_);
    desktop_.deliver_to(ctx.waker());
    host::start_hook(*hub, ctx);
  }

  // The quick note, as its shortcut opens it: every server, the first one the target.
  ui::WindowId open_quick_note(ui::Context& ctx) {
    // Needs at least one slot, as the first one becomes the target. Servers are known to the note
    // by their vault index, not by their position among the slots.
    std::vector<QuickNoteServer> servers;
    for (const ServerSlot& slot : hub->slots)
      servers.push_back({slot.vault_index, slot.page.server_label()});
    const ui::WindowId id = ctx.open_window({.title = "Quick note", .width = 520, .height = 360});
    // The id stays in this list after the note is gone, which is what was_quick_note relies on.
    quick_windows_.push_back(id);
    hub->quick_note = quick_note::make(id, std::move(servers), hub->slots.front().vault_index);
    return id;
  }

  // True only while the note is open; once hub->quick_note is reset, its former window no longer
  // counts.
  [[nodiscard]] bool is_quick_note(ui::WindowId id) const {
    return hub->quick_note && hub->quick_note->window == id;
  }

  // True for an id handed out by open_quick_note, even after the note is gone. The window's
  // opened, shown and closed calls use it to keep the pass app from hearing of a window that is
  // not its own.
  [[nodiscard]] bool was_quick_note(ui::WindowId id) const {
    return std::ranges::find(quick_windows_, id) != quick_windows_.end();
  }

  void view(ui::WindowContext& w, ui::Builder& b) override {
    if (!is_quick_note(w.window)) return pass::pass_main_view(hub->pass, w.window, b);
    // Unlocked shows the plain editor; Locked passes on whether an unlocking runs and its last
    // error. Any other state, or none, is drawn as locked with the notice that there is no vault.
    auto state = host::vault_state_of(*hub, hub->quick_note->target);
    const auto* locked = state ? state->get_if<pass::SummaryState::Locked>() : nullptr;
    if (state && state->is<pass::SummaryState::Unlocked>())
      quick_note::view(*hub->quick_note, b, false, false, std::nullopt);
    else if (locked)
      quick_note::view(*hub->quick_note, b, true, locked->busy, locked->error);
    else
      quick_note::view(*hub->quick_note, b, true, false,
                       "There is no vault on this device yet: open tovarn pass.");
  }

  void update(ui::WindowContext& w, std::span<const ui::Event> events) override {
    if (!is_quick_note(w.window)) return pass::pass_router(hub->pass, w, events);
    // True means that the note is finished. The note is dropped before its window is closed, so by
    // the time window_closed comes only the list of ids still knows the window.
    if (host::quick_note_update(*hub, w, events)) {
      hub->quick_note.reset();
      w.loop.close_window(w.window);
      return;
    }
    host::quick_note_tick(*hub, w.loop);
    // Without events there is no redraw, so an idle update does not cause the next one.
    if (!events.empty()) w.redraw();
  }

  void tick(ui::Context& ctx) override { hub_tick(*hub, ctx); }
  void window_opened(ui::WindowContext& w) override {
    if (!was_quick_note(w.window)) pass::app::window_opened(hub->pass, w);
  }
  void window_shown(ui::WindowContext& w) override {
    if (!was_quick_note(w.window)) pass::app::window_shown(hub->pass, w);
  }
  void window_closed(ui::Context& ctx, ui::WindowId id, const ui::Geometry& g) override {
    // A window closed from outside still has its note, which is dropped here. The next line has to
    // ask was_quick_note: after the reset is_quick_note is false, and the pass app would be told.
    if (is_quick_note(id)) hub->quick_note.reset();
    if (!was_quick_note(id)) pass::app::window_closed(hub->pass, ctx, id, g);
  }
  bool close_requested(ui::WindowContext& w) override {
    return is_quick_note(w.window) ? false : pass::app::close_requested(hub->pass, w);
  }

  void desktop_event(ui::Context& ctx, const ui::desktop::Event& event) override {
    namespace d = ui::desktop;
    pass::PassApp& a = hub->pass;
    // Three kinds of event reach the pass app; the last, generic handler takes the others and does
    // nothing.
    std::visit(base::Overloaded{
                   [&](const d::TrayItemChosen& e) {
                     hub_items.push_back(pass::background::tray_item(a, ctx, e.item));
                   },
                   [&](const d::NotificationFailed& e) {
                     pass::hooks::notification_failed(a, ctx, e.id, e.error);
                   },
                   [&](const d::ShortcutsBound& e) {
                     pass::background::shortcuts_bound(a, ctx, e.shortcuts);
                   },
                   [](const auto&) {},
               },
               event);
  }

  // What tray_item returned for each chosen tray entry, empty results included, in order, for the
  // tests to compare.
  std::vector<std::optional<std::uint32_t>> hub_items;
  std::optional<HubApp> hub;

 private:
  ui::desktop::Services& desktop_;
  std::vector<ui::WindowId> quick_windows_;
};

// Runs the loop until `done` holds, on the workers' wake-ups.
template <class F>
bool run_until(ui::testing::HeadlessLoop& loop, F done,
               std::chrono::seconds limit = std::chrono::seconds(60)) {
  // A steady clock, so a change of the system's time cannot shorten or stretch the limit.
  const auto end = std::chrono::steady_clock::now() + limit;
  loop.settle();
  // The condition is checked before the time, so one that already holds gives true even with a
  // limit of zero. Each wait lasts at most 500 ms, so the condition is tried again even when no
  // wake-up comes, and the limit can be overrun by about one wait.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    (void)loop.wait(std::chrono::milliseconds(500));
  }
  return true;
}

}  // namespace tovarn::hub::test
