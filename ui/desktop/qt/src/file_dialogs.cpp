// File dialogs: the desktop portal's FileChooser where present, else Qt's own dialog; neither
// blocks the loop.

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileDialog>
#include <QUrl>
#include <QVariantMap>

#include "internal.hpp"
#include "relay.hpp"

namespace tovarn::ui::desktop::detail {
// Asks the user for files or a folder, through the desktop portal over D-Bus or a non-modal-loop
// Qt dialog, and reports the answer to a sink. Whether the portal is there is settled once, at
// construction, and the free functions at the end turn the public options into portal options or
// Qt dialog settings accordingly. Both ways draw request ids from one counter, return the id at
// once and later send one event carrying it. A flag shared by the callbacks of a request keeps a
// second signal from producing a second answer.
struct FilterRule {
  uint kind = 0;  // 0: glob pattern
  QString pattern;
};
// Travels as the D-Bus structure (sa(us)): a name, then an array of kind and pattern pairs.
struct PortalFilter {
  QString name;
  QList<FilterRule> rules;
};
}  // namespace tovarn::ui::desktop::detail
// The macro specialises a Qt template at global scope, so the namespace is closed around it.
// QVariant::fromValue and the D-Bus registration need the types declared.
Q_DECLARE_METATYPE(tovarn::ui::desktop::detail::FilterRule)
Q_DECLARE_METATYPE(tovarn::ui::desktop::detail::PortalFilter)

namespace tovarn::ui::desktop::detail {

QDBusArgument& operator<<(QDBusArgument& a, const FilterRule& r);
const QDBusArgument& operator>>(const QDBusArgument& a, FilterRule& r);
QDBusArgument& operator<<(QDBusArgument& a, const PortalFilter& f);
const QDBusArgument& operator>>(const QDBusArgument& a, PortalFilter& f);
// The field order is the wire format, so the reading operator must take the fields in the same
// order.
QDBusArgument& operator<<(QDBusArgument& a, const FilterRule& r) {
  a.beginStructure();
  a << r.kind << r.pattern;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, FilterRule& r) {
  a.beginStructure();
  a >> r.kind >> r.pattern;
  a.endStructure();
  return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const PortalFilter& f) {
  a.beginStructure();
  a << f.name << f.rules;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, PortalFilter& f) {
  a.beginStructure();
  a >> f.name >> f.rules;
  a.endStructure();
  return a;
}

namespace {
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");

QList<PortalFilter> portal_filters(const std::vector<FileFilter>& filters) {
  QList<PortalFilter> out;
  for (const auto& f : filters) {
    PortalFilter p{qs(f.name), {}};
    // Extensions come without the dot: "md" gives "*.md", while ".md" would give "*..md".
    for (const auto& e : f.extensions) p.rules.append({0, QStringLiteral("*.") + qs(e)});
    out.append(p);
  }
  return out;
}

QString name_filters(const std::vector<FileFilter>& filters) {
  QStringList out;
  for (const auto& f : filters) {
    QStringList patterns;
    for (const auto& e : f.extensions) patterns << QStringLiteral("*.") + qs(e);
    out << QStringLiteral("%1 (%2)").arg(qs(f.name), patterns.join(QLatin1Char(' ')));
  }
  return out.join(QStringLiteral(";;"));
}
}  // namespace

// Separate from the abstract class of the same name in the enclosing namespace, and not derived
// from it.
class FileDialogs : public QObject {
 public:
  FileDialogs(QDBusConnection bus, Sink sink) : bus_(std::move(bus)), sink_(std::move(sink)) {
    // QtDBus can marshal the "filters" option only once the structures and their lists are
    // registered, so this comes before any call.
    qDBusRegisterMetaType<FilterRule>();
    qDBusRegisterMetaType<QList<FilterRule>>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<QList<PortalFilter>>();
    portal_ = portal_version(bus_, kFileChooser).has_value();
  }

  [[nodiscard]] bool portal() const { return portal_; }

