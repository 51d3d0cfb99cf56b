#pragma once
// ann's device on the test server, and her vault made through the create form by the real
// worker: what the window's tests on a real vault share. A test brings its own window (`Host`),
// which draws the create form's fields as "create-password" and "create-repeat".
//
//   RealVault<Host> v;           // server, device folder "s" labelled "Test", app, loop started
//   ASSERT_TRUE(v.create());     // the vault made, unlocked, the shared keyring settled
//   v.view().logins ...; v.reload();

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/testing/driver.hpp"
#include "tovarn/ui/testing/loop.hpp"

namespace tovarn::pass::testing {

// The real derivation, made cheap enough for tests.
inline constexpr vault::KdfParams kTestKdf{8192, 1, 1};

// Runs `loop` until `done()` holds or `limit` passes; whether it held.
template <class F>
bool run_until(ui::testing::HeadlessLoop& loop, F done,
               std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  loop.settle();
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    (void)loop.wait(std::chrono::milliseconds(500));
    loop.settle();
  }
  return true;
}

// A profile in a temporary directory.
struct Device {
  tovarn::testing::TempDir temp;
  client::Profile profile{temp / "config", temp / "data"};

  // The server folder `name` shown as `label`. With `on`, the device is allowed there as ann/one
  // and the folder holds its address; without, no worker can reach a server.
  ServerStart server(const std::string& name, std::string label,
                     const tovarn::testing::TestServer* on = nullptr) {
    client::ServerDirs dirs = profile.server(name);
    EXPECT_TRUE(dirs.create_config_dir());
    std::filesystem::create_directories(dirs.data);
    if (on) {
      auto key = dirs.device_key();
      EXPECT_TRUE(key);
      if (key) {
        EXPECT_TRUE(on->admin({"allow", proto::to_string(key->public_key), "ann/one"}));
      }
      EXPECT_TRUE(dirs.set_address(on->address()));
    }
    return {name, std::move(label), dirs, PassFiles::locate(dirs.data, temp / "data")};
  }
};

// The app on `starts`, aborting the test's process when it cannot be made.
inline PassApp make_app(std::vector<ServerStart> starts) {
  auto app = pass_app_new(std::move(starts), kTestKdf, std::string("no clipboard here"));
  if (!app) {
    ADD_FAILURE() << base::error_chain(app.error());
    std::abort();
  }
  return std::move(*app);
}

// One server folder "s" labelled "Test" on a running test server, the app on it and `Host`'s
// window (constructed from the app, naming its window `main`) in a started headless loop.
template <class Host>
struct RealVault {
  tovarn::testing::TestServer server;
  Device device;
  ServerStart start = device.server("s", "Test", &server);
  std::optional<PassApp> app;
  std::optional<Host> host;
  std::optional<ui::testing::HeadlessLoop> loop;

  RealVault() {
    app.emplace(make_app({start}));
    host.emplace(*app);
    loop.emplace(*host);
    loop->start();
  }

  // Creates the vault with "correct horse battery" once the worker finds none; whether it ended
  // unlocked with the server's shared keyring.
  bool create() {
    if (!run_until(*loop, [&] { return app->active.state.template is<VaultState::NoVault>(); }))
      return false;
    auto& w = window();
    w.type(w.field("create-password"), "correct horse battery");
    w.type(w.field("create-repeat"), "correct horse battery");
    w.focus(w.field("create-repeat"));
    w.press("Return");
    return run_until(*loop, [&] {
      return app->active.unlocked() && app->active.view()->shared_keyring.has_value();
    });
  }

  ui::testing::WindowDriver& window() { return loop->window(host->main); }
  UnlockedView& view() { return *app->active.view(); }
  const std::filesystem::path& db() const { return start.files.db; }

  void redraw() {
    loop->context().request_redraw(host->main);
    loop->settle();
  }
  // Reads the vault again from pass.db, as after the worker's changes, and draws.
  void reload() {
    servers::reload(*app, loop->context());
    redraw();
  }
};

}  // namespace tovarn::pass::testing
