// Global shortcuts through a GlobalShortcuts portal faked with python3-dbusmock on a private bus.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QRegularExpression>

#include "harness.hpp"

namespace tovarn::ui::desktop::test {
namespace {

// At namespace scope, so the lambda in start_portal() can use it without a capture.
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");

// Started before the desktop services, which look for the portal once.
std::unique_ptr<Background> start_portal() {
  // The template is found through the folder set at build time, so the test does not depend on the
  // working directory.
  auto p = std::make_unique<Background>(
      QStringLiteral("/usr/bin/python3"),
      QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
                  QStringLiteral("-t"),
                  QStringLiteral(TOVARN_TEST_DIR "/fake_shortcuts_portal.py")});
  spin_until([] {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kPortal).value();
  });
  // The caller must keep this for the whole test. Declared before the Fixture, it is also
  // destroyed after it, so the portal outlives the services that use it.
  return p;
}

// Calls one method of dbusmock's control interface on the object at the path. The arguments follow
// the method name in order, each in GVariant text.
Tool mock(const QString& path, const QString& method, const QStringList& args) {
  QStringList all{
      QStringLiteral("call"),          QStringLiteral("--session"),
      QStringLiteral("--dest"),        kPortal,
      QStringLiteral("--object-path"), path,
      QStringLiteral("--method"),      QStringLiteral("org.freedesktop.DBus.Mock.") + method};
  return run_tool(QStringLiteral("gdbus"), all + args);
}

// The log is kept per object: the default path gives the portal's calls, a session's path gives
// the calls made on that session.
Tool calls(const QString& method, const QString& path = "/org/freedesktop/portal/desktop") {
  return mock(path, QStringLiteral("GetMethodCalls"), {method});
}

// The signature is the session path, the shortcut id as a string, a uint64 time and a map of
// options. Id `100` with `token-1` ends in <'100'>, <uint64 5>, <{'activation_token':
// <'token-1'>}>. The time is a fixed number. All three values are filled in by one arg() call, so
// a percent sign in one is not expanded again.
void activate(const QString& session, const QString& id, const QString& token) {
  mock(QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("EmitSignal"),
       {QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("Activated"),
        QStringLiteral("osta{sv}"),
        QStringLiteral("[<objectpath '%1'>, <'%2'>, <uint64 5>, <{'activation_token': <'%3'>}>]")
            .arg(session, id, token)});
}

// Collects the session paths in the order they appear, repeats included. Run on the BindShortcuts
// log it gives one entry for each call, the oldest first.
QStringList sessions(const std::string& log) {
  QStringList out;
  static const QRegularExpression re(
      QStringLiteral("objectpath '(/org/freedesktop/portal/desktop/session/[^']+)'"));
  auto it = re.globalMatch(QString::fromStdString(log));
  while (it.hasNext()) out << it.next().captured(1);
  return out;
}

// Copies out all presses, so a test can count them; waiting for a single event would not show an
// extra one.
std::vector<ShortcutPressed> presses(const Fixture& f) {
  std::vector<ShortcutPressed> out;
  for (const auto& e : f.events)
    if (const auto* p = std::get_if<ShortcutPressed>(&e)) out.push_back(*p);
  return out;
}

