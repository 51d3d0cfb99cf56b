// Global shortcuts as key grabs on the X11 root window.

#include <QAbstractNativeEventFilter>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QKeySequence>
#include <QVariantMap>

#include <fmt/core.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "internal.hpp"
#include "relay.hpp"

namespace tovarn::ui::desktop::detail {

namespace {

// The modifiers a shortcut may consist of. Masking an event's state with them removes Caps Lock
// and Num Lock: Ctrl with Num Lock on arrives as 0x14 and becomes 0x04, plain Ctrl.
constexpr std::uint16_t kUsedMods =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

struct Keys {
  xcb_keysym_t keysym;
  std::uint16_t mods;
};

// Translates a Qt key code to an X11 keysym. Letters give the lower-case keysym, so Qt::Key_C
// (0x43) becomes 'c' (0x63); function keys count up from F1, so F5 is 0xffbe + 4 = 0xffc2. Other
// printable ASCII codes are the same in both systems, and the remaining named keys need the table.
// A key found in none of these gives nullopt.
std::optional<xcb_keysym_t> keysym_of(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z)
    return static_cast<xcb_keysym_t>('a' + (key - Qt::Key_A));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
    return static_cast<xcb_keysym_t>(0xffbe + (key - Qt::Key_F1));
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

// Accepts exactly one chord with at least one modifier. "Ctrl+Shift+P" gives the keysym 'p' and
// mods 0x05. An empty text has count 0 and "Ctrl+K, Ctrl+S" has count 2, so both are refused.
std::expected<Keys, std::string> parse_keys(const std::string& text) {
  const QKeySequence seq = QKeySequence::fromString(qs(text), QKeySequence::PortableText);
  if (seq.count() != 1 || seq[0].key() == Qt::Key_unknown)
    return std::unexpected(fmt::format("the keys {} are not valid", text));
  const QKeyCombination combo = seq[0];
  auto sym = keysym_of(combo.key());
  if (!sym)
    return std::unexpected(
        fmt::format("the keys {} are not valid: no such key on this desktop", text));
  std::uint16_t mods = 0;
  const auto m = combo.keyboardModifiers();
  if (m & Qt::ControlModifier) mods |= XCB_MOD_MASK_CONTROL;
  if (m & Qt::AltModifier) mods |= XCB_MOD_MASK_1;
  if (m & Qt::ShiftModifier) mods |= XCB_MOD_MASK_SHIFT;
  if (m & Qt::MetaModifier) mods |= XCB_MOD_MASK_4;
  // A grab without a modifier would take the plain key away from every other program.
  if (mods == 0)
    return std::unexpected(
        fmt::format("the keys {} are not valid: a global shortcut needs a modifier", text));
  return Keys{*sym, mods};
}

// Gives the keys in the desktop's own notation, for reporting back what was bound.
std::string describe(const std::string& keys) {
  return ss(QKeySequence::fromString(qs(keys), QKeySequence::PortableText)
                .toString(QKeySequence::NativeText));
}

}  // namespace

// Holds the key grabs and filters the application's native events for them. Without an X11
// connection conn_ stays null, no filter is installed, and set answers with a failure instead of
// grabbing.
class Shortcuts : public QObject, public QAbstractNativeEventFilter {
 public:
  Shortcuts(QDBusConnection bus, Sink sink) : bus_(std::move(bus)), sink_(std::move(sink)) {
    // qGuiApp is null when no GUI application exists; that case ends in the same branch as a
    // platform other than X11.
    if (auto* x11 =
            qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
      conn_ = x11->connection();
      const xcb_setup_t* setup = xcb_get_setup(conn_);
      // Grabs are made on the root window of the first screen.
      root_ = xcb_setup_roots_iterator(setup).data->root;
      symbols_ = xcb_key_symbols_alloc(conn_);
      support_ = ShortcutsDirect{};
      QCoreApplication::instance()->installNativeEventFilter(this);
    } else {
      support_ = ShortcutsUnavailable{"this desktop offers no global shortcuts to programs"};
    }
  }

  ~Shortcuts() override {
    if (conn_) {
      // The filter goes first so that no event reaches a half-destroyed object. The ungrab
      // requests are merely queued until the flush sends them, and symbols_ is freed last.
      QCoreApplication::instance()->removeNativeEventFilter(this);
      ungrab_all();
      xcb_flush(conn_);
      xcb_key_symbols_free(symbols_);
    }
  }

  ShortcutSupport support() const { return support_; }

