// The editor pane in the whole program, headless: links put in through the "[[" completion and
// "Link to note", links clicked in the preview, as a user meets them, with notes.db read back by
// the sqlite3 program.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tovarn/notes_app/command_set.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "window_fixture.hpp"

namespace tovarn::notes_app::testing {
namespace {

// The row's version as the sqlite3 program reads it.
std::string row_version(Window& win, const ItemId& id) {
  // SQLite's hex() gives capitals while to_string gives small letters, hence lower(). The answer
  // comes back as text, so callers compare it as a string or put it through std::stoi.
  return sqlite3_cli(win.server.notes_db,
                     "SELECT version FROM items WHERE namespace = 'notes' AND lower(hex(id)) = '" +
                         proto::to_string(id) + "';");
}

// A frame after a change made from outside the loop.
void redraw(Window& win) {
  win.loop->waker().wake();
  win.loop->settle();
}

// The common start: three notes loaded and "Notes" open, with Plan as the one to link to. `win` is
// declared first because the constructor fills the ids through it.
struct Opened {
  Window win;
  ItemId plan{}, here{};
  Opened() {
    win.unlock();
    plan = win.put("Plan\nsteps");
    here = win.put("Notes");
    win.put("Shopping");
    win.loop->advance(std::chrono::seconds(3));
    win.loop->advance(std::chrono::seconds(3));
    // EXPECT rather than ASSERT, since ASSERT's return does not compile in a constructor. A
    // failure here is reported and the test runs on.
    EXPECT_EQ(win.app->loaded_notes.size(), 3u);
    open_note(*win.app, win.loop->context(), here);
    redraw(win);
    EXPECT_EQ(win.app->open.state, OpenNote::State::Stored);
  }
  // A failed ASSERT leaves only this function, not the test that called it.
  void edit() {
    win.w().press("Ctrl+E");
    win.loop->settle();
    ASSERT_EQ(win.app->open.mode, ViewMode::Edit);
  }
};

TEST(PaneLinks, TheCompletionsChoiceIsStoredASecondLaterAndOpensAgain) {
  Opened o;
  Window& win = o.win;
  o.edit();
  ASSERT_EQ(win.w().focused().id(), win.editor().id());
  // The leading space is not part of the trigger, so it survives the replacement: "Notes [[pla"
  // becomes "Notes " and the link.
  win.w().type(win.editor(), " [[pla");
  win.loop->settle();
  ASSERT_TRUE(win.app->completion.is_open());
  win.w().press("Enter");
  win.loop->settle();
  const std::string link = "[Plan](note:" + proto::to_string(o.plan) + ")";
  EXPECT_EQ(win.editor().text(), "Notes " + link) << "the five bytes [[pla replaced";

  // Read before the clock moves, as the base for both checks: at 900 ms nothing is written yet, at
  // 1100 ms the version is up by exactly one, so the typing and the pick share a single write.
  const std::string before = row_version(win, o.here);
  win.loop->advance(std::chrono::milliseconds(900));
  EXPECT_EQ(row_version(win, o.here), before);
  win.loop->advance(std::chrono::milliseconds(200));
  EXPECT_EQ(std::stoi(row_version(win, o.here)), std::stoi(before) + 1);

  // Opened again, the body is the stored text.
  open_note(*win.app, win.loop->context(), o.plan);
  // Plan was opened in between, so this is a real change of note and not a repeat on the one
  // already open.
  open_note(*win.app, win.loop->context(), o.here);
  redraw(win);
  ASSERT_TRUE(win.w().try_find("preview"));
  EXPECT_EQ(win.app->pane.doc->source, "Notes " + link);
  EXPECT_TRUE(win.notices().empty());
}

TEST(PaneLinks, APickAfterTheViewWentToPreviewChangesNothing) {
  Opened o;
  Window& win = o.win;
  o.edit();
  // The chooser has to be opened while still in Edit, because in Preview the command is disabled.
  run_command(*win.app, win.loop->context(), Cmd::InsertLink);
  redraw(win);
  ASSERT_TRUE(win.app->insert_link.is_open());
  win.w().choose(win.w().find("view-switch"), 2);
  win.loop->settle();
  ASSERT_EQ(win.app->open.mode, ViewMode::Preview);
  const std::string before = row_version(win, o.here);
  win.w().type(win.w().focused(), "plan");
  win.w().press("Enter");
  win.loop->settle();
  EXPECT_EQ(win.notices(), std::vector<std::string>{"Switch to the editor to put a link in."});
  EXPECT_EQ(win.app->open.text.view(), "Notes");
  // Two seconds is past the one-second save delay, so a stray edit would show as a higher version.
  win.loop->advance(std::chrono::seconds(2));
  EXPECT_EQ(row_version(win, o.here), before);

  // In Preview the command is disabled and does nothing.
  EXPECT_FALSE(win.app->commands->enabled(action_id(Cmd::InsertLink)));
  run_command(*win.app, win.loop->context(), Cmd::InsertLink);
  redraw(win);
  EXPECT_FALSE(win.app->insert_link.is_open());
}

TEST(PaneLinks, LinksClickedInThePreview) {
  Window win;
  win.unlock();
  const ItemId gone = new_id();
  // An id is 32 hex digits; dropping the first leaves 31, which is refused as no note link. `gone`
  // is well formed but matches no note, so it gets the other notice.
  std::string hex31 = proto::to_string(new_id()).substr(1);
  const ItemId id = win.put("# Links\n\n[site](https://example.org) [short](note:" + hex31 +
                            ") [caps](HTTP://x) [old](note:" + proto::to_string(gone) + ")");
  win.loop->advance(std::chrono::seconds(3));
  win.loop->advance(std::chrono::seconds(3));
  ASSERT_EQ(win.app->loaded_notes.size(), 1u);
  open_note(*win.app, win.loop->context(), id);
  redraw(win);
  const auto preview = win.w().find("preview");
  win.w().activate_link(preview, "https://example.org");
  win.loop->settle();
  EXPECT_EQ(win.desktop.opener().opened(), std::vector<std::string>{"https://example.org"});

  // The literal is wrapped in std::string so that the braced list has one element type, which the
  // loop needs to deduce it.
  for (const std::string& target :
       {"note:" + hex31, std::string("HTTP://x"), "note:" + proto::to_string(gone)}) {
    win.w().activate_link(win.w().find("preview"), target);
    win.loop->settle();
  }
  // Notices pile up in click order, and the web link before them added none.
  EXPECT_EQ(win.notices(), (std::vector<std::string>{
                               "Only web, mail and note links open: note:" + hex31,
                               "Only web, mail and note links open: HTTP://x",
                               "The linked note was deleted.",
                           }));
  EXPECT_EQ(win.desktop.opener().opened().size(), 1u);
}

TEST(PaneLinks, ANoteLinkInTheEditorOpensThatNote) {
  Opened o;
  Window& win = o.win;
  o.edit();
  win.w().type(win.editor(), " " + std::string(note::note_link("Plan", o.plan).view()));
  win.loop->settle();
  // The clock has not advanced since the typing, so the delayed save is still pending when the
  // link is activated.
  win.w().activate_link(win.editor(), "note:" + proto::to_string(o.plan));
  win.loop->settle();
  EXPECT_EQ(win.app->open.id, o.plan);
  // The edit went to the store before the other note opened.
  EXPECT_FALSE(win.app->save_due);
}

}  // namespace
}  // namespace tovarn::notes_app::testing
