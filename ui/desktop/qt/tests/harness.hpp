#pragma once
// One QApplication on Xvfb, the desktop services with a sink that collects events, and helpers
// that spin the Qt loop while waiting for events or for a tool started beside the test.

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tovarn/ui/desktop/real.hpp"

namespace tovarn::ui::desktop {
// Failures print the error's text, not its bytes.
inline void PrintTo(const DesktopError& e, std::ostream* os) {
  *os << base::error_chain(e);
}
inline void PrintTo(const ClipboardError& e, std::ostream* os) {
  *os << base::error_chain(e);
}
}  // namespace tovarn::ui::desktop

namespace tovarn::ui::desktop::test {

inline void spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

inline bool spin_until(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

struct Tool {
  int exit_code = -1;
  std::string out;
};

// Runs a program while the Qt loop keeps serving the bus.
inline Tool run_tool(const QString& program, const QStringList& args, int ms = 5000) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  spin_until([&] { return p.state() == QProcess::NotRunning || p.waitForFinished(1); }, ms);
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished();
  }
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          p.readAllStandardOutput().toStdString()};
}

// A helper started beside the test and stopped with it.
class Background {
 public:
  Background(const QString& program, const QStringList& args) {
    p_.start(program, args);
    p_.waitForStarted();
  }
  ~Background() {
    p_.terminate();
    if (!p_.waitForFinished(2000)) {
      p_.kill();
      p_.waitForFinished();
    }
  }
  QProcess& process() { return p_; }

 private:
  QProcess p_;
};

// fake_portal.py on the session bus, with its arguments. It is up once its name is taken, and
// gone only once the name is let go again, so that the next test's portal can take it.
class FakePortal {
 public:
  explicit FakePortal(QStringList args = {}) {
    process_.emplace(QStringLiteral("/usr/bin/python3"),
                     QStringList{QStringLiteral(TOVARN_TEST_DIR "/fake_portal.py")} + args);
    up_ = spin_until([] { return registered(); });
  }
  ~FakePortal() {
    process_.reset();
    spin_until([] { return !registered(); });
  }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;
  [[nodiscard]] bool up() const { return up_; }

 private:
  static bool registered() {
    return QDBusConnection::sessionBus()
        .interface()
        ->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop"))
        .value();
  }
  std::optional<Background> process_;
  bool up_ = false;
};

struct Fixture {
  std::vector<Event> events;
  std::unique_ptr<Services> desktop =
      real_services([this](Event e) { events.push_back(std::move(e)); });

  template <class T>
  const T* find() const {
    for (const auto& e : events)
      if (const auto* p = std::get_if<T>(&e)) return p;
    return nullptr;
  }
  template <class T>
  const T* wait_for(int ms = 5000) {
    spin_until([&] { return find<T>() != nullptr; }, ms);
    return find<T>();
  }
};

// A stand-in xdg-open first on PATH that writes its arguments, one a line, to `args`.
class FakeXdgOpen {
 public:
  FakeXdgOpen() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    QFile script(dir_.filePath("xdg-open"));
    script.open(QIODevice::WriteOnly);
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '%1.part'\n"
                                "mv '%1.part' '%1'\n")
                     .arg(args())
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ::setenv("PATH", (dir_.path().toStdString() + ":" + old_path_).c_str(), 1);
  }
  ~FakeXdgOpen() { ::setenv("PATH", old_path_.c_str(), 1); }
  [[nodiscard]] QString args() const { return dir_.filePath("args"); }
  [[nodiscard]] std::string read() const {
    QFile f(args());
    if (!spin_until([&] { return f.exists(); })) return "(never ran)";
    f.open(QIODevice::ReadOnly);
    return f.readAll().toStdString();
  }
  void hide() { QFile::remove(dir_.filePath("xdg-open")); }

 private:
  QTemporaryDir dir_;
  std::string old_path_;
};

}  // namespace tovarn::ui::desktop::test
