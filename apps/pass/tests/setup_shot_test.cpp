// The dialog "Fill logins in Brave" after a set-up, drawn with real widgets offscreen and saved
// as browser_setup.png in the working folder, for a person to look at.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <optional>

#include "tovarn/base/error.hpp"
#include "tovarn/pass/browser_setup.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/qt/run.hpp"
#include "tovarn/ui/qt/surface.hpp"

namespace tovarn::pass {
namespace {

namespace fs = std::filesystem;

TEST(BrowserSetupShot, SixStepsAfterASetUp) {
  auto app = ui::qt::ensure_application({.app_name = "tovarn-pass-test"});
  ASSERT_TRUE(app) << base::error_chain(app.error());
  testing::TempDir temp;
  install::BrowserInstall at{temp / "home/.config", temp / "data", temp / "bin/tovarn-pass-bridge",
                             temp / "home"};
  fs::create_directories(temp / "bin");
  std::ofstream(at.bridge) << "#!/bin/sh\n";
  BrowserAvailability browser = at;
  std::optional<BrowserSetupDialog> dialog;
  (void)browser_setup_action(dialog, {SetupRequest::Kind::Open, {}}, browser, nullptr);
  (void)browser_setup_action(dialog, {SetupRequest::Kind::SetUp, {}}, browser, nullptr);
  ASSERT_TRUE(std::holds_alternative<setup_result::Done>(dialog->result));

  ui::qt::Surface surface({.title = "Fill logins in Brave", .width = 560, .height = 600});
  surface.show();
  for (int i = 0; i < 3; ++i) {
    surface.frame([&](ui::Builder& b) {
      browser_setup_view(b, b.root(), *dialog, browser, [](ui::WidgetId, SetupRequest) {});
    });
    for (int j = 0; j < 5; ++j) QCoreApplication::processEvents();
    // A window shown at its size before it had content lays out anew once resized.
    if (i == 0) surface.resize(560, 720);
  }
  const fs::path out = fs::current_path() / "browser_setup.png";
  auto saved = surface.save_png(out.string());
  ASSERT_TRUE(saved) << base::error_chain(saved.error());
  EXPECT_GT(fs::file_size(out), 1000u);
}

}  // namespace
}  // namespace tovarn::pass
