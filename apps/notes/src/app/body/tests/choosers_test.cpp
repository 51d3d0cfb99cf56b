// The choosers' entries and what choosing does, first on the state, then in the whole window over
// a real notes.db: "Go to note" by a folder's name, "Link to note" stored a second later or
// refused after a switch to Preview, and "Send to" handing the name to the send operation.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "storage_testing.hpp"
#include "tovarn/notes_app/body/choosers.hpp"
#include "tovarn/notes_app/command_set.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "window_fixture.hpp"

namespace tovarn::notes_app {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// label | detail, one per entry.
std::vector<std::string> shown(const std::vector<ui::ChooserEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.label + " | " + e.detail);
  return out;
}

Folder folder_in(std::string_view name, std::optional<ItemId> parent) {
  Folder f = folder_of(name);
  f.parent = parent;
  return f;
}

// Uses one time for both of the note's times. The tests give falling times, 400, 300, 200, to get
// a known order of the loaded list.
Note note_in(std::string_view text, std::optional<ItemId> folder, std::uint64_t time) {
  Note n = note_of(text, time, time);
  n.folder = folder;
  return n;
}

TEST(NoteChoices, TitlesFolderPathsAndTheOpenNoteAsEdited) {
  Notes n;
  const ItemId work = n.put(folder_in("Work", std::nullopt));
  const ItemId plans = n.put(folder_in("Plans", work));
  const ItemId plan = n.put(note_in("Plan\nsteps", plans, 400));
  const ItemId blank = n.put(note_in("\n  \n", std::nullopt, 300));
  const ItemId damaged = new_id();
  // Four bytes that are no sealed item. The note still takes a place in loaded_notes, hence 4
  // there, but has no content to choose by, hence 3 choices.
  must(n.other.insert(kPrivateNamespace, damaged, base::SecretBytes{'j', 'u', 'n', 'k'}), "insert");
  const ItemId old = n.put(note_in("Old title", work, 200));
  ASSERT_TRUE(load_notes(*n.app));
  ASSERT_EQ(n.app->loaded_notes.size(), 4u);

  EXPECT_EQ(shown(collect_note_choices(*n.app, false)),
            (std::vector<std::string>{"Plan | Work / Plans", "Empty note | ", "Old title | Work"}));
  const auto entries = collect_note_choices(*n.app, false);
  EXPECT_EQ(entries[0].value, proto::to_string(plan));
  EXPECT_EQ(entries[1].value, proto::to_string(blank));
  EXPECT_EQ(entries[0].icon, command_icon(Cmd::GoTo));

  // The open note by its editor's text and folder, saved or not; left out for links.
  open_note(*n.app, n.ctx(), old);
  // Changes only the open note's fields in memory, with no save. The stored title and folder stay
  // as they were, so the entries below can differ only by reading app.open.
  n.app->open.text = base::SecretString(std::string_view("New title"));
  n.app->open.folder = plans;
  // The edited note keeps its third place: an unsaved edit changes the label and path, not the
  // order.
  EXPECT_EQ(shown(collect_note_choices(*n.app, false)),
            (std::vector<std::string>{"Plan | Work / Plans", "Empty note | ",
                                      "New title | Work / Plans"}));
  EXPECT_EQ(shown(collect_note_choices(*n.app, true)),
            (std::vector<std::string>{"Plan | Work / Plans", "Empty note | "}));
}

// The own name is dropped by comparing it with the listed users. While it is not known nothing can
// be dropped, so all three names stay.
TEST(SendTargets, EveryListedUserButThisOne) {
  struct Case {
    std::vector<std::string> users;
    std::optional<std::string> own;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"ann", "me", "bob"}, "me", {"ann", "bob"}},
      {{"ann", "me", "bob"}, std::nullopt, {"ann", "me", "bob"}},  // not yet reported
      {{"me"}, "me", {}},
      {{}, "me", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& e : collect_send_targets(c.users, c.own)) {
      // The value handed on by a choice is the user name itself, the same string as the label.
      EXPECT_EQ(e.value, e.label);
      EXPECT_TRUE(e.detail.empty());
      EXPECT_EQ(e.icon, command_icon(Cmd::Send));
      got.push_back(e.value);
    }
    EXPECT_EQ(got, c.expected);
  }
  // An empty list shows its text for no match.
  ui::Chooser send{"Send to", "Nobody of that name"};
  send.open(collect_send_targets(std::vector<std::string>{"me"}, "me"));
  EXPECT_TRUE(send.rows().empty());
  EXPECT_EQ(send.no_match(), "Nobody of that name");
}

