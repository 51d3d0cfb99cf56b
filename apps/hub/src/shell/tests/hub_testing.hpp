#pragma once
// The hub over real server folders in a temporary profile, the desktop's fakes and the headless
// loop: what tovarn-hub's start-up builds, minus the Qt application.
//
//   HubFixture f({"alpha", "beta"});    // two server folders, vault indexes 0 and 1
//   f.start();                           // the shell's start hook runs in the loop
//   host::raise_home(f.app(), f.loop->context());
//   f.loop->settle();

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/hub/hub.hpp"
#include "tovarn/hub/hub_app.hpp"
#include "tovarn/hub/hub_shell.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/files.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/vault_worker.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/desktop/fakes/desktop.hpp"
#include "tovarn/ui/testing/loop.hpp"

namespace tovarn::hub::test {

namespace fs = std::filesystem;
using tovarn::testing::TempDir;

struct HubFixture {
  struct Options {
    StartMode mode = StartMode::Background;
    // The device settings file written before start, when given.
    std::optional<std::string> device_json;
    // Runs on each server's folders once they exist, before the vault window reads them.
    std::function<void(const client::Profile&, const client::ServerDirs&)> each_server{};
  };

  explicit HubFixture(const std::vector<std::string>& names) : HubFixture(names, Options{}) {}
  HubFixture(const std::vector<std::string>& names, Options options) {
    if (options.device_json) {
      fs::create_directories(profile.data);
      write(profile.data / "pass.device", *options.device_json);
    }
    std::vector<pass::ServerStart> starts;
    std::vector<ServerRecord> records;
    for (const std::string& name : names) {
      client::ServerDirs dirs = profile.server(name);
      EXPECT_TRUE(dirs.create_config_dir());
      fs::create_directories(dirs.data);
      if (options.each_server) options.each_server(profile, dirs);
      auto display = dirs.display_name();
      EXPECT_TRUE(display);
      starts.push_back({name, display ? *display : name, dirs,
                        pass::PassFiles::locate(dirs.data, profile.data)});
      auto page =
          ServerPage::create(dirs.config, dirs.config, std::string(history::kClipboardNotOpen));
      if (!page) {
        ADD_FAILURE() << base::error_chain(page.error());
        std::abort();
      }
      records.push_back({dirs, std::move(*page)});
    }
    auto made = pass::pass_app_new(std::move(starts), {8192, 1, 1},
                                   std::string(history::kClipboardNotOpen));
    if (!made) {
      ADD_FAILURE() << base::error_chain(made.error());
      std::abort();
    }
    hub.emplace(std::move(*made), std::move(records), ui::RgbaImage{}, options.mode,
                temp / "bin" / "tovarn-notes", profile);
    shell.emplace(*hub, desktop);
    loop.emplace(*shell);
  }

  HubApp& app() { return *hub; }
  ui::Context& ctx() { return loop->context(); }
  void start() { loop->start(); }

  static void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  TempDir temp;
  client::Profile profile{temp / "config", temp / "data"};
  ui::desktop::fakes::FakeDesktop desktop;
  // In this order: the loop ends first, then the shell, then the state, then the services.
  std::optional<HubApp> hub;
  std::optional<HubShell> shell;
  std::optional<ui::testing::HeadlessLoop> loop;
};

// Makes the account's vault in the server's folder, as the vault window would; the folder must
// name a server that allows its device key.
inline void make_vault(const client::Profile& profile, const client::ServerDirs& dirs,
                       const std::string& password) {
  using namespace std::chrono_literals;
  auto loop = std::make_shared<ui::detail::LoopShared>();
  auto ends = pass::vault_worker::spawn(dirs, pass::PassFiles::locate(dirs.data, profile.data),
                                        {8192, 1, 1}, ui::Waker(loop));
  ASSERT_TRUE(ends.commands.send(pass::VaultCommand::Create{base::SecretString(password)}));
  for (;;) {
    auto e = ends.events.recv_for(60s);
    ASSERT_TRUE(e) << "no answer to creating the vault";
    if (const auto* opened = std::get_if<pass::VaultEvent::Opened>(&e->kind)) {
      ASSERT_TRUE(opened->result) << base::error_chain(opened->result.error());
      return;
    }
  }
}

// The rows of a store file as the sqlite3 program counts them.
inline std::string count_rows(const fs::path& db) {
  auto out = tovarn::testing::run_program({"sqlite3", db.string(), "SELECT count(*) FROM items"});
  EXPECT_TRUE(out.exited_zero) << out.text;
  return out.text;
}

}  // namespace tovarn::hub::test
