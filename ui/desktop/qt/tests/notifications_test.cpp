// Notifications against python3-dbusmock's notification daemon on a private bus.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "harness.hpp"

namespace tovarn::ui::desktop::test {
namespace {

// The mock daemon, and its call log read through its own Mock interface.
class Daemon {
 public:
  // The capabilities go in as the template's JSON parameter, one string with spaces between the
  // words: `body actions` becomes {"capabilities": "body actions"}. What a test puts here decides
  // whether it sees actions and escaped markup.
  explicit Daemon(const QString& caps)
      : mock_(QStringLiteral("/usr/bin/python3"),
              {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
               QStringLiteral("notification_daemon"), QStringLiteral("-p"),
               QStringLiteral("{\"capabilities\": \"%1\"}").arg(caps)}) {
    // Starting the process does not yet mean it owns the bus name. A Fixture built after this wait
    // finds the server there and can ask for its capabilities.
    spin_until([] {
      return QDBusConnection::sessionBus()
          .interface()
          ->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))
          .value();
    });
  }
  // Returns the whole call log as the text gdbus prints, so the tests search it for pieces in
  // GVariant notation, such as quoted strings. The log keeps growing while the mock runs.
  std::string calls() {
    return run_tool(
               QStringLiteral("gdbus"),
               {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("--object-path"),
                QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("--method"),
                QStringLiteral("org.freedesktop.DBus.Mock.GetCalls")})
        .out;
  }
  // EmitSignal takes the interface, the signal name, its signature and an array of variants. Here
  // "us" is a uint32 and a string: 1 and `save` give [<uint32 1>, <'save'>]. The key is placed
  // between single quotes, so it must not hold one itself.
  void emit_action(uint server_id, const QString& key) {
    run_tool(
        QStringLiteral("gdbus"),
        {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
         QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("--object-path"),
         QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("--method"),
         QStringLiteral("org.freedesktop.DBus.Mock.EmitSignal"),
         QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"),
         QStringLiteral("us"), QStringLiteral("[<uint32 %1>, <'%2'>]").arg(server_id).arg(key)});
  }

 private:
  Background mock_;
};

TEST(Notifications, ShowAnswerAndWithdraw) {
  Daemon daemon(QStringLiteral("body actions body-markup"));
  Fixture f;
  ASSERT_TRUE(f.desktop->notifications().have_actions());
  // The 30 seconds must arrive as 30000, because Notify counts its timeout in milliseconds.
  auto id = f.desktop->notifications().show({.title = "Save this login?",
                                             .body = "example.org <b>&</b> me",
                                             .actions = {{"save", "Save"}, {"later", "Not now"}},
                                             .expiry = std::chrono::seconds(30),
                                             .app_id = "dev.tovarn.Pass"});
  ASSERT_TRUE(id.has_value()) << base::error_chain(id.error());
  spin_until([&] { return daemon.calls().find("Notify") != std::string::npos; });
  const std::string calls = daemon.calls();
  EXPECT_NE(calls.find("'Save this login?'"), std::string::npos) << calls;
  // With body-markup among the capabilities the server would read tags, so the body arrives
  // escaped: <b> as &lt;b&gt; and & as &amp;.
  EXPECT_NE(calls.find("'example.org &lt;b&gt;&amp;&lt;/b&gt; me'"), std::string::npos) << calls;
  // Actions travel as one flat list of key and label in turn. A `default` pair with an empty label
  // comes first, though the caller asked for just two actions.
  EXPECT_NE(calls.find("['default', '', 'save', 'Save', 'later', 'Not now']"), std::string::npos)
      << calls;
  EXPECT_NE(calls.find("'desktop-entry': <'dev.tovarn.Pass'>"), std::string::npos) << calls;
  EXPECT_NE(calls.find("30000"), std::string::npos) << calls;

  // The mock numbers notifications from 1.
  daemon.emit_action(1, QStringLiteral("save"));
  const auto* answered = f.wait_for<NotificationAnswered>();
  ASSERT_NE(answered, nullptr);
  // The event carries the id that show() gave out, so the server's own number has to be mapped
  // back to it.
  EXPECT_EQ(answered->id, *id);
  EXPECT_EQ(answered->action, std::optional<std::string>("save"));

  auto second = f.desktop->notifications().show({.title = "Locked", .body = "plain"});
  ASSERT_TRUE(second.has_value());
  // Waits for the title, since "Notify" is already in the log from the first notification.
  spin_until([&] { return daemon.calls().find("'Locked'") != std::string::npos; });
  ASSERT_TRUE(f.desktop->notifications().withdraw(*second).has_value());
  EXPECT_NE(daemon.calls().find("CloseNotification"), std::string::npos);
}

TEST(Notifications, PlainServerGetsTextAsItIs) {
  // Neither actions nor body-markup is offered, which turns off both the action list and the
  // escaping.
  Daemon daemon(QStringLiteral("body"));
  Fixture f;
  EXPECT_FALSE(f.desktop->notifications().have_actions());
  ASSERT_TRUE(f.desktop->notifications().show({.title = "t", .body = "a <b> & c"}).has_value());
  spin_until([&] { return daemon.calls().find("Notify") != std::string::npos; });
  const std::string calls = daemon.calls();
  EXPECT_NE(calls.find("'a <b> & c'"), std::string::npos) << calls;
  // The typed empty string array in GVariant text: without the capability not even the `default`
  // action is sent.
  EXPECT_NE(calls.find("@as []"), std::string::npos) << calls;
}

// With no Daemon started, nothing on the private bus owns the notification name.
TEST(Notifications, NoServerFails) {
  Fixture f;
  auto id = f.desktop->notifications().show({.title = "t", .body = "b"});
  ASSERT_FALSE(id.has_value());
  EXPECT_TRUE(id.error().is<DesktopError::NoNotificationServer>()) << base::error_chain(id.error());
}

}  // namespace
}  // namespace tovarn::ui::desktop::test
