// Printing through a fake Print portal on a private bus, and the PDF viewer where its dialog fails.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"

namespace tovarn::ui::desktop::test {
namespace {

namespace fs = std::filesystem;

// Ten bytes that only begin like a PDF. That is enough here, as the reports from the fake portal
// show just the leading %PDF.
const std::vector<std::uint8_t> kPdf = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 'x'};

// Reads a list of strings from the fake portal's own test interface. A failed call gives an empty
// list, which the callers' comparisons then catch.
std::vector<std::string> asked(const char* method) {
  auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                             QStringLiteral("/org/freedesktop/portal/desktop"),
                                             QStringLiteral("org.tovarn.Test"),
                                             QString::fromLatin1(method));
  std::vector<std::string> out;
  for (const QString& s :
       QDBusConnection::sessionBus().call(call).arguments().value(0).toStringList())
    out.push_back(s.toStdString());
  return out;
}

// The fake portal, with or without its OpenURI interface, and a private runtime folder.
class PrintPortal {
 public:
  // The arguments go to the fake portal; `--no-openuri` makes it leave out that interface. The
  // runtime folder is set only after the portal object exists, and a Fixture has to come later
  // still to see both.
  explicit PrintPortal(QStringList args = {}) {
    portal_.emplace(std::move(args));
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8().constData(), 1);
  }
  // The variable is removed, not put back to an earlier value, and removing it twice does no harm.
  // The portal is ended here while the temporary folder still exists.
  ~PrintPortal() {
    ::unsetenv("XDG_RUNTIME_DIR");
    portal_.reset();
  }
  [[nodiscard]] bool up() const { return portal_->up(); }
  // Only works out the path. The folder itself is made by the code under test, so it may not exist
  // yet.
  [[nodiscard]] fs::path viewer_folder() const {
    return fs::path(runtime_.path().toStdString()) / "tovarn";
  }

 private:
  QTemporaryDir runtime_;
  std::optional<FakePortal> portal_;
};

// With an error code given, a missing folder yields an empty range instead of an exception, so "no
// folder" and "no PDFs" both come back as an empty list.
std::vector<fs::path> pdfs_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ignored;
  for (const auto& e : fs::directory_iterator(folder, ignored))
    if (e.path().extension() == ".pdf") out.push_back(e.path());
  return out;
}

TEST(Printing, PreparePrintThenPrintWithAnUnnamedPrivateFile) {
  PrintPortal portal;
  ASSERT_TRUE(portal.up());
  // Taken before printing, so that PDFs already lying in the temporary folder do not count against
  // the test.
  const auto tmp_before = pdfs_in(fs::temp_directory_path());
  Fixture f;
  // Both jobs are started before either ends, with the same bytes and title, so only their ids can
  // tell them apart.
  auto first = f.desktop->printer().request_print(kPdf, "Plan");
  auto second = f.desktop->printer().request_print(kPdf, "Plan");
  ASSERT_TRUE(first) << base::error_chain(first.error());
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  // Two events in all, and the loop below wants each to be a PrintFinished, so a stray event of
  // another type fails the test.
  ASSERT_TRUE(spin_until([&] { return f.events.size() == 2; }));
  for (const auto& e : f.events) {
    const auto* done = std::get_if<PrintFinished>(&e);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->outcome, PrintOutcome::Printed);
  }
  const auto printed = asked("Printed");
  ASSERT_EQ(printed.size(), 2u);
  // The bytes the portal read: a PDF, mode 0600, in a file without a name.
  EXPECT_EQ(printed[0], "%PDF 600 /memfd:tovarn-print (deleted) token=1");
  // The second job has a token of its own: two overlapping jobs must not mix up what PreparePrint
  // gave them.
  EXPECT_EQ(printed[1], "%PDF 600 /memfd:tovarn-print (deleted) token=2");
  EXPECT_EQ(pdfs_in(fs::temp_directory_path()), tmp_before);
}

