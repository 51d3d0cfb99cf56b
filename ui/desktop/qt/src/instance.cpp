// Single instance on the session bus: the first start owns the application id and serves
// org.freedesktop.Application; a later start hands its command line over and ends.

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QUrl>
#include <QVariantMap>

#include <cstdlib>
#include <filesystem>

#include "internal.hpp"
#include "tovarn/ui/desktop/instance.hpp"

namespace tovarn::ui::desktop {

namespace {

// Lets one start per application id run and turns later starts into events for it. run tries to
// take the id as a bus name; if it gets it, ApplicationObject answers incoming calls and turns
// each accepted one into a SecondStart. Otherwise hand_over sends this start's arguments to the
// owner, and the app runs here only if that fails. Starts that arrive before there is a waker wait
// in a vector owned by run, and Forward posts them after the app's own start. The bus object and
// name are given up once qt::run has returned.
const QString kInterface = QStringLiteral("org.freedesktop.Application");
// The action a second start sends: its arguments (as) and working folder (s).
const QString kCommandLine = QStringLiteral("command-line");

// The keys are tried in order, so a map with both gives the activation-token; the result is empty
// when neither holds text.
std::string token_of(const QVariantMap& platform) {
  for (const char* key : {"activation-token", "desktop-startup-id"}) {
    const QString t = platform.value(QLatin1String(key)).toString();
    if (!t.isEmpty()) return detail::ss(t);
  }
  return {};
}

// QtDBus delivers a nested a{sv} as a QDBusArgument that still has to be demarshalled, and toMap
// alone would give an empty map for it.
QVariantMap unwrap_map(const QVariant& v) {
  if (v.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(v);
  return v.toMap();
}

// The elements of an av list arrive inside a QDBusVariant; this takes off that one layer and
// passes other values through.
QVariant unwrap(const QVariant& v) {
  if (v.canConvert<QDBusVariant>()) return v.value<QDBusVariant>().variant();
  return v;
}

class ApplicationObject final : public QDBusVirtualObject {
 public:
  explicit ApplicationObject(std::function<void(SecondStart)> deliver)
      : deliver_(std::move(deliver)) {}

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.Application\">"
        "<method name=\"Activate\"><arg type=\"a{sv}\" name=\"platform_data\" "
        "direction=\"in\"/></method>"
        "<method name=\"Open\"><arg type=\"as\" name=\"uris\" direction=\"in\"/>"
        "<arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>"
        "<method name=\"ActivateAction\"><arg type=\"s\" name=\"action_name\" direction=\"in\"/>"
        "<arg type=\"av\" name=\"parameter\" direction=\"in\"/>"
        "<arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method></interface>");
  }

  // Returning true tells QtDBus that the message is dealt with, so each path sends its own reply,
  // empty or an error, before it returns.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    const auto args = m.arguments();
    if (m.interface() != kInterface) {
      c.send(m.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("no such interface")));
      return true;
    }
    SecondStart start;
    // Name and argument count must both match: Open with one argument ends as UnknownMethod.
    if (m.member() == QLatin1String("Activate") && args.size() == 1) {
      start.activation_token = token_of(unwrap_map(args.at(0)));
    } else if (m.member() == QLatin1String("Open") && args.size() == 2) {
      for (const QString& uri : args.at(0).toStringList()) {
        const QUrl url(uri);
        start.arguments.push_back(detail::ss(url.isLocalFile() ? url.toLocalFile() : uri));
      }
      start.activation_token = token_of(unwrap_map(args.at(1)));
    } else if (m.member() == QLatin1String("ActivateAction") && args.size() == 3) {
      if (args.at(0).toString() != kCommandLine) {
        c.send(m.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such action")));
        return true;
      }
      const QVariantList params = qdbus_cast<QVariantList>(args.at(1));
      // value() gives an invalid QVariant past the end of the list, so a short parameter list
      // yields no arguments and an empty folder instead of an error.
      for (const QString& a : unwrap(params.value(0)).toStringList())
        start.arguments.push_back(detail::ss(a));
      start.working_folder = detail::ss(unwrap(params.value(1)).toString());
      start.activation_token = token_of(unwrap_map(args.at(2)));
    } else {
      c.send(m.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method")));
      return true;
    }
    // The reply goes out first because the caller blocks on it in hand_over and need not wait for
    // the delivery.
    c.send(m.createReply());
    deliver_(std::move(start));
    return true;
  }

 private:
  std::function<void(SecondStart)> deliver_;
};

// Forwards every hook and gives the app's Listener the second starts once the loop runs.
class Forward final : public App, public Listener {
 public:
  Forward(App& app, std::vector<SecondStart>& early, Waker*& waker)
      : app_(app), early_(early), waker_(waker) {}
  // waker_ refers to run's own pointer, so setting it switches the deliver callback from queueing
  // to posting. It aims at a member of this object, which is why run unregisters the bus object
  // before Forward is destroyed.
  void start(Context& ctx) override {
    waker_ = &waker_store_;
    waker_store_ = ctx.waker();
    app_.start(ctx);
    for (auto& s : early_) post(waker_store_, std::move(s));
    early_.clear();
  }
  void view(WindowContext& ctx, Builder& b) override { app_.view(ctx, b); }
  void update(WindowContext& ctx, std::span<const ui::Event> e) override { app_.update(ctx, e); }
  void tick(Context& ctx) override { app_.tick(ctx); }
  void window_opened(WindowContext& ctx) override { app_.window_opened(ctx); }
  void window_shown(WindowContext& ctx) override { app_.window_shown(ctx); }
  void window_closed(Context& ctx, WindowId id, const Geometry& g) override {
    app_.window_closed(ctx, id, g);
  }
  bool close_requested(WindowContext& ctx) override { return app_.close_requested(ctx); }
  void desktop_event(Context& ctx, const desktop::Event& e) override {
    // Listener is optional for an app; one that does not implement it gets no second starts.
    if (auto* l = dynamic_cast<Listener*>(&app_)) l->desktop_event(ctx, e);
  }

