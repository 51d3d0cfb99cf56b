/*
 * Builds the bundle of desktop services that an application talks to, with thin wrappers over the
 * functions of the detail namespace. A lazy wrapper checks the thread, creates its implementation
 * on the session bus at the first call that needs one, and passes calls on to it. Events travel
 * the other way through forwarders that read one shared sink at the moment of delivery, so the
 * receiver can be set or replaced before or after a service exists. The helpers at the top turn
 * bus errors into text and prepare calls to the desktop portal.
 */
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QRandomGenerator>
#include <QThread>

#include "internal.hpp"
#include "tovarn/base/check.hpp"
#include "tovarn/ui/desktop/real.hpp"

namespace tovarn::ui::desktop {

namespace detail {

// Falls from message to name to a fixed sentence, so the text is not empty even for an error that
// carries no details.
std::string error_text(const QDBusError& e) {
  if (!e.message().isEmpty()) return ss(e.message());
  if (!e.name().isEmpty()) return ss(e.name());
  return "the desktop did not answer";
}

std::string error_text(const QDBusMessage& reply) {
  if (!reply.errorMessage().isEmpty()) return ss(reply.errorMessage());
  if (!reply.errorName().isEmpty()) return ss(reply.errorName());
  return "the desktop did not answer";
}

// The caller has to send the token as handle_token in the call's options; the portal builds the
// request path from it, and the random part keeps requests apart.
PortalRequest portal_request(const QDBusConnection& bus) {
  // The request's path is known before the call, so its Response cannot be missed.
  QString token = QStringLiteral("tovarn%1").arg(QRandomGenerator::global()->generate64());
  // A unique bus name such as ":1.42" becomes "1_42", because object paths allow neither colons
  // nor dots.
  QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
  return {token,
          QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token)};
}

// An empty result covers an absent portal, a portal without this interface and a failed call
// alike, so callers can use it as a test for support.
std::optional<unsigned> portal_version(QDBusConnection& bus, const QString& interface) {
  // A portal name without an owner ends the check here, before a call that would start the service
  // or wait for it.
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kPortalService).value())
    return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(
      kPortalService, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  call << interface << QStringLiteral("version");
  // Blocks the calling thread for up to 2000 ms.
  QDBusReply<QDBusVariant> reply = bus.call(call, QDBus::Block, 2000);
  if (!reply.isValid()) return std::nullopt;
  return reply.value().variant().toUInt();
}

namespace {

// Each service comes into being on first use, so that the bus and Qt are touched only then (the
// bundle may be made before the Qt application); all of them hand their events to one target
// that `deliver_to` may change at any time.
using Target = std::shared_ptr<Sink>;

// QtDBus and QClipboard belong to the application's thread.
void expect_main_thread() {
  // Without an application object there is no main thread to compare with, so that case fails the
  // check too.
  const QCoreApplication* app = QCoreApplication::instance();
  base::expects(app && QThread::currentThread() == app->thread(),
                "the desktop services are used on the main thread of the Qt application");
}

// The closure shares ownership of the target and looks inside it at each event. Events that arrive
// while no sink is set are dropped.
Sink forward(const Target& target) {
  return [target](Event e) {
    if (*target) (*target)(std::move(e));
  };
}

class LazyTray final : public desktop::Tray {
 public:
  explicit LazyTray(Target target) : target_(std::move(target)) {}
  bool available() override { return tray_available(get()); }
  Result<void> set(const TrayDescription& d) override { return set_tray(get(), d); }
  // Does not go through get(), so removing a tray that was never made neither creates one nor
  // touches the bus.
  void remove() override {
    if (impl_) remove_tray(*impl_);
  }

 private:
  detail::Tray& get() {
    expect_main_thread();
    if (!impl_) impl_ = make_tray(QDBusConnection::sessionBus(), forward(target_));
    return *impl_;
  }
  Target target_;
  Own<detail::Tray> impl_;
};

class LazyNotifications final : public Notifications {
 public:
  explicit LazyNotifications(Target target) : target_(std::move(target)) {}
  // The detail:: prefix is needed here: unqualified, the name would find this member function,
  // which takes no argument.
  bool have_actions() override { return detail::have_actions(get()); }
  Result<std::uint64_t> show(const Notification& n) override { return notify(get(), n); }
  Result<void> withdraw(std::uint64_t id) override { return detail::withdraw(get(), id); }

