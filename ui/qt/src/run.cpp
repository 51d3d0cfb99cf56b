#include "tovarn/ui/qt/run.hpp"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>

#include "surface_impl.hpp"
#include "tovarn/ui/loop.hpp"
#include "tovarn/ui/qt/surface.hpp"

namespace tovarn::ui::qt {

// ---- the QApplication

struct Application::Owned {
  // QApplication keeps argc and argv for its whole life.
  std::vector<QByteArray> storage;
  std::vector<char*> argv;
  int argc = 0;
  std::unique_ptr<QApplication> app;
};

Application::Application(std::unique_ptr<Owned> owned) : owned_(std::move(owned)) {}
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;
Application::~Application() = default;

Result<Application> ensure_application(const RunOptions& options) {
  if (QCoreApplication::instance()) return Application(nullptr);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    return std::unexpected(QtError::NoDisplay{});
  auto owned = std::make_unique<Application::Owned>();
  owned->storage.emplace_back(QByteArray::fromStdString(options.app_name));
  for (const auto& a : options.arguments) owned->storage.emplace_back(QByteArray::fromStdString(a));
  for (auto& s : owned->storage) owned->argv.push_back(s.data());
  owned->argv.push_back(nullptr);
  owned->argc = static_cast<int>(owned->storage.size());
  owned->app = std::make_unique<QApplication>(owned->argc, owned->argv.data());
  return Application(std::move(owned));
}

namespace {

const QEvent::Type kTurn = static_cast<QEvent::Type>(QEvent::registerEventType());

class QtWindow final : public BackendWindow {
 public:
  explicit QtWindow(const WindowOptions& options) : surface(options) {}
  WindowState& state() override { return surface.state(); }
  void show() override { surface.show(); }
  void reconcile() override { surface.reconcile(); }
  void hide() override { surface.impl().top()->hide(); }
  void raise(std::string_view token) override { surface.raise(token); }
  void request_attention() override { QApplication::alert(surface.impl().top()); }
  bool has_focus() const override { return surface.has_focus(); }
  Geometry geometry() const override { return surface.geometry(); }

  Surface surface;
};

// Turns come as posted events (from any thread) and from a timer for wake-up times.
class QtLoop final : public QObject, public Backend {
 public:
  QtLoop(App& app, Theme theme) : loop_(app, *this, theme) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { loop_.turn(); });
  }

  void run() {
    loop_.start();
    QCoreApplication::exec();
    loop_.finish();
  }

  std::unique_ptr<BackendWindow> make_window(WindowId id, const WindowOptions& options) override {
    auto w = std::make_unique<QtWindow>(options);
    w->surface.on_input([this, id] { loop_.input_arrived(id); });
    w->surface.on_close_request([this, id] { return loop_.close_requested(id); });
    w->surface.on_shown([this, id] { loop_.window_shown(id); });
    return w;
  }

  Instant now() const override { return BootClock::now(); }

  void request_turn() override { QCoreApplication::postEvent(this, new QEvent(kTurn)); }

  void arm_timer(std::optional<Instant> when) override {
    if (!when) {
      timer_.stop();
      return;
    }
    auto left = *when - BootClock::now();
    // Round up: a timer that fires a moment early finds nothing due.
    auto ms = std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count());
    timer_.start(static_cast<int>(std::min<std::int64_t>(ms, 24LL * 3600 * 1000)));
  }

  void quit() override { QCoreApplication::exit(0); }

  // Qt 6.4 has no announcement event: an alert on a hidden label holding the text is what screen
  // readers on the accessibility bus read out. The bridge has no politeness level, so both
  // urgencies raise the alert. The label sits in the active window, so that it is in the tree
  // the reader follows.
  void announce(std::string_view text, Urgency) override {
    if (!announcer_) {
      announcer_ = new QLabel();
      announcer_->setObjectName(QStringLiteral("tovarn-announcer"));
    }
    if (QWidget* active = QApplication::activeWindow();
        active && announcer_->parentWidget() != active)
      announcer_->setParent(active);
    announcer_->hide();
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    announcer_->setText(s);
    announcer_->setAccessibleName(s);
    QAccessibleEvent alert(announcer_.data(), QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  }

  ~QtLoop() override {
    // A label left without a parent window is ours to delete.
    if (announcer_ && !announcer_->parentWidget()) delete announcer_.data();
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == kTurn) {
      loop_.turn();
      return true;
    }
    return QObject::event(e);
  }

 private:
  AppLoop loop_;
  QTimer timer_;
  QPointer<QLabel> announcer_;
};

Theme desktop_theme() {
  // Qt 6.4 has no colour-scheme query; the platform palette's window colour tells light from dark.
  QColor window = QGuiApplication::palette().color(QPalette::Window);
  return window.lightnessF() < 0.5 ? Theme::dark_scheme() : Theme::light();
}

}  // namespace

Result<void> run(const RunOptions& options, App& app) {
  TOVARN_TRY(application, ensure_application(options));
  QCoreApplication::setApplicationName(QString::fromStdString(options.app_name));
  if (!options.app_id.empty())
    QGuiApplication::setDesktopFileName(QString::fromStdString(options.app_id));
  QGuiApplication::setQuitOnLastWindowClosed(false);
  const Theme theme = desktop_theme();
  prepare_application(theme);
  QtLoop loop(app, theme);
  loop.run();
  return {};
}

}  // namespace tovarn::ui::qt