  std::uint64_t ask_portal(const QString& method, const QString& title, QVariantMap options) {
    const std::uint64_t id = next_++;
    const PortalRequest req = portal_request(bus_);
    options.insert(QStringLiteral("handle_token"), req.token);
    auto* relay = new Relay(nullptr, this);
    // Held by shared pointer because both callbacks run after this function has returned.
    auto answered = std::make_shared<bool>(false);
    auto on_response = [this, id, relay, answered](const QDBusMessage& m) {
      if (*answered) return;
      *answered = true;
      // The relay is still running this callback, so it must not be deleted on the spot.
      relay->deleteLater();
      const auto args = m.arguments();
      const uint code = args.value(0).toUInt();
      // Response codes: 0 means chosen, 1 cancelled by the user, anything else ended some other
      // way.
      if (code == 1) return sink_(FileDialogCancelled{id});
      if (code != 0) return sink_(FileDialogFailed{id, DesktopError::DialogFailed{}});
      std::vector<std::string> paths;
      const QVariantMap results = qdbus_cast<QVariantMap>(args.value(1));
      for (const QString& uri : results.value(QStringLiteral("uris")).toStringList()) {
        const QUrl url(uri);
        // The sink gets plain paths, so URIs that are not local files are left out; the list can
        // therefore be empty.
        if (url.isLocalFile()) paths.push_back(ss(url.toLocalFile()));
      }
      sink_(FilesChosen{id, std::move(paths)});
    };
    relay->set(std::move(on_response));
    // Listening starts before the call goes out, so that a quick Response is not missed.
    relay->listen(bus_, kPortalService, req.path, QStringLiteral("org.freedesktop.portal.Request"),
                  QStringLiteral("Response"));
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kFileChooser, method);
    // The empty first argument is the parent window: the portal's dialog is tied to none.
    call << QString() << title << options;
    auto* w = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(w, &QDBusPendingCallWatcher::finished, this,
            [this, id, relay, answered, req](QDBusPendingCallWatcher* self) {
              self->deleteLater();
              QDBusPendingReply<QDBusObjectPath> reply = *self;
              // A refused call opens no dialog to wait for, so the failure is reported here,
              // unless a Response already answered this id.
              if (reply.isError()) {
                if (*answered) return;
                *answered = true;
                relay->deleteLater();
                return sink_(
                    FileDialogFailed{id, DesktopError::DialogFailed{error_text(reply.error())}});
              }
              // Older portals answer on a path of their own choosing.
              if (reply.value().path() != req.path)
                relay->listen(bus_, kPortalService, reply.value().path(),
                              QStringLiteral("org.freedesktop.portal.Request"),
                              QStringLiteral("Response"));
            });
    return id;
  }

  std::uint64_t show(const QString& title, QFileDialog::AcceptMode accept,
                     QFileDialog::FileMode mode, const QString& filters, const QString& suggested) {
    const std::uint64_t id = next_++;
    auto* d = new QFileDialog(nullptr, title);
    // The dialog has no parent to own it, so it deletes itself on closing.
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setAcceptMode(accept);
    d->setFileMode(mode);
    if (mode == QFileDialog::Directory) d->setOption(QFileDialog::ShowDirsOnly);
    if (!filters.isEmpty()) d->setNameFilter(filters);
    if (!suggested.isEmpty()) d->selectFile(suggested);
    auto answered = std::make_shared<bool>(false);
    connect(d, &QFileDialog::filesSelected, this, [this, id, answered](const QStringList& files) {
      *answered = true;
      std::vector<std::string> paths;
      for (const auto& f : files) paths.push_back(ss(f));
      sink_(FilesChosen{id, std::move(paths)});
    });
    // `finished` also follows an accepted choice; `filesSelected` has set the flag by then, so
    // only a dialog closed without a choice counts as cancelled.
    connect(d, &QDialog::finished, this, [this, id, answered](int) {
      if (!*answered) sink_(FileDialogCancelled{id});
    });
    // `open` returns at once, unlike `exec`, which would block here until the user answered.
    d->open();
    return id;
  }

 private:
  QDBusConnection bus_;
  Sink sink_;
  bool portal_ = false;
  std::uint64_t next_ = 1;
};

Own<FileDialogs> make_file_dialogs(QDBusConnection bus, const Sink& sink) {
  return Own<FileDialogs>(new FileDialogs(std::move(bus), sink));
}
std::uint64_t open_file(FileDialogs& f, const OpenFileOptions& o) {
  if (f.portal()) {
    QVariantMap options{{QStringLiteral("multiple"), o.multiple}};
    if (!o.filters.empty())
      options.insert(QStringLiteral("filters"), QVariant::fromValue(portal_filters(o.filters)));
    return f.ask_portal(QStringLiteral("OpenFile"), qs(o.title), options);
  }
  return f.show(qs(o.title), QFileDialog::AcceptOpen,
                o.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile,
                name_filters(o.filters), {});
}
std::uint64_t save_file(FileDialogs& f, const SaveFileOptions& o) {
  if (f.portal()) {
    QVariantMap options;
    if (!o.suggested_name.empty())
      options.insert(QStringLiteral("current_name"), qs(o.suggested_name));
    if (!o.filters.empty())
      options.insert(QStringLiteral("filters"), QVariant::fromValue(portal_filters(o.filters)));
    return f.ask_portal(QStringLiteral("SaveFile"), qs(o.title), options);
  }
  return f.show(qs(o.title), QFileDialog::AcceptSave, QFileDialog::AnyFile, name_filters(o.filters),
                qs(o.suggested_name));
}
std::uint64_t choose_folder(FileDialogs& f, const std::string& title) {
  // The portal picks folders through OpenFile too, with the "directory" option.
  if (f.portal())
    return f.ask_portal(QStringLiteral("OpenFile"), qs(title),
                        {{QStringLiteral("directory"), true}});
  return f.show(qs(title), QFileDialog::AcceptOpen, QFileDialog::Directory, {}, {});
}
// Deleting needs the complete class, which is defined only in this source file. Qt drops the
// object's connections with it, so a Qt dialog still open then reports nothing.
void destroy(FileDialogs* f) {
  delete f;
}

}  // namespace tovarn::ui::desktop::detail
