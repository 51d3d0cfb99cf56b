#include "tovarn/ui/qt/run.hpp"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "surface_impl.hpp"
#include "tovarn/ui/qt/surface.hpp"

namespace tovarn::ui::qt {

namespace {

const QEvent::Type kTurn = static_cast<QEvent::Type>(QEvent::registerEventType());

class QtLoop final : public QObject, public Context {
 public:
  QtLoop(App& app, Theme theme) : app_(app), theme_(theme) {
    core_.set_notify([this] { QCoreApplication::postEvent(this, new QEvent(kTurn)); });
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { turn(); });
  }

  ~QtLoop() override {
    core_.stop();
    windows_.clear();
  }

  void start() {
    app_.start(*this);
    core_.schedule();
  }

  // After the Qt loop returned: what is still open closes without further hooks.
  void finish() {
    core_.stop();
    windows_.clear();
  }

  // ---- Context
  WindowId open_window(const WindowOptions& options) override {
    WindowId id{next_id_++};
    auto win = std::make_unique<Window>(options);
    Surface& s = win->surface;
    s.state().set_theme(theme_);
    s.on_input([this, id] { core_.want_frame(id); });
    s.on_close_request([this, id] { return close_requested(id); });
    s.on_shown([this, id] {
      hooks_.push_back({Hook::Shown, id, {}});
      core_.schedule();
    });
    s.show();
    windows_.emplace(id, std::move(win));
    hooks_.push_back({Hook::Opened, id, {}});
    core_.want_frame(id);
    return id;
  }

  void close_window(WindowId id) override {
    auto it = windows_.find(id);
    if (it == windows_.end() || it->second->closing) return;
    it->second->closing = true;
    it->second->surface.impl().top()->hide();
    core_.schedule();
  }

  std::expected<void, std::string> raise_window(WindowId id, std::string_view token) override {
    auto it = windows_.find(id);
    if (it == windows_.end() || it->second->closing)
      return std::unexpected(std::string("the window is gone"));
    return it->second->surface.raise(token);
  }

  bool window_exists(WindowId id) const override {
    auto it = windows_.find(id);
    return it != windows_.end() && !it->second->closing;
  }

  bool window_has_focus(WindowId id) const override {
    auto it = windows_.find(id);
    return it != windows_.end() && !it->second->closing && it->second->surface.has_focus();
  }

  WindowState* window_state(WindowId id) override {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second->surface.state();
  }

  void request_redraw(WindowId id) override {
    if (window_exists(id)) core_.want_frame(id);
  }

  void wake_at(Instant when) override {
    core_.wake_at(when);
    arm_timer();
  }

  void end() override {
    ending_ = true;
    core_.schedule();
  }