TEST(ShortcutsPortal, BindsTheListAndReportsPresses) {
  const auto portal = start_portal();
  Fixture f;
  ASSERT_TRUE(std::holds_alternative<ShortcutsPortal>(f.desktop->shortcuts().support()));
  // The middle entry has keys that cannot be read. It must fail alone, without keeping its
  // neighbours from being bound.
  f.desktop->shortcuts().set({{1, "Open tovarn pass quick access", "Ctrl+Alt+P"},
                              {7, "broken", "Ctrl+Alt+Nonsense"},
                              {100, "Quick note", "Ctrl+Alt+N"}});
  const auto* failed = f.wait_for<ShortcutFailed>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(to_string(failed->error), "the keys Ctrl+Alt+Nonsense are not valid");
  const auto* bound = f.wait_for<ShortcutsBound>();
  ASSERT_NE(bound, nullptr);
  ASSERT_EQ(bound->shortcuts.size(), 2u);
  EXPECT_EQ(bound->shortcuts[0].id, 1u);
  // The portal has its own spelling for keys: Ctrl+Alt+P is sent as CTRL+ALT+p, with the modifiers
  // in capitals and the letter small. The fake puts "Press " in front of it.
  EXPECT_EQ(bound->shortcuts[0].description, "Press CTRL+ALT+p");
  EXPECT_EQ(bound->shortcuts[1].id, 100u);
  EXPECT_EQ(bound->shortcuts[1].description, "Press CTRL+ALT+n");

  const std::string created = calls(QStringLiteral("CreateSession")).out;
  EXPECT_NE(created.find("'session_handle_token'"), std::string::npos) << created;
  EXPECT_NE(created.find("'handle_token'"), std::string::npos) << created;
  const std::string binds = calls(QStringLiteral("BindShortcuts")).out;
  // The numeric ids cross the bus as strings, 1 as '1', and have to be turned back into numbers
  // when a press comes in.
  for (const char* want : {"'1'", "'Open tovarn pass quick access'", "'CTRL+ALT+p'", "'100'",
                           "'Quick note'", "'CTRL+ALT+n'"})
    EXPECT_NE(binds.find(want), std::string::npos) << want << " in " << binds;
  EXPECT_EQ(binds.find("broken"), std::string::npos) << binds;
  const QStringList session = sessions(binds);
  ASSERT_EQ(session.size(), 1) << binds;

  // Presses of another session or of ids never asked for are not ours.
  activate(session[0] + QStringLiteral("x"), QStringLiteral("100"), QStringLiteral("other"));
  // Id 7 was in the list given to set() but was dropped for its keys, so a press of it counts as
  // unknown.
  activate(session[0], QStringLiteral("7"), QStringLiteral("unknown"));
  // The valid press goes last, so the two that must be ignored have already been sent when it
  // arrives.
  activate(session[0], QStringLiteral("100"), QStringLiteral("token-1"));
  ASSERT_NE(f.wait_for<ShortcutPressed>(), nullptr);
  // Gives a wrongly accepted press time to show up before the count.
  spin(100);
  const auto pressed = presses(f);
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pressed[0].id, 100u);
  EXPECT_EQ(pressed[0].activation_token, "token-1");
}

TEST(ShortcutsPortal, RefusalFailsAndANewListGetsANewSession) {
  const auto portal = start_portal();
  Fixture f;
  // The description `refuse` makes the fake portal answer as if the user had declined.
  f.desktop->shortcuts().set({{1, "refuse", "Ctrl+Alt+P"}});
  const auto* failed = f.wait_for<ShortcutFailed>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error, DesktopError::ShortcutsNotConfirmed{});
  // This error has no cause, so the chain is the bare text without a colon.
  EXPECT_EQ(base::error_chain(failed->error), "the user did not confirm the shortcuts");
  EXPECT_EQ(f.find<ShortcutsBound>(), nullptr);
  // The refusal came from the portal: the list was sent, in a session of its own.
  const QStringList first = sessions(calls(QStringLiteral("BindShortcuts")).out);
  ASSERT_EQ(first.size(), 1);

  // Cleared so that the checks below see only what the second list brings.
  f.events.clear();
  f.desktop->shortcuts().set({{101, "Clips", "Ctrl+Alt+V"}});
  const auto* bound = f.wait_for<ShortcutsBound>();
  ASSERT_NE(bound, nullptr);
  ASSERT_EQ(bound->shortcuts.size(), 1u);
  EXPECT_EQ(bound->shortcuts[0].id, 101u);
  // The log still holds the refused call, so the first entry is the old session and the second the
  // new one.
  const QStringList both = sessions(calls(QStringLiteral("BindShortcuts")).out);
  ASSERT_EQ(both.size(), 2);
  EXPECT_NE(both[1], first[0]);
  // Each logged call starts with a uint64 time, so finding that word shows that Close was called
  // on the old session. An empty log does not contain it.
  EXPECT_NE(calls(QStringLiteral("Close"), first[0]).out.find("uint64"), std::string::npos);

  // The old session's presses no longer count.
  activate(first[0], QStringLiteral("1"), QStringLiteral("old"));
  // An empty token is valid: the press is still reported, with the token left empty.
  activate(both[1], QStringLiteral("101"), QStringLiteral(""));
  ASSERT_NE(f.wait_for<ShortcutPressed>(), nullptr);
  spin(100);
  const auto pressed = presses(f);
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pressed[0].id, 101u);
  EXPECT_EQ(pressed[0].activation_token, "");
}

}  // namespace
}  // namespace tovarn::ui::desktop::test
