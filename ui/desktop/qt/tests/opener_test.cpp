// Opening an address without the portal: xdg-open gets the address as its one argument.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdlib>
#include <string>

#include "harness.hpp"

namespace tovarn::ui::desktop::test {
namespace {

TEST(Opener, WithoutThePortalXdgOpenGetsTheAddressAsOneArgument) {
  FakeXdgOpen xdg;
  Fixture f;
  // Quotes, a semicolon and a space would each split or run something under a shell.
  const std::string address = "https://example.com/a b?q='x';touch /tmp/pwned&y=$(id)";
  ASSERT_TRUE(f.desktop->opener().open_uri(address));
  // The expected record is the argument count, then the argument on its own line. An address split
  // at its space or semicolon would change the count or the text.
  EXPECT_EQ(xdg.read(), "1\n" + address + "\n");
}

TEST(Opener, WithNeitherItFailsSayingSo) {
  FakeXdgOpen xdg;
  // With no portal started, hiding the fake and pointing PATH at a missing folder closes the
  // second way as well.
  xdg.hide();
  ::setenv("PATH", "/nonexistent", 1);
  Fixture f;
  auto opened = f.desktop->opener().open_uri("mailto:a@example.com");
  ASSERT_FALSE(opened);
  // The part before the colon is the text for OpenFailed, the rest is its detail as the cause.
  EXPECT_EQ(base::error_chain(opened.error()),
            "the address could not be opened: no OpenURI portal and no xdg-open");
}

TEST(Opener, ThePortalGetsTheAddressAndTheWindowAsItsParent) {
  FakeXdgOpen xdg;
  FakePortal portal;
  ASSERT_TRUE(portal.up());
  Fixture f;
  QWidget window;
  window.show();
  ASSERT_TRUE(spin_until([&] { return window.isVisible(); }));
  ASSERT_TRUE(f.desktop->opener().open_uri("https://example.org"));
  auto asked = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                              QStringLiteral("/org/freedesktop/portal/desktop"),
                                              QStringLiteral("org.tovarn.Test"),
                                              QStringLiteral("LastOpened"));
  // If the call fails, value(0) is an empty variant and the text is empty, so the comparison below
  // fails instead of the test crashing.
  const std::string opened =
      QDBusConnection::sessionBus().call(asked).arguments().value(0).toString().toStdString();
  // Base 16 without padding: a window id of 0x3a0000f is written x11:3a0000f.
  EXPECT_EQ(opened, QStringLiteral("x11:%1 https://example.org")
                        .arg(static_cast<qulonglong>(window.winId()), 0, 16)
                        .toStdString());
  // xdg-open is a fallback, so it must stay unused once the portal took the address.
  EXPECT_EQ(xdg.read(), "(never ran)");
}

}  // namespace
}  // namespace tovarn::ui::desktop::test
