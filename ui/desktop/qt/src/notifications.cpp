// Notifications through org.freedesktop.Notifications. Our ids are handed out at once; the
// server's id arrives with the answer to Notify, and a failure then comes as an event.

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <climits>

#include "internal.hpp"
#include "relay.hpp"

namespace tovarn::ui::desktop::detail {

namespace {
// Shows notifications and translates between the program's ids and the server's. An id waits in
// pending_ until the server answers Notify, then moves to by_server_, where incoming signals are
// looked up. A withdraw in between only marks the id in withdrawn_, and the answer's handler
// closes the notification once it knows the server id. The entry goes at the first action, close
// or withdraw, so an id is answered at most once.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kCallTimeoutMs = 5000;
}  // namespace

class Notifier : public QObject {
 public:
  Notifier(QDBusConnection bus, Sink sink) : bus_(std::move(bus)), sink_(std::move(sink)) {
    relay_ = new Relay([this](const QDBusMessage& m) { signal(m); }, this);
    relay_->listen(bus_, kService, kPath, kInterface, QStringLiteral("ActionInvoked"));
    relay_->listen(bus_, kService, kPath, kInterface, QStringLiteral("NotificationClosed"));
  }

  // The first call blocks for up to five seconds and the list is then kept. A failure is not kept,
  // so the next call asks again.
  Result<QStringList> capabilities() {
    if (!caps_) {
      QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                         QStringLiteral("GetCapabilities"));
      QDBusReply<QStringList> reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
      if (!reply.isValid())
        return std::unexpected(DesktopError::NoNotificationServer{error_text(reply.error())});
      caps_ = reply.value();
    }
    return *caps_;
  }

  bool has_actions() {
    auto caps = capabilities();
    return caps && caps->contains(QStringLiteral("actions"));
  }

  Result<std::uint64_t> notify(const Notification& n) {
    if (!bus_.isConnected()) return std::unexpected(DesktopError::NoBus{});
    TOVARN_TRY(caps, capabilities());
    // Only a server that reads markup gets an escaped body; another one would show the text &lt;
    // where the program wrote <.
    const bool markup = caps.contains(QStringLiteral("body-markup"));
    QStringList actions;
    if (caps.contains(QStringLiteral("actions"))) {
      // "default" is what clicking the notification itself invokes.
      actions << QStringLiteral("default") << QString();
      // The list is flat, each id followed by its label, so one action "open" gives default, an
      // empty label, open and its label.
      for (const auto& a : n.actions) actions << qs(a.id) << qs(a.label);
    }
    QVariantMap hints;
    if (!n.app_id.empty()) hints.insert(QStringLiteral("desktop-entry"), qs(n.app_id));
    // -1 leaves the time to the server. A given count is clamped to the int32 that the call
    // carries, so 3000000000 goes out as 2147483647.
    int expire = -1;
    if (n.expiry)
      expire = static_cast<int>(std::clamp<std::int64_t>(n.expiry->count(), 0, INT32_MAX));

    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QCoreApplication::applicationName() << 0u << QString() << qs(n.title)
         << qs(markup ? escape_markup(n.body) : n.body) << actions << hints << expire;
    const std::uint64_t id = next_++;
    // The id is entered before the caller gets it, so a withdraw right after notify finds it
    // pending.
    pending_.insert(id);
    auto* w = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, id](QDBusPendingCallWatcher* self) {
      self->deleteLater();
      QDBusPendingReply<uint> reply = *self;
      pending_.erase(id);
      // Erasing both reads and clears the mark. A withdrawn notification that the server refused
      // is not reported, since the program has already let go of it.
      const bool withdrawn = withdrawn_.erase(id) > 0;
      if (reply.isError()) {
        if (!withdrawn)
          sink_(
              NotificationFailed{id, DesktopError::NotificationRefused{error_text(reply.error())}});
        return;
      }
      const uint server_id = reply.value();
      if (withdrawn) {
        // The program's withdraw has answered already; a refusal now has no one to tell.
        (void)close(server_id);
        return;
      }
      by_server_[server_id] = id;
    });
    return id;
  }

  // An id still pending succeeds at once, before the server has closed anything, and an id that is
  // no longer known counts as success too.
  Result<void> withdraw(std::uint64_t id) {
    if (pending_.count(id)) {
      withdrawn_.insert(id);
      return {};
    }
    for (auto it = by_server_.begin(); it != by_server_.end(); ++it) {
      if (it->second != id) continue;
      const uint server_id = it->first;
      // The entry goes before the blocking close, so the NotificationClosed signal that follows
      // finds nothing. The server id was copied first because erase invalidates the iterator.
      by_server_.erase(it);
      return close(server_id);
    }
    return {};  // already gone
  }

 private:
  Result<void> close(uint server_id) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("CloseNotification"));
    call << server_id;
    QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
      return std::unexpected(DesktopError::NotWithdrawn{error_text(reply)});
    return {};
  }

  void signal(const QDBusMessage& m) {
    const auto args = m.arguments();
    if (args.isEmpty()) return;
    const uint server_id = args.at(0).toUInt();
    auto it = by_server_.find(server_id);
    if (it == by_server_.end()) return;  // another program's notification
    const std::uint64_t id = it->second;
    if (m.member() == QLatin1String("NotificationClosed")) {
      // A close without an action just drops the entry; the sink hears nothing.
      by_server_.erase(it);
      return;
    }
    if (args.size() < 2) return;
    by_server_.erase(it);
    const QString key = args.at(1).toString();
    std::optional<std::string> action;
    // No action in the event means that the notification itself was clicked; other keys are passed
    // on as the id given in notify.
    if (key != QLatin1String("default")) action = ss(key);
    sink_(NotificationAnswered{id, std::move(action)});
  }

  QDBusConnection bus_;
  Sink sink_;
  Relay* relay_ = nullptr;
  std::optional<QStringList> caps_;
  std::uint64_t next_ = 1;
  // An id is in withdrawn_ only while it is also in pending_; the answer to Notify removes it from
  // both.
  std::set<std::uint64_t> pending_, withdrawn_;
  std::map<uint, std::uint64_t> by_server_;
};

Own<Notifier> make_notifier(QDBusConnection bus, const Sink& sink) {
  return Own<Notifier>(new Notifier(std::move(bus), sink));
}
bool have_actions(Notifier& n) {
  return n.has_actions();
}
Result<std::uint64_t> notify(Notifier& n, const Notification& note) {
  return n.notify(note);
}
Result<void> withdraw(Notifier& n, std::uint64_t id) {
  return n.withdraw(id);
}
// The deletion has to stand where Notifier is complete, as the header's Deleter sees only a
// forward declaration.
void destroy(Notifier* n) {
  delete n;
}

// One pass over the input, so the ampersands it adds are not escaped again. Text that already
// reads &lt; becomes &amp;lt; and is shown as it was written.
std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tovarn::ui::desktop::detail
