#pragma once
// QtDBus delivers signals only to named slots; this one slot hands whole messages to a closure.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <functional>

namespace tovarn::ui::desktop {

class Relay : public QObject {
  Q_OBJECT
 public:
  explicit Relay(std::function<void(const QDBusMessage&)> fn, QObject* parent = nullptr)
      : QObject(parent), fn_(std::move(fn)) {}

  void set(std::function<void(const QDBusMessage&)> fn) { fn_ = std::move(fn); }

  bool listen(QDBusConnection& bus, const QString& service, const QString& path,
              const QString& interface, const QString& name) {
    return bus.connect(service, path, interface, name, this, SLOT(message(QDBusMessage)));
  }

 public slots:
  void message(const QDBusMessage& m) { fn_(m); }

 private:
  std::function<void(const QDBusMessage&)> fn_;
};

}  // namespace tovarn::ui::desktop
