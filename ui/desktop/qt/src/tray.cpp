// The tray icon as a StatusNotifierItem with a com.canonical.dbusmenu menu, served by hand so
// that an unchanged description costs no bus traffic and registration failures are seen.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QVariantMap>

#include <fmt/core.h>
#include <unistd.h>

#include "internal.hpp"
#include "tovarn/ui/qt/svg.hpp"

namespace tovarn::ui::desktop::detail {
// One rendering of the icon, sent as the structure (iiay) with four bytes per pixel.
struct SniPixmap {
  int width = 0;
  int height = 0;
  QByteArray argb;  // big-endian ARGB32
};
using SniPixmaps = QList<SniPixmap>;
struct SniToolTip {
  QString icon_name;
  SniPixmaps icon;
  QString title;
  QString text;
};
// A menu entry's id with its properties, the element type of the GetGroupProperties answer.
struct MenuProps {
  int id = 0;
  QVariantMap props;
};
using MenuPropsList = QList<MenuProps>;
}  // namespace tovarn::ui::desktop::detail

// Declaring the element types is enough, because Qt derives the metatypes of the QList forms from
// them.
Q_DECLARE_METATYPE(tovarn::ui::desktop::detail::SniPixmap)
Q_DECLARE_METATYPE(tovarn::ui::desktop::detail::SniToolTip)
Q_DECLARE_METATYPE(tovarn::ui::desktop::detail::MenuProps)

