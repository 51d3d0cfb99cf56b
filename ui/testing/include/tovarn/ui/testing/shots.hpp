#pragma once
// Where screenshots go. Screenshots are for a person to look at, not assertions: the cases that
// make them are registered with the ctest label "screenshots" (tovarn_screenshots), which
// scripts/test.sh leaves out and scripts/screenshots.sh runs.
//
//   auto path = ui::testing::shot_path("vault-window-unlocked.png");
//   window_widget->grab().save(QString::fromStdString(path.string()));

#include <filesystem>
#include <string_view>

namespace tovarn::ui::testing {

// The folder named by TOVARN_SHOT_DIR, else `screenshots` in the build folder; made when missing.
std::filesystem::path shot_dir();

// `name` inside shot_dir().
std::filesystem::path shot_path(std::string_view name);

}  // namespace tovarn::ui::testing