 private:
  App& app_;
  std::vector<SecondStart>& early_;
  Waker*& waker_;
  Waker waker_store_;
};

// The value is copied before unsetenv, which may invalidate getenv's pointer. Removing it keeps
// processes started later from inheriting a token that has been used.
std::string take_env(const char* name) {
  const char* v = std::getenv(name);
  std::string out = v ? v : "";
  unsetenv(name);
  return out;
}

}  // namespace

// org.example.my-app gives /org/example/my_app, since D-Bus paths allow no hyphen. The owner and
// the caller both use this function, so their paths agree.
std::string object_path(std::string_view app_id) {
  std::string path = "/";
  for (char c : app_id) path += c == '.' ? '/' : (c == '-' ? '_' : c);
  return path;
}

// Hands a start to the instance that owns `app_id`; true when it took it.
bool hand_over(QDBusConnection& bus, const std::string& app_id,
               const std::vector<std::string>& arguments, const std::string& working_folder,
               const std::string& token);
bool hand_over(QDBusConnection& bus, const std::string& app_id,
               const std::vector<std::string>& arguments, const std::string& working_folder,
               const std::string& token) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(detail::qs(app_id), detail::qs(object_path(app_id)),
                                     kInterface, QStringLiteral("ActivateAction"));
  QStringList args;
  for (const auto& a : arguments) args << detail::qs(a);
  QVariantMap platform;
  if (!token.empty()) {
    // The token goes under both names, so a receiver that knows just one of them still finds it.
    platform.insert(QStringLiteral("activation-token"), detail::qs(token));
    platform.insert(QStringLiteral("desktop-startup-id"), detail::qs(token));
  }
  // Each value is wrapped in a QDBusVariant so that the list travels as av. The order, arguments
  // and then folder, is what handleMessage reads at 0 and 1.
  call << kCommandLine
       << QVariant::fromValue(
              QVariantList{QVariant::fromValue(QDBusVariant(args)),
                           QVariant::fromValue(QDBusVariant(detail::qs(working_folder)))})
       << platform;
  // An error reply or ten seconds without an answer gives false, and run then starts the app here.
  QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

qt::Result<void> run(const RunOptions& options, App& app) {
  if (options.qt.app_id.empty()) return qt::run(options.qt, app);
  TOVARN_TRY(application, qt::ensure_application(options.qt));
  QDBusConnection bus = QDBusConnection::sessionBus();
  std::vector<SecondStart> early;
  Waker* waker = nullptr;
  // The callback holds early and waker by reference, so both are declared before the object and
  // outlive it.
  ApplicationObject object([&](SecondStart s) {
    if (waker)
      post(*waker, std::move(s));
    else
      early.push_back(std::move(s));
  });
  bool registered = false;
  if (bus.isConnected()) {
    const QString name = detail::qs(options.qt.app_id);
    // Without DontQueueService a later start would wait in line for the name instead of learning
    // at once that it is taken.
    auto reply = bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
      registered = bus.registerVirtualObject(detail::qs(object_path(options.qt.app_id)), &object);
    } else {
      std::string token = take_env("XDG_ACTIVATION_TOKEN");
      if (token.empty()) token = take_env("DESKTOP_STARTUP_ID");
      std::error_code ec;
      // With an error code, current_path gives an empty path on failure instead of throwing, and
      // the folder is sent empty.
      const std::string cwd = std::filesystem::current_path(ec).string();
      if (hand_over(bus, options.qt.app_id, options.arguments, cwd, token)) return {};
    }
  }
  Forward forward(app, early, waker);
  auto result = qt::run(options.qt, forward);
  if (registered) {
    bus.unregisterObject(detail::qs(object_path(options.qt.app_id)));
    bus.unregisterService(detail::qs(options.qt.app_id));
  }
  return result;
}

}  // namespace tovarn::ui::desktop
