#pragma once
// Runs the application loop on Qt Widgets until a hook ends it (or the last window closes while
// the app has not asked to keep running).

#include <expected>
#include <string>
#include <vector>

#include "tovarn/ui/app.hpp"

namespace tovarn::ui::qt {

struct RunOptions {
  std::string app_name{"tovarn"};
  std::string app_id{};                  // the desktop entry's name, e.g. "dev.tovarn.Hub"
  std::vector<std::string> arguments{};  // passed on to Qt (-platform and the like)
};

// Fails only when no display can be opened.
std::expected<void, std::string> run(const RunOptions& options, App& app);

}  // namespace tovarn::ui::qt
