// Global shortcuts: through the desktop portal where it offers them, else as key grabs on the
// X11 root window.

#include <QAbstractNativeEventFilter>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QKeySequence>
#include <QVariantMap>

#include <functional>
#include <set>

#include <fmt/core.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "internal.hpp"
#include "relay.hpp"

namespace tovarn::ui::desktop::detail {
// One entry of the portal's shortcut lists: id and properties.
struct PortalShortcut {
  QString id;
  QVariantMap props;
};
}  // namespace tovarn::ui::desktop::detail
// The macro specialises a Qt template from the global namespace, so the surrounding namespace is
// closed before it and opened again after.
Q_DECLARE_METATYPE(tovarn::ui::desktop::detail::PortalShortcut)

namespace tovarn::ui::desktop::detail {

QDBusArgument& operator<<(QDBusArgument& a, const PortalShortcut& s);
const QDBusArgument& operator>>(const QDBusArgument& a, PortalShortcut& s);
// Writes the D-Bus structure (sa{sv}). The order of the fields is the wire format, and the reader
// below has to mirror it.
QDBusArgument& operator<<(QDBusArgument& a, const PortalShortcut& s) {
  a.beginStructure();
  a << s.id << s.props;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, PortalShortcut& s) {
  a.beginStructure();
  a >> s.id >> s.props;
  a.endStructure();
  return a;
}

namespace {

const QString kGlobalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// The modifiers that tell shortcuts apart. The Caps Lock and Num Lock bits are left out, so
// masking a key event with this gives the same value whether those locks are on or off.
constexpr std::uint16_t kUsedMods =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// A parsed shortcut in X11 terms, used by both ways of binding. Letters are held as lower-case
// keysyms, and mods is a non-empty subset of kUsedMods.
struct Keys {
  xcb_keysym_t keysym;
  std::uint16_t mods;
};

// Maps a Qt key to its X11 keysym, or to nothing when the key is not covered here. F5, for
// example, gives 0xffbe + 4 = 0xffc2.
std::optional<xcb_keysym_t> keysym_of(int key) {
  // Has to come before the printable range, which also contains Key_A to Key_Z (0x41 to 0x5a) and
  // would yield upper-case keysyms that portal_trigger does not accept.
  if (key >= Qt::Key_A && key <= Qt::Key_Z)
    return static_cast<xcb_keysym_t>('a' + (key - Qt::Key_A));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
    return static_cast<xcb_keysym_t>(0xffbe + (key - Qt::Key_F1));
  // For printable ASCII the Qt key code, the character and the keysym are the same number.
  if (key >= 0x20 && key <= 0x7e) return static_cast<xcb_keysym_t>(key);
  switch (key) {
    case Qt::Key_Return:
      return 0xff0d;
    case Qt::Key_Enter:
      return 0xff8d;
    case Qt::Key_Escape:
      return 0xff1b;
    case Qt::Key_Tab:
      return 0xff09;
    case Qt::Key_Backspace:
      return 0xff08;
    case Qt::Key_Delete:
      return 0xffff;
    case Qt::Key_Insert:
      return 0xff63;
    case Qt::Key_Home:
      return 0xff50;
    case Qt::Key_End:
      return 0xff57;
    case Qt::Key_Left:
      return 0xff51;
    case Qt::Key_Up:
      return 0xff52;
    case Qt::Key_Right:
      return 0xff53;
    case Qt::Key_Down:
      return 0xff54;
    case Qt::Key_PageUp:
      return 0xff55;
    case Qt::Key_PageDown:
      return 0xff56;
    case Qt::Key_Print:
      return 0xff61;
    default:
      return std::nullopt;
  }
}

// Turns portable text into a keysym and a modifier mask: "Ctrl+Alt+P" gives 0x70 with the Control
// and Mod1 bits. The error tells apart unreadable text, a key without a keysym here and a missing
// modifier.
Result<Keys> parse_keys(const std::string& text) {
  const QKeySequence seq = QKeySequence::fromString(qs(text), QKeySequence::PortableText);
  // A sequence can hold several chords: "Ctrl+K, Ctrl+C" counts two and empty text counts none.
  // Both are refused, and testing the count first keeps seq[0] valid.
  if (seq.count() != 1 || seq[0].key() == Qt::Key_unknown)
    return std::unexpected(DesktopError::InvalidKeys{text});
  const QKeyCombination combo = seq[0];
  auto sym = keysym_of(combo.key());
  if (!sym) return std::unexpected(DesktopError::NoSuchKey{text});
  std::uint16_t mods = 0;
  const auto m = combo.keyboardModifiers();
  if (m & Qt::ControlModifier) mods |= XCB_MOD_MASK_CONTROL;
  if (m & Qt::AltModifier) mods |= XCB_MOD_MASK_1;
  if (m & Qt::ShiftModifier) mods |= XCB_MOD_MASK_SHIFT;
  if (m & Qt::MetaModifier) mods |= XCB_MOD_MASK_4;
  // A grab without modifiers would take a plain key away from the other programs on the desktop.
  if (mods == 0) return std::unexpected(DesktopError::NoModifier{text});
  return Keys{*sym, mods};
}

// The portal takes keys written the way desktop shortcut files write them, "CTRL+ALT+p":
// modifiers, then the key's keysym name. Keys it has no name for here are left for the user.
std::optional<QString> portal_trigger(const Keys& k) {
  QString key;
  const xcb_keysym_t s = k.keysym;
  if ((s >= 'a' && s <= 'z') || (s >= '0' && s <= '9')) {
    key = QChar(static_cast<char16_t>(s));
  } else if (s >= 0xffbe && s <= 0xffe0) {
    // Undoes the mapping in keysym_of: 0xffc2 - 0xffbe + 1 gives "F5", and the upper bound 0xffe0
    // is F35.
    key = QStringLiteral("F%1").arg(s - 0xffbe + 1);
  } else {
    static const std::pair<xcb_keysym_t, const char*> kNames[] = {
        {0xff0d, "Return"},    {0xff8d, "KP_Enter"}, {0xff1b, "Escape"},    {0xff09, "Tab"},
        {0xff08, "BackSpace"}, {0xffff, "Delete"},   {0xff63, "Insert"},    {0xff50, "Home"},
        {0xff57, "End"},       {0xff51, "Left"},     {0xff52, "Up"},        {0xff53, "Right"},
        {0xff54, "Down"},      {0xff55, "Page_Up"},  {0xff56, "Page_Down"}, {0xff61, "Print"},
        {0x20, "space"}};
    for (const auto& [sym, name] : kNames)
      if (sym == s) key = QString::fromLatin1(name);
    // Reached by punctuation such as a comma, which parse_keys accepts. The shortcut is then still
    // requested, just without a preferred trigger.
    if (key.isEmpty()) return std::nullopt;
  }
  QStringList parts;
  if (k.mods & XCB_MOD_MASK_CONTROL) parts << QStringLiteral("CTRL");
  if (k.mods & XCB_MOD_MASK_1) parts << QStringLiteral("ALT");
  if (k.mods & XCB_MOD_MASK_SHIFT) parts << QStringLiteral("SHIFT");
  if (k.mods & XCB_MOD_MASK_4) parts << QStringLiteral("LOGO");
  parts << key;
  return parts.join(QLatin1Char('+'));
}

// Rewrites the portable text in the platform's own notation for display. It is called for keys
// that parse_keys has already accepted.
std::string describe(const std::string& keys) {
  return ss(QKeySequence::fromString(qs(keys), QKeySequence::PortableText)
                .toString(QKeySequence::NativeText));
}

}  // namespace

// Binds a list of shortcuts and reports presses to the sink. The constructor picks one way of
// working, portal, X11 grabs or none, and it stays for the object's life; set() then branches on
// it. A new list replaces the previous one as a whole, and outcomes arrive as events rather than
// return values.
class Shortcuts : public QObject, public QAbstractNativeEventFilter {
 public:
  Shortcuts(QDBusConnection bus, Sink sink) : bus_(std::move(bus)), sink_(std::move(sink)) {
    // QtDBus cannot marshal these types until they are registered, so this comes before any call
    // that carries a shortcut list.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // The version number itself is not used; having one shows that the interface is there.
    if (portal_version(bus_, kGlobalShortcuts)) {
      // The portal is the desktop's own way (and the only one on Wayland), so it comes first.
      support_ = ShortcutsPortal{};
      activated_ = new Relay([this](const QDBusMessage& m) { activated(m); }, this);
      activated_->listen(bus_, kPortalService, kPortalPath, kGlobalShortcuts,
                         QStringLiteral("Activated"));
    } else if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr) {
      // This connection belongs to Qt, so it is borrowed here and not closed in the destructor.
      conn_ = x11->connection();
      const xcb_setup_t* setup = xcb_get_setup(conn_);
      root_ = xcb_setup_roots_iterator(setup).data->root;
      symbols_ = xcb_key_symbols_alloc(conn_);
      support_ = ShortcutsDirect{};
      // Presses caught by a grab on the root window are not addressed to any Qt window, so they
      // have to be picked out of the raw event stream.
      QCoreApplication::instance()->installNativeEventFilter(this);
    } else {
      support_ = ShortcutsUnavailable{DesktopError::NoGlobalShortcuts{}};
    }
  }

