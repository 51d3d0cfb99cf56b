#pragma once
// One running instance per application id on the session bus (org.freedesktop.Application).

#include <string>
#include <vector>

#include "tovarn/ui/desktop/events.hpp"
#include "tovarn/ui/qt/run.hpp"

namespace tovarn::ui::desktop {

struct RunOptions {
  qt::RunOptions qt{};                   // qt.app_id is the bus name; empty: no single instance
  std::vector<std::string> arguments{};  // this start's own arguments, handed to a running instance
};

// Offers this start (arguments, working folder, activation token) to an instance already
// registered under the app id and returns at once when it takes it. Otherwise registers this
// process under the id, runs the loop, and delivers later starts as SecondStart events to the
// app's Listener.
qt::Result<void> run(const RunOptions& options, App& app);

// The object path of an application id: "dev.tovarn.Hub" -> "/dev/tovarn/Hub".
std::string object_path(std::string_view app_id);

}  // namespace tovarn::ui::desktop