TEST(Printing, CancelledOrRefusedDialogs) {
  PrintPortal portal;
  ASSERT_TRUE(portal.up());
  Fixture f;
  // The title steers the fake portal: `cancel`, `refuse` and `fail` each bring about that ending
  // of the dialog.
  auto cancelled = f.desktop->printer().request_print(kPdf, "cancel");
  ASSERT_TRUE(cancelled);
  const auto* done = f.wait_for<PrintFinished>();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->job, *cancelled);
  // Cancelling counts as a finished job with its own outcome, not as a failure.
  EXPECT_EQ(done->outcome, PrintOutcome::Cancelled);

  auto refused = f.desktop->printer().request_print(kPdf, "refuse");
  ASSERT_TRUE(refused);
  // The earlier PrintFinished may stay in the list, because the wait looks for an event by its
  // type.
  const auto* failed = f.wait_for<PrintFailed>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->job, *refused);
  EXPECT_EQ(base::error_chain(failed->error),
            "the desktop does not allow printing: the print dialog ended without printing");
}

TEST(Printing, AFailingDialogOpensAPrivateCopyThroughThePortal) {
  PrintPortal portal;
  ASSERT_TRUE(portal.up());
  {
    // The inner block ends the Fixture while the portal and the runtime folder live on, so the
    // check after it sees what the program left behind.
    Fixture f;
    auto job = f.desktop->printer().request_print(kPdf, "fail: no dialog");
    ASSERT_TRUE(job);
    const auto* done = f.wait_for<PrintFinished>();
    ASSERT_NE(done, nullptr);
    // A failed dialog is still a finished job if a viewer took the copy.
    EXPECT_EQ(done->outcome, PrintOutcome::ShownInViewer);
    const auto files = pdfs_in(portal.viewer_folder());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(asked("Opened"), std::vector<std::string>{"%PDF 600 " + files[0].string()});
    // The folder is 0700 and the file 0600, so other users can neither list nor read the copy.
    EXPECT_EQ(fs::status(portal.viewer_folder()).permissions(), fs::perms::owner_all);
  }
  // The copy goes with the program.
  EXPECT_TRUE(pdfs_in(portal.viewer_folder()).empty());
}

TEST(Printing, WithoutOpenUriXdgOpenGetsThePath) {
  // Without OpenURI the portal can still fail the dialog, but xdg-open is left as the only way to
  // a viewer.
  PrintPortal portal({QStringLiteral("--no-openuri")});
  ASSERT_TRUE(portal.up());
  FakeXdgOpen xdg;
  Fixture f;
  ASSERT_TRUE(f.desktop->printer().request_print(kPdf, "fail"));
  const auto* done = f.wait_for<PrintFinished>();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->outcome, PrintOutcome::ShownInViewer);
  const auto files = pdfs_in(portal.viewer_folder());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(xdg.read(), "1\n" + files[0].string() + "\n");
  EXPECT_EQ(fs::status(files[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Printing, WithNoViewerEitherItFailsSayingWhy) {
  PrintPortal portal({QStringLiteral("--no-openuri")});
  ASSERT_TRUE(portal.up());
  // Copied into a string because the setenv below may invalidate what getenv points to.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  Fixture f;
  ASSERT_TRUE(f.desktop->printer().request_print(kPdf, "fail"));
  // PATH is put back before the next assertion, since a failing ASSERT leaves the test at once and
  // later tests would run without their tools.
  const auto* failed = f.wait_for<PrintFailed>();
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_NE(failed, nullptr);
  // The message names both ways that were tried: the portal's answer first, then the missing
  // xdg-open.
  EXPECT_EQ(base::error_chain(failed->error),
            "no PDF viewer opened it: the address could not be opened: no such interface; no "
            "xdg-open");

  ::unsetenv("XDG_RUNTIME_DIR");
  // Otherwise the wait below could be met by the first PrintFailed.
  f.events.clear();
  ASSERT_TRUE(f.desktop->printer().request_print(kPdf, "fail"));
  failed = f.wait_for<PrintFailed>();
  ASSERT_NE(failed, nullptr);
  // Without a runtime folder there is no private place for the copy, so it fails on that and no
  // viewer is mentioned.
  EXPECT_EQ(base::error_chain(failed->error),
            "no PDF viewer opened it: XDG_RUNTIME_DIR is not set");
}

TEST(Printing, PortalParentNamesX11WindowsOnly) {
  // The number is written in lowercase hex without 0x.
  EXPECT_EQ(portal_parent("xcb", 0x3a0000f), "x11:3a0000f");
  // Zero means no window, and the parent is then left empty rather than written as x11:0.
  EXPECT_EQ(portal_parent("xcb", 0), "");
  // The id is ignored on any platform but xcb: 42 does not turn up in the result.
  EXPECT_EQ(portal_parent("wayland", 42), "");
}

}  // namespace
}  // namespace tovarn::ui::desktop::test
