// Making, renaming, deleting and moving folders through the real frame and routing over a real
// notes.db holding private and shared items; what was written is read back with a second
// connection and with the sqlite3 program.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driven_window.hpp"
#include "storage_testing.hpp"
#include "tovarn/base/hex.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/folders/actions.hpp"
#include "tovarn/notes_app/folders/dialogs.hpp"
#include "tovarn/notes_app/folders/share.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/messages.hpp"
#include "tovarn/notes_app/note_list.hpp"
#include "tovarn/notes_app/places.hpp"
#include "tovarn/notes_app/routing.hpp"
#include "tovarn/notes_app/storage.hpp"

namespace tovarn::notes_app::testing {
namespace {

// An unlocked window with both keyrings, its frame and routing run by a driver.
struct Folders : DrivenWindow {
  // The shared keyring is set before a test stores or loads anything, so that shared items open
  // beside private ones. The first frame then draws the window, and a test starts from one that is
  // already on screen.
  Folders() {
    // The second argument sets this keyring apart from the one made with 90 in the subtree test
    // below, whose note does not open here although both name key 1.
    n.app->shared_keyring = keyring_of({1}, 50);
    d.frame();
  }
  NotesApp& app() { return *n.app; }

  // Writes a row to the database only. The app's loaded lists learn of it when load() or a polling
  // frame reads them. The time is fixed at 5, which lets a test see whether a rewrite kept it.
  ItemId folder(std::string_view name, std::optional<ItemId> parent = {}, bool shared = false) {
    Folder f = folder_of(name, 5);
    f.parent = parent;
    return n.put(f, shared);
  }
  // The fixed times, 10 for created and 20 for modified, let a test tell a move from an edit.
  ItemId note(std::string_view text, std::optional<ItemId> in = {}, bool shared = false) {
    Note note = note_of(text, 10, 20);
    note.folder = in;
    return n.put(note, shared);
  }
  // A failed ASSERT leaves only this helper, so the test goes on after it with the failure
  // recorded.
  void load() { ASSERT_TRUE(load_notes(*n.app)); }
  // Handles the message without going through a widget, then runs a frame so that the dialog it
  // opened is drawn and can be found by key.
  void msg(FolderMsg m) {
    on_folder_msg(*n.app, n.ctx(), m);
    d.frame();
  }
  // The output ends each row with a newline, hence the "1\n" in the comparisons.
  std::string sql(const std::string& query) { return sqlite3_cli(n.db, query); }
  // Sums over both namespaces. Tests take it before and after a step: an equal sum stands for
  // nothing written, a different one for a rewrite.
  std::string versions() { return sql("select sum(version) from items"); }

