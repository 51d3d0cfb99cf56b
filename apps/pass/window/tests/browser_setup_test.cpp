// The dialog "Fill logins in Brave" driven headless over a temporary HOME: its button and status
// follow the files on disk, a failed set-up shows its sentence, no HOME leaves only the banner,
// a copy reaches the clipboard.

#include "tovarn/pass/browser_setup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/action_map.hpp"
#include "tovarn/ui/desktop/fakes/clipboard.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::pass {
namespace {

namespace fs = std::filesystem;
using ui::testing::Driver;

// A fresh home with a bridge program beside a pretended hub.
struct Home {
  // Must be declared before the install record, whose paths are built from it during construction.
  testing::TempDir temp;
  install::BrowserInstall at{temp / "home/.config", temp / "data", temp / "bin/tovarn-pass-bridge",
                             temp / "home"};
  // Only the folders for the bridge and the home are made; the data folder is left out, so the
  // set-up has to create it.
  Home() {
    fs::create_directories(temp / "bin");
    fs::create_directories(temp / "home");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its permissions change.
    std::ofstream(at.bridge) << "#!/bin/sh\n";
    fs::permissions(at.bridge, fs::perms::owner_all);
  }
};

// The dialog as the vault window runs it: drawn every frame, its buttons' requests carried out
// in the update.
struct Window {
  // Either the install paths or a sentence saying why there are none. It is the window's own copy,
  // so a test can alter it without touching its Home.
  BrowserAvailability browser;
  std::optional<BrowserSetupDialog> dialog;
  std::vector<SetupNotice> notices;
  ui::desktop::fakes::FakeClipboard clipboard{[](ui::desktop::Event) {}};
  ui::ActionMap<SetupRequest> actions;
  // Both functions hold a pointer to this Window and use the members above, so the object must
  // stay where it was built.
  Driver d{[this](ui::Builder& b) {
             // Runs even when the dialog is closed, so bindings of buttons that are no longer
             // drawn can be dropped.
             actions.prune(b.state());
             if (!dialog) return;
             browser_setup_view(b, b.root(), *dialog, browser,
                                [&](ui::WidgetId id, SetupRequest r) {
                                  actions.bind(id, ui::Binding<SetupRequest>::click(std::move(r)));
                                });
           },
           [this](ui::WindowState& s, std::span<const ui::Event> events) {
             // A click is first turned into the request bound to its button, then carried out;
             // whatever notice comes back is collected for the tests.
             for (const SetupRequest& r : actions.resolve(s, events))
               if (auto n = browser_setup_action(dialog, r, browser, &clipboard))
                 notices.push_back(*n);
           }};

