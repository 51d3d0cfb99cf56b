#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QRandomGenerator>

#include <fmt/core.h>

#include "internal.hpp"
#include "tovarn/base/overloaded.hpp"

namespace tovarn::ui::desktop {

bool post(const Waker& waker, Event event) {
  return waker.post([event = std::move(event)](App& app, Context& ctx) {
    if (auto* l = dynamic_cast<Listener*>(&app)) l->desktop_event(ctx, event);
  });
}

std::string to_string(const ClipboardError& e) {
  switch (e.kind) {
    case ClipboardError::Kind::Unsupported:
      return e.message.empty() ? std::string("the clipboard does not offer that") : e.message;
    case ClipboardError::Kind::Stale:
      return "a newer copy replaced it";
    case ClipboardError::Kind::TooLarge:
    case ClipboardError::Kind::Failed:
      return e.message;
  }
  return e.message;
}

namespace detail {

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

PortalRequest portal_request(const QDBusConnection& bus) {
  // The request's path is known before the call, so its Response cannot be missed.
  QString token = QStringLiteral("tovarn%1").arg(QRandomGenerator::global()->generate64());
  QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
  return {token,
          QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token)};
}

std::optional<unsigned> portal_version(QDBusConnection& bus, const QString& interface) {
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kPortalService).value())
    return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(
      kPortalService, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  call << interface << QStringLiteral("version");
  QDBusReply<QDBusVariant> reply = bus.call(call, QDBus::Block, 2000);
  if (!reply.isValid()) return std::nullopt;
  return reply.value().variant().toUInt();
}

namespace {

class DesktopImpl final : public Desktop {
 public:
  explicit DesktopImpl(Sink sink) : sink_(std::move(sink)), bus_(QDBusConnection::sessionBus()) {}

  bool tray_available() override { return detail::tray_available(tray()); }
  std::expected<void, std::string> set_tray(const TrayDescription& d) override {
    return detail::set_tray(tray(), d);
  }
  void remove_tray() override {
    if (tray_) detail::remove_tray(*tray_);
  }

  bool notifications_have_actions() override { return have_actions(notifier()); }
  std::expected<std::uint64_t, std::string> notify(const Notification& n) override {
    return detail::notify(notifier(), n);
  }
  std::expected<void, std::string> withdraw(std::uint64_t id) override {
    return detail::withdraw(notifier(), id);
  }

  ShortcutSupport shortcut_support() override { return support(shortcuts()); }
  void set_shortcuts(const std::vector<Shortcut>& list) override {
    detail::set_shortcuts(shortcuts(), list);
  }

  std::expected<Clipboard*, std::string> clipboard() override {
    if (!clipboard_) {
      auto c = make_clipboard(sink_);
      if (!c) return std::unexpected(c.error());
      clipboard_ = std::move(*c);
    }
    return &as_clipboard(*clipboard_);
  }

  std::uint64_t open_file(const OpenFileOptions& o) override {
    return detail::open_file(dialogs(), o);
  }
  std::uint64_t save_file(const SaveFileOptions& o) override {
    return detail::save_file(dialogs(), o);
  }
  std::uint64_t choose_folder(const std::string& title) override {
    return detail::choose_folder(dialogs(), title);
  }

 private:
  Tray& tray() {
    if (!tray_) tray_ = make_tray(bus_, sink_);
    return *tray_;
  }
  Notifier& notifier() {
    if (!notifier_) notifier_ = make_notifier(bus_, sink_);
    return *notifier_;
  }
  Shortcuts& shortcuts() {
    if (!shortcuts_) shortcuts_ = make_shortcuts(bus_, sink_);
    return *shortcuts_;
  }
  FileDialogs& dialogs() {
    if (!dialogs_) dialogs_ = make_file_dialogs(bus_, sink_);
    return *dialogs_;
  }

  Sink sink_;
  QDBusConnection bus_;
  Own<Tray> tray_;
  Own<Notifier> notifier_;
  Own<Shortcuts> shortcuts_;
  Own<QtClipboard> clipboard_;
  Own<FileDialogs> dialogs_;
};

}  // namespace
}  // namespace detail

std::unique_ptr<Desktop> Desktop::create(Sink sink) {
  return std::make_unique<detail::DesktopImpl>(std::move(sink));
}

std::unique_ptr<Desktop> Desktop::for_loop(const Waker& waker) {
  return create([waker](Event e) { post(waker, std::move(e)); });
}

}  // namespace tovarn::ui::desktop