// The window with a few notes, folders and the keys.
struct Filled : Window {
  ItemId work{}, archive{}, plan{}, report{}, shopping{};
  // Unlocks before putting anything in, because put_item seals with the window's key. The folders
  // go in before the notes that name their ids, and the times 500, 400, 300 fix the loaded order
  // as Plan, Report, Shopping.
  Filled() {
    unlock();
    work = put_item(folder_in("Work", std::nullopt));
    archive = put_item(folder_in("Archive", work));
    plan = put_item(note_in("Plan\nfirst steps", std::nullopt, 500));
    report = put_item(note_in("Report", archive, 400));
    shopping = put_item(note_in("Shopping", work, 300));
    loop->advance(3s);  // the store poll reads them
    EXPECT_EQ(app->loaded_notes.size(), 3u);
  }
  // Writes through the second store handle, as another program would, so the app knows nothing of
  // the item until its next poll. The id is made first because sealing takes it as well as the
  // insert, and both must get the same one.
  ItemId put_item(const NoteItem& item) {
    const ItemId id = new_id();
    auto body = must(note::seal_item(item, notes::seal_keys::Private{key}, id), "seal");
    must(other->insert(kPrivateNamespace, id, body), "insert");
    return id;
  }
  // The labels of the rows the open chooser shows, in order.
  static std::vector<std::string> rows(const ui::Chooser& c) {
    std::vector<std::string> out;
    for (const auto& r : c.rows()) out.push_back(c.entries()[r.entry].label);
    return out;
  }
  // Settles after the shortcut so that the palette is drawn and has the focus; typed sooner, the
  // query would go to whatever was focused before.
  void choose_in_palette(std::string_view query) {
    w().press("Ctrl+Shift+P");
    loop->settle();
    w().type(w().focused(), query);
    w().press("Enter");
    loop->settle();
  }
};

// Takes one chooser through three queries without closing it: a match by folder path, no match at
// all, and a match by title that is then opened.
TEST(Choosers, GoToFindsNotesByTheirFolderAndOpensTheChoice) {
  Filled win;
  win.w().press("Ctrl+O");
  win.loop->settle();
  ASSERT_TRUE(win.app->go_to.is_open());
  EXPECT_TRUE(win.w().try_find_text("Go to note"));
  EXPECT_EQ(Filled::rows(win.app->go_to),
            (std::vector<std::string>{"Plan", "Report", "Shopping"}));  // the loaded order

  // "work" is in both notes' folder paths, Work / Archive and Work.
  win.w().type(win.w().focused(), "work");
  win.loop->settle();
  auto listed = Filled::rows(win.app->go_to);
  // Sorted because the test is about which notes match, not about how the matches are ranked.
  std::ranges::sort(listed);
  EXPECT_EQ(listed, (std::vector<std::string>{"Report", "Shopping"}));

  win.w().type(win.w().focused(), "zzz");
  win.loop->settle();
  EXPECT_TRUE(win.w().try_find_text("No note matches"));
  win.w().press("Enter");
  win.loop->settle();
  // Enter without a row to choose neither closes the chooser nor opens a note.
  EXPECT_TRUE(win.app->go_to.is_open());
  EXPECT_EQ(win.app->open.state, OpenNote::State::None);

  // Seven presses clear "work" and "zzz", 4 + 3 characters, so that "rep" is the whole query.
  for (int i = 0; i < 7; ++i) win.w().press("Backspace");
  win.w().type(win.w().focused(), "rep");
  win.loop->settle();
  win.w().press("Enter");
  win.loop->settle();
  EXPECT_FALSE(win.app->go_to.is_open());
  EXPECT_EQ(win.app->open.state, OpenNote::State::Stored);
  EXPECT_EQ(win.app->open.id, win.report);
}

