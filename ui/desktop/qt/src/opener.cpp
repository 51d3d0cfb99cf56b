/*
 * Opens addresses and files with the desktop's handlers and finds the window that portals should
 * use as parent. Both open functions ask the portal first, if its service is on the bus, and wait
 * up to five seconds for the reply. Any other outcome than a normal reply leads to xdg-open, and
 * the portal's error text is carried along for the message when xdg-open is missing too. Success
 * means that the request was taken or xdg-open was started, not that a viewer has shown anything.
 */
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QVariantMap>
#include <QWidget>

#include <fcntl.h>

#include "internal.hpp"
#include "tovarn/base/io.hpp"
#include "tovarn/ui/desktop/printing.hpp"

namespace tovarn::ui::desktop::detail {

namespace {

const QString kOpenUri = QStringLiteral("org.freedesktop.portal.OpenURI");

// The connection is tested first, because without one there is no bus interface to ask.
bool have_portal(QDBusConnection& bus) {
  return bus.isConnected() && bus.interface()->isServiceRegistered(kPortalService).value();
}

Result<void> through_xdg_open(std::string_view uri, const std::string& portal_said) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (program.isEmpty()) {
    std::string why = "no OpenURI portal and no xdg-open";
    if (!portal_said.empty()) why = portal_said + "; no xdg-open";
    return std::unexpected(DesktopError::OpenFailed{why});
  }
  // The address is one argument of its own; no shell reads it.
  if (!QProcess::startDetached(program, {qs(uri)}))
    return std::unexpected(DesktopError::OpenFailed{"xdg-open could not be started"});
  return {};
}

}  // namespace

QString dialog_parent() {
  QWidget* window = QApplication::activeWindow();
  if (window == nullptr) {
    // A program with one window and no window manager to activate it: that window.
    QWidget* only = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // Hidden widgets and other window types, such as dialogs and popups, do not count. A second
      // match gives no parent, since nothing tells which of the two is meant.
      if (!w->isVisible() || w->windowType() != Qt::Window) continue;
      if (only != nullptr) return {};
      only = w;
    }
    window = only;
  }
  const std::uint64_t id = window != nullptr ? static_cast<std::uint64_t>(window->winId()) : 0;
  return qs(portal_parent(ss(QGuiApplication::platformName()), id));
}

Result<void> open_uri(std::string_view uri) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  std::string portal_said;
  if (have_portal(bus)) {
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kOpenUri,
                                                       QStringLiteral("OpenURI"));
    call << dialog_parent() << qs(uri) << QVariantMap();
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage) return {};
    portal_said = error_text(reply);
  }
  return through_xdg_open(uri, portal_said);
}

Result<void> open_file(const std::filesystem::path& path, const QString& parent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  std::string portal_said;
  if (have_portal(bus)) {
    // The portal takes the open file, not its name, so a sandboxed viewer can read it too.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A file that cannot be opened here skips the portal and goes to xdg-open by path, with no
    // portal error to report.
    if (fd) {
      QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kOpenUri,
                                                         QStringLiteral("OpenFile"));
      // QDBusUnixFileDescriptor duplicates the descriptor, so fd still owns its own and closes it
      // at the end of the block.
      call << parent << QVariant::fromValue(QDBusUnixFileDescriptor(fd.get())) << QVariantMap();
      const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
      if (reply.type() == QDBusMessage::ReplyMessage) return {};
      portal_said = error_text(reply);
    }
  }
  return through_xdg_open(path.native(), portal_said);
}

}  // namespace tovarn::ui::desktop::detail