namespace tovarn::ui::desktop::detail {

QDBusArgument& operator<<(QDBusArgument& a, const SniPixmap& p);
const QDBusArgument& operator>>(const QDBusArgument& a, SniPixmap& p);
QDBusArgument& operator<<(QDBusArgument& a, const SniToolTip& t);
const QDBusArgument& operator>>(const QDBusArgument& a, SniToolTip& t);
QDBusArgument& operator<<(QDBusArgument& a, const MenuProps& m);
const QDBusArgument& operator>>(const QDBusArgument& a, MenuProps& m);

// As with the other operators below, the sequence of fields is the protocol's wire format, so
// reordering them would break hosts that read the item.
QDBusArgument& operator<<(QDBusArgument& a, const SniPixmap& p) {
  a.beginStructure();
  a << p.width << p.height << p.argb;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, SniPixmap& p) {
  a.beginStructure();
  a >> p.width >> p.height >> p.argb;
  a.endStructure();
  return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const SniToolTip& t) {
  a.beginStructure();
  // The nested icon list is written through the SniPixmap operator above.
  a << t.icon_name << t.icon << t.title << t.text;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, SniToolTip& t) {
  a.beginStructure();
  a >> t.icon_name >> t.icon >> t.title >> t.text;
  a.endStructure();
  return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const MenuProps& m) {
  a.beginStructure();
  a << m.id << m.props;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, MenuProps& m) {
  a.beginStructure();
  a >> m.id >> m.props;
  a.endStructure();
  return a;
}

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// The static initialiser runs once per process, however many trays are made. Properties that hold
// these types could not be sent without it.
void register_types() {
  static const bool done = [] {
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
    qDBusRegisterMetaType<MenuProps>();
    qDBusRegisterMetaType<MenuPropsList>();
    return true;
  }();
  (void)done;
}

// Maps 0..1 to 0..255 with rounding: 0.5 gives 127.5 + 0.5 = 128. Values outside the range are
// clamped first, so the cast cannot wrap.
std::uint8_t channel(float v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// Renders the SVG as a one-colour icon: the shape comes from the drawing's alpha and the colour
// from the tint. An empty SVG gives an empty list, and one failed size fails the whole call.
Result<SniPixmaps> tinted_icon(const TrayDescription& d) {
  SniPixmaps out;
  if (d.icon_svg.empty()) return out;
  const std::span<const std::uint8_t> doc(reinterpret_cast<const std::uint8_t*>(d.icon_svg.data()),
                                          d.icon_svg.size());
  // Several sizes are offered so that the host can choose one that suits its panel.
  for (std::uint32_t size : {22u, 32u, 64u}) {
    auto img = qt::render_svg_icon(doc, size);
    if (!img) return std::unexpected(DesktopError::TrayIcon{base::error_chain(img.error())});
    SniPixmap p{static_cast<int>(img->width), static_cast<int>(img->height), {}};
    p.argb.resize(static_cast<qsizetype>(img->pixels->size()));
    const std::uint8_t r = channel(d.tint.r), g = channel(d.tint.g), b = channel(d.tint.b);
    const auto& src = *img->pixels;
    // Walks the pixels four bytes at a time and reads just the fourth, the alpha. The bound i + 3
    // keeps a short tail from being read past its end.
    for (std::size_t i = 0; i + 3 < src.size(); i += 4) {
      // A pixel alpha of 200 with a tint alpha of 0.5 gives 100.
      const auto a = static_cast<std::uint8_t>(
          static_cast<float>(src[i + 3]) * std::clamp(d.tint.a, 0.0f, 1.0f) + 0.5f);
      const auto o = static_cast<qsizetype>(i);
      // Alpha goes first because the protocol wants ARGB in network byte order; writing single
      // bytes gives the same result on any machine.
      p.argb[o] = static_cast<char>(a);
      p.argb[o + 1] = static_cast<char>(r);
      p.argb[o + 2] = static_cast<char>(g);
      p.argb[o + 3] = static_cast<char>(b);
    }
    out.append(p);
  }
  return out;
}

// Passes the messages for one object path to a closure, which replies by itself. Its return value
// tells QtDBus whether the message was handled.
class Handler : public QDBusVirtualObject {
 public:
  using Fn = std::function<bool(const QDBusMessage&, const QDBusConnection&)>;
  Handler(Fn fn, QString xml) : fn_(std::move(fn)), xml_(std::move(xml)) {}
  QString introspect(const QString&) const override { return xml_; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override { return fn_(m, c); }

 private:
  Fn fn_;
  QString xml_;
};

}  // namespace

// Keeps one tray item on the bus in step with the last description given. Hosts pull the icon,
// tooltip and menu through item_call and menu_call, which answer from applied_ and icon_, while
// set() merely announces changes by signals. While exported_ is true, applied_ holds a value, and
// remove() clears both together.
class Tray : public QObject {
 public:
  Tray(QDBusConnection bus, Sink sink) : bus_(std::move(bus)), sink_(std::move(sink)) {
    register_types();
    static int counter = 0;
    // The counter keeps names apart when a process makes more than one tray: the second one in
    // process 4711 ends in "-4711-2".
    service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(getpid()).arg(++counter);
    item_ = std::make_unique<Handler>(
        [this](const QDBusMessage& m, const QDBusConnection& c) { return item_call(m, c); },
        QStringLiteral("<interface name=\"org.kde.StatusNotifierItem\"/>"));
    menu_ = std::make_unique<Handler>(
        [this](const QDBusMessage& m, const QDBusConnection& c) { return menu_call(m, c); },
        QStringLiteral("<interface name=\"com.canonical.dbusmenu\"/>"));
    // A watcher that starts (or restarts) later must hear of the item again.
    watch_ =
        new QDBusServiceWatcher(kWatcher, bus_, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watch_, &QDBusServiceWatcher::serviceRegistered, this, [this] {
      // A tray that is not exported has nothing to announce; set() registers it when it is first
      // shown.
      if (exported_) register_with_watcher();
    });
  }

  // Takes the paths off the bus before the handlers behind them are destroyed.
  ~Tray() override { remove(); }

  // A watcher can run without any panel that displays items, so it is also asked whether a host
  // has registered. Blocks for up to 2000 ms.
  bool available() {
    if (!bus_.isConnected() || !bus_.interface()->isServiceRegistered(kWatcher).value())
      return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kProperties, QStringLiteral("Get"));
    call << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    QDBusReply<QDBusVariant> reply = bus_.call(call, QDBus::Block, 2000);
    return reply.isValid() && reply.value().variant().toBool();
  }

  Result<void> set(const TrayDescription& d) {
    // After remove() or a failed export applied_ is empty, so an equal description then goes
    // through the full path again.
    if (applied_ && *applied_ == d) return {};
    if (!bus_.isConnected()) return std::unexpected(DesktopError::NoBus{});
    const bool icon_changed =
        !applied_ || applied_->icon_svg != d.icon_svg || applied_->tint != d.tint;
    if (icon_changed) {
      // Rendering comes before any state changes, so a bad icon leaves the current tray as it was.
      TOVARN_TRY(icon, tinted_icon(d));
      icon_ = std::move(icon);
    }
    std::optional<TrayDescription> before = std::move(applied_);
    // Set before the export, because properties and menu requests are answered from it as soon as
    // the objects can be reached.
    applied_ = d;
    if (!exported_) {
      // The objects go up before the service name, so a host that sees the name can query them at
      // once.
      if (!bus_.registerVirtualObject(kItemPath, item_.get()) ||
          !bus_.registerVirtualObject(kMenuPath, menu_.get())) {
        bus_.unregisterObject(kItemPath);
        // Emptied so that the next set() tries the export again instead of returning early on an
        // equal description.
        applied_.reset();
        return std::unexpected(DesktopError::TrayNotExported{});
      }
      if (!bus_.registerService(service_)) {
        bus_.unregisterObject(kItemPath);
        bus_.unregisterObject(kMenuPath);
        applied_.reset();
        return std::unexpected(DesktopError::TrayNotExported{error_text(bus_.lastError())});
      }
      exported_ = true;
      // Success is returned before the watcher has answered; a refusal follows later as a
      // TrayFailed event.
      register_with_watcher();
      return {};
    }
    // These signals carry no new values. They prompt the host to read the properties again.
    if (icon_changed) emit_signal(kItemPath, kItemInterface, QStringLiteral("NewIcon"), {});
    // The old description is present here, because an exported tray has had one applied.
    if (before->tooltip != d.tooltip)
      emit_signal(kItemPath, kItemInterface, QStringLiteral("NewToolTip"), {});
    if (before->menu != d.menu) {
      // Raised before the signal, so that a GetLayout sent in response returns the number just
      // announced. The 0 in the signal names the root, meaning the whole menu changed.
      ++revision_;
      emit_signal(kMenuPath, kMenuInterface, QStringLiteral("LayoutUpdated"),
                  {QVariant::fromValue(revision_), QVariant::fromValue(0)});
    }
    return {};
  }

  void remove() {
    // Makes repeated calls harmless, including the one from the destructor.
    if (!exported_) return;
    bus_.unregisterService(service_);
    bus_.unregisterObject(kItemPath);
    bus_.unregisterObject(kMenuPath);
    exported_ = false;
    applied_.reset();
  }

 private:
  // Asks the watcher to list this item, without blocking. Runs on the first export and again when
  // a watcher appears on the bus later.
  void register_with_watcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kWatcher, kWatcherPath, kWatcher, QStringLiteral("RegisterStatusNotifierItem"));
    call << service_;
    auto* w = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* self) {
      self->deleteLater();
      QDBusPendingReply<> reply = *self;
      if (!reply.isError()) return;
      // Comes before the report, so a sink that calls set() in response starts from a clean,
      // unexported state.
      remove();
      sink_(TrayFailed{DesktopError::TrayRefused{error_text(reply.error())}});
    });
  }

  void emit_signal(const QString& path, const QString& iface, const QString& name,
                   const QVariantList& args) {
    QDBusMessage s = QDBusMessage::createSignal(path, iface, name);
    s.setArguments(args);
    bus_.send(s);
  }

  // Built anew for each request, so the answer reflects the latest icon and tooltip.
  QVariantMap item_properties() const {
    QVariantMap p;
    p[QStringLiteral("Category")] = QStringLiteral("ApplicationStatus");
    p[QStringLiteral("Id")] = QCoreApplication::applicationName();
    p[QStringLiteral("Title")] = QCoreApplication::applicationName();
    p[QStringLiteral("Status")] = QStringLiteral("Active");
    p[QStringLiteral("IconName")] = QString();
    p[QStringLiteral("IconPixmap")] = QVariant::fromValue(icon_);
    p[QStringLiteral("ToolTip")] =
        QVariant::fromValue(SniToolTip{{}, {}, qs(applied_ ? applied_->tooltip : ""), {}});
    // Tells the host that a primary click should call Activate rather than open the menu.
    p[QStringLiteral("ItemIsMenu")] = false;
    p[QStringLiteral("Menu")] = QVariant::fromValue(QDBusObjectPath(kMenuPath));
    p[QStringLiteral("WindowId")] = 0;
    return p;
  }

  QVariantMap menu_properties() const {
    QVariantMap p;
    // Unsigned on purpose: the literal's C++ type decides the D-Bus type that is sent.
    p[QStringLiteral("Version")] = 3u;
    p[QStringLiteral("TextDirection")] = QStringLiteral("ltr");
    p[QStringLiteral("Status")] = QStringLiteral("normal");
    p[QStringLiteral("IconThemePath")] = QStringList();
    return p;
  }

  // Serves the standard properties interface for both objects. GetAll for a foreign interface
  // gives an empty map, Get for an unknown name gives an error, and other calls such as Set are
  // answered as read-only.
  static bool properties_call(const QDBusMessage& m, const QDBusConnection& c, const QString& iface,
                              const QVariantMap& props) {
    const auto args = m.arguments();
    if (m.member() == QLatin1String("GetAll")) {
      c.send(m.createReply(
          QVariant::fromValue(args.value(0).toString() == iface ? props : QVariantMap())));
      return true;
    }
    if (m.member() == QLatin1String("Get") && args.size() == 2) {
      auto it = props.find(args.at(1).toString());
      if (args.at(0).toString() != iface || it == props.end()) {
        c.send(m.createErrorReply(QDBusError::UnknownProperty, QStringLiteral("no such property")));
      } else {
        // Get is declared to return a variant, so the value is wrapped in one instead of being
        // sent bare.
        c.send(m.createReply(QVariant::fromValue(QDBusVariant(*it))));
      }
      return true;
    }
    c.send(m.createErrorReply(QDBusError::PropertyReadOnly, QStringLiteral("read-only")));
    return true;
  }

  // Property reads are answered apart; other calls get an empty reply, and Activate also reports a
  // click to the sink.
  bool item_call(const QDBusMessage& m, const QDBusConnection& c) {
    if (m.interface() == kProperties)
      return properties_call(m, c, kItemInterface, item_properties());
    if (m.member() == QLatin1String("Activate")) sink_(TrayActivated{});
    // SecondaryActivate, ContextMenu and Scroll have nothing to do here.
    c.send(m.createReply());
    return true;
  }

  // Menu item ids: 0 is the root, entry i is i + 1.
  QVariantMap entry_props(int id) const {
    QVariantMap p;
    if (id == 0) {
      // Marks the root as having children, which tells the host to show its entries.
      p[QStringLiteral("children-display")] = QStringLiteral("submenu");
      return p;
    }
    // Id 3 is the entry at index 2. Callers check the id with valid_id or count it from the menu
    // itself, because at() throws beyond the end.
    const auto& e = applied_->menu.at(static_cast<std::size_t>(id - 1));
    if (std::holds_alternative<TraySeparator>(e)) {
      p[QStringLiteral("type")] = QStringLiteral("separator");
    } else {
      const auto& item = std::get<TrayItem>(e);
      p[QStringLiteral("label")] = qs(item.label);
      p[QStringLiteral("enabled")] = item.enabled;
    }
    return p;
  }

  // The upper bound is inclusive because ids are shifted by one: a menu of four entries has the
  // ids 0 to 4.
  bool valid_id(int id) const {
    return applied_ && id >= 0 && static_cast<std::size_t>(id) <= applied_->menu.size();
  }

  // Writes one node as (ia{sv}av): id, properties and children. A depth of 0 leaves the children
  // out and a negative one means no limit; since the menu has a single level, other values give
  // the same result.
  void write_layout(QDBusArgument& a, int id, int depth) const {
    a.beginStructure();
    a << id << entry_props(id);
    a.beginArray(QMetaType::fromType<QDBusVariant>());
    if (id == 0 && depth != 0) {
      for (std::size_t i = 0; i < applied_->menu.size(); ++i) {
        // The protocol wants children as variants, so each one is written into an argument of its
        // own and then wrapped.
        QDBusArgument child;
        write_layout(child, static_cast<int>(i + 1), 0);
        a << QDBusVariant(QVariant::fromValue(child));
      }
    }
    a.endArray();
    a.endStructure();
  }

  // Reports a click on an enabled item. Ids are checked against the current menu because a host
  // may still show an older one; the root, separators, disabled items and events other than
  // "clicked" are ignored.
  void chosen(int id, const QString& event) {
    if (event != QLatin1String("clicked") || id <= 0 || !valid_id(id)) return;
    const auto& e = applied_->menu.at(static_cast<std::size_t>(id - 1));
    if (const auto* item = std::get_if<TrayItem>(&e); item && item->enabled)
      sink_(TrayItemChosen{item->id});
  }

  bool menu_call(const QDBusMessage& m, const QDBusConnection& c) {
    if (m.interface() == kProperties)
      return properties_call(m, c, kMenuInterface, menu_properties());
    const auto args = m.arguments();
    const QString& name = m.member();
    // The branches below read the menu through applied_, so without a description they must not be
    // reached.
    if (!applied_) {
      c.send(m.createErrorReply(QDBusError::Failed, QStringLiteral("no menu")));
      return true;
    }
    if (name == QLatin1String("GetLayout")) {
      int parent = args.value(0).toInt();
      // An unknown parent is answered with the root's layout instead of an error.
      if (!valid_id(parent)) parent = 0;
      QDBusArgument layout;
      write_layout(layout, parent, args.value(1).toInt());
      c.send(
          m.createReply(QVariantList{QVariant::fromValue(revision_), QVariant::fromValue(layout)}));
    } else if (name == QLatin1String("GetGroupProperties")) {
      MenuPropsList list;
      // Ids that are not in the current menu are left out of the answer.
      for (int id : qdbus_cast<QList<int>>(args.value(0)))
        if (valid_id(id)) list.append({id, entry_props(id)});
      c.send(m.createReply(QVariant::fromValue(list)));
    } else if (name == QLatin1String("GetProperty")) {
      const int id = args.value(0).toInt();
      QVariantMap p = valid_id(id) ? entry_props(id) : QVariantMap();
      auto it = p.find(args.value(1).toString());
      if (it == p.end())
        c.send(m.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such property")));
      else
        c.send(m.createReply(QVariant::fromValue(QDBusVariant(*it))));
    } else if (name == QLatin1String("Event")) {
      chosen(args.value(0).toInt(), args.value(1).toString());
      c.send(m.createReply());
    } else if (name == QLatin1String("EventGroup")) {
      // The argument is still an unread D-Bus array and is decoded by hand, one (isvu) structure
      // at a time.
      const auto arg = args.value(0).value<QDBusArgument>();
      arg.beginArray();
      while (!arg.atEnd()) {
        int id = 0;
        QString event;
        QDBusVariant data;
        uint time = 0;
        arg.beginStructure();
        // data and time are not used, but they have to be read to get past them to the end of the
        // structure.
        arg >> id >> event >> data >> time;
        arg.endStructure();
        chosen(id, event);
      }
      arg.endArray();
      c.send(m.createReply(QVariant::fromValue(QList<int>())));
    } else if (name == QLatin1String("AboutToShow")) {
      // False means the host need not fetch the layout again before opening; changes are announced
      // by LayoutUpdated.
      c.send(m.createReply(QVariant::fromValue(false)));
    } else if (name == QLatin1String("AboutToShowGroup")) {
      c.send(m.createReply(
          QVariantList{QVariant::fromValue(QList<int>()), QVariant::fromValue(QList<int>())}));
    } else {
      c.send(m.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method")));
    }
    return true;
  }

  QDBusConnection bus_;
  Sink sink_;
  QString service_;
  std::unique_ptr<Handler> item_, menu_;
  QDBusServiceWatcher* watch_ = nullptr;
  bool exported_ = false;
  std::optional<TrayDescription> applied_;
  // Rendered from the icon and tint of the last description that rendered well, and reused while
  // both stay the same.
  SniPixmaps icon_;
  // Version of the menu layout sent to hosts. It is not reset by remove(), so numbers do not
  // repeat when the tray is shown again.
  uint revision_ = 1;
};

Own<Tray> make_tray(QDBusConnection bus, const Sink& sink) {
  return Own<Tray>(new Tray(std::move(bus), sink));
}
bool tray_available(Tray& t) {
  return t.available();
}
Result<void> set_tray(Tray& t, const TrayDescription& d) {
  return t.set(d);
}
void remove_tray(Tray& t) {
  t.remove();
}
void destroy(Tray* t) {
  delete t;
}

}  // namespace tovarn::ui::desktop::detail
