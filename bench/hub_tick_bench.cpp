// The hub's tick when nothing waits, as it runs on every wake-up of the loop: three servers with
// their vaults, Server pages, clip stores and notes records, every worker started and quiet (no
// server address), beside an empty turn of the same headless loop with an app that does nothing.
// The tick alone, and a whole woken turn of the hub (the tick, and no window to draw).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "must.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/hub/hub_app.hpp"
#include "tovarn/hub/start_hook.hpp"
#include "tovarn/hub/tick.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/desktop/fakes/desktop.hpp"
#include "tovarn/ui/testing/loop.hpp"

namespace {

using namespace tovarn;
using bench::die;
using namespace std::chrono_literals;

// An app with nothing to do: the floor of one woken loop turn.
class Nothing final : public ui::App {
 public:
  void view(ui::WindowContext&, ui::Builder&) override {}
};

// The hub's state over three server folders, its start hook and tick, no windows.
class Hub final : public ui::App {
 public:
  explicit Hub(const client::Profile& profile) {
    auto dirs = profile.servers();
    if (!dirs) die(base::error_chain(dirs.error()));
    std::vector<pass::ServerStart> starts;
    std::vector<hub::ServerRecord> records;
    for (const client::ServerDirs& d : *dirs) {
      starts.push_back({d.name, d.name, d, pass::PassFiles::locate(d.data, profile.data)});
      auto page = hub::ServerPage::create(d.config, d.config, std::string("not yet"));
      if (!page) die(base::error_chain(page.error()));
      records.push_back({d, std::move(*page)});
    }
    auto made = pass::pass_app_new(std::move(starts), {8192, 1, 1}, std::string("not yet"));
    if (!made) die(base::error_chain(made.error()));
    state.emplace(std::move(*made), std::move(records), ui::RgbaImage{}, hub::StartMode::Background,
                  "/bin/true", profile);
  }

  void start(ui::Context& ctx) override {
    pass::app::set_desktop(state->pass, desktop);
    desktop.deliver_to(ctx.waker());
    hub::host::start_hook(*state, ctx);
    ctx.set_keep_running(true);
  }
  void view(ui::WindowContext&, ui::Builder&) override {}
  void tick(ui::Context& ctx) override { hub::hub_tick(*state, ctx); }

  ui::desktop::fakes::FakeDesktop desktop;
  std::optional<hub::HubApp> state;
};

struct Setup {
  testing::TempDir temp;
  client::Profile profile{temp / "config", temp / "data"};
  std::unique_ptr<Hub> app;
  std::unique_ptr<ui::testing::HeadlessLoop> loop;

  Setup() {
    for (const char* name : {"s0", "s1", "s2"}) {
      auto dirs = profile.server(name);
      if (!dirs.create_config_dir()) die("no config folder");
      std::filesystem::create_directories(dirs.data);
    }
    app = std::make_unique<Hub>(profile);
    loop = std::make_unique<ui::testing::HeadlessLoop>(*app);
    loop->start();
    // The workers' first rounds (no address: nothing to do) come in; then all is quiet.
    while (loop->wait(500ms)) {
    }
  }
};

void BM_EmptyLoopTurn(benchmark::State& state) {
  Nothing app;
  ui::testing::HeadlessLoop loop(app);
  loop.start();
  loop.context().set_keep_running(true);
  const ui::Waker waker = loop.waker();
  for (auto _ : state) {
    waker.wake();
    loop.settle();
  }
}
BENCHMARK(BM_EmptyLoopTurn);

void BM_HubIdleTick(benchmark::State& state) {
  Setup setup;
  for (auto _ : state) hub::hub_tick(*setup.app->state, setup.loop->context());
}
BENCHMARK(BM_HubIdleTick);

void BM_HubIdleTurn(benchmark::State& state) {
  Setup setup;
  const ui::Waker waker = setup.loop->waker();
  for (auto _ : state) {
    waker.wake();
    setup.loop->settle();
  }
}
BENCHMARK(BM_HubIdleTurn);

}  // namespace
