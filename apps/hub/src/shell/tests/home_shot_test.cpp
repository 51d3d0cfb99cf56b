// The home window drawn by the Qt backend on the offscreen platform, with two servers (one vault
// locked after a wrong password, one unlocked) and the notices a user meets: written as
// home_*.png in the working folder, for a person to look at.

#include <gtest/gtest.h>

#include <filesystem>

#include "hub_testing.hpp"
#include "tovarn/hub/home.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_slot.hpp"
#include "tovarn/ui/qt/run.hpp"
#include "tovarn/ui/qt/surface.hpp"

// Last: Qt defines `slots`, a name the hub's state uses.
#include <QCoreApplication>

namespace tovarn::hub::test {
namespace {

void shoot(HubApp& hub, const std::string& file) {
  ui::qt::Surface surface({.title = "tovarn hub", .width = kHomeWidth, .height = kHomeHeight});
  surface.show();
  for (int i = 0; i < 3; ++i) {
    surface.frame([&](ui::Builder& b) { HomeWindow::view(hub, b); });
    for (int j = 0; j < 5; ++j) QCoreApplication::processEvents();
    if (i == 0) surface.resize(kHomeWidth, kHomeHeight);
  }
  const fs::path out = fs::current_path() / file;
  auto saved = surface.save_png(out.string());
  ASSERT_TRUE(saved) << base::error_chain(saved.error());
  EXPECT_GT(fs::file_size(out), 1000u);
}

TEST(HomeShot, ThreePagesWithTwoServersAndTheirNotices) {
  auto qt = ui::qt::ensure_application({.app_name = "tovarn-hub-test"});
  ASSERT_TRUE(qt) << base::error_chain(qt.error());
  ui::qt::prepare_application();
  HubFixture::Options options;
  options.each_server = [](const client::Profile&, const client::ServerDirs& dirs) {
    HubFixture::write(dirs.config / "name", dirs.name == "s0" ? "Home" : "Work");
  };
  HubFixture f({"s0", "s1"}, options);
  HubApp& hub = f.app();
  pass::ServerVault& home = pass::servers::slot(hub.pass, 0);
  home.state = pass::VaultState::Locked{
      pass::LockForm::unlock({.kind = pass::LockNotice::kError, .text = "Wrong master password."})};
  auto keys = vault::Keyring::new_random();
  ASSERT_TRUE(keys);
  pass::servers::slot(hub.pass, 1).state = pass::VaultState::Unlocked{pass::UnlockedViewBox(
      new pass::UnlockedView(vault::UnlockedVault{std::move(*keys), {}, {}, {}, {8192, 1, 1}}, 0))};
  host::load_app_icons(hub);
  ASSERT_TRUE(hub.home.app_icons[2]);

  shoot(hub, "home_home.png");
  hub.home.page = HomePage::Server;
  hub.home.notice =
      HomeNotice{.kind = ui::BannerKind::Success, .text = "Removed Lab from this device."};
  shoot(hub, "home_server.png");
  hub.home.page = HomePage::This;
  hub.pass.shortcuts.support =
      ui::desktop::ShortcutsUnavailable{ui::desktop::DesktopError::NoGlobalShortcuts{}};
  hub.settings_error =
      "Could not save the setting: writing pass.device.new: No space left on device";
  shoot(hub, "home_device.png");
}

}  // namespace
}  // namespace tovarn::hub::test
