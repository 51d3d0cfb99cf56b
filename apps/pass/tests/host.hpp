#pragma once
// The hub's part for tests of the vault window: a `ui::App` that builds the vault window's state
// from the server folders of a profile, hands every window hook and desktop event to the vault
// window's hooks as the hub does, and makes the desktop services in its start hook. It runs in
// the headless loop with the desktop's fakes, or in the Qt loop with the real services.
//
//   tovarn::pass::test::PassHost host(profile, desktop);   // the test's fakes
//   ui::testing::HeadlessLoop loop(host);
//   loop.start();
//
// With the real services the Qt application must outlive them: make it first
// (`ui::qt::ensure_application`), then the host, which ends the state before the services.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/hooks.hpp"
#include "tovarn/pass/main_view.hpp"
#include "tovarn/pass/quick.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/desktop/events.hpp"
#include "tovarn/ui/desktop/services.hpp"

namespace tovarn::pass::test {

// A server folder in both halves of the profile, as joining one leaves it.
inline client::ServerDirs add_server(const client::Profile& profile, const std::string& name) {
  client::ServerDirs dirs = profile.server(name);
  EXPECT_TRUE(dirs.create_config_dir());
  std::filesystem::create_directories(dirs.data);
  return dirs;
}

class PassHost final : public ui::App, public ui::desktop::Listener {
 public:
  using MakeDesktop = std::function<std::unique_ptr<ui::desktop::Services>()>;
  struct Options {
    // The hub was started to show the vault window; else it starts in the background.
    bool window_asked_for = false;
    vault::KdfParams kdf{8192, 1, 1};
  };

  // With services made in the start hook (the real ones need the Qt application by then).
  PassHost(const client::Profile& profile, MakeDesktop make, Options options)
      : make_(std::move(make)), options_(options) {
    build(profile);
  }
  // With the test's services (its fakes), which outlive the host.
  PassHost(const client::Profile& profile, ui::desktop::Services& desktop, Options options)
      : desktop_(&desktop), options_(options) {
    build(profile);
  }

  void start(ui::Context& ctx) override {
    if (make_) {
      owned_ = make_();
      desktop_ = owned_.get();
    }
    app::set_desktop(*app, *desktop_);
    desktop_->deliver_to(ctx.waker());
    if (auto board = desktop_->clipboard())
      app::set_clipboard(*app, *board);
    else
      app::set_clipboard(*app, base::error_chain(board.error()));
    if (options_.window_asked_for)
      background::open_window(*app, ctx);
    else
      app->shell.started_in_background = true;
    app::start(*app, ctx);
    if (on_start) on_start(ctx);
  }

  void view(ui::WindowContext& w, ui::Builder& b) override { pass_main_view(*app, w.window, b); }
  void update(ui::WindowContext& w, std::span<const ui::Event> events) override {
    pass_router(*app, w, events);
  }
  void tick(ui::Context& ctx) override { hooks::tick(*app, ctx); }
  void window_opened(ui::WindowContext& w) override { app::window_opened(*app, w); }
  void window_shown(ui::WindowContext& w) override { app::window_shown(*app, w); }
  void window_closed(ui::Context& ctx, ui::WindowId id, const ui::Geometry& g) override {
    app::window_closed(*app, ctx, id, g);
  }
  bool close_requested(ui::WindowContext& w) override { return app::close_requested(*app, w); }

  void desktop_event(ui::Context& ctx, const ui::desktop::Event& event) override {
    namespace d = ui::desktop;
    PassApp& a = *app;
    std::visit(
        base::Overloaded{
            [&](const d::TrayItemChosen& e) {
              hub_items.push_back(background::tray_item(a, ctx, e.item));
            },
            [&](const d::TrayFailed& e) { hooks::tray_failed(a, ctx, e.error); },
            [&](const d::NotificationAnswered& e) {
              hooks::notification_action(a, ctx, e.id, e.action);
            },
            [&](const d::NotificationFailed& e) {
              hooks::notification_failed(a, ctx, e.id, e.error);
            },
            [&](const d::ShortcutsBound& e) { background::shortcuts_bound(a, ctx, e.shortcuts); },
            [&](const d::ShortcutPressed& e) { hooks::shortcut_pressed(a, ctx, e.id); },
            [&](const d::ShortcutFailed& e) { hooks::shortcut_failed(a, ctx, e.error); },
            [&](const d::FilesChosen& e) { app::file_chosen(a, ctx, e.request, e.paths); },
            [&](const d::FileDialogCancelled& e) {
              app::file_chosen(a, ctx, e.request, std::nullopt);
            },
            [&](const d::FileDialogFailed& e) {
              app::file_chosen(a, ctx, e.request, std::nullopt);
            },
            [](const auto&) {},  // the hub's own
        },
        event);
  }

  // What `background::tray_item` handed to the hub, in order.
  std::vector<std::optional<std::uint32_t>> hub_items;
  // Runs at the end of the start hook.
  std::function<void(ui::Context&)> on_start;

 private:
  void build(const client::Profile& profile) {
    auto dirs = profile.servers();
    ASSERT_TRUE(dirs) << base::error_chain(dirs.error());
    std::vector<ServerStart> starts;
    for (client::ServerDirs& d : *dirs) {
      auto name = d.display_name();
      ASSERT_TRUE(name) << base::error_chain(name.error());
      std::string folder = d.name;
      PassFiles files = PassFiles::locate(d.data, profile.data);
      starts.push_back({std::move(folder), std::move(*name), std::move(d), std::move(files)});
    }
    auto made = pass_app_new(std::move(starts), options_.kdf, std::string("not yet"));
    ASSERT_TRUE(made) << base::error_chain(made.error());
    app.emplace(std::move(*made));
  }

  MakeDesktop make_;
  std::unique_ptr<ui::desktop::Services> owned_;
  ui::desktop::Services* desktop_ = nullptr;
  Options options_;

 public:
  // After the services: the state ends first, clearing what it copied through them.
  std::optional<PassApp> app;
};

}  // namespace tovarn::pass::test
