// The tray against a fake StatusNotifierWatcher on a private bus; what the item serves is read
// back with gdbus, as a tray host would.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "harness.hpp"

namespace tovarn::ui::desktop::test {
namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// What the fake watcher has seen: the items registered with it, and a running count of the signals
// sent.
struct Stats {
  QStringList items;
  uint sent = 0;
};

Stats stats() {
  auto call = QDBusMessage::createMethodCall(kWatcher, QStringLiteral("/StatusNotifierWatcher"),
                                             kWatcher, QStringLiteral("Stats"));
  QDBusMessage reply = QDBusConnection::sessionBus().call(call);
  // An error reply does not have these two arguments. It gives empty stats, so a caller that polls
  // simply tries again.
  if (reply.arguments().size() != 2) return {};
  return {reply.arguments().at(0).toStringList(), reply.arguments().at(1).toUInt()};
}

// Runs as a separate process, so the answer really crosses the bus although the tray item lives in
// this one.
std::string gdbus(const QString& dest, const QString& path, const QString& method,
                  const QStringList& args) {
  QStringList all{QStringLiteral("call"),          QStringLiteral("--session"),
                  QStringLiteral("--dest"),        dest,
                  QStringLiteral("--object-path"), path,
                  QStringLiteral("--method"),      method};
  return run_tool(QStringLiteral("gdbus"), all + args).out;
}

// The square names no colour of its own; the colour comes as the tint in the description.
const char* const kIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="4" y="4" width="16" height="16"/></svg>)";

// Only the tooltip varies, so two calls with the same text describe the same tray. Menu ids count
// from 1 in this order, the separator included: open 1, separator 2, lock 3, quit 4.
TrayDescription description(std::string tooltip) {
  return {.icon_svg = kIcon,
          .tint = Color::rgb(0xe08000),
          .tooltip = std::move(tooltip),
          .menu = {TrayItem{"open", "Open tovarn pass"}, TraySeparator{},
                   TrayItem{"lock", "Lock", false}, TrayItem{"quit", "Quit tovarn"}}};
}

// No watcher is started, so nobody on the bus would show an item.
TEST(Tray, NoWatcherMeansNoIcons) {
  Fixture f;
  EXPECT_FALSE(f.desktop->tray().available());
}

TEST(Tray, RegistersServesAndSendsOnlyChanges) {
  Background watcher(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(TOVARN_TEST_DIR "/fake_watcher.py")});
  // The watcher must own its name before the Fixture is built, as availability is checked right
  // after.
  ASSERT_TRUE(spin_until([] {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher).value();
  }));
  Fixture f;
  ASSERT_TRUE(f.desktop->tray().available());
  ASSERT_TRUE(f.desktop->tray().set(description("tovarn: the vault is locked")).has_value());
  ASSERT_TRUE(spin_until([] { return !stats().items.isEmpty(); }));
  // What the item registered under is used below as the bus name to call.
  const QString item = stats().items.first();

  const std::string tooltip =
      gdbus(item, QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.freedesktop.DBus.Properties.Get"),
            {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("ToolTip")});
  EXPECT_NE(tooltip.find("'tovarn: the vault is locked'"), std::string::npos) << tooltip;
  const std::string pixmaps =
      gdbus(item, QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.freedesktop.DBus.Properties.Get"),
            {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("IconPixmap")});
  // A pixmap begins with its width and height, so this finds the 22 by 22 size. The bytes that
  // follow are long, hence the cut in the failure message.
  EXPECT_NE(pixmaps.find("(22, 22, "), std::string::npos) << pixmaps.substr(0, 200);

  // The `--` keeps gdbus from reading -1 as an option. The arguments ask for the root item 0, all
  // levels below it, and, with an empty list, all properties.
  const std::string layout = gdbus(
      item, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu.GetLayout"),
      {QStringLiteral("--"), QStringLiteral("0"), QStringLiteral("-1"), QStringLiteral("@as []")});
  // The third piece spans two properties, which ties the disabled state to Lock and not to some
  // other item.
  for (const char* part : {"'label': <'Open tovarn pass'>", "'type': <'separator'>",
                           "'enabled': <false>, 'label': <'Lock'>", "'label': <'Quit tovarn'>"})
    EXPECT_NE(layout.find(part), std::string::npos) << part << " in " << layout;

  // Clicks menu id 4, which is quit because the separator takes a number too. The event then gives
  // the item's own name, not the number.
  gdbus(
      item, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu.Event"),
      {QStringLiteral("4"), QStringLiteral("clicked"), QStringLiteral("<0>"), QStringLiteral("0")});
  const auto* chosen = f.wait_for<TrayItemChosen>();
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->item, "quit");
  // A disabled item cannot be chosen.
  f.events.clear();
  gdbus(
      item, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu.Event"),
      {QStringLiteral("3"), QStringLiteral("clicked"), QStringLiteral("<0>"), QStringLiteral("0")});
  EXPECT_EQ(f.find<TrayItemChosen>(), nullptr);

  // Ten unchanged descriptions send nothing: after them, one changed tooltip is the only signal.
  spin(200);
  const uint before = stats().sent;
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(f.desktop->tray().set(description("tovarn: the vault is locked")).has_value());
  ASSERT_TRUE(f.desktop->tray().set(description("tovarn: the vault is unlocked")).has_value());
  ASSERT_TRUE(spin_until([&] { return stats().sent > before; }));
  // Waits again after the first new signal, so that a second one would be counted: from 3, say,
  // the count must be 4 and not 5.
  spin(200);
  EXPECT_EQ(stats().sent, before + 1);
}

}  // namespace
}  // namespace tovarn::ui::desktop::test
