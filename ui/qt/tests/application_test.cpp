// The one QApplication bootstrap: made only when the process has none, and only with a display.

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <cstdlib>

#include "tovarn/ui/qt/run.hpp"

namespace tovarn::ui::qt {
namespace {

int bootstrap_cases() {
  ::unsetenv("QT_QPA_PLATFORM");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  auto none = ensure_application({});
  if (none || to_string(none.error()) != "no display: neither DISPLAY nor WAYLAND_DISPLAY is set")
    return 1;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  {
    auto made = ensure_application({.app_name = "made-here"});
    if (!made || !QCoreApplication::instance()) return 2;
    if (QCoreApplication::applicationName() != QLatin1String("made-here")) return 3;
    {
      auto borrowed = ensure_application({.app_name = "another"});
      if (!borrowed) return 4;
    }
    if (!QCoreApplication::instance()) return 5;  // the borrower left it alone
  }
  return QCoreApplication::instance() ? 6 : 0;  // the maker took it down
}

TEST(Application, IsMadeOnlyWhenMissingAndOnlyWithADisplay) {
  // A process of its own, which has no QApplication yet whatever ran before in this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(bootstrap_cases()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovarn::ui::qt