// Follows a chosen link through the editor into the store, then changes the view mode between
// opening the chooser and choosing, which insert_link has to answer with a notice.
TEST(Choosers, LinkToNoteIsStoredASecondLaterAndRefusedInPreview) {
  Filled win;
  win.w().click(win.w().find_text("Shopping"));
  win.loop->settle();
  ASSERT_EQ(win.app->open.id, win.shopping);
  win.w().press("Ctrl+E");  // to the editor
  win.loop->settle();
  ASSERT_EQ(win.app->open.mode, ViewMode::Edit);
  // Read through the second handle before the edit, so that the later comparison counts exactly
  // the saves that this link causes.
  const std::int64_t version =
      must(win.other->get(kPrivateNamespace, win.shopping), "get")->version;

  win.choose_in_palette("insert link");
  ASSERT_TRUE(win.app->insert_link.is_open());
  // Shopping is the open note and is left out, since a note is not offered as a target for a link
  // in itself.
  EXPECT_EQ(Filled::rows(win.app->insert_link), (std::vector<std::string>{"Plan", "Report"}));
  win.w().type(win.w().focused(), "pla");
  win.w().press("Enter");
  win.loop->settle();
  // The link directly follows the old text; no space is put between them.
  const std::string text = "Shopping" + std::string(note::note_link("Plan", win.plan).view());
  EXPECT_EQ(win.editor().text(), text);
  win.loop->advance(1s);
  // Exactly one more: the insertion is saved once, after the delay.
  EXPECT_EQ(must(win.other->get(kPrivateNamespace, win.shopping), "get")->version, version + 1);
  // Loads the list again so that the comparison below is with the text read back from the store,
  // not with the editor's copy.
  ASSERT_TRUE(load_notes(*win.app));
  auto stored = std::ranges::find(win.app->loaded_notes, win.shopping, &LoadedNote::id);
  ASSERT_TRUE(stored->content);
  EXPECT_EQ(stored->content->text.view(), text);

  // Opened in Edit, picked after the switch to Preview: refused, nothing changes.
  win.choose_in_palette("insert link");
  ASSERT_TRUE(win.app->insert_link.is_open());
  // Set directly, because a key press would go to the open chooser. With no editor shown at the
  // time of the choice, insert_link reports that and stops before changing text.
  win.app->open.mode = ViewMode::Preview;
  win.w().type(win.w().focused(), "pla");
  win.loop->settle();
  win.w().press("Enter");
  win.loop->settle();
  EXPECT_EQ(win.notices().back(), "Switch to the editor to put a link in.");
  EXPECT_EQ(win.app->open.text.view(), text);
  // An empty save_due shows that the refused choice did not even schedule a save of the unchanged
  // text.
  EXPECT_FALSE(win.app->save_due);

  // In Preview the command is disabled and does nothing.
  EXPECT_FALSE(win.app->commands->enabled(action_id(Cmd::InsertLink)));
  // Runs the command without the palette, so the disabled state has to be respected by the
  // command's own path as well.
  run_command(*win.app, win.loop->context(), Cmd::InsertLink);
  EXPECT_FALSE(win.app->insert_link.is_open());
}

TEST(Choosers, AnEditorOfTheNoteOpenBeforeThisFrameTakesNoLink) {
  Filled win;
  win.w().click(win.w().find_text("Report"));
  win.loop->settle();
  win.w().press("Ctrl+E");
  win.loop->settle();
  ASSERT_TRUE(shown_editor(*win.app));
  // As a click on another note in the frame of the choice: the editor shown still holds Report.
  open_note(*win.app, win.loop->context(), win.plan);
  EXPECT_FALSE(shown_editor(*win.app));
}