  void set_keep_running(bool keep) override { keep_running_ = keep; }
  Waker waker() const override { return core_.waker(); }
  Instant now() const override { return BootClock::now(); }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == kTurn) {
      turn();
      return true;
    }
    return QObject::event(e);
  }

 private:
  struct Window {
    explicit Window(const WindowOptions& options) : surface(options) {}
    Surface surface;
    bool closing = false;
  };
  struct Hook {
    enum Kind { Opened, Shown } kind;
    WindowId window;
    Geometry geometry;
  };

  bool close_requested(WindowId id) {
    auto it = windows_.find(id);
    if (it == windows_.end() || it->second->closing) return false;
    WindowContext ctx{*this, id, it->second->surface.state()};
    if (app_.close_requested(ctx)) return true;
    it->second->closing = true;
    core_.schedule();
    return false;
  }

  void run_hooks() {
    while (!hooks_.empty()) {
      Hook h = hooks_.front();
      hooks_.erase(hooks_.begin());
      auto it = windows_.find(h.window);
      if (it == windows_.end() || it->second->closing) continue;
      WindowContext ctx{*this, h.window, it->second->surface.state()};
      if (h.kind == Hook::Opened)
        app_.window_opened(ctx);
      else
        app_.window_shown(ctx);
    }
  }

  void frame(WindowId id) {
    auto it = windows_.find(id);
    if (it == windows_.end() || it->second->closing) return;
    Surface& s = it->second->surface;
    WindowState& state = s.state();
    WindowContext ctx{*this, id, state};
    std::vector<Event> events = state.take_events();
    app_.update(ctx, events);
    if (it->second->closing) return;
    {
      Builder b(state, BootClock::now(), [this](Instant t) { core_.wake_at(t); });
      app_.view(ctx, b);
      b.finish();
    }
    s.reconcile();
  }

  void close_pending() {
    std::vector<WindowId> closing;
    for (const auto& [id, w] : windows_)
      if (w->closing) closing.push_back(id);
    for (WindowId id : closing) {
      auto it = windows_.find(id);
      Geometry g = it->second->surface.geometry();
      windows_.erase(it);
      app_.window_closed(*this, id, g);
    }
    if (!closing.empty() && windows_.empty() && !keep_running_) ending_ = true;
  }

  void turn() {
    if (in_turn_ || stopped_) return;
    in_turn_ = true;
    LoopCore::Turn t = core_.begin_turn(BootClock::now());
    for (auto& fn : t.posted) fn(app_, *this);
    run_hooks();
    std::vector<WindowId> frames;
    if (t.tick) {
      app_.tick(*this);
      for (const auto& [id, w] : windows_) frames.push_back(id);
    } else {
      frames = std::move(t.frames);
    }
    close_pending();
    for (WindowId id : frames) frame(id);
    run_hooks();
    close_pending();
    in_turn_ = false;
    if (ending_) {
      stop();
      return;
    }
    arm_timer();
  }

  void stop() {
    stopped_ = true;
    core_.stop();
    for (auto& [id, w] : windows_) w->closing = true;
    close_pending();
    timer_.stop();
    QCoreApplication::exit(0);
  }

  void arm_timer() {
    auto next = core_.next_wake();
    if (!next) {
      timer_.stop();
      return;
    }
    auto left = *next - BootClock::now();
    // Round up: a timer that fires a moment early finds nothing due.
    auto ms = std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count());
    timer_.start(static_cast<int>(std::min<std::int64_t>(ms, 24LL * 3600 * 1000)));
  }

  App& app_;
  Theme theme_;
  LoopCore core_;
  std::map<WindowId, std::unique_ptr<Window>> windows_;
  std::vector<Hook> hooks_;
  QTimer timer_;
  std::uint64_t next_id_ = 1;
  bool keep_running_ = false;
  bool ending_ = false;
  bool in_turn_ = false;
  bool stopped_ = false;
};

Theme desktop_theme() {
  // Qt 6.4 has no colour-scheme query; the platform palette's window colour tells light from dark.
  QColor window = QGuiApplication::palette().color(QPalette::Window);
  return window.lightnessF() < 0.5 ? Theme::dark_scheme() : Theme::light();
}

}  // namespace

std::expected<void, std::string> run(const RunOptions& options, App& app) {
  std::unique_ptr<QApplication> own;
  std::vector<QByteArray> storage;
  std::vector<char*> argv;
  int argc = 0;
  if (!QCoreApplication::instance()) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
      return std::unexpected(std::string("no display: neither DISPLAY nor WAYLAND_DISPLAY is set"));
    storage.emplace_back(QByteArray::fromStdString(options.app_name));
    for (const auto& a : options.arguments) storage.emplace_back(QByteArray::fromStdString(a));
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    argc = static_cast<int>(storage.size());
    own = std::make_unique<QApplication>(argc, argv.data());
  }
  QCoreApplication::setApplicationName(QString::fromStdString(options.app_name));
  if (!options.app_id.empty())
    QGuiApplication::setDesktopFileName(QString::fromStdString(options.app_id));
  QGuiApplication::setQuitOnLastWindowClosed(false);
  const Theme theme = desktop_theme();
  prepare_application(theme);
  {
    QtLoop loop(app, theme);
    loop.start();
    QCoreApplication::exec();
    loop.finish();
  }
  return {};
}

}  // namespace tovarn::ui::qt
