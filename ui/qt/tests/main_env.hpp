#pragma once
// Every test here uses real widgets on Qt's offscreen platform, in one QApplication.

#include <QApplication>

#include <memory>

#include "tovarn/ui/qt/surface.hpp"

namespace tovarn::ui::qt::test {

inline QApplication& application() {
  static int argc = 1;
  static char name[] = "tovarn_ui_qt_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new QApplication(argc, argv);
    prepare_application();
    return a;
  }();
  return *app;
}

inline void settle() {
  application();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace tovarn::ui::qt::test
