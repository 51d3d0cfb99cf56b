// The hub's desktop events in the headless loop with the desktop's fakes: a
// second start, the tray's items, the quick note's shortcut and the bound
// shortcuts.

#include "tovarn/hub/desktop_events.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/hub/hub_app.hpp"
#include "tovarn/hub/start.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/files.hpp"
#include "tovarn/pass/hooks.hpp"
#include "tovarn/pass/main_view.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/desktop/fakes/desktop.hpp"
#include "tovarn/ui/testing/loop.hpp"

namespace tovarn::hub {
namespace {

namespace fs = std::filesystem;
namespace d = ui::desktop;
using tovarn::testing::TempDir;

// The hub's state over two server folders, its desktop events through
// host::desktop_event and the vault window's frames; the hub's own windows show
// nothing here.
class EventsHost final : public ui::App, public d::Listener {
 public:
  // Starts and records are filled in the same loop, so a server has the same position in both:
  // "aaaa" becomes 0 and "bbbb" 1 in the tests below.
  EventsHost(const client::Profile& profile, d::Services& desktop, StartMode mode)
      : desktop_(desktop) {
    auto dirs = profile.servers();
    EXPECT_TRUE(dirs) << base::error_chain(dirs.error());
    std::vector<pass::ServerStart> starts;
    std::vector<ServerRecord> records;
    for (const client::ServerDirs& s : *dirs) {
      starts.push_back({s.name, s.name, s, pass::PassFiles::locate(s.data, profile.data)});
      auto page = ServerPage::create(s.config, s.config, std::string("not yet"),
                                     profile.config / "hostname");
      EXPECT_TRUE(page) << base::error_chain(page.error());
      records.push_back({s, std::move(*page)});
    }
    auto made = pass::pass_app_new(std::move(starts), {8192, 1, 1}, std::string("not yet"));
    EXPECT_TRUE(made) << base::error_chain(made.error());
    hub.emplace(std::move(*made), std::move(records), ui::RgbaImage{}, mode,
                profile.config / "tovarn-notes", profile);
  }

  // The desktop is set and the clipboard handed over before the vault window's side starts. Unlike
  // the real start hook this starts no page, sync or inbox workers and opens no window for the
  // start mode.
  void start(ui::Context& ctx) override {
    pass::app::set_desktop(hub->pass, desktop_);
    desktop_.deliver_to(ctx.waker());
    if (auto board = desktop_.clipboard()) {
      pass::app::set_clipboard(hub->pass, *board);
      hub->clips.clipboard = *board;
    }
    pass::app::start(hub->pass, ctx);
  }
  void view(ui::WindowContext& w, ui::Builder& b) override {
    // A window that is not the vault's is left empty, so the tests can check that it exists, its
    // options and its state, but not its contents.
    if (hub->pass.shell.window == w.window) pass::pass_main_view(hub->pass, w.window, b);
  }
  void update(ui::WindowContext& w, std::span<const ui::Event> events) override {
    if (hub->pass.shell.window == w.window) pass::pass_router(hub->pass, w, events);
  }
  // Only the vault window's tick runs, not the whole of hub_tick.
  void tick(ui::Context& ctx) override { pass::hooks::tick(hub->pass, ctx); }
  void window_opened(ui::WindowContext& w) override { pass::app::window_opened(hub->pass, w); }
  void window_closed(ui::Context& ctx, ui::WindowId id, const ui::Geometry& g) override {
    pass::app::window_closed(hub->pass, ctx, id, g);
  }
  void desktop_event(ui::Context& ctx, const d::Event& event) override {
    host::desktop_event(*hub, ctx, event);
  }

  // Optional because the hub can only be built at the end of the constructor, once the server
  // starts and records are ready.
  std::optional<HubApp> hub;

 private:
  // Borrowed: the desktop has to outlive this host.
  d::Services& desktop_;
};

class DesktopEvents : public ::testing::Test {
 protected:
  // Makes the server folders first, since the host reads them from the profile in its constructor.
  // A test calls this before using hub(), as host_ and loop_ are empty until then.
  void start(StartMode mode = StartMode::Background) {
    const client::Profile profile(dir_ / "config", dir_ / "data");
    for (const char* name : {"aaaa", "bbbb"}) {
      client::ServerDirs s = profile.server(name);
      ASSERT_TRUE(s.create_config_dir());
      fs::create_directories(s.data);
    }
    host_.emplace(profile, desktop_, mode);
    loop_.emplace(*host_);
    loop_->start();
  }
  HubApp& hub() { return *host_->hub; }
  std::vector<std::string> window_titles() {
    std::vector<std::string> out;
    for (ui::WindowId id : loop_->windows()) out.push_back(loop_->options(id).title);
    return out;
  }
  // Gives nullopt both when no tray is shown and when its menu has no such item. The item is the
  // hub's own number, which hub_entry_id turns into the id used in the menu.
  std::optional<std::string> tray_label(std::uint32_t item) {
    const auto& shown = desktop_.tray().shown();
    if (!shown) return std::nullopt;
    for (const auto& entry : shown->menu)
      if (const auto* i = std::get_if<d::TrayItem>(&entry))
        if (i->id == pass::background::hub_entry_id(item)) return i->label;
    return std::nullopt;
  }
  // Settles the loop after the choice, so the caller sees its effects at once; the result only
  // tells whether the tray took the choice.
  bool choose(std::uint32_t item) {
    const bool chosen = desktop_.tray().choose(pass::background::hub_entry_id(item));
    loop_->settle();
    return chosen;
  }

