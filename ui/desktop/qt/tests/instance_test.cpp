// Single instance: the running program owns its id on the bus and hears later starts.

#include <gtest/gtest.h>

#include <QProcess>

#include "harness.hpp"
#include "tovarn/ui/desktop/instance.hpp"

namespace tovarn::ui::desktop::test {
namespace {

// Runs the loop until a second start arrives (or five seconds pass), making that start itself
// with gdbus from its start hook.
class FirstStart final : public App, public Listener {
 public:
  explicit FirstStart(QStringList call) : call_(std::move(call)) {}
  void start(Context& ctx) override {
    // Starts without waiting, because the call can be answered only once this hook has returned to
    // the loop.
    gdbus_.start(QStringLiteral("gdbus"), call_);
    ctx.wake_at(ctx.now() + std::chrono::seconds(5));
  }
  void view(WindowContext&, Builder&) override {}
  void tick(Context& ctx) override {
    ticks_++;
    // The first tick is let pass; a later one without a second start ends the run, leaving got_
    // empty for the test to notice.
    if (ticks_ > 1 && !got_) ctx.end();  // the time-out's tick
  }
  void desktop_event(Context& ctx, const desktop::Event& e) override {
    if (const auto* s = std::get_if<SecondStart>(&e)) {
      // Copied, since the test reads it after run() has returned.
      got_ = *s;
      ctx.end();
    }
  }
  std::optional<SecondStart> got_;

 private:
  QStringList call_;
  QProcess gdbus_;
  int ticks_ = 0;
};

// Builds the gdbus command line: "Open" becomes the method org.freedesktop.Application.Open,
// followed by `args` in GVariant text form.
QStringList call(const QString& method, const QStringList& args) {
  return QStringList{QStringLiteral("call"),
                     QStringLiteral("--session"),
                     QStringLiteral("--dest"),
                     QStringLiteral("dev.tovarn.Test"),
                     QStringLiteral("--object-path"),
                     QStringLiteral("/dev/tovarn/Test"),
                     QStringLiteral("--method"),
                     QStringLiteral("org.freedesktop.Application.") + method} +
         args;
}

// Dots become slashes, and the hyphen an underscore because D-Bus paths allow only letters, digits
// and underscores between slashes.
TEST(Instance, ObjectPath) {
  EXPECT_EQ(object_path("dev.tovarn.Hub"), "/dev/tovarn/Hub");
  EXPECT_EQ(object_path("dev.tovarn.my-app"), "/dev/tovarn/my_app");
}

// Each case plays a whole run of the program, with a method call standing for the second start.
TEST(Instance, SecondStartReachesTheFirst) {
  struct Case {
    QStringList call;
    std::vector<std::string> arguments;
    std::string folder;
    std::string token;
  };
  // The three methods must all arrive as a SecondStart. ActivateAction carries arguments and
  // folder; Open carries a URI whose %20 must come back as a space, and no folder. The token is
  // accepted under either of two keys. The empty dictionary is written with its type, as GVariant
  // text cannot infer one from {}.
  const Case cases[] = {
      {call(QStringLiteral("ActivateAction"),
            {QStringLiteral("command-line"),
             QStringLiteral("[<['--pass', 'x y']>, <'/home/someone'>]"),
             QStringLiteral("{'activation-token': <'tok-1'>}")}),
       {"--pass", "x y"},
       "/home/someone",
       "tok-1"},
      {call(QStringLiteral("Open"), {QStringLiteral("['file:///tmp/a%20b.md']"),
                                     QStringLiteral("{'desktop-startup-id': <'id-2'>}")}),
       {"/tmp/a b.md"},
       "",
       "id-2"},
      {call(QStringLiteral("Activate"), {QStringLiteral("@a{sv} {}")}), {}, "", ""},
  };
  for (const auto& k : cases) {
    FirstStart app(k.call);
    auto r = run({.qt = {.app_name = "tovarn-test", .app_id = "dev.tovarn.Test"}}, app);
    ASSERT_TRUE(r.has_value()) << base::error_chain(r.error());
    // Fails when the five seconds ran out, before got_ is dereferenced below.
    ASSERT_TRUE(app.got_.has_value());
    EXPECT_EQ(app.got_->arguments, k.arguments);
    EXPECT_EQ(app.got_->working_folder, k.folder);
    EXPECT_EQ(app.got_->activation_token, k.token);
  }
}

}  // namespace
}  // namespace tovarn::ui::desktop::test
