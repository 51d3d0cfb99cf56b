// The window's frame and the order its events are routed in, through the real program in the
// headless loop: hub screens and server row as drawn, the status bar, the folder column's width
// rule, and the click table across frames.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driven_window.hpp"
#include "tovarn/notes_app/command_set.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/messages.hpp"
#include "tovarn/notes_app/routing.hpp"
#include "tovarn/notes_app/storage.hpp"
#include "tovarn/ui/testing/driver.hpp"
#include "window_fixture.hpp"

namespace tovarn::notes_app::testing {
namespace {

// These tests put the app in a known state, let frames run, and look at the drawn widgets or at
// the app's state. Some use Window, which sends hub events and settles the loop; the others use
// Frames, which draws one frame per call and keeps what that frame ran. A widget's click is
// checked either by looking up its message with click_message or by clicking it and letting a
// frame handle it. Input given between two frames is handled together in the next one, and the
// routing tests rely on this to fix the order.
std::string drawn_text(const ui::testing::Widget& w) {
  return std::string(w.descendant(ui::Kind::Text).text());
}

// Null means that a click on the widget would send nothing, so the tests assert on the pointer
// before they read through it.
const NotesMsg* clicked(const Window& win, const ui::testing::Widget& w) {
  return click_message(*win.app, w.id());
}

// The frame and the routing alone over an unlocked state, frame by frame; each pass's result is
// kept, so a test sees the commands the frame ran in their order.
struct Frames : DrivenWindow {
  // One frame is drawn at once, so a test can look up widgets straight away. No size has been set
  // at that point.
  Frames() { d.frame(); }
  // Writes the note to the store and reloads the app's list from it. No frame is drawn here, so
  // the caller has to run one before it looks for the note's row.
  ItemId stored(std::string_view text) {
    const ItemId id = n.put(note_of(text, 100, 200));
    EXPECT_TRUE(load_notes(*n.app));
    return id;
  }
};

TEST(NotesFrame, HubScreenOfAHubThatHungUpAsksToStartIt) {
  Window win;
  // The problem's text travels from the event into the hub state, and from there into the
  // parentheses at the end of the screen's explanation.
  win.send(HubEvent::Problem{"tovarn hub hung up"});
  ASSERT_EQ(win.app->hub_state, HubState{HubState::NotRunning{"tovarn hub hung up"}});
  // The lookup itself is the check: a missing text is a fatal failure inside find_text, which the
  // macro reports, and the widget it returns isn't needed.
  EXPECT_NO_FATAL_FAILURE((void)win.w().find_text("tovarn hub is not running"));
  const std::string text =
      "Your notes are encrypted with your vault's keys, which tovarn hub holds. Start it and "
      "unlock your vault. (tovarn hub hung up.)";
  ASSERT_NO_FATAL_FAILURE((void)win.w().find_text(text));
  EXPECT_TRUE(text.ends_with("vault. (tovarn hub hung up.)"));

  // The button's message is only looked up, not sent, so the test asks for no hub to be started.
  const NotesMsg* start = clicked(win, win.w().find_text("Start tovarn hub"));
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(*start, NotesMsg(NotesMsg::Hub{HubAction::StartHub}));

  EXPECT_EQ(drawn_text(win.w().find("sync-item")), "Syncing...");
  EXPECT_EQ(drawn_text(win.w().find("count-item")), "Locked");
}

TEST(NotesFrame, ServerRowNamesServersWithoutKeysLockedAndSwitches) {
  Window win;
  ServerProfile work{"t", "Work", win.temp / "config/servers/t",
                     win.temp / "data/servers/t/notes.db"};
  // The folder for Work's notes.db has to exist before the click below switches to that server and
  // opens its store.
  must(client::create_private_dir_all(work.notes_db.parent_path()), "t");
  win.app->profiles.push_back(work);
  std::vector<HubVault> vaults;
  vaults.push_back(lent("s", keyring_of({1}), "Home"));
  // A vault without a keyring is one the hub names but holds locked; this is what adds "(locked)"
  // to the button's text.
  vaults.push_back(lent("t", std::nullopt, "Work"));
  win.send(HubEvent::Vaults{std::move(vaults)});
  ASSERT_TRUE(win.app->vault_keyring);

  EXPECT_NO_FATAL_FAILURE((void)win.w().find_text("Home"));
  const ui::testing::Widget work_button = win.w().find_text("Work (locked)");
  const NotesMsg* choose = clicked(win, work_button);
  ASSERT_NE(choose, nullptr);
  // The fixture's own profile has index 0, so the one pushed above has index 1. The message
  // carries that index, and chosen ends up with it.
  EXPECT_EQ(*choose, NotesMsg(NotesMsg::ChooseServer{1}));

  win.w().click(work_button);
  win.loop->settle();
  EXPECT_EQ(win.app->chosen, 1u);
  EXPECT_NO_FATAL_FAILURE((void)win.w().find_text("Work is locked"));
  EXPECT_NO_FATAL_FAILURE(
      (void)win.w().find_text("Its notes open as soon as you unlock Work's vault in tovarn hub."));
}

// The column needs both its switch on and room for it: 899 is too narrow and 900 is just enough.
// Without a recorded width the switch alone decides, so a first frame can show the column, while
// 1400 doesn't bring it back once folders are off.
TEST(NotesFrame, FolderColumnFollowsTheLastLaidOutWidth) {
  struct Case {
    const char* name;
    bool folders;
    std::optional<float> width;
    bool shown;
  };
  const Case cases[] = {
      {"first frame, no layout yet", true, std::nullopt, true},
      {"899 px", true, 899, false},
      {"900 px", true, 900, true},
      {"wide, folders off", false, 1400, false},
      {"first frame, folders off", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window win;
    win.app->folders_shown = c.folders;
    // The size is written straight into the window state, and only when the case has one, so the
    // other cases keep the state they would have before a layout.
    if (c.width) win.w().state().set_size(*c.width, 680);
    EXPECT_EQ(folder_column_shown(*win.app, win.w().state()), c.shown);
  }
}

TEST(NotesFrame, SyncItemIsClickableOnlyWhileSyncNowIsEnabled) {
  Frames f;
  // The test keeps the receiving end, so it can see what the worker is asked. Nothing answers, and
  // the sync status changes only where the test sets it.
  auto [worker, asked] = base::channel<WorkerCommand>();
  // The item is looked up anew on each use, so its tooltip and id come from the latest frame.
  const auto item = [&] { return f.d.find("sync-item"); };
  EXPECT_EQ(item().tooltip(), "");
  EXPECT_EQ(click_message(*f.n.app, item().id()), nullptr) << "no worker runs";

  f.n.app->worker_commands = worker;
  // A command channel and a status with no round running together enable the item; the next frame
  // has to draw it before its click is registered.
  f.n.app->sync_status = WorkerEvent::Synced{};
  f.d.frame();
  EXPECT_EQ(item().tooltip(), "Sync now");
  const NotesMsg* msg = click_message(*f.n.app, item().id());
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(*msg, NotesMsg(NotesMsg::Command{Cmd::Sync}));
  f.d.click(item());
  f.d.frame();
  EXPECT_TRUE(asked.try_recv()) << "the worker was asked for a round";

  // The worker's channel is still there, so the running round alone is what takes the tooltip and
  // the click away.
  f.n.app->sync_status = WorkerEvent::Syncing{};
  f.d.frame();
  EXPECT_EQ(item().tooltip(), "");
  EXPECT_EQ(click_message(*f.n.app, item().id()), nullptr) << "a round is running";
}

TEST(NotesFrame, BelowNineHundredPixelsTheListShowsItsBreadcrumbAndChips) {
  Frames f;
  f.stored("# One\ntext");
  f.d.frame();
  EXPECT_FALSE(f.d.try_find("breadcrumb")) << "the first frame shows the folder column";
  // The widths go down and up again, so the breadcrumb has to follow the latest one: 899 shows it,
  // 900 hides it, 640 brings it back and 1000 hides it once more.
  for (const auto& [width, crumbs] : {std::pair{899.0F, true}, std::pair{900.0F, false},
                                      std::pair{640.0F, true}, std::pair{1000.0F, false}}) {
    SCOPED_TRACE(width);
    f.d.state().set_size(width, 680);
    f.d.frame();
    EXPECT_EQ(static_cast<bool>(f.d.try_find("breadcrumb")), crumbs);
  }
  // The width is still 1000 from the last turn of the loop, so only the hidden folders can bring
  // the breadcrumb back here.
  f.n.app->folders_shown = false;
  f.d.frame();
  EXPECT_TRUE(f.d.try_find("breadcrumb")) << "folders hidden by their command";
}

TEST(NotesFrame, TheHubScreenForgetsTheFolderTreesAndTheGraph) {
  Window win;
  win.unlock();
  PlaceNav& nav = win.app->nav;
  // The trees and the graph are filled by hand, so that each check after the event would fail if
  // the old value were left in place.
  nav.private_folders.set_items({{.label = "Work", .children = {}, .key = kFirstFolderRow}});
  nav.private_folders.set_expanded({kFirstFolderRow});
  nav.shared_folders.set_selected(kFirstFolderRow);
  win.app->graph.is_shown = true;
  win.app->graph.built_from.emplace();
  win.app->graph.saved_positions.push_back({});

  // Losing the hub takes the unlocked window back to the hub screen, and the names and positions
  // taken from the notes have to go with it.
  win.send(HubEvent::NotConnected{});
  EXPECT_TRUE(nav.private_folders.items().empty());
  EXPECT_TRUE(nav.private_folders.expanded().empty());
  EXPECT_FALSE(nav.shared_folders.selected());
  EXPECT_EQ(nav.places.items().size(), 3u) << "All notes, Unfiled and Graph stay";
  EXPECT_FALSE(win.app->graph.is_shown);
  EXPECT_FALSE(win.app->graph.built_from);
  EXPECT_TRUE(win.app->graph.saved_positions.empty());
}

TEST(NotesRouting, ShortcutsRunBeforeThePalettesChoiceOfTheSameFrame) {
  for (const bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "a saved note open" : "no note open");
    Frames f;
    if (saved) {
      f.stored("# To print\nbody");
      f.d.frame();
      f.d.click(f.d.find_text("To print"));
      f.d.frame();
      ASSERT_EQ(f.n.app->open.state, OpenNote::State::Stored);
    }
    f.d.press("Ctrl+Shift+P");
    f.d.frame();
    ASSERT_TRUE(f.n.app->palette.is_open());
    // The palette's field has the focus, so the text narrows its list to "Find". The frame after
    // it applies the filter before Enter is pressed.
    f.d.type(f.d.focused(), "find");
    f.d.frame();

    // One frame: Ctrl+P, then Enter on the palette's "Find".
    f.d.press("Ctrl+P");
    f.d.press("Enter");
    f.d.frame();
    if (saved) {
      // Ctrl+P is handled although the palette is open, and it comes first: Print, then Find. The
      // frame only queues the print request, so it can be inspected here.
      EXPECT_EQ(f.last.commands, (std::vector<Cmd>{Cmd::Print, Cmd::Find}));
      ASSERT_EQ(f.n.app->output_queue.size(), 1u);
      EXPECT_TRUE(f.n.app->output_queue[0].is<OutputRequest::Print>());
    } else {
      // A disabled command isn't recorded as run at all, so the list holds Find alone.
      EXPECT_EQ(f.last.commands, std::vector<Cmd>{Cmd::Find}) << "Print is disabled";
      EXPECT_TRUE(f.n.app->output_queue.empty());
    }
  }
}

TEST(NotesRouting, AButtonsCommandRunsBeforeTheShortcutsOfItsFrame) {
  Window win;
  win.unlock();
  const ItemId id = win.put("# Kept\nbody");
  // The note was put into the store from outside the view, so the loop's time is moved on before
  // its row is looked up.
  win.loop->advance(3s);
  win.w().click(win.w().find_text("Kept"));
  win.loop->settle();
  ASSERT_EQ(win.app->open.id, id);
  // Each opened note has its own count, which lets the dialog be matched to the note that was open
  // when delete was clicked.
  const std::uint64_t opened = win.app->open_count;

  // One frame: the delete button's click, then Ctrl+N.
  win.w().click(win.w().find("delete-note"));
  win.w().press("Ctrl+N");
  win.loop->settle();
  // The click is routed first and ties the question to the open note, then Ctrl+N replaces that
  // note with a new one. In the other order the dialog would carry the new note's count.
  ASSERT_TRUE(win.app->dialogs.delete_note);
  EXPECT_EQ(win.app->dialogs.delete_note_for, opened) << "the question is about the note shown";
  EXPECT_EQ(win.app->open.state, OpenNote::State::New);
}

TEST(NotesRouting, AWidgetSendsItsLastRegistrationUntilItLeavesTheWindow) {
  Window win;
  win.send(HubEvent::Vaults{});  // Locked: the hub screen's button
  // The id is kept rather than the widget, because it is used again after the screen has been
  // redrawn.
  const ui::WidgetId button = win.w().find_text("Open tovarn hub").id();
  // Both calls come after the view's own registration and before the next frame. The button has
  // one entry, so "second" replaces "first", which had replaced the view's message.
  register_click(*win.app, button, NotesMsg::SearchTag{"first"});
  register_click(*win.app, button, NotesMsg::SearchTag{"second"});
  win.w().click(win.w().find_text("Open tovarn hub"));
  win.loop->settle();
  EXPECT_EQ(win.app->search, "#second");
  EXPECT_FALSE(win.hub_asked->try_recv()) << "the view's own registration was replaced";

  ASSERT_NE(click_message(*win.app, button), nullptr) << "drawn again, registered again";
  win.unlock();
  EXPECT_EQ(click_message(*win.app, button), nullptr) << "the hub screen left the window";
}

TEST(NotesRouting, AMenuClosedBeforeItsFrameIgnoresClicksOnItsOldRows) {
  Window win;
  win.unlock();
  const ItemId id = win.put("# Out\nbody");
  win.loop->advance(3s);
  win.w().click(win.w().find_text("Out"));
  win.loop->settle();
  ASSERT_EQ(win.app->open.id, id);
  win.w().click(win.w().find("output-menu"));
  win.loop->settle();
  ASSERT_TRUE(win.app->output_menu.is_open());

  const auto menus = win.w().all(ui::Kind::Menu);
  ASSERT_EQ(menus.size(), 1u);
  // The choice only waits for the next frame. Closing the menu before that frame runs means the
  // row's command reaches a menu that is no longer open, and it must be dropped.
  win.w().choose(menus[0], action_id(Cmd::ExportMarkdown));
  win.app->output_menu.close();
  win.loop->settle();
  // Neither an export job nor a file dialog may come of it, as either would show that the command
  // ran.
  EXPECT_TRUE(win.app->output_jobs.empty());
  EXPECT_TRUE(win.desktop.file_dialogs().calls().empty());
}

}  // namespace
}  // namespace tovarn::notes_app::testing
