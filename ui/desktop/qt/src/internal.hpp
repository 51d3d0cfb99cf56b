#pragma once
// The Qt-backed services, one class each, behind the interfaces; all on the main thread.

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "tovarn/ui/desktop/services.hpp"

namespace tovarn::ui::desktop::detail {

inline QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string ss(const QString& s) {
  return s.toStdString();
}
std::string error_text(const QDBusError& e);
std::string error_text(const QDBusMessage& reply);

// Escapes the characters that the notification body markup reads.
std::string escape_markup(std::string_view text);

class Tray;
class Notifier;
class Shortcuts;
class QtClipboard;
class FileDialogs;
class Printer;
void destroy(Tray* t);
void destroy(Notifier* n);
void destroy(Shortcuts* s);
void destroy(QtClipboard* c);
void destroy(FileDialogs* f);
void destroy(Printer* p);

template <class T>
struct Deleter {
  void operator()(T* p) const { destroy(p); }
};
template <class T>
using Own = std::unique_ptr<T, Deleter<T>>;

Own<Tray> make_tray(QDBusConnection bus, const Sink& sink);
bool tray_available(Tray& t);
Result<void> set_tray(Tray& t, const TrayDescription& d);
void remove_tray(Tray& t);

Own<Notifier> make_notifier(QDBusConnection bus, const Sink& sink);
bool have_actions(Notifier& n);
Result<std::uint64_t> notify(Notifier& n, const Notification& note);
Result<void> withdraw(Notifier& n, std::uint64_t id);

Own<Shortcuts> make_shortcuts(QDBusConnection bus, const Sink& sink);
ShortcutSupport support(Shortcuts& s);
void set_shortcuts(Shortcuts& s, const std::vector<Shortcut>& list);

ClipboardResult<Own<QtClipboard>> make_clipboard(const Sink& sink);

// The first of `targets` that the X11 clipboard's owner offers, read with at most `limit` bytes
// in memory; none when none is offered.
struct X11Offer {
  QString target;
  QByteArray bytes;
};
ClipboardResult<std::optional<X11Offer>> read_x11_clipboard(const QStringList& targets,
                                                            std::size_t limit);
desktop::Clipboard& as_clipboard(QtClipboard& c);

Own<FileDialogs> make_file_dialogs(QDBusConnection bus, const Sink& sink);
std::uint64_t open_file(FileDialogs& f, const OpenFileOptions& o);
std::uint64_t save_file(FileDialogs& f, const SaveFileOptions& o);
std::uint64_t choose_folder(FileDialogs& f, const std::string& title);

// The active window (else the only one shown) as portals take it as their parent: "x11:" and
// its id in hex; empty where there is none or the platform is not X11.
QString dialog_parent();
// The OpenURI portal, with that parent, else xdg-open with the address as its one argument.
Result<void> open_uri(std::string_view uri);
// A local file in the desktop's handler for its type: the OpenURI portal's OpenFile with the
// file's descriptor, else xdg-open with the path as its one argument.
Result<void> open_file(const std::filesystem::path& path, const QString& parent);

Own<Printer> make_printer(QDBusConnection bus, const Sink& sink);
Result<std::uint64_t> request_print(Printer& p, std::span<const std::uint8_t> pdf,
                                    std::string_view title);

// Portal requests: a handle token and the request path it will answer on.
struct PortalRequest {
  QString token;
  QString path;
};
PortalRequest portal_request(const QDBusConnection& bus);
inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
// The version of a portal interface, none when the portal is absent.
std::optional<unsigned> portal_version(QDBusConnection& bus, const QString& interface);

}  // namespace tovarn::ui::desktop::detail