  explicit Window(BrowserAvailability b) : browser(std::move(b)) {
    // Opens through the same function as a real request, then draws once so that texts can be
    // found.
    browser_setup_action(dialog, {SetupRequest::Kind::Open, {}}, browser, &clipboard);
    d.frame();
  }
  // The text is looked up in the last drawn frame, so a label must already be visible; the frame
  // afterwards shows the effect.
  void click(std::string_view label) {
    d.click(d.find_text(label));
    d.frame();
  }
  bool shows(std::string_view text) const { return bool(d.try_find_text(text)); }
};

TEST(BrowserSetup, FreshHomeSetUpThenSetUpAgain) {
  Home home;
  Window w(home.at);
  EXPECT_TRUE(w.shows("Fill logins in Brave"));
  EXPECT_TRUE(w.shows("Set up"));
  EXPECT_FALSE(w.shows("Done."));
  EXPECT_FALSE(w.shows("Done already; again after updating tovarn pass."));
  for (std::string_view n : {"1.", "2.", "3.", "4.", "5.", "6."}) EXPECT_TRUE(w.shows(n)) << n;

  w.click("Set up");
  w.d.frame();
  EXPECT_TRUE(w.shows("Set up again"));
  EXPECT_EQ(w.d.find_text("Done.").color_role(), ui::Role::Success);
  // Checks the disk as well, since the dialog's "Done." alone would not prove that the files were
  // written.
  EXPECT_TRUE(fs::is_regular_file(install::host_manifest_path(home.at)));
  EXPECT_TRUE(fs::is_regular_file(home.at.data_dir / "brave-extension/manifest.json"));

  // Opened again later: already set up, no result yet.
  w.click("Close");
  // Closing destroys the dialog together with its result, which is why the reopened one says "Done
  // already" and not "Done."
  EXPECT_FALSE(w.dialog);
  EXPECT_FALSE(w.shows("Fill logins in Brave"));
  browser_setup_action(w.dialog, {SetupRequest::Kind::Open, {}}, w.browser, &w.clipboard);
  w.d.frame();
  EXPECT_TRUE(w.shows("Set up again"));
  EXPECT_EQ(w.d.find_text("Done already; again after updating tovarn pass.").color_role(),
            ui::Role::Muted);

  // The hub and its bridge moved (it started from another folder): the same dialog says
  // "Set up" again on its next frame.
  fs::create_directories(home.temp / "moved");
  fs::copy_file(home.at.bridge, home.temp / "moved/tovarn-pass-bridge");
  // Only the bridge path changes and the files written before stay, yet that is enough to bring
  // the button back to "Set up".
  w.browser->bridge = home.temp / "moved/tovarn-pass-bridge";
  w.d.frame();
  EXPECT_TRUE(w.shows("Set up"));
  EXPECT_FALSE(w.shows("Set up again"));
}

TEST(BrowserSetup, MissingBridgeIsShownInTheErrorColour) {
  Home home;
  fs::remove(home.at.bridge);
  Window w(home.at);
  w.click("Set up");
  auto shown = w.d.all(ui::Kind::Text);
  // Searches by the fixed middle of the sentence, because it begins with a temporary path; the
  // full text is compared below.
  auto it = std::ranges::find_if(
      shown, [](const auto& t) { return t.text().find(" is missing; ") != std::string::npos; });
  ASSERT_NE(it, shown.end());
  EXPECT_EQ(it->text(),
            home.at.bridge.string() + " is missing; it is built and installed with tovarn-pass");
  EXPECT_EQ(it->color_role(), ui::Role::Error);
  // After a failure the dialog stays open and still offers the set-up, so the user can try again.
  EXPECT_TRUE(w.shows("Set up"));
  EXPECT_TRUE(w.dialog);
}

TEST(BrowserSetup, AFlatpakBraveIsWarnedOfAndSetUpStillRuns) {
  Home home;
  const std::string warning =
      "This Brave is a Flatpak: its sandbox cannot start tovarn pass's helper, so filling works "
      "only in a Brave installed from the system's packages.";
  Window w(home.at);
  EXPECT_FALSE(w.shows(warning));
  // The mere presence of this folder in the home marks the Flatpak. It is looked for again while
  // drawing, so the warning appears without reopening the dialog.
  fs::create_directories(home.at.home / ".var/app/com.brave.Browser");
  w.d.frame();
  EXPECT_TRUE(w.shows(warning));
  w.click("Set up");
  EXPECT_TRUE(w.shows("Done."));
}

TEST(BrowserSetup, NoHomeShowsOnlyTheBannerAndClose) {
  // Copies the value, because the pointer from getenv may no longer be valid once the variable is
  // removed.
  std::optional<std::string> saved;
  if (const char* h = std::getenv("HOME")) saved = h;
  ::unsetenv("HOME");
  auto located = install::locate("/tmp/data");
  // Restored before the assertion below, which leaves the test on failure and would otherwise
  // leave HOME unset for the tests after it.
  if (saved) ::setenv("HOME", saved->c_str(), 1);
  ASSERT_FALSE(located);
  Window w{std::unexpected(text(located.error()))};
  std::vector<std::string_view> texts;
  for (auto t : w.d.all(ui::Kind::Text)) texts.push_back(t.text());
  // An exact list, so any step or hint drawn beside the banner would fail here. Button labels are
  // not among these texts, so the one button is counted separately.
  EXPECT_EQ(texts, (std::vector<std::string_view>{"Fill logins in Brave", "HOME is not set"}));
  EXPECT_EQ(w.d.all(ui::Kind::Button).size(), 1u);
  // A set-up request that arrives anyway fails with the kept text.
  browser_setup_action(w.dialog, {SetupRequest::Kind::SetUp, {}}, w.browser, &w.clipboard);
  // Reads the dialog's result directly; std::get throws if the result is not a failure.
  EXPECT_EQ(std::get<setup_result::Failed>(w.dialog->result).text, "HOME is not set");
  w.click("Close");
  EXPECT_FALSE(w.dialog);
}

TEST(BrowserSetup, BeforeTheHubHandsItsRecordOver) {
  Window w{std::unexpected(std::string(kBrowserSetupUnavailable))};
  EXPECT_TRUE(w.shows("Setting up Brave is not available here."));
  // Requests other than Open are dropped while the dialog is closed.
  w.click("Close");
  EXPECT_EQ(
      browser_setup_action(w.dialog, {SetupRequest::Kind::Copy, "x"}, w.browser, &w.clipboard),
      std::nullopt);
  // The dropped request must not have reached the clipboard either.
  EXPECT_TRUE(w.clipboard.calls().empty());
}

TEST(BrowserSetup, CopyPutsTheShownTextOnTheClipboard) {
  Home home;
  Window w(home.at);
  const std::string folder = (home.at.data_dir / "brave-extension").string();
  ASSERT_TRUE(w.shows(folder));
  // The "Copy" beside the folder: the third copy field.
  auto copies = w.d.all(ui::Kind::Button);
  // The buttons share one label, so they are told apart by their order in the drawing; the count
  // is asserted before one is picked by index.
  std::vector<ui::testing::Widget> copy_buttons;
  for (auto b : copies)
    if (b.text() == "Copy") copy_buttons.push_back(b);
  ASSERT_EQ(copy_buttons.size(), 3u);
  w.d.click(copy_buttons[1]);
  w.d.frame();
  ASSERT_FALSE(w.clipboard.calls().empty());
  EXPECT_EQ(w.clipboard.calls().back(), ui::desktop::fakes::FakeClipboard::Call(
                                            ui::desktop::fakes::FakeClipboard::WroteText{folder}));
  EXPECT_EQ(w.notices, (std::vector<SetupNotice>{{false, "Copied."}}));

  // Makes just the next write fail. The notice's flag is then true for an error, where the
  // successful copy above gave false.
  w.clipboard.write_fails.next(ui::desktop::ClipboardError::NotOwner{});
  w.d.click(w.d.find_text("Copy"));
  w.d.frame();
  EXPECT_EQ(w.notices.back(),
            (SetupNotice{true, "Could not copy: another program holds the clipboard"}));
  // The clipboard itself can be missing: its error is passed in place of the pointer and ends in
  // the same kind of notice.
  EXPECT_EQ(browser_setup_action(w.dialog, {SetupRequest::Kind::Copy, "x"}, w.browser,
                                 std::unexpected(ui::desktop::ClipboardError::NoClipboard{})),
            (SetupNotice{true, "Could not copy: the desktop has no clipboard"}));
}

}  // namespace
}  // namespace tovarn::pass