  // The order matters: members are destroyed from the last to the first, so the loop goes before
  // the host it drives, the host before the desktop it borrows, and the folder last.
  TempDir dir_;
  d::fakes::FakeDesktop desktop_;
  std::optional<EventsHost> host_;
  std::optional<ui::testing::HeadlessLoop> loop_;
};

TEST_F(DesktopEvents, ASecondStartShowsTheWindowItAsksFor) {
  start();
  ASSERT_TRUE(loop_->windows().empty());
  // Posts the arguments as a second start of the program would deliver them, then lets the loop
  // handle them.
  auto second = [&](std::vector<std::string> args) {
    ASSERT_TRUE(d::post(loop_->waker(), d::SecondStart{std::move(args), "/", "token-1"}));
    loop_->settle();
  };
  // Background wins over pass in either order, so neither of these starts opens a window.
  second({"--background", "--pass"});
  second({"--pass", "--background"});
  EXPECT_TRUE(loop_->windows().empty());

  second({"--pass"});
  ASSERT_TRUE(hub().pass.shell.window);
  EXPECT_EQ(window_titles(), std::vector<std::string>{"tovarn pass"});

  // A start without arguments asks for the home window, which joins the vault window already open.
  second({});
  ASSERT_TRUE(hub().home_window);
  EXPECT_EQ(loop_->windows().size(), 2u);
}

TEST_F(DesktopEvents, ThePauseItemPausesAndResumes) {
  start();
  // Item 4 is the pause switch, whose label tells what choosing it would do next; item 5 collects
  // copies.
  ASSERT_EQ(tray_label(4), "Pause clips for 15 minutes");
  EXPECT_EQ(tray_label(5), "Collect copies");
  ASSERT_TRUE(choose(4));
  EXPECT_EQ(tray_label(4), "Resume clips");
  ASSERT_TRUE(hub().clips.paused_until);
  EXPECT_EQ(loop_->next_wake().value_or(ui::Instant{}) <= *hub().clips.paused_until, true);

  // While paused a copy elsewhere is not even read.
  desktop_.board().other_copies_text("while paused");
  loop_->settle();
  EXPECT_TRUE(hub().clips.secrets.empty());

  // The same item ends the pause early and clears its end time.
  ASSERT_TRUE(choose(4));
  EXPECT_EQ(tray_label(4), "Pause clips for 15 minutes");
  EXPECT_FALSE(hub().clips.paused_until);
}

TEST_F(DesktopEvents, CollectingWithALockedVaultSaysWhyInANotification) {
  start();
  // The choice itself is taken by the tray; the refusal shows only in the notification and in
  // collecting staying off.
  ASSERT_TRUE(choose(5));
  const auto& shown = desktop_.notifications().on_screen();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].notification.title, "Could not collect copies");
  EXPECT_EQ(shown[0].notification.body, "Unlock the vault first: it seals the clips.");
  EXPECT_FALSE(hub().clips.collecting);
}

TEST_F(DesktopEvents, TheQuickNoteShortcutOpensOnceThenRaises) {
  start();
  // The setting holds the server's folder name. "bbbb" is the second folder, hence target 1 below.
  hub().pass.shell.device.settings.quick_note_server = "bbbb";
  ASSERT_TRUE(desktop_.shortcuts().press(kQuickNoteShortcut, "t1"));
  loop_->settle();
  ASSERT_TRUE(hub().quick_note);
  const ui::WindowId window = hub().quick_note->window;
  const ui::WindowOptions& options = loop_->options(window);
  EXPECT_EQ(options.title, "tovarn: quick note");
  EXPECT_EQ(std::pair(options.width, options.height), std::pair(560, 360));
  EXPECT_EQ(hub().quick_note->target, 1u);
  ASSERT_EQ(hub().quick_note->servers.size(), 2u);
  EXPECT_EQ(hub().quick_note->servers[0].server, 0u);

  // Text written between the two presses shows whether the second one keeps the note or starts
  // afresh.
  hub().quick_note->text.append("kept");
  ASSERT_TRUE(desktop_.shortcuts().press(kQuickNoteShortcut, "t2"));
  loop_->settle();
  ASSERT_TRUE(hub().quick_note);
  EXPECT_EQ(hub().quick_note->window, window);
  EXPECT_EQ(hub().quick_note->text.view(), "kept");
  // Only the second press raised the window, with its own token; the first one opened it and so
  // left no raise behind.
  EXPECT_EQ(loop_->raises(window), std::vector<std::string>{"t2"});
}

TEST_F(DesktopEvents, AQuickNoteForAServerThatIsGoneAimsAtTheFirst) {
  start();
  // No folder has this name, so the lookup finds nothing and the note falls back to target 0
  // without refusing to open.
  hub().pass.shell.device.settings.quick_note_server = "gone";
  ASSERT_TRUE(desktop_.shortcuts().press(kQuickNoteShortcut, ""));
  loop_->settle();
  ASSERT_TRUE(hub().quick_note);
  EXPECT_EQ(hub().quick_note->target, 0u);
}

TEST_F(DesktopEvents, BoundShortcutsKeepTheQuickNotesKeys) {
  start();
  // Both shortcuts come in one event and are told apart by id: 1 goes to the vault's quick access
  // text, 100 to the quick note's keys.
  ASSERT_TRUE(d::post(loop_->waker(), d::ShortcutsBound{{{1, "Ctrl+Alt+P"}, {100, "⌃⌥N"}}}));
  loop_->settle();
  EXPECT_EQ(hub().quick_note_keys, "⌃⌥N");
  EXPECT_EQ(hub().pass.shortcuts.quick_description, "Ctrl+Alt+P");
  // A shortcut reported without keys clears the text kept from the earlier event.
  ASSERT_TRUE(d::post(loop_->waker(), d::ShortcutsBound{{{100, std::nullopt}}}));
  loop_->settle();
  EXPECT_EQ(hub().quick_note_keys, std::nullopt);
}

}  // namespace
}  // namespace tovarn::hub
