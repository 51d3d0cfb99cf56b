#include <gtest/gtest.h>

#include <QApplication>

// Every group runs on a private bus under Xvfb; the real clipboard needs the application.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tovarn-hub-history-test"));
  return RUN_ALL_TESTS();
}

// fontconfig keeps its caches until the process ends; that is not ours to free.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libxcb\n";
}