  // The constructor replaces ShortcutsUnknown in both of its branches, so whatever isn't
  // ShortcutsDirect here is ShortcutsUnavailable and std::get can't throw.
  void set(const std::vector<Shortcut>& list) {
    if (std::holds_alternative<ShortcutsDirect>(support_)) return grab(list);
    sink_(ShortcutFailed{std::get<ShortcutsUnavailable>(support_).reason});
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || grabs_.empty()) return false;
    auto* ev = static_cast<xcb_generic_event_t*>(message);
    // The top bit of response_type marks events sent by another client and isn't part of the
    // event's type.
    if ((ev->response_type & 0x7f) != XCB_KEY_PRESS) return false;
    auto* key = static_cast<xcb_key_press_event_t*>(message);
    if (key->event != root_) return false;
    // The first match wins if two shortcuts share the same keys. Returning true keeps Qt from
    // handling the press as well; a press that matches no grab goes on to Qt.
    for (const auto& g : grabs_) {
      if (g.keycode == key->detail && (key->state & kUsedMods) == g.mods) {
        // The press's X server time travels with the id: a time of 12345 is passed on as
        // "_TIME12345".
        sink_(ShortcutPressed{g.id, fmt::format("_TIME{}", key->time)});
        return true;
      }
    }
    return false;
  }

 private:
  struct Grab {
    std::uint32_t id;
    xcb_keycode_t keycode;
    // Without the lock bits; they are added from kLockVariants when grabbing and ungrabbing.
    std::uint16_t mods;
  };

  // Caps Lock and Num Lock must not stop a shortcut, so each grab comes in four variants.
  static constexpr std::uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                    XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

  void ungrab_all() {
    for (const auto& g : grabs_)
      for (auto extra : kLockVariants)
        xcb_ungrab_key(conn_, g.keycode, root_, static_cast<std::uint16_t>(g.mods | extra));
    grabs_.clear();
  }

  // Replaces the whole set of shortcuts. A shortcut that can't be bound is skipped and the rest
  // still get their grabs, but just the first error is reported. With some bound and some failed,
  // the sink gets ShortcutFailed and then ShortcutsBound.
  void grab(const std::vector<Shortcut>& list) {
    // The old grabs must go before grabs_ is refilled, as that list is the sole record of what to
    // release.
    ungrab_all();
    std::vector<BoundShortcut> bound;
    std::optional<std::string> error;
    for (const auto& s : list) {
      auto keys = parse_keys(s.keys);
      if (!keys) {
        if (!error) error = keys.error();
        continue;
      }
      xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keys->keysym);
      // The list of key codes ends with XCB_NO_SYMBOL, so finding it in the first place means that
      // no key carries this keysym.
      if (!codes || codes[0] == XCB_NO_SYMBOL) {
        free(codes);  // NOLINT: allocated by xcb with malloc
        if (!error) error = fmt::format("the keys {} are not on this keyboard", s.keys);
        continue;
      }
      const xcb_keycode_t code = codes[0];
      free(codes);  // NOLINT
      bool taken = false;
      for (auto extra : kLockVariants) {
        auto cookie =
            xcb_grab_key_checked(conn_, 1, root_, static_cast<std::uint16_t>(keys->mods | extra),
                                 code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // xcb_request_check waits for the server's verdict on this grab. The loop goes on after a
        // failure so that every variant's cookie gets checked.
        if (xcb_generic_error_t* e = xcb_request_check(conn_, cookie)) {
          taken = true;
          free(e);  // NOLINT
        }
      }
      // One refused variant gives up the whole shortcut, since it would otherwise work or not
      // depending on Caps Lock and Num Lock. Ungrabbing all four releases those that did succeed;
      // the other program's grab isn't affected.
      if (taken) {
        for (auto extra : kLockVariants)
          xcb_ungrab_key(conn_, code, root_, static_cast<std::uint16_t>(keys->mods | extra));
        if (!error) error = fmt::format("the keys {} are taken by another program", s.keys);
        continue;
      }
      grabs_.push_back({s.id, code, keys->mods});
      bound.push_back({s.id, describe(s.keys)});
    }
    xcb_flush(conn_);
    if (error) sink_(ShortcutFailed{*error});
    // An empty list without an error is still announced, which tells the receiver that all
    // shortcuts are now cleared. If every shortcut failed, the failure is the sole answer.
    if (!bound.empty() || !error) sink_(ShortcutsBound{std::move(bound)});
  }

  QDBusConnection bus_;
  Sink sink_;
  ShortcutSupport support_ = ShortcutsUnknown{};
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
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
void destroy(Shortcuts* s) {
  delete s;
}
}  // namespace tovarn::ui::desktop::detail