  // The connection is set in X11 mode alone, so it also tells whether there is a filter, a set of
  // grabs and a symbol table to clean up.
  ~Shortcuts() override {
    close_session();
    if (conn_) {
      QCoreApplication::instance()->removeNativeEventFilter(this);
      ungrab_all();
      // The ungrab requests are merely queued until something flushes them.
      xcb_flush(conn_);
      xcb_key_symbols_free(symbols_);
    }
  }

  ShortcutSupport support() const { return support_; }

  void set(const std::vector<Shortcut>& list) {
    if (std::holds_alternative<ShortcutsPortal>(support_)) return bind(list);
    if (std::holds_alternative<ShortcutsDirect>(support_)) return grab(list);
    sink_(ShortcutFailed{std::get<ShortcutsUnavailable>(support_).reason});
  }

  // Returning true stops Qt from handling the event any further; everything that is not a grabbed
  // shortcut is passed on with false.
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || grabs_.empty()) return false;
    auto* ev = static_cast<xcb_generic_event_t*>(message);
    // The top bit of the type marks events sent by another client, so it is masked off before
    // comparing.
    if ((ev->response_type & 0x7f) != XCB_KEY_PRESS) return false;
    auto* key = static_cast<xcb_key_press_event_t*>(message);
    // The grabs sit on the root window, so their presses name it as the event window. Other
    // presses are ordinary typing for Qt.
    if (key->event != root_) return false;
    for (const auto& g : grabs_) {
      // With Caps Lock on, Ctrl+Alt+P arrives as Control, Mod1 and Lock; the mask drops Lock and
      // the comparison holds. If two entries share the same keys, the earlier one in the list
      // wins.
      if (g.keycode == key->detail && (key->state & kUsedMods) == g.mods) {
        // X11 startup ids carry the time of the user's action in this form, for example
        // "_TIME12345".
        sink_(ShortcutPressed{g.id, fmt::format("_TIME{}", key->time)});
        return true;
      }
    }
    return false;
  }

 private:
  // One entry stands for four grabs at the X server. The mask is kept without the lock bits, as
  // both the event filter and ungrab_all expect.
  struct Grab {
    std::uint32_t id;
    xcb_keycode_t keycode;
    std::uint16_t mods;
  };

  // Caps Lock and Num Lock must not stop a shortcut, so each grab comes in four variants.
  static constexpr std::uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                    XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

  // Has to repeat the masks used for grabbing, since the server matches them exactly. Ctrl+Alt
  // (0x0c) was grabbed as 0x0c, 0x0e, 0x1c and 0x1e.
  void ungrab_all() {
    for (const auto& g : grabs_)
      for (auto extra : kLockVariants)
        xcb_ungrab_key(conn_, g.keycode, root_, static_cast<std::uint16_t>(g.mods | extra));
    grabs_.clear();
  }

  // Binds what it can: an entry that fails is skipped and the rest are still tried. The first
  // error alone is kept for the report.
  void grab(const std::vector<Shortcut>& list) {
    ungrab_all();
    std::vector<BoundShortcut> bound;
    std::optional<DesktopError> error;
    for (const auto& s : list) {
      auto keys = parse_keys(s.keys);
      if (!keys) {
        if (!error) error = keys.error();
        continue;
      }
      xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keys->keysym);
      // The returned array ends with XCB_NO_SYMBOL, so a first element equal to it means that no
      // key on this keyboard gives the keysym.
      if (!codes || codes[0] == XCB_NO_SYMBOL) {
        free(codes);  // NOLINT: allocated by xcb with malloc
        if (!error) error = DesktopError::KeysNotOnKeyboard{s.keys};
        continue;
      }
      // When several keys produce the keysym, the first one is grabbed.
      const xcb_keycode_t code = codes[0];
      free(codes);  // NOLINT
      bool taken = false;
      for (auto extra : kLockVariants) {
        auto cookie =
            xcb_grab_key_checked(conn_, 1, root_, static_cast<std::uint16_t>(keys->mods | extra),
                                 code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // Waits for the server's answer to this grab. A combination already held by another client
        // comes back as an error instead of passing unnoticed.
        if (xcb_generic_error_t* e = xcb_request_check(conn_, cookie)) {
          taken = true;
          free(e);  // NOLINT
        }
      }
      // Some of the four variants may have succeeded. They are released as well, or they would
      // keep swallowing key presses with no entry in grabs_ to match them.
      if (taken) {
        for (auto extra : kLockVariants)
          xcb_ungrab_key(conn_, code, root_, static_cast<std::uint16_t>(keys->mods | extra));
        if (!error) error = DesktopError::KeysTaken{s.keys};
        continue;
      }
      grabs_.push_back({s.id, code, keys->mods});
      bound.push_back({s.id, describe(s.keys)});
    }
    xcb_flush(conn_);
    if (error) sink_(ShortcutFailed{*error});
    // Both events can be sent: with three shortcuts of which one is taken, a failure is followed
    // by a binding of two. An empty list reports an empty binding, and a list that failed entirely
    // reports the failure alone.
    if (!bound.empty() || !error) sink_(ShortcutsBound{std::move(bound)});
  }

  // ---- portal
  using Answer = std::function<void(Result<QVariantMap>)>;

  // Calls a portal method that answers through a Request object's Response signal; the request's
  // path is listened on before the call so that an early answer is not missed.
  void ask(const PortalRequest& req, QDBusMessage call, Answer done) {
    // Starts without a closure because the closure needs finish, which itself captures the relay.
    // It is set before the relay listens, so no message meets an empty function.
    auto* relay = new Relay(nullptr, this);
    // Shared by the copies of finish, so that done runs once even if a Response and a failed call
    // both arrive.
    auto answered = std::make_shared<bool>(false);
    auto finish = [relay, answered, done](Result<QVariantMap> r) {
      if (*answered) return;
      *answered = true;
      // finish can run inside the relay's own slot, where deleting it at once would destroy the
      // closure being executed.
      relay->deleteLater();
      done(std::move(r));
    };
    relay->set([finish](const QDBusMessage& m) {
      const auto args = m.arguments();
      // The portal's response codes: 0 is success with results, 1 means the user cancelled, and
      // other values mean the request ended in some other way.
      switch (args.value(0).toUInt()) {
        case 0:
          return finish(qdbus_cast<QVariantMap>(args.value(1)));
        case 1:
          return finish(std::unexpected(DesktopError::ShortcutsNotConfirmed{}));
        default:
          return finish(std::unexpected(DesktopError::ShortcutsRefused{}));
      }
    });
    relay->listen(bus_, kPortalService, req.path, kRequest, QStringLiteral("Response"));
    // A successful reply carries just the request's path and does not finish anything; the result
    // comes with the Response signal.
    auto* w = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(w, &QDBusPendingCallWatcher::finished, this,
            [this, relay, finish, req](QDBusPendingCallWatcher* self) {
              self->deleteLater();
              QDBusPendingReply<QDBusObjectPath> reply = *self;
              // After a failed call no Response will follow, so the request ends here.
              if (reply.isError())
                return finish(
                    std::unexpected(DesktopError::ShortcutsRefused{error_text(reply.error())}));
              // Older portals answer on a path of their own choosing.
              if (reply.value().path() != req.path)
                relay->listen(bus_, kPortalService, reply.value().path(), kRequest,
                              QStringLiteral("Response"));
            });
  }

  // Does not wait for an answer. Clearing the path makes activated() ignore signals from the old
  // session that are still on their way.
  void close_session() {
    if (session_.isEmpty()) return;
    bus_.asyncCall(QDBusMessage::createMethodCall(kPortalService, session_,
                                                  QStringLiteral("org.freedesktop.portal.Session"),
                                                  QStringLiteral("Close")));
    session_.clear();
  }

  // A portal session binds its shortcuts once, so a new list gets a new session.
  void bind(const std::vector<Shortcut>& list) {
    // Marks answers still in flight as outdated; the callbacks below compare their own number with
    // the current one.
    const std::uint64_t gen = ++generation_;
    close_session();
    wanted_.clear();
    QList<PortalShortcut> wanted;
    std::optional<DesktopError> error;
    for (const auto& s : list) {
      auto keys = parse_keys(s.keys);
      if (!keys) {
        if (!error) error = keys.error();
        continue;
      }
      QVariantMap props{{QStringLiteral("description"), qs(s.label)}};
      if (auto trigger = portal_trigger(*keys))
        props.insert(QStringLiteral("preferred_trigger"), *trigger);
      // The numeric id travels as decimal text, so 7 becomes "7", and shortcut_id turns it back.
      wanted.append({QString::number(s.id), props});
      wanted_.insert(s.id);
    }
    if (error) sink_(ShortcutFailed{*error});
    // Nothing is left to bind, so no session is opened. If entries were refused, the failure sent
    // above is the whole report.
    if (wanted.empty()) {
      if (!error) sink_(ShortcutsBound{});
      return;
    }
    const PortalRequest req = portal_request(bus_);
    // The session needs a token of its own. The path that portal_request returns with it is not
    // used.
    QVariantMap options{{QStringLiteral("handle_token"), req.token},
                        {QStringLiteral("session_handle_token"), portal_request(bus_).token}};
    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, kGlobalShortcuts, QStringLiteral("CreateSession"));
    call << options;
    ask(req, call, [this, gen, wanted](Result<QVariantMap> r) {
      // set() was called again while the session was being created. The late session is closed by
      // its own path, because session_ may already hold the one for the newer list.
      if (gen != generation_) {
        if (r) close_stale(*r);
        return;
      }
      if (!r) return sink_(ShortcutFailed{r.error()});
      // Stored before binding, because bind_in_session addresses the session through this member
      // and activated() compares against it.
      session_ = session_path(*r);
      if (session_.isEmpty()) return sink_(ShortcutFailed{DesktopError::NoShortcutSession{}});
      bind_in_session(gen, wanted);
    });
  }

  static QString session_path(const QVariantMap& results) {
    const QVariant v = results.value(QStringLiteral("session_handle"));
    // Accepts the handle both as an object path and as a plain string.
    if (v.canConvert<QDBusObjectPath>()) return v.value<QDBusObjectPath>().path();
    return v.toString();
  }

  void close_stale(const QVariantMap& results) {
    const QString path = session_path(results);
    if (path.isEmpty()) return;
    bus_.asyncCall(QDBusMessage::createMethodCall(kPortalService, path,
                                                  QStringLiteral("org.freedesktop.portal.Session"),
                                                  QStringLiteral("Close")));
  }

  void bind_in_session(std::uint64_t gen, const QList<PortalShortcut>& wanted) {
    const PortalRequest req = portal_request(bus_);
    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, kGlobalShortcuts, QStringLiteral("BindShortcuts"));
    // The session has to be wrapped as an object path; a bare QString would be sent with the D-Bus
    // type of a string.
    call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(wanted)
         << QString() << QVariantMap{{QStringLiteral("handle_token"), req.token}};
    ask(req, call, [this, gen](Result<QVariantMap> r) {
      // Nothing needs closing here: the newer bind() has already closed this session.
      if (gen != generation_) return;
      if (!r) return sink_(ShortcutFailed{r.error()});
      // The report is built from what the portal says it bound, which can be less than what was
      // asked for.
      const auto given = qdbus_cast<QList<PortalShortcut>>(r->value(QStringLiteral("shortcuts")));
      std::vector<BoundShortcut> bound;
      for (const auto& s : given) {
        const auto id = shortcut_id(s.id);
        if (!id) continue;
        const QString text = s.props.value(QStringLiteral("trigger_description")).toString();
        // Without a description from the portal, the shortcut counts as bound but its keys are
        // reported as unknown.
        bound.push_back({*id, text.isEmpty() ? std::nullopt : std::optional(ss(text))});
      }
      sink_(ShortcutsBound{std::move(bound)});
    });
  }

  // Only ids this program asked for count; anything else on the bus is not ours.
  std::optional<std::uint32_t> shortcut_id(const QString& text) const {
    bool ok = false;
    const uint id = text.toUInt(&ok);
    if (!ok || !wanted_.contains(id)) return std::nullopt;
    return id;
  }

  // Signal arguments are the session, the shortcut id, a timestamp and options. Signals are
  // ignored when no session is open or when they belong to a different one.
  void activated(const QDBusMessage& m) {
    const auto args = m.arguments();
    if (session_.isEmpty() || args.size() < 4 ||
        args.value(0).value<QDBusObjectPath>().path() != session_)
      return;
    const auto id = shortcut_id(args.value(1).toString());
    if (!id) return;
    const QVariantMap options = qdbus_cast<QVariantMap>(args.value(3));
    sink_(ShortcutPressed{*id, ss(options.value(QStringLiteral("activation_token")).toString())});
  }

  QDBusConnection bus_;
  Sink sink_;
  ShortcutSupport support_ = ShortcutsUnknown{};
  Relay* activated_ = nullptr;
  // Empty while no portal session is open.
  QString session_;
  std::uint64_t generation_ = 0;
  // Ids sent in the latest portal list, including ones the portal did not bind.
  std::set<std::uint32_t> wanted_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  // Owned here, unlike the connection, and freed in the destructor.
  xcb_key_symbols_t* symbols_ = nullptr;
  std::vector<Grab> grabs_;
};

}  // namespace tovarn::ui::desktop::detail

namespace tovarn::ui::desktop::detail {
Own<Shortcuts> make_shortcuts(QDBusConnection bus, const Sink& sink) {
  return Own<Shortcuts>(new Shortcuts(std::move(bus), sink));
}
ShortcutSupport support(Shortcuts& s) {
  return s.support();
}
void set_shortcuts(Shortcuts& s, const std::vector<Shortcut>& list) {
  s.set(list);
}
// The class is complete only within this file, so the delete that runs its destructor has to stand
// here.
void destroy(Shortcuts* s) {
  delete s;
}
}  // namespace tovarn::ui::desktop::detail
