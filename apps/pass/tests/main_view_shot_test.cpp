// The main vault window's lock screens drawn with real widgets offscreen and saved as PNGs in the
// working folder, for a person to look at: still looking with the server out of reach, the
// create form with a strength line, a wrong master password, and two vaults' tabs.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/main_view.hpp"
#include "tovarn/pass/strength.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/qt/run.hpp"
#include "tovarn/ui/qt/surface.hpp"

namespace tovarn::pass {
namespace {

namespace fs = std::filesystem;

class MainViewShot : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = ui::qt::ensure_application({.app_name = "tovarn-pass-test"});
    ASSERT_TRUE(made) << base::error_chain(made.error());
    qt.emplace(std::move(*made));
  }

  void build(const std::vector<std::string>& names) {
    std::vector<ServerStart> starts;
    for (const std::string& name : names) {
      client::ServerDirs dirs{name, temp / "profile" / "servers" / name,
                              temp / "data" / "servers" / name};
      fs::create_directories(dirs.data);
      fs::create_directories(dirs.config);
      starts.push_back({name, name, dirs, PassFiles::locate(dirs.data, temp / "data")});
    }
    auto made = pass_app_new(std::move(starts), {8192, 1, 1}, std::string("no clipboard yet"));
    ASSERT_TRUE(made) << base::error_chain(made.error());
    app.emplace(std::move(*made));
  }

  // Draws the window at the vault window's size; `typed` runs after the first frame, when the
  // fields exist, and the next frames show what it typed.
  void shoot(const std::string& file, const std::function<void(ui::WindowState&)>& typed = {}) {
    ui::qt::Surface surface({.title = "tovarn pass", .width = 960, .height = 640});
    surface.show();
    for (int i = 0; i < 3; ++i) {
      surface.frame([&](ui::Builder& b) { pass_main_view(*app, ui::WindowId{}, b); });
      for (int j = 0; j < 5; ++j) QCoreApplication::processEvents();
      if (i == 0) {
        if (typed) typed(surface.state());
        // A window shown at its size before it had content lays out anew once resized.
        surface.resize(960, 640);
      }
    }
    const fs::path out = fs::current_path() / file;
    auto saved = surface.save_png(out.string());
    ASSERT_TRUE(saved) << base::error_chain(saved.error());
    EXPECT_GT(fs::file_size(out), 1000u);
  }

  std::optional<ui::qt::Application> qt;
  testing::TempDir temp;
  std::optional<PassApp> app;
};

TEST_F(MainViewShot, LookingWithTheServerOutOfReach) {
  build({"home"});
  app->active.sync = SyncStatus::Failed{"connection refused"};
  shoot("main_view_looking_error.png");
}

TEST_F(MainViewShot, CreateFormWithStrength) {
  build({"home"});
  app->active.state = VaultState::NoVault{LockForm::create()};
  LockForm& form = *app->active.form();
  form.strength = static_cast<std::uint8_t>(StrengthLevel::Weak);
  form.strength_bits = 28.3;
  app->active.sync = SyncStatus::Synced{};
  shoot("main_view_create_strength.png", [&](ui::WindowState& s) {
    s.set_secret_text(form.password.input(), base::SecretString("summer24"));
  });
}

TEST_F(MainViewShot, WrongMasterPassword) {
  build({"home"});
  app->active.state = VaultState::Locked{
      LockForm::unlock(LockNotice{LockNotice::kError, std::string("Wrong master password.")})};
  app->active.sync = SyncStatus::Synced{};
  shoot("main_view_locked_wrong.png");
}

TEST_F(MainViewShot, TwoVaultsTabs) {
  build({"Home", "Work"});
  app->active.state = VaultState::Locked{LockForm::unlock()};
  app->active.sync = SyncStatus::Synced{};
  app->active.changes_waiting = 2;
  app->others.front().state = VaultState::Locked{LockForm::unlock()};
  shoot("main_view_two_tabs.png");
}

}  // namespace
}  // namespace tovarn::pass