  // The stored item, opened with the keys held.
  NoteItem item(const ItemId& id, bool shared = false) {
    // Read through the second connection, so this is what the app has committed and not what its
    // lists hold in memory.
    auto row = must(n.other.get(shared ? kSharedNamespace : kPrivateNamespace, id), "get");
    if (!row) {
      ADD_FAILURE() << "no row";
      // ADD_FAILURE does not leave the function, and there is no item to return.
      std::abort();
    }
    return must(notes::note::open_item(shared, row->body, n.keys(shared), id), "open").item;
  }
  // The stored item's folder (a note's) or parent (a folder's).
  std::optional<ItemId> place_of(const ItemId& id, bool shared = false) {
    NoteItem stored = item(id, shared);
    // An item that is not a note must be a folder, otherwise std::get throws.
    if (auto* note = std::get_if<Note>(&stored)) return note->folder;
    return std::get<Folder>(stored).parent;
  }
  bool live(const ItemId& id, bool shared = false) {
    auto row = must(n.other.get(shared ? kSharedNamespace : kPrivateNamespace, id), "get");
    return row.has_value();
  }
  // The dialog must have been drawn already; the title is the text that the search below the
  // dialog's widget finds.
  std::string title() {
    return std::string(d.find("folder-dialog").descendant(ui::Kind::Text).text());
  }
};

// Only a count of 1 takes the bare noun; 0 is written like the larger counts.
TEST(CountText, OneAndOthers) {
  EXPECT_EQ(count_text(1, "note"), "1 note");
  EXPECT_EQ(count_text(3, "note"), "3 notes");
  EXPECT_EQ(count_text(1, "folder"), "1 folder");
  EXPECT_EQ(count_text(2, "folder"), "2 folders");
  EXPECT_EQ(count_text(0, "note"), "0 notes");
}

// A new folder under a shared parent: its title, one live shared row opening to the trimmed name
// under the parent, and an empty name refused in the error line.
TEST(FolderDialog, CreatesUnderASharedParentWithTheTrimmedName) {
  Folders f;
  const ItemId parent = f.folder("Parent", {}, true);
  f.load();
  const std::string live_shared =
      "select count(*) from items where namespace='notes-shared' and deleted=0";
  // The baseline is the parent itself, so every later count is one more than the folders made by
  // the dialog.
  ASSERT_EQ(f.sql(live_shared), "1\n");

  // The message carries only the parent's id. That the new folder is shared has to follow from the
  // parent.
  f.msg(FolderMsg::NewFolderIn{parent});
  EXPECT_EQ(f.title(), "New folder in \u201cParent\u201d");
  const auto field = f.d.field("folder-name");
  // The field has the focus from the start, so the Enter below reaches it without a click.
  EXPECT_EQ(f.d.focused().id(), field.id());
  EXPECT_EQ(field.placeholder(), "Name");

  f.d.press("Enter");
  // The error is set while the key is handled, and this frame draws it.
  f.d.frame();
  const auto error = f.d.find_text("Give the folder a name.");
  EXPECT_EQ(error.color_role(), ui::Role::Error);
  // Still the parent alone: the refused name wrote no row.
  EXPECT_EQ(f.sql(live_shared), "1\n");

  f.d.type(f.d.field("folder-name"), "  Plans  ");
  f.d.frame();
  EXPECT_FALSE(f.d.try_find_text("Give the folder a name.")) << "typing clears the error";
  // Confirms "  Plans  ", which has to arrive in the database as "Plans".
  f.d.press("Enter");
  f.d.frame();

  EXPECT_FALSE(f.app().folder_dialog);
  EXPECT_EQ(f.sql(live_shared), "2\n");
  EXPECT_EQ(f.sql("select count(*) from items where namespace='notes'"), "0\n");
  // The sidebar shows the new folder, which opens with the shared keys alone.
  const auto* in = f.app().place.get_if<SidebarPlace::InFolder>();
  // Asserted and not just expected, because the pointer is followed on the next line.
  ASSERT_NE(in, nullptr);
  const Folder made = std::get<Folder>(f.item(in->folder, true));
  EXPECT_EQ(made.name.view(), "Plans");
  EXPECT_EQ(made.parent, parent);
  EXPECT_GT(made.time, 0U);
  const auto row = must(f.n.other.get(kSharedNamespace, in->folder), "get");
  // The body must not open as a private item with the private keys, which shows that it was sealed
  // for the shared namespace.
  EXPECT_FALSE(notes::note::open_item(false, row->body, f.n.keys(false), in->folder));
}

// One window goes through all the modes without closing the dialog in between, so each message
// also has to replace what the one before it left.
TEST(FolderDialog, TitlesAndButtonsByMode) {
  Folders f;
  const ItemId a = f.folder("A");
  const ItemId b = f.folder("B", a);
  const ItemId shared = f.folder("Plans", {}, true);
  f.load();
  struct Case {
    FolderMsg msg;
    std::string title, confirm, placeholder;
  };
  // A nested parent is titled by its path, "A / B". A parent id that names no loaded folder gives
  // the same title as no parent at all. When deleting, the placeholder is the name that has to be
  // typed.
  const std::vector<Case> cases = {
      {FolderMsg::NewFolderIn{b}, "New folder in \u201cA / B\u201d", "Create", "Name"},
      {FolderMsg::NewFolderIn{}, "New folder", "Create", "Name"},
      {FolderMsg::NewFolderIn{new_id()}, "New folder", "Create", "Name"},
      {FolderMsg::NewSharedFolder{}, "New shared folder", "Create", "Name"},
      {FolderMsg::Rename{b}, "Rename the folder", "Rename", "Name"},
      {FolderMsg::Delete{shared}, "Delete the shared folder \u201cPlans\u201d?",
       "Delete for everyone", "Plans"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    f.msg(c.msg);
    EXPECT_EQ(f.title(), c.title);
    const auto confirm = f.d.find("folder-confirm");
    EXPECT_EQ(confirm.text(), c.confirm);
    EXPECT_EQ(confirm.look(), ui::ButtonLook::Primary);
    // The table has no column for the colour; the button's text tells which case expects the error
    // paint.
    const bool for_everyone = c.confirm == "Delete for everyone";
    // Only the deleting button has a background of its own. The others rely on the Primary look.
    EXPECT_EQ(confirm.style().background,
              for_everyone ? ui::Paint::of(ui::Role::Error) : ui::Paint::none());
    EXPECT_EQ(f.d.find("folder-cancel").text(), "Cancel");
    EXPECT_EQ(f.d.field("folder-name").placeholder(), c.placeholder);
    const auto panel = f.d.find("folder-dialog").children().at(0);
    // Width and minimum width are equal, so a narrow layout cannot squeeze the panel below 360 px.
    EXPECT_EQ(panel.style().width, ui::Dim::px(360));
    EXPECT_EQ(panel.style().min_width, ui::Dim::px(360));
  }
  // Renaming starts from the current name; the Cancel button closes without a change.
  f.msg(FolderMsg::Rename{b});
  // Text typed into the field is therefore added to the old name, which the rename tests below
  // have to allow for.
  EXPECT_EQ(f.d.field("folder-name").text(), "B");
  const std::string before = f.versions();
  f.d.click(f.d.find("folder-cancel"));
  f.d.frame();
  EXPECT_FALSE(f.app().folder_dialog);
  // An equal sum over all items shows that opening and cancelling a rename rewrote nothing.
  EXPECT_EQ(f.versions(), before);
  // Escape dismisses the dialog as Cancel does.
  f.msg(FolderMsg::NewFolderIn{});
  f.d.dismiss(f.d.find("folder-dialog"));
  f.d.frame();
  EXPECT_FALSE(f.app().folder_dialog);
}

TEST(FolderDialog, DeleteForEveryoneTextCountsWhatTheFolderHolds) {
  Folders f;
  const ItemId plans = f.folder("Plans", {}, true);
  const ItemId sub = f.folder("Sub", plans, true);
  // Notes 0 and 1 go into Plans and note 2 into Sub. The text for Plans must count the whole
  // subtree: 3 notes and 1 folder, Sub.
  for (int i = 0; i < 3; ++i) f.note("# note", i == 2 ? sub : plans, true);
  const ItemId empty = f.folder("Empty", {}, true);
  const ItemId holder = f.folder("Holder", {}, true);
  f.folder("One", holder, true);
  f.folder("Two", holder, true);
  const ItemId single = f.folder("Single", {}, true);
  f.note("# only", single, true);
  f.load();
  struct Case {
    ItemId folder;
    std::string server;
    std::string text;
  };
  // A count of zero is left out, so Holder names only its folders and Single only its note, and
  // Empty drops the whole clause. An empty server label is replaced by "the server".
  const std::vector<Case> cases = {
      {plans, "",
       "It is deleted for everyone on the server, with its 3 notes and 1 folder. Type its name "
       "to delete it."},
      {empty, "Work", "It is deleted for everyone on Work. Type its name to delete it."},
      {holder, "Work",
       "It is deleted for everyone on Work, with its 2 folders. Type its name to delete it."},
      {single, "Work",
       "It is deleted for everyone on Work, with its 1 note. Type its name to delete it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Set before the message, so that the dialog opened by it already has this label to show.
    f.app().profiles[0].label = c.server;
    f.msg(FolderMsg::Delete{c.folder});
    EXPECT_TRUE(f.d.try_find_text(c.text));
    EXPECT_EQ(f.d.find_text(c.text).color_role(), ui::Role::Muted);
  }
}

// Two errors are told apart. If the lists are stale, the write itself finds the change; if they
// were read again, the folder is already missing from them when the dialog is confirmed.
TEST(FolderDialog, RenameFailsForAFolderGoneOrChangedElsewhere) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas capture nothing and get the window as an
    // argument.
    void (*meanwhile)(Folders&, const ItemId&);
    std::string error;
  };
  const std::vector<Case> cases = {
      {"deleted on another device",
       [](Folders& f, const ItemId& id) { must(f.n.other.delete_item(kPrivateNamespace, id), ""); },
       "It changed on another device meanwhile; try again after the sync."},
      {"renamed on another device",
       [](Folders& f, const ItemId& id) { f.n.edit(id, folder_of("Elsewhere", 5)); },
       "It changed on another device meanwhile; try again after the sync."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a window and database of its own, because the one before it deleted or rewrote
    // the folder.
    Folders f;
    const ItemId id = f.folder("Plans");
    f.load();
    f.msg(FolderMsg::Rename{id});
    // Added to the name the field starts with, so the attempted name is "Plans 2024".
    f.d.type(f.d.field("folder-name"), " 2024");
    f.d.frame();
    // No frame may run between this write and the confirming: its poll would read the lists again
    // and lead to the other error, checked at the end of this test.
    c.meanwhile(f, id);
    // Not read again: the folder dialog confirms against the lists it opened with.
    confirm_folder_dialog(f.app(), f.n.ctx());
    // A failed rename keeps the dialog open and puts the error in it. The ASSERT guards the access
    // that follows.
    ASSERT_TRUE(f.app().folder_dialog);
    EXPECT_EQ(f.app().folder_dialog->error, c.error);
  }
  // Read again before confirming: the folder is no longer loaded.
  Folders f;
  const ItemId id = f.folder("Plans");
  f.load();
  f.msg(FolderMsg::Rename{id});
  must(f.n.other.delete_item(kPrivateNamespace, id), "delete");
  f.d.frame();  // the poll reads the lists again
  // Makes sure that the poll has dropped the folder; otherwise the click would test the stale case
  // a second time.
  ASSERT_EQ(find_folder(f.app(), id), nullptr);
  // The dialog outlived the folder it names, so confirming has to look the id up again and cope
  // with finding nothing.
  f.d.click(f.d.find("folder-confirm"));
  f.d.frame();
  EXPECT_TRUE(f.d.try_find_text("The folder was deleted on another device."));
}

TEST(FolderDialog, RenameKeepsParentAndTime) {
  Folders f;
  const ItemId work = f.folder("Work");
  const ItemId plans = f.folder("Plans", work);
  f.load();
  f.msg(FolderMsg::Rename{plans});
  f.d.field("folder-name");
  // Set in the state directly, which replaces the starting name; typing would have added to it.
  // The spaces at both ends must not reach the stored name.
  f.app().folder_dialog->typed = base::SecretString("  Plans 2024 ");
  f.d.click(f.d.find("folder-confirm"));
  f.d.frame();
  EXPECT_FALSE(f.app().folder_dialog);
  const Folder renamed = std::get<Folder>(f.item(plans));
  EXPECT_EQ(renamed.name.view(), "Plans 2024");
  // A rename seals the whole item anew, so the parent and the time of 5 are kept only if they are
  // carried over from the loaded folder.
  EXPECT_EQ(renamed.parent, work);
  EXPECT_EQ(renamed.time, 5U);
}

// Deleting for everyone wants the exact name; it takes the whole subtree (notes first) and closes
// the open note that was in it, but leaves a note that does not open with the keys here.
TEST(FolderDialog, DeleteForEveryoneTakesTheSubtree) {
  Folders f;
  const ItemId plans = f.folder("Plans", {}, true);
  const ItemId sub = f.folder("Sub", plans, true);
  const ItemId a = f.note("# a", plans, true);
  const ItemId b = f.note("# b", sub, true);
  const ItemId other = f.note("# other", {}, true);
  const ItemId elsewhere = f.folder("Elsewhere", {}, true);
  // Sealed under a shared key this device does not hold.
  const ItemId foreign = new_id();
  {
    Note note = note_of("# foreign", 1, 1);
    note.folder = sub;
    // The note's folder lies inside the sealed body. The app cannot open it here and so cannot
    // tell that the note belongs to the subtree.
    auto body = must(
        note::seal_item(note, notes::seal_keys::Shared{keyring_of({1}, 90), {}}, foreign), "seal");
    must(f.n.other.insert(kSharedNamespace, foreign, body), "insert");
  }
  f.load();
  // The open note and the chosen place are both in Sub, one level below the folder to be deleted,
  // so checking Plans alone would not be enough to reset them.
  open_note(f.app(), f.n.ctx(), b);
  f.app().place = SidebarPlace::InFolder{sub};

  f.msg(FolderMsg::Delete{plans});
  // Differs from "Plans" in one capital only: case counts when the name is compared.
  f.d.type(f.d.field("folder-name"), "plans");
  f.d.press("Enter");
  f.d.frame();
  EXPECT_TRUE(f.d.try_find_text("Type the folder's name to delete it."));
  EXPECT_TRUE(f.live(plans, true));

  // Spaces around the name are ignored, though the rest must match exactly.
  f.app().folder_dialog->typed = base::SecretString(" Plans ");
  f.d.click(f.d.find("folder-confirm"));
  f.d.frame();
  EXPECT_FALSE(f.app().folder_dialog);
  for (const ItemId& gone : {plans, sub, a, b}) EXPECT_FALSE(f.live(gone, true));
  // Other and Elsewhere lie outside the subtree; the foreign note lies inside it but cannot be
  // seen to.
  for (const ItemId& kept : {other, elsewhere, foreign}) EXPECT_TRUE(f.live(kept, true));
  EXPECT_EQ(f.app().open.state, OpenNote::State::None);
  // The chosen folder is gone, so the list falls back to all notes.
  EXPECT_EQ(f.app().place, SidebarPlace{SidebarPlace::AllNotes{}});
  EXPECT_TRUE(f.n.notices().empty());
}

// Builds Work / Plans / Old, where Old holds the notes one and two and the folder Sub, and Sub
// holds deeper. The members are initialised in the order they are declared, after the window is
// set up, so a folder must stand above whatever is put into it.
struct PrivateDelete : ::testing::Test, Folders {
  ItemId work = folder("Work");
  ItemId plans = folder("Plans", work);
  ItemId old = folder("Old", plans);
  ItemId one = note("# one", old);
  ItemId two = note("# two", old);
  ItemId sub = folder("Sub", old);
  ItemId deeper = note("# deeper", sub);

  // Runs after all member initialisers, so the lists are read once with the whole tree in the
  // database.
  PrivateDelete() { load(); }
  // The numbers follow the order of the dialog's buttons, 0 for Cancel and 1 for Delete folder.
  // Any value other than 1 cancels.
  void answer(std::uint32_t button) {
    msg(FolderMsg::Delete{old});
    d.click(d.find_text(button == 1 ? "Delete folder" : "Cancel"));
    d.frame();
  }
};

TEST_F(PrivateDelete, AsksWithWhatMovesWhere) {
  msg(FolderMsg::Delete{old});
  ASSERT_TRUE(app().folder_delete);
  EXPECT_TRUE(d.try_find_text("Delete the folder \u201cOld\u201d?"));
  // Only what lies directly in Old is counted: one, two and Sub. The note deeper moves along
  // inside Sub and is not mentioned, unlike in the shared deletion, which counts the whole
  // subtree.
  EXPECT_TRUE(d.try_find_text("Its 2 notes and 1 folder move to \u201cWork / Plans\u201d."));
  EXPECT_EQ(app().folder_delete->dialog.buttons(),
            (std::vector<std::string>{"Cancel", "Delete folder"}));

  struct Case {
    ItemId folder;
    std::string text;
  };
  const ItemId empty = folder("Empty");
  const ItemId notes_only = folder("Notes only");
  note("# x", notes_only);
  const ItemId folder_only = folder("Folder only", work);
  folder("Inner", folder_only);
  // These rows were written after the constructor had loaded the lists, so they have to be read
  // again.
  load();
  // Contents move to the deleted folder's parent, named by its path, or to the top if it has none.
  // For Plans that is the single folder Old going to Work.
  const std::vector<Case> cases = {
      {empty, "It is empty."},
      {notes_only, "Its 1 note move to the top."},
      {folder_only, "Its 1 folder move to \u201cWork\u201d."},
      {plans, "Its 1 folder move to \u201cWork\u201d."},
  };
  for (const Case& c : cases) EXPECT_EQ(delete_folder_text(app(), c.folder), c.text) << c.text;
}

TEST_F(PrivateDelete, MovesItsContentsUpThenDeletes) {
  // Choosing the folder that is to be deleted shows, further down, where the selection goes.
  app().place = SidebarPlace::InFolder{old};
  // Cancelling comes first: it must close the question and leave the folder in place for the real
  // answer.
  answer(0);
  EXPECT_FALSE(app().folder_delete);
  EXPECT_TRUE(live(old));

  answer(1);
  EXPECT_FALSE(app().folder_delete);
  EXPECT_EQ(place_of(one), plans);
  EXPECT_EQ(place_of(two), plans);
  EXPECT_EQ(place_of(sub), plans);
  // Deeper keeps its folder. Only Old's direct contents are rewritten, and the rest follows
  // through Sub.
  EXPECT_EQ(place_of(deeper), sub);
  // Never synced, so the row goes rather than leaving a tombstone.
  EXPECT_EQ(
      sql("select count(*) from items where deleted=0 and id=x'" + base::to_hex(old.bytes) + "'"),
      "0\n");
  // The selection moves to the parent, which is where the contents went.
  EXPECT_EQ(app().place, SidebarPlace{SidebarPlace::InFolder{plans}});
  EXPECT_TRUE(n.notices().empty());
}

TEST_F(PrivateDelete, ASyncedFolderLeavesATombstone) {
  // Makes the row look synced: it has a revision and no change waiting. The load after it lets the
  // app delete against this state.
  sql("update items set rev=4, dirty=0 where id=x'" + base::to_hex(old.bytes) + "'");
  load();
  answer(1);
  // The row is kept, marked as deleted and dirty, so that the deletion can still be synced. The
  // sqlite3 program puts a bar between columns.
  EXPECT_EQ(sql("select deleted, dirty from items where id=x'" + base::to_hex(old.bytes) + "'"),
            "1|1\n");
}

TEST_F(PrivateDelete, AFailedRefilingKeepsTheFolder) {
  // The trigger refuses updates to the row of two alone, so the other items can still be refiled
  // and the deletion fails halfway.
  sql("CREATE TRIGGER fail_update BEFORE UPDATE ON items WHEN OLD.id = x'" +
      base::to_hex(two.bytes) + "' BEGIN SELECT RAISE(ABORT, 'made to fail'); END;");
  answer(1);
  // The folder must outlive the failure, since two still names it as its folder.
  EXPECT_TRUE(live(old));
  EXPECT_EQ(place_of(one), plans) << "filed already, it stays filed";
  EXPECT_EQ(place_of(two), old);
  // One failed item does not keep the folder Sub from being filed under Plans.
  EXPECT_EQ(place_of(sub), plans);
  EXPECT_EQ(n.notices(), (std::vector<std::string>{"error: The folder was not deleted: Could not "
                                                   "save it: local database error: made to fail"}));
}

// The open note lies in the folder: its row is rewritten, and the editor takes the new version,
// so neither an edit already due nor one typed afterwards splits off a conflict copy.
TEST(FolderDelete, TheOpenNoteFollowsWithoutAConflictCopy) {
  // The first run types before the deletion, so an unsaved edit is waiting when the note's row is
  // rewritten. The second types only afterwards.
  for (const bool due_before : {true, false}) {
    SCOPED_TRACE(due_before ? "edit due" : "edit after");
    Folders f;
    const ItemId work = f.folder("Work");
    const ItemId plans = f.folder("Plans", work);
    const ItemId old = f.folder("Old", plans);
    const ItemId one = f.note("# one", old);
    f.note("# two", old);
    f.load();
    open_note(f.app(), f.n.ctx(), one);
    if (due_before) f.n.type("# one, edited");
    on_folder_msg(f.app(), f.n.ctx(), FolderMsg::Delete{old});
    answer_folder_delete(f.app(), f.n.ctx(), ui::DialogAnswer::button(kDeleteFolderButton));
    // The editor's own copy of the folder must change as well, or the save below would write the
    // deleted folder back.
    EXPECT_EQ(f.app().open.folder, plans);
    if (!due_before) f.n.type("# one, edited");
    ASSERT_TRUE(save_open_note(f.app(), f.n.ctx()));

    // Two notes were made, so a conflict copy would show up as a third.
    EXPECT_EQ(f.n.listed().size(), 2U);
    const std::vector<std::string> listed = f.n.listed();
    EXPECT_TRUE(std::ranges::find(listed, "# one, edited") != listed.end());
    EXPECT_EQ(f.place_of(one), plans);
    // The streamed part is evaluated only if the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(f.n.notices().empty()) << f.n.notices().front();
  }
}

// Builds Work / Plans, with Sub and the note memo inside Plans, and Top beside Work. As above, the
// order of the members matters, because later ones name earlier ones as their parent.
struct Moves : ::testing::Test, Folders {
  ItemId work = folder("Work");
  ItemId plans = folder("Plans", work);
  ItemId sub = folder("Sub", plans);
  ItemId top = folder("Top");
  ItemId memo = note("# memo", plans);
  Moves() { load(); }
};

TEST_F(Moves, AFolderCannotGoIntoItselfOrBelow) {
  const std::string before = versions();
  // Plans into itself and Plans into its child Sub: either would make a loop of parents.
  for (const ItemId& into : {plans, sub}) {
    // The flag says whether the target is in the shared namespace, and the last argument is the
    // new parent, with nullopt for the top.
    move_folder(app(), n.ctx(), plans, false, into);
    EXPECT_EQ(versions(), before);
  }
  EXPECT_EQ(n.notices(), (std::vector<std::string>{
                             "warning: A folder cannot go into itself or a folder inside it.",
                             "warning: A folder cannot go into itself or a folder inside it."}));
}

TEST_F(Moves, FoldersMoveUnlessTheyAreThereAlready) {
  struct Case {
    const char* name;
    ItemId folder;
    std::optional<ItemId> parent;
    bool written;
  };
  // The cases run in turn on the same folders. Sub still lies in Plans for the second one and is
  // at the top from the third on, when it takes in Top.
  const std::vector<Case> cases = {
      {"a top-level folder to the top", top, std::nullopt, false},
      {"to its own parent", sub, plans, false},
      {"a nested one to the top", sub, std::nullopt, true},
      {"under another folder", top, sub, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Folded again before each case, although only the last one moves something into Sub.
    app().collapsed_folders.insert(sub);
    const std::string before = versions();
    move_folder(app(), n.ctx(), c.folder, false, c.parent);
    EXPECT_EQ(versions() != before, c.written);
    EXPECT_EQ(place_of(c.folder), c.parent);
    if (c.written && c.parent) {
      // A folder that has received another is unfolded, so that the moved one can be seen.
      EXPECT_FALSE(app().collapsed_folders.contains(*c.parent));
    }
  }
  EXPECT_TRUE(n.notices().empty());
}

TEST_F(Moves, FailuresOfAFolderMove) {
  const ItemId gone = new_id();
  move_folder(app(), n.ctx(), gone, false, std::nullopt);
  // Changes the stored row behind the app's back. The lists still hold the older version, so the
  // move after it must be refused.
  n.edit(top, folder_of("Top, renamed", 5));
  move_folder(app(), n.ctx(), top, false, work);
  EXPECT_EQ(n.notices(),
            (std::vector<std::string>{"error: The folder was deleted on another device.",
                                      "error: It changed on another device meanwhile; try again "
                                      "after the sync."}));
  // The function below the drag and drop handling returns the error to its caller as a value, with
  // the same wording as the notice.
  const auto unmoved = set_folder_parent(app(), gone, std::nullopt);
  ASSERT_FALSE(unmoved);
  EXPECT_EQ(unmoved.error(), "The folder was deleted on another device.");
}

TEST_F(Moves, NotesAreRewrittenIntoTheirNewFolder) {
  const std::string before = versions();
  // Memo lies in Plans already. A folder in this position is left alone, as shown above, but a
  // note is written again.
  move_note(app(), n.ctx(), memo, false, plans);
  EXPECT_NE(versions(), before) << "rewritten even where it lies already";
  move_note(app(), n.ctx(), memo, false, std::nullopt);
  EXPECT_EQ(place_of(memo), std::nullopt);
  move_note(app(), n.ctx(), memo, false, sub);
  EXPECT_EQ(place_of(memo), sub);
  const Note stored = std::get<Note>(item(memo));
  EXPECT_EQ(stored.text.view(), "# memo");
  EXPECT_EQ(stored.created, 10U);
  // Moving is not editing: the text and both times, 10 and 20, come through the rewrites
  // unchanged.
  EXPECT_EQ(stored.modified, 20U);
  // The open note is stored at once with its new folder.
  open_note(app(), n.ctx(), memo);
  move_note(app(), n.ctx(), memo, false, top);
  EXPECT_EQ(place_of(memo), top);
  EXPECT_EQ(app().open.folder, top);
  // Nothing is left for a later save, because the move itself has stored the open note.
  EXPECT_FALSE(app().save_due);
  EXPECT_TRUE(n.notices().empty());
}

// A move into the other namespace writes nothing: it asks first.
TEST_F(Moves, CrossingNamespacesAsksFirst) {
  const ItemId shared_folder = folder("Team", {}, true);
  const ItemId shared_note = note("# team", shared_folder, true);
  load();
  const ItemId gone = new_id();
  using Kind = ShareRequest::Kind;
  struct Case {
    const char* name;
    // move_note and move_folder have the same signature, so one table can hold cases for both.
    void (*move)(NotesApp&, ui::Context&, const ItemId&, bool, const std::optional<ItemId>&);
    ItemId id;
    bool to_shared;
    std::optional<ItemId> target;
    // Empty where no question is expected.
    std::optional<ShareRequest> asked;
  };
  // An id that is in no list is treated as a private item. Moving it to the shared side therefore
  // asks, while moving it to the private side crosses nothing: for a note, no question, write or
  // notice follows.
  const std::vector<Case> cases = {
      {"a private note onto the shared unfiled notes", move_note, memo, true, std::nullopt,
       ShareRequest{Kind::Note, memo, true, std::nullopt}},
      {"a private note onto a shared folder", move_note, memo, true, shared_folder,
       ShareRequest{Kind::Note, memo, true, shared_folder}},
      {"a shared note onto the unfiled notes", move_note, shared_note, false, std::nullopt,
       ShareRequest{Kind::Note, shared_note, false, std::nullopt}},
      {"a note gone, into the shared notes", move_note, gone, true, std::nullopt,
       ShareRequest{Kind::Note, gone, true, std::nullopt}},
      {"a note gone, into the private notes", move_note, gone, false, std::nullopt, std::nullopt},
      {"a private folder under a shared one", move_folder, plans, true, shared_folder,
       ShareRequest{Kind::Folder, plans, true, shared_folder}},
      {"a shared folder to the private top", move_folder, shared_folder, false, std::nullopt,
       ShareRequest{Kind::Folder, shared_folder, false, std::nullopt}},
      {"a folder gone, into the shared folders", move_folder, gone, true, std::nullopt,
       ShareRequest{Kind::Folder, gone, true, std::nullopt}},
  };
  const std::string before = versions();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a request left by the case before could pass for one made by this case.
    app().dialogs.share.reset();
    c.move(app(), n.ctx(), c.id, c.to_shared, c.target);
    EXPECT_EQ(versions(), before);
    // Asserted, because the request is read from the optional right after.
    ASSERT_EQ(app().dialogs.share.has_value(), c.asked.has_value());
    if (c.asked) {
      EXPECT_EQ(app().dialogs.share->request, *c.asked);
    }
  }
  EXPECT_TRUE(n.notices().empty());
}

TEST_F(Moves, CommandsOpenTheDialogsForTheChosenFolder) {
  // All notes are shown at this point, so the command has no folder to act on and must do nothing.
  run_command(app(), n.ctx(), Cmd::RenameFolder);
  EXPECT_FALSE(app().folder_dialog) << "no folder chosen";
  app().place = SidebarPlace::InFolder{plans};
  d.frame();  // the frame enables the folder commands
  run_command(app(), n.ctx(), Cmd::RenameFolder);
  ASSERT_TRUE(app().folder_dialog);
  EXPECT_EQ(app().folder_dialog->mode, FolderDialogMode{FolderDialogMode::Rename{plans}});
  // The question about deleting has a state of its own, apart from the dialog used for naming.
  run_command(app(), n.ctx(), Cmd::DeleteFolder);
  EXPECT_TRUE(app().folder_delete);
  run_command(app(), n.ctx(), Cmd::NewFolder);
  ASSERT_TRUE(app().folder_dialog);
  // The command names no parent, even though Plans is chosen.
  EXPECT_EQ(app().folder_dialog->mode, FolderDialogMode{FolderDialogMode::Create{}});
}

// The two dialogs are kept separately and can be open together, so a change of the hub state has
// to clear both.
TEST_F(Moves, ANewHubStateClosesTheFolderDialogs) {
  on_folder_msg(app(), n.ctx(), FolderMsg::Delete{plans});
  on_folder_msg(app(), n.ctx(), FolderMsg::Rename{plans});
  ASSERT_TRUE(app().folder_delete && app().folder_dialog);
  app().set_hub_state(n.ctx(), HubState::Locked{});
  EXPECT_FALSE(app().folder_delete);
  EXPECT_FALSE(app().folder_dialog);
}

}  // namespace
}  // namespace tovarn::notes_app::testing