TEST(Choosers, TheCompletionsLinkIsStoredASecondLater) {
  Filled win;
  win.w().click(win.w().find_text("Shopping"));
  win.loop->settle();
  win.w().press("Ctrl+E");
  win.loop->settle();
  const std::int64_t version =
      must(win.other->get(kPrivateNamespace, win.shopping), "get")->version;

  // The leading space divides the link from "Shopping" and stays. The "[[pla" after it is what the
  // completion searches by and what the finished link replaces.
  win.w().type(win.editor(), " [[pla");
  win.loop->settle();
  ASSERT_TRUE(win.app->completion.is_open());
  EXPECT_EQ(Filled::rows(win.app->completion.rows()), std::vector<std::string>{"Plan"});
  EXPECT_TRUE(win.w().try_find_text("Plan"));
  win.w().press("Enter");
  win.loop->settle();
  const std::string text = "Shopping " + std::string(note::note_link("Plan", win.plan).view());
  EXPECT_EQ(win.editor().text(), text);
  // Checks the open note's text besides the editor's, since the save takes the former: a
  // completion that changed only the widget would not be stored.
  EXPECT_EQ(win.app->open.text.view(), text);
  win.loop->advance(1s);
  EXPECT_EQ(must(win.other->get(kPrivateNamespace, win.shopping), "get")->version, version + 1);
  ASSERT_TRUE(load_notes(*win.app));
  auto stored = std::ranges::find(win.app->loaded_notes, win.shopping, &LoadedNote::id);
  ASSERT_TRUE(stored->content);
  EXPECT_EQ(stored->content->text.view(), text);

  // Back in the preview the link opens its note, and Plan lists Shopping as linking to it.
  win.w().press("Ctrl+E");
  win.loop->settle();
  // Goes through open_link, which reads the id back out of the hex digits after "note:".
  win.w().activate_link(win.w().find("preview"), "note:" + proto::to_string(win.plan));
  win.loop->settle();
  EXPECT_EQ(win.app->open.id, win.plan);
  // The chip is found by the key that linked_from_row gives it, made of the linking note's id, so
  // the click proves the way back from Plan to Shopping.
  win.w().click(win.w().find(ui::Key("linked-from", proto::to_string(win.shopping))));
  win.loop->settle();
  EXPECT_EQ(win.app->open.id, win.shopping);
}

TEST(Choosers, LinksClickedInThePreview) {
  Filled win;
  // An id that is never stored, so a link to it is well formed but leads to no loaded note.
  const ItemId gone = new_id();
  const ItemId links = win.put_item(note_in(
      "Links\n[a](https://example.org) [b](HTTP://x) [c](note:" + proto::to_string(gone) + ")",
      std::nullopt, 600));
  win.loop->advance(3s);
  win.w().click(win.w().find_text("Links"));
  win.loop->settle();
  ASSERT_EQ(win.app->open.id, links);
  ASSERT_EQ(win.app->open.mode, ViewMode::Preview);
  // The last round uses the note link, whose text is put together at run time from the id in gone.
  for (const char* target : {"https://example.org", "HTTP://x", ""}) {
    const std::string t = *target != 0 ? target : "note:" + proto::to_string(gone);
    win.w().activate_link(win.w().find("preview"), t);
    win.loop->settle();
  }
  EXPECT_EQ(win.desktop.opener().opened(), std::vector<std::string>{"https://example.org"});
  // Two notices for three links, in the order of the loop: the web link opened and had nothing to
  // tell.
  EXPECT_EQ(win.notices(), (std::vector<std::string>{"Only web, mail and note links open: HTTP://x",
                                                     "The linked note was deleted."}));
  EXPECT_EQ(win.app->open.id, links);
}

TEST(Choosers, SendToHandsTheChosenNameToTheSendOperation) {
  Filled win;
  open_note(*win.app, win.loop->context(), win.plan);
  // Set by hand in place of what a sync would report; the own name is in the list, so the chooser
  // has one to leave out.
  win.app->users = {"ann", "me", "bob"};
  win.app->user = "me";
  open_send_to(*win.app);
  win.w().press("Ctrl+E");  // any input draws the frame
  win.loop->settle();
  ASSERT_TRUE(win.app->send_to.is_open());
  EXPECT_EQ(Filled::rows(win.app->send_to), (std::vector<std::string>{"ann", "bob"}));
  win.w().type(win.w().focused(), "bo");
  win.w().press("Enter");
  win.loop->settle();
  EXPECT_FALSE(win.app->send_to.is_open());
  // No padlock of bob's and no shared keys: the send operation tells so.
  EXPECT_EQ(win.notices().back(),
            "The note was not sent: bob has no padlock yet. It comes once bob unlocks tovarn.");
}

}  // namespace
}  // namespace tovarn::notes_app
