#pragma once
// Runs the application loop on Qt Widgets until a hook ends it (or the last window closes while
// the app has not asked to keep running).

#include <memory>
#include <string>
#include <vector>

#include "tovarn/ui/app.hpp"
#include "tovarn/ui/qt/error.hpp"

namespace tovarn::ui::qt {

struct RunOptions {
  std::string app_name{"tovarn"};
  std::string app_id{};                  // the desktop entry's name, e.g. "dev.tovarn.Hub"
  std::vector<std::string> arguments{};  // passed on to Qt (-platform and the like)
};

// The process's QApplication for as long as this lives: made from the options (the program's
// name and `arguments`) when the process has none yet, and deleted with this; one that exists
// already is used and left alone.
class Application {
 public:
  Application(Application&&) noexcept;
  Application& operator=(Application&&) noexcept;
  ~Application();

 private:
  struct Owned;
  explicit Application(std::unique_ptr<Owned> owned);
  friend Result<Application> ensure_application(const RunOptions& options);
  std::unique_ptr<Owned> owned_;
};

// Fails when a QApplication has to be made and there is no display to open.
[[nodiscard]] Result<Application> ensure_application(const RunOptions& options);

// Fails only when no display can be opened.
[[nodiscard]] Result<void> run(const RunOptions& options, App& app);

}  // namespace tovarn::ui::qt
