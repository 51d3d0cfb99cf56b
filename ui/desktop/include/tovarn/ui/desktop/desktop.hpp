#pragma once
// The desktop's services for one program: tray, notifications, global shortcuts, clipboard and
// file dialogs. Main thread only, after the Qt application exists (inside the loop: from the start
// hook on). Results that come later arrive as events through the sink.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/ui/desktop/events.hpp"
#include "tovarn/ui/icon.hpp"
#include "tovarn/ui/style.hpp"

namespace tovarn::ui::desktop {

using Sink = std::function<void(Event)>;

// ---- tray
struct TrayItem {
  std::string id{};
  std::string label{};
  bool enabled = true;
  friend bool operator==(const TrayItem&, const TrayItem&) = default;
};
struct TraySeparator {
  friend bool operator==(const TraySeparator&, const TraySeparator&) = default;
};
using TrayEntry = std::variant<TrayItem, TraySeparator>;

struct TrayDescription {
  std::string icon_svg{};  // drawn in `tint`
  Color tint{};
  std::string tooltip{};
  std::vector<TrayEntry> menu{};
  friend bool operator==(const TrayDescription&, const TrayDescription&) = default;
};

// ---- notifications
struct NotificationAction {
  std::string id{};
  std::string label{};
  friend bool operator==(const NotificationAction&, const NotificationAction&) = default;
};
struct Notification {
  std::string title{};
  std::string body{};  // plain text; escaped when the server reads markup
  std::vector<NotificationAction> actions{};
  std::optional<std::chrono::milliseconds> expiry{};  // none: the server's default; zero: never
  std::string app_id{};                               // the desktop entry's name
};

// ---- global shortcuts
struct Shortcut {
  std::uint32_t id{};
  std::string label{};
  std::string keys{};  // e.g. "Ctrl+Alt+P"
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};
struct ShortcutsUnknown {};
struct ShortcutsDirect {};  // key grabs on X11
struct ShortcutsPortal {};  // the desktop portal binds them
struct ShortcutsUnavailable {
  std::string reason{};
};
using ShortcutSupport =
    std::variant<ShortcutsUnknown, ShortcutsDirect, ShortcutsPortal, ShortcutsUnavailable>;

// ---- clipboard
struct ClipboardError {
  enum class Kind { Unsupported, Stale, TooLarge, Failed };
  Kind kind;
  std::string message{};
};
std::string to_string(const ClipboardError& e);

inline constexpr std::size_t kDefaultOfferLimit = 10 * 1024 * 1024;
inline constexpr std::uint64_t kDefaultPixelLimit = 64ull * 1024 * 1024;  // 8192 × 8192

struct WatchOptions {
  bool text = true;
  bool html = true;
  bool picture = true;
  std::size_t max_offer_bytes = kDefaultOfferLimit;
  std::uint64_t max_pixels = kDefaultPixelLimit;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::expected<void, ClipboardError> write_text(std::string_view text) = 0;
  // Marked so that clipboard managers and histories skip it.
  virtual std::expected<void, ClipboardError> write_secret(const base::SecretString& text) = 0;
  virtual std::expected<void, ClipboardError> write_html(std::string_view text,
                                                         std::string_view html) = 0;
  virtual std::expected<void, ClipboardError> write_picture(const RgbaImage& picture) = 0;
  // Empties the clipboard only while it still holds this program's last copy.
  virtual std::expected<void, ClipboardError> clear() = 0;

  // Changes arrive as ClipboardChanged events; Unsupported when the desktop cannot tell.
  virtual std::expected<void, ClipboardError> watch(const WatchOptions& options) = 0;
  virtual void unwatch() = 0;

  // What the clipboard holds now (none: no such offer), or, given a change, what that change
  // offered (Stale once a newer change replaced it).
  virtual std::expected<std::optional<std::string>, ClipboardError> read_text(
      const ClipboardChange* change = nullptr) = 0;
  virtual std::expected<std::optional<std::string>, ClipboardError> read_html(
      const ClipboardChange* change = nullptr) = 0;
  virtual std::expected<std::optional<RgbaImage>, ClipboardError> read_picture(
      const ClipboardChange* change = nullptr) = 0;
};

// ---- file dialogs
struct FileFilter {
  std::string name{};                     // "Markdown"
  std::vector<std::string> extensions{};  // "md", without the dot
};
struct OpenFileOptions {
  std::string title{};
  std::vector<FileFilter> filters{};
  bool multiple = false;
};
struct SaveFileOptions {
  std::string title{};
  std::string suggested_name{};
  std::vector<FileFilter> filters{};
};

class Desktop {
 public:
  // Events go to `sink`, always called on the main thread.
  static std::unique_ptr<Desktop> create(Sink sink);
  // Events go into the loop's next turn, to the app's Listener.
  static std::unique_ptr<Desktop> for_loop(const Waker& waker);
  virtual ~Desktop() = default;

  // ---- tray
  [[nodiscard]] virtual bool tray_available() = 0;
  // Sends the whole description; an unchanged one sends nothing. Later failures: TrayFailed.
  virtual std::expected<void, std::string> set_tray(const TrayDescription& tray) = 0;
  virtual void remove_tray() = 0;

  // ---- notifications
  [[nodiscard]] virtual bool notifications_have_actions() = 0;
  // The id that answers and failures name; the server is asked in the background.
  virtual std::expected<std::uint64_t, std::string> notify(const Notification& n) = 0;
  virtual std::expected<void, std::string> withdraw(std::uint64_t id) = 0;

  // ---- global shortcuts
  [[nodiscard]] virtual ShortcutSupport shortcut_support() = 0;
  // Replaces every shortcut registered before; ShortcutsBound or ShortcutFailed follows.
  virtual void set_shortcuts(const std::vector<Shortcut>& shortcuts) = 0;

  // ---- clipboard: the handle, or why there is none
  virtual std::expected<Clipboard*, std::string> clipboard() = 0;

  // ---- file dialogs: a request id, then FilesChosen, FileDialogCancelled or FileDialogFailed
  virtual std::uint64_t open_file(const OpenFileOptions& options) = 0;
  virtual std::uint64_t save_file(const SaveFileOptions& options) = 0;
  virtual std::uint64_t choose_folder(const std::string& title) = 0;
};

}  // namespace tovarn::ui::desktop
