// File dialogs through a fake FileChooser portal on a private bus.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "harness.hpp"

namespace tovarn::ui::desktop::test {
namespace {

// Asks the fake portal, over its test interface, for the options of the latest dialog as text. A
// failed call has no arguments, so value(0) yields an empty string and the caller's search fails.
std::string last_options() {
  auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                             QStringLiteral("/org/freedesktop/portal/desktop"),
                                             QStringLiteral("org.tovarn.Test"),
                                             QStringLiteral("LastOptions"));
  return QDBusConnection::sessionBus().call(call).arguments().value(0).toString().toStdString();
}

// `portal` is declared before the fixture, so it is destroyed after the desktop services that talk
// to it.
TEST(FileDialogs, PortalAnswersWithPathsOrCancelled) {
  FakePortal portal;
  ASSERT_TRUE(portal.up());
  Fixture f;
  const auto open = f.desktop->file_dialogs().open_file(
      {.title = "Import", .filters = {{"Markdown", {"md", "markdown"}}}});
  // Points into f.events, which may move when another event arrives, so it is checked before the
  // next dialog opens.
  const auto* chosen = f.wait_for<FilesChosen>();
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->request, open);
  EXPECT_EQ(chosen->paths, std::vector<std::string>{"/tmp/a b.md"});
  const std::string options = last_options();
  EXPECT_NE(options.find("'Markdown'"), std::string::npos) << options;
  // The filter was given the bare extension "markdown"; the portal must receive it as a glob.
  EXPECT_NE(options.find("'*.markdown'"), std::string::npos) << options;

  const auto save =
      f.desktop->file_dialogs().save_file({.title = "cancel", .suggested_name = "note.md"});
  const auto* cancelled = f.wait_for<FileDialogCancelled>();
  ASSERT_NE(cancelled, nullptr);
  EXPECT_EQ(cancelled->request, save);
  // Read after the answer has arrived, so the latest options are those of the save dialog.
  EXPECT_NE(last_options().find("'note.md'"), std::string::npos);
}

}  // namespace
}  // namespace tovarn::ui::desktop::test