 private:
  Notifier& get() {
    expect_main_thread();
    if (!impl_) impl_ = make_notifier(QDBusConnection::sessionBus(), forward(target_));
    return *impl_;
  }
  Target target_;
  Own<Notifier> impl_;
};

class LazyShortcuts final : public desktop::Shortcuts {
 public:
  explicit LazyShortcuts(Target target) : target_(std::move(target)) {}
  ShortcutSupport support() override { return detail::support(get()); }
  void set(const std::vector<Shortcut>& list) override { set_shortcuts(get(), list); }

 private:
  detail::Shortcuts& get() {
    expect_main_thread();
    if (!impl_) impl_ = make_shortcuts(QDBusConnection::sessionBus(), forward(target_));
    return *impl_;
  }
  Target target_;
  Own<detail::Shortcuts> impl_;
};

class LazyFileDialogs final : public desktop::FileDialogs {
 public:
  explicit LazyFileDialogs(Target target) : target_(std::move(target)) {}
  std::uint64_t open_file(const OpenFileOptions& o) override { return detail::open_file(get(), o); }
  std::uint64_t save_file(const SaveFileOptions& o) override { return detail::save_file(get(), o); }
  std::uint64_t choose_folder(const std::string& title) override {
    return detail::choose_folder(get(), title);
  }

 private:
  detail::FileDialogs& get() {
    expect_main_thread();
    if (!impl_) impl_ = make_file_dialogs(QDBusConnection::sessionBus(), forward(target_));
    return *impl_;
  }
  Target target_;
  Own<detail::FileDialogs> impl_;
};

// Keeps no state and takes no target: the outcome goes straight back to the caller instead of
// arriving as an event.
class RealOpener final : public Opener {
 public:
  Result<void> open_uri(std::string_view uri) override {
    expect_main_thread();
    return detail::open_uri(uri);
  }
};

class LazyPrinter final : public desktop::Printer {
 public:
  explicit LazyPrinter(Target target) : target_(std::move(target)) {}
  Result<std::uint64_t> request_print(std::span<const std::uint8_t> pdf,
                                      std::string_view title) override {
    return detail::request_print(get(), pdf, title);
  }

 private:
  detail::Printer& get() {
    expect_main_thread();
    if (!impl_) impl_ = make_printer(QDBusConnection::sessionBus(), forward(target_));
    return *impl_;
  }
  Target target_;
  Own<detail::Printer> impl_;
};

class RealServices final : public Services {
 public:
  RealServices()
      : target_(std::make_shared<Sink>()),
        tray_(target_),
        notifications_(target_),
        shortcuts_(target_),
        dialogs_(target_),
        printer_(target_) {}

  using Services::deliver_to;
  // Assigns into the shared sink rather than swapping the pointer, so forwarders already handed
  // out see the new receiver.
  void deliver_to(Sink sink) override { *target_ = std::move(sink); }

  desktop::Tray& tray() override { return tray_; }
  Notifications& notifications() override { return notifications_; }
  desktop::Shortcuts& shortcuts() override { return shortcuts_; }
  // Created here rather than in a wrapper because creation can fail. A failure is returned and
  // clipboard_ stays empty, so the next call tries again.
  ClipboardResult<Clipboard*> clipboard() override {
    if (!clipboard_) {
      // Without an application the thread check would fail hard, so it is skipped and the result
      // of make_clipboard decides.
      if (QCoreApplication::instance()) expect_main_thread();
      TOVARN_TRY(made, make_clipboard(forward(target_)));
      clipboard_ = std::move(made);
    }
    return &as_clipboard(*clipboard_);
  }
  desktop::FileDialogs& file_dialogs() override { return dialogs_; }
  Opener& opener() override { return opener_; }
  desktop::Printer& printer() override { return printer_; }

 private:
  // Must stay declared before the wrappers: members are initialised in this order, and the
  // wrappers copy this pointer.
  Target target_;
  LazyTray tray_;
  LazyNotifications notifications_;
  LazyShortcuts shortcuts_;
  Own<QtClipboard> clipboard_;
  LazyFileDialogs dialogs_;
  RealOpener opener_;
  LazyPrinter printer_;
};

}  // namespace
}  // namespace detail

// Events are dropped until deliver_to is called on the result.
std::unique_ptr<Services> real_services() {
  return std::make_unique<detail::RealServices>();
}

std::unique_ptr<Services> real_services(Sink sink) {
  auto s = real_services();
  s->deliver_to(std::move(sink));
  return s;
}

std::unique_ptr<Services> real_services(const Waker& waker) {
  return real_services(loop_sink(waker));
}

}  // namespace tovarn::ui::desktop
