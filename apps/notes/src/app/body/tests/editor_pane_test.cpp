// The editor pane through the real frame and routing, frame by frame over a real notes.db: the
// status line, the folder picker, the body by view mode and when it is made again, the tags, and
// what the pane's widgets do to the open note.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driven_window.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/editor_pane.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/messages.hpp"
#include "tovarn/notes_app/routing.hpp"
#include "tovarn/notes_app/storage.hpp"
#include "tovarn/notes_app/tags.hpp"
#include "window_fixture.hpp"

namespace tovarn::notes_app::testing {
namespace {

// In milliseconds, the unit of the note times and of now_ms().
constexpr std::uint64_t kMinute = 60'000;

// The frame and its routing over an unlocked state with shared keys, one frame at a time.
struct Pane : DrivenWindow {
  // The shared key is in place before the first frame, so the tests can store and open shared
  // items. That frame also draws the widgets which the tests look up by key.
  Pane() {
    n.app->shared_keyring = keyring_of({1}, 50);
    d.frame();
  }
  // Stores the note and loads the list, but runs no frame: the app knows the note afterwards,
  // while the window still shows the frame before.
  ItemId stored(const Note& note, bool shared = false) {
    const ItemId id = n.put(note, shared);
    EXPECT_TRUE(load_notes(*n.app));
    return id;
  }
  ItemId stored(std::string_view text) { return stored(note_of(text, 100, 200)); }
  void open(const ItemId& id) {
    open_note(*n.app, n.ctx(), id);
    d.frame();
  }
  // Moves the loop's clock, which the saves go by, and runs a frame.
  void after(std::chrono::milliseconds by) {
    n.loop.advance(by);
    d.frame();
  }
  std::string status() { return std::string(d.find("status").descendant(ui::Kind::Text).text()); }
  // Gives -1 for an item that is not in the store, so a missing row cannot pass for a first
  // version.
  std::int64_t version(const ItemId& id, bool shared = false) {
    auto row = must(n.other.get(shared ? kSharedNamespace : kPrivateNamespace, id), "get");
    return row ? row->version : -1;
  }
  // Reads the row and unseals it with the private keys, leaving the app's own copy aside, so a
  // test sees what was really written. It suits private notes only; an item of another kind makes
  // std::get throw.
  std::string stored_text(const ItemId& id) {
    auto row = must(n.other.get(kPrivateNamespace, id), "get");
    auto opened = must(notes::note::open_item(false, row->body, n.keys(false), id), "open");
    return std::string(std::get<Note>(opened.item).text.view());
  }
};

std::vector<std::string> tags_of(const NotesApp& app) {
  std::vector<std::string> out;
  for (const auto& t : app.open.tags) out.emplace_back(t.view());
  return out;
}

TEST(PaneWords, RunsOfAnythingButUnicodeWhiteSpace) {
  // Marks count as words when white space stands around them: "# Plan\n\n- milk  eggs" gives #,
  // Plan, -, milk and eggs, which is 5, and the double space adds none.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},
      {" \n\t\r\n  ", 0},
      {"word", 1},
      {"# Plan\n\n- milk  eggs", 5},
      {"naïve café", 2},
      {"a\u00a0b\u3000c\u2029d", 4},  // no-break, ideographic and paragraph spaces divide
      {"a\u200bb", 1},                // a zero-width space is no White_Space
      {"\xff\xfe x", 2},              // broken bytes are a word's characters
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(word_count(text), words) << text;
  EXPECT_EQ(words_text(0), "0 words");
  EXPECT_EQ(words_text(1), "1 word");
  EXPECT_EQ(words_text(12), "12 words");
}

TEST(PaneStatus, WhoEditedWhenByTheStoreAndTheNotesOwnTimes) {
  Notes n;
  // A fixed time handed to edited_text, so the ages do not depend on when the test runs. It is
  // large enough for the three hours taken off below.
  const std::uint64_t now = 10'000 * kMinute;
  struct Case {
    std::string device;
    bool shared;
    std::uint64_t note_time;
    std::optional<std::string> own_user;
    std::string want;
  };
  // The user is the part of the device name before the slash. With no name there the edit counts
  // as one's own, and a private note names nobody, whatever its device says.
  const std::vector<Case> cases = {
      {"member2/laptop", true, now - 5 * kMinute, std::nullopt, "Edited by member2, 5 min ago"},
      {"member2/laptop", true, now - 5 * kMinute, "member2", "Edited by you, 5 min ago"},
      {"member2/laptop", true, now - 5 * kMinute, "member3", "Edited by member2, 5 min ago"},
      {"bob", true, now - 5 * kMinute, std::nullopt, "Edited by bob, 5 min ago"},
      {"", true, now - 5 * kMinute, std::nullopt, "Edited by you, 5 min ago"},
      {"/phone", true, now - 5 * kMinute, std::nullopt, "Edited by you, 5 min ago"},
      {"member2/laptop", false, now - 5 * kMinute, std::nullopt, "Edited 5 min ago"},
      // The note's own time 0: the store's, 3 hours back.
      {"", false, 0, std::nullopt, "Edited 3 h ago"},
  };
  for (const Case& c : cases) {
    LoadedNote listed{.device = c.device, .content = note_of("x", 1, c.note_time)};
    listed.id = new_id();
    // The store's time is 180 minutes back in all the cases, so "5 min ago" can come only from the
    // note's own time, and "3 h ago" only from falling back on this one.
    listed.modified = now - 3 * 60 * kMinute;
    listed.shared = c.shared;
    n.app->loaded_notes = {listed};
    n.app->user = c.own_user;
    n.app->open.state = OpenNote::State::Stored;
    n.app->open.id = listed.id;
    EXPECT_EQ(edited_text(*n.app, now), c.want) << c.device;
  }
  // The list still holds the last case's note, but under another id, so there is no time to tell
  // and the text is empty.
  n.app->open.id = new_id();  // no longer listed
  EXPECT_EQ(edited_text(*n.app, now), "");
  // The id is still unlisted; the state alone decides here, before any search of the list.
  n.app->open.state = OpenNote::State::New;
  EXPECT_EQ(edited_text(*n.app, now), "New note");
}

// Acceptance: the shared note's status line as drawn, before and after the worker names the own
// user, and a new note's.
TEST(PaneStatus, ASharedNoteNamesItsEditorUntilThatIsTheOwnUser) {
  Pane p;
  // The extra second puts the age a little past five whole minutes instead of right on the edge.
  const ItemId id =
      p.n.put(note_of("Plan for Monday", 1, now_ms() - 5 * kMinute - 1000), /*shared=*/true);
  // Written straight into the database to give the note a device of another user. The statement
  // names no row and so changes them all; the load after it is needed because the app reads the
  // device from its list.
  sqlite3_cli(p.n.db, "UPDATE items SET device = 'member2/laptop';");
  ASSERT_TRUE(load_notes(*p.n.app));
  p.open(id);
  EXPECT_EQ(p.status(), "Edited by member2, 5 min ago  ·  3 words");
  EXPECT_EQ(p.d.find("header").descendant(ui::Kind::Icon).tooltip(),
            "Shared with everyone on Server");

  // Only a frame follows, no load: the line is worked out again from app.user as it is drawn.
  p.n.app->user = "member2";
  p.d.frame();
  EXPECT_EQ(p.status(), "Edited by you, 5 min ago  ·  3 words");

  run_command(*p.n.app, p.n.ctx(), Cmd::New);
  p.d.frame();
  EXPECT_EQ(p.status(), "New note  ·  0 words");
  // Text of white space alone is an edit, yet it adds no word, and the note goes on being called
  // new.
  p.d.type(p.d.field("editor"), " \n  \n");
  p.d.frame();
  EXPECT_EQ(p.status(), "New note  ·  0 words");
}

TEST(PaneHint, NoNoteOpenTellsWhereToStart) {
  Pane p;
  // The searches are run for their own failure when the text is missing, so the result is thrown
  // away.
  EXPECT_NO_FATAL_FAILURE((void)p.d.find_text("No note open"));
  EXPECT_NO_FATAL_FAILURE((void)p.d.find_text("Pick one on the left, or press New (Ctrl+N)."));
  EXPECT_NO_FATAL_FAILURE((void)p.d.find_text("Every command: Ctrl+Shift+P"));
  EXPECT_FALSE(p.d.try_find("header"));
}

TEST(PaneHeader, ButtonsSendTheirMessages) {
  Pane p;
  p.open(p.stored("# Plan"));
  const auto output = p.d.find("output-menu");
  EXPECT_EQ(output.tooltip(), "Print or export");
  // Stops the test on null, since the next line reads through the pointer.
  ASSERT_NE(click_message(*p.n.app, output.id()), nullptr);
  EXPECT_EQ(*click_message(*p.n.app, output.id()), NotesMsg(NotesMsg::OutputMenu{}));
  // The app keeps the id of the button drawn in this frame; the pane has to refresh it whenever
  // the button is made anew.
  EXPECT_EQ(p.n.app->output_button, output.id());
  const auto remove = p.d.find("delete-note");
  EXPECT_EQ(remove.tooltip(), "Delete note");
  EXPECT_EQ(*click_message(*p.n.app, remove.id()), NotesMsg(NotesMsg::Command{Cmd::Delete}));
  // The same icon carries the "Shared with" hint for a shared note, so this is the private
  // counterpart of the status line test.
  EXPECT_FALSE(p.d.find("header").descendant(ui::Kind::Icon).tooltip().starts_with("Shared"));

  // The click is only queued here; the frame after it routes the message and opens the menu.
  p.d.click(output);
  p.d.frame();
  EXPECT_TRUE(p.n.app->output_menu.is_open());
  p.d.click(p.d.find("delete-note"));
  p.d.frame();
  EXPECT_TRUE(p.n.app->dialogs.delete_note);
}

// ---- the folder picker

ItemId add_folder(Notes& n, std::string_view name, std::optional<ItemId> parent, bool shared) {
  Folder f = folder_of(name);
  f.parent = parent;
  return n.put(f, shared);
}

std::vector<std::string> texts(const FolderChoices& c) {
  std::vector<std::string> out;
  for (const auto& e : c.entries) out.push_back(e.text);
  return out;
}

TEST(FolderPicker, PrivateThenSharedByLowerCasePathWithTheNotesOwnChosen) {
  Pane p;
  Notes& n = p.n;
  const ItemId work = add_folder(n, "Work", std::nullopt, false);
  const ItemId alpha = add_folder(n, "alpha", std::nullopt, false);
  const ItemId team = add_folder(n, "Team", std::nullopt, true);
  const ItemId archive = add_folder(n, "Archive", team, true);
  ASSERT_TRUE(load_notes(*n.app));
  // Lower case decides the order: by bytes "Work" would come before "alpha", as W is 0x57 and a is
  // 0x61. Unfiled stays first, and shared folders follow the private ones under their full path.
  const std::vector<std::string> all = {"Unfiled", "alpha", "Work", "Shared: Team",
                                        "Shared: Team / Archive"};

  struct Case {
    bool shared;
    std::optional<ItemId> folder;
    std::vector<std::string> texts;
    std::size_t chosen;
  };
  // The extra entry goes last, at index 5, so the indexes of the others do not shift. It is there
  // only for a shared note whose folder is missing or not known.
  std::vector<std::string> with_none = all;
  with_none.emplace_back("In no shared folder");
  const std::vector<Case> cases = {
      {false, std::nullopt, all, 0},
      {false, work, all, 2},
      {true, archive, all, 4},
      {false, new_id(), all, 0},  // a deleted folder: Unfiled
      {true, std::nullopt, with_none, 5},
      {true, new_id(), with_none, 5},
      {true, alpha, all, 0},  // a folder of the other namespace fits no entry
  };
  // Sets the fields of the open note directly and calls folder_choices without a frame, as the
  // choices depend only on these fields and the loaded folders.
  for (const Case& c : cases) {
    n.app->open.state = OpenNote::State::New;
    n.app->open.shared = c.shared;
    n.app->open.folder = c.folder;
    const FolderChoices got = folder_choices(*n.app);
    EXPECT_EQ(texts(got), c.texts);
    EXPECT_EQ(got.chosen, c.chosen);
  }

  // For a shared entry with a folder the first two bytes are both 1, and the folder's id follows
  // from byte 2 on. Entries are told apart by this key and not by their text, which two folders
  // may have in common.
  FolderChoice entry{"Shared: Team / Archive", true, archive};
  const FolderChoice::Key key = entry.key();
  EXPECT_EQ(key[0], 1);
  EXPECT_EQ(key[1], 1);
  EXPECT_TRUE(std::equal(archive.bytes.begin(), archive.bytes.end(), key.begin() + 2));
  EXPECT_EQ((FolderChoice{"Unfiled", false, std::nullopt}.key()), FolderChoice::Key{});
}

TEST(FolderPicker, KeptWhileItsEntriesStayAndAPickIsAnsweredForItsFrame) {
  Pane p;
  const ItemId work = add_folder(p.n, "Work", std::nullopt, false);
  const ItemId home = add_folder(p.n, "Home", std::nullopt, false);
  Note in_work = note_of("# Plan", 1, 2);
  in_work.folder = work;
  const ItemId id = p.stored(in_work);
  p.open(id);
  // The count of pickers made is part of the widget's key, so a picker made again is a new widget
  // and forgets the old choice.
  const auto picker = p.d.find(ui::Key("folder-picker", p.n.app->pane.folder_picker.made_count));
  EXPECT_EQ(picker.tooltip(), "The folder the note is in");
  EXPECT_EQ(picker.chosen_index(), 2);  // Unfiled, Home, Work
  const auto made = p.n.app->pane.folder_picker.made_count;
  p.d.frame();
  // A frame in which no entry changed must not make the picker anew, or an open list would close
  // under the user's hand.
  EXPECT_EQ(p.n.app->pane.folder_picker.made_count, made);

  // Entry 1 is Home. The choice becomes visible to picked_folder in the next frame and is gone in
  // the one after, so whoever acts on it has to do so in that frame.
  p.d.choose(picker, 1);
  p.d.frame();
  ASSERT_TRUE(picked_folder(*p.n.app));
  EXPECT_EQ(picked_folder(*p.n.app)->text, "Home");
  EXPECT_FALSE(picked_folder(*p.n.app)->shared);
  EXPECT_EQ(p.n.app->open.folder, home) << "the pick files the open note";
  p.d.frame();
  EXPECT_FALSE(picked_folder(*p.n.app)) << "a pick is this frame's only";

  // Another folder's name changes the entries: a new picker on the note's own entry.
  p.n.edit(work, folder_of("Jobs"));
  ASSERT_TRUE(load_notes(*p.n.app));
  p.d.frame();
  EXPECT_GT(p.n.app->pane.folder_picker.made_count, made);
  EXPECT_EQ(p.n.app->pane.folder_picker.texts,
            (std::vector<std::string>{"Unfiled", "Home", "Jobs"}));
  // Index 1 is Home, where the pick above has filed the note; the new picker starts from the
  // note's folder and not from the old widget's choice.
  EXPECT_EQ(p.n.app->pane.folder_picker.shown, 1u);
}

// A pick files a stored open note there; one of the other namespace asks first; a note never
// stored stays as it is.
TEST(FolderPicker, APickFilesTheStoredOpenNote) {
  struct Case {
    const char* name;
    bool stored;
    std::size_t pick;  // Unfiled, Home, Team (shared), In no shared folder
    bool moved;
    bool asks;
  };
  // Entry 1 is the private folder Home and entry 2 the shared Team. Filing within the namespace is
  // saved at once; crossing into the other one waits for the answer to a dialog.
  for (const Case& c :
       {Case{"private folder", true, 1, true, false}, Case{"shared folder", true, 2, false, true},
        Case{"never stored", false, 1, false, false}}) {
    SCOPED_TRACE(c.name);
    Pane p;
    const ItemId home = add_folder(p.n, "Home", std::nullopt, false);
    add_folder(p.n, "Team", std::nullopt, true);
    // Stored in the third case too, where it is not the open note: its version then shows that a
    // pick made for the new note does not touch another one.
    const ItemId id = p.stored("# Plan");
    if (c.stored) {
      p.open(id);
    } else {
      run_command(*p.n.app, p.n.ctx(), Cmd::New);
      p.d.frame();
    }
    const std::int64_t before = p.version(id);
    const auto picker = p.d.find(ui::Key("folder-picker", p.n.app->pane.folder_picker.made_count));
    p.d.choose(picker, c.pick);
    p.d.frame();
    // Checked after a single frame with the clock left alone, so a move is written at once. While
    // the dialog is asking, the version is still the old one.
    EXPECT_EQ(p.version(id), before + (c.moved ? 1 : 0));
    EXPECT_EQ(p.n.app->dialogs.share.has_value(), c.asks);
    if (c.moved) {
      EXPECT_EQ(p.n.app->open.folder, home);
    }
    if (!c.stored) {
      EXPECT_EQ(p.n.app->open.state, OpenNote::State::New);
    }
  }
}

// ---- the body

TEST(PaneBody, OpeningChoosesPreviewOrAFocusedEditor) {
  // The text decides the mode: a note with words opens in Preview, one of nothing but white space
  // opens in an editor that is ready for typing.
  Pane p;
  const ItemId full = p.stored("# Plan\n\nsome words");
  const ItemId blank = p.stored("  \n ");
  p.open(full);
  EXPECT_TRUE(p.d.find("preview"));
  EXPECT_FALSE(p.d.try_find("editor"));
  EXPECT_FALSE(p.n.app->pane.editor) << "no editor output in Preview";

  p.open(blank);
  const auto editor = p.d.field("editor");
  ASSERT_TRUE(editor);
  EXPECT_EQ(std::get<ui::EditorProps>(editor.node()->props).field.placeholder, kEditorPlaceholder);
  EXPECT_EQ(p.d.focused().id(), editor.id());
  // Four bytes, two spaces, a line break and a space, so the caret stands at the end of the text.
  EXPECT_EQ(p.d.state().caret(editor.id()).position, 4u);

  // Preview of a blank note: the hint, no preview.
  run_command(*p.n.app, p.n.ctx(), Cmd::ToggleView);
  p.d.frame();
  EXPECT_NO_FATAL_FAILURE((void)p.d.find_text("This note is empty. Write in it with Ctrl+E."));
  EXPECT_FALSE(p.d.try_find("preview"));
  EXPECT_FALSE(p.n.app->pane.preview);
}

TEST(PaneBody, TheViewSwitchSetsTheModeAndFocusesTheEditingOnes) {
  Pane p;
  p.open(p.stored("# Plan\n\nsome words"));
  const auto view_switch = p.d.find("view-switch");
  EXPECT_EQ(view_switch.chosen_index(), 2);
  struct Case {
    std::uint32_t segment;
    ViewMode mode;
    bool editor, preview, focused;
  };
  // Segment 0 is Edit, 1 is both and 2 is Preview. The note opens in Preview, so the rows are
  // ordered to make each one a real change of mode.
  const std::vector<Case> cases = {
      {1, ViewMode::EditAndPreview, true, true, true},
      {2, ViewMode::Preview, false, true, false},
      {0, ViewMode::Edit, true, false, true},
  };
  for (const Case& c : cases) {
    // Moves the focus away from the editor first, so that finding it there afterwards is the work
    // of the switch and not left over from the round before.
    p.d.focus(p.d.find("delete-note"));
    p.d.choose(p.d.find("view-switch"), c.segment);
    p.d.frame();
    p.d.frame();  // the focus moves after the frame that asked for it
    EXPECT_EQ(p.n.app->open.mode, c.mode);
    EXPECT_EQ(p.d.find("view-switch").chosen_index(), static_cast<int>(c.segment));
    EXPECT_EQ(static_cast<bool>(p.d.try_find("editor")), c.editor) << c.segment;
    // The preview beside an editor has a key of its own, "live-preview". In Edit that key is
    // looked up as well and must not be found.
    EXPECT_EQ(static_cast<bool>(p.d.try_find(c.editor ? "live-preview" : "preview")), c.preview)
        << c.segment;
    // The focus is compared with the editor's id, so it is asked about only where an editor is
    // drawn.
    if (c.editor) {
      EXPECT_EQ(p.d.focused().id() == p.d.field("editor").id(), c.focused);
    }
  }
  // The command switches Edit to Preview and back, and the switch follows.
  run_command(*p.n.app, p.n.ctx(), Cmd::ToggleView);
  p.d.frame();
  EXPECT_EQ(p.d.find("view-switch").chosen_index(), 2);
}

// Keys typed into one note and a click that opens another, all in one frame: each note keeps
// its own text.
TEST(PaneBody, TypingThenOpeningAnotherNoteInOneFrameKeepsEachText) {
  Pane p;
  const ItemId report = p.stored("# Report");
  const ItemId plan = p.stored("# Plan");
  p.open(report);
  p.d.choose(p.d.find("view-switch"), 0);
  p.d.frame();
  const auto editor = p.d.field("editor");
  // Puts the caret behind "# Report", which is 8 bytes long, so that the typed words are added at
  // the end.
  p.d.set_caret(editor, 8);
  p.d.type(editor, " more");
  // No frame runs between the typing and this click, so both are handled in one. The typed text
  // has to reach Report before app.open turns to Plan, or it would be lost or land in Plan.
  p.d.click(p.d.find_text("Plan"));
  p.d.frame();
  // Two seconds are well past the saving delay, so a save still waiting for either note would have
  // been written by now.
  p.after(2s);
  EXPECT_EQ(p.n.app->open.id, plan);
  EXPECT_EQ(p.n.app->open.text.view(), "# Plan");
  EXPECT_EQ(p.stored_text(plan), "# Plan");
  EXPECT_EQ(p.stored_text(report), "# Report more");
}

TEST(PaneBody, TypingKeepsTheEditorAndFeedsTheLivePreview) {
  Pane p;
  const ItemId id = p.stored("# Plan");
  p.open(id);
  p.d.choose(p.d.find("view-switch"), 1);
  p.d.frame();
  const auto editor = p.d.field("editor");
  // A copy, not a reference: the record in the pane may be written again by the frames that
  // follow, and the comparison needs the value from before the typing.
  const auto record = *p.n.app->pane.record;
  // Offset 6 is the end of "# Plan".
  p.d.set_caret(editor, 6);
  p.d.type(editor, "\n\n- [ ] milk");
  p.d.frame();
  EXPECT_EQ(p.d.field("editor").id(), editor.id()) << "typing makes no new editor";
  EXPECT_EQ(*p.n.app->pane.record, record);
  // One typed change has to arrive in three places: the editor, the open note that is saved, and
  // the document parsed for the live preview, where the new box counts as a task.
  EXPECT_EQ(p.n.app->open.text.view(), "# Plan\n\n- [ ] milk");
  EXPECT_EQ(p.n.app->pane.doc->source, "# Plan\n\n- [ ] milk");
  EXPECT_EQ(p.n.app->pane.doc->tasks.size(), 1u);

  // Saved a second after the last key, and the editor stays.
  const auto before = p.version(id);
  // 900 ms and then 200 ms more stand on both sides of the one-second delay: nothing is written at
  // 0.9 s, and one save is there at 1.1 s.
  p.after(900ms);
  EXPECT_EQ(p.version(id), before);
  p.after(200ms);
  EXPECT_EQ(p.version(id), before + 1);
  EXPECT_EQ(p.stored_text(id), "# Plan\n\n- [ ] milk");
  // The save puts a new version into the store, but the text on screen is already the same, so it
  // must not lead to a new editor and a lost caret.
  EXPECT_EQ(p.d.field("editor").id(), editor.id());
}

TEST(PaneBody, AnotherDevicesEditMakesTheBodyAfreshFromTheNewText) {
  Pane p;
  const ItemId id = p.stored("# Plan");
  p.open(id);
  run_command(*p.n.app, p.n.ctx(), Cmd::ToggleView);
  p.d.frame();
  const auto editor = p.d.field("editor");
  const auto version = p.n.app->pane.text_version;

  // Changes the row from outside with a later time than the 200 it was stored with, and with a
  // tag, so text and tags both have to follow.
  p.n.edit(id, note_of("# Plan\n\nfrom the phone", 100, 300, {"phone"}));
  ASSERT_TRUE(load_notes(*p.n.app));
  // Loading renews only the list of notes. This call brings the change over to the open note,
  // which keeps its own copy of the text.
  refresh_open_note(*p.n.app, p.n.ctx());
  p.d.frame();
  EXPECT_EQ(p.n.app->pane.text_version, version + 1);
  // The opposite of typing: an editor keeps its own text, so a text from outside needs a new
  // widget, and the raised text_version is what asks for it.
  EXPECT_NE(p.d.field("editor").id(), editor.id());
  EXPECT_EQ(p.d.field("editor").text(), "# Plan\n\nfrom the phone");
  EXPECT_EQ(p.n.app->tag_field.field.tags(), std::vector<std::string>{"phone"});
}

TEST(PaneBody, ATaskBoxToggledInThePreviewIsStoredASecondLater) {
  Pane p;
  const ItemId id = p.stored("# Shopping\n\n- [ ] milk\n- [x] eggs");
  p.open(id);
  const auto preview = p.d.find("preview");
  // Box 0 is milk, the first in the text. The toggle rewrites its "[ ]" to "[x]" in the source and
  // leaves the line with eggs as it was.
  p.d.click_task(preview, 0);
  p.d.frame();
  EXPECT_EQ(p.n.app->open.text.view(), "# Shopping\n\n- [x] milk\n- [x] eggs");
  EXPECT_NE(p.d.find("preview").id(), preview.id()) << "a preview of the new text";
  EXPECT_EQ(p.n.app->pane.doc->source, "# Shopping\n\n- [x] milk\n- [x] eggs");
  // 100 ms past the one-second delay: a toggled box is saved as typed text is, not at once as a
  // tag is.
  p.after(1100ms);
  EXPECT_EQ(p.stored_text(id), "# Shopping\n\n- [x] milk\n- [x] eggs");
}

TEST(PaneBody, ANewThemeRestylesThePreviewInPlace) {
  Pane p;
  p.open(p.stored("# Plan\n\n```rust,ignore\nfn main() {}\n```"));
  const auto preview = p.d.find("preview");
  const auto doc = p.n.app->pane.doc;
  // Only colours and the like change, so the widget and the parsed document are kept. The look
  // noted in the record has to change all the same, or the next frame could not tell that the
  // restyling is done.
  p.d.state().set_theme(ui::Theme::dark_scheme());
  p.d.frame();
  EXPECT_EQ(p.d.find("preview").id(), preview.id());
  EXPECT_EQ(p.n.app->pane.doc, doc) << "not parsed again";
  EXPECT_EQ(p.n.app->pane.record->look, ui::PreviewStyle::from(ui::Theme::dark_scheme()));
}

TEST(PaneClose, ClosingAndLockingDropTheOutputs) {
  Pane p;
  p.open(p.stored("# Plan"));
  run_command(*p.n.app, p.n.ctx(), Cmd::ToggleView);
  p.d.frame();
  p.d.type(p.d.field("editor"), "x");
  p.d.frame();
  ASSERT_TRUE(p.n.app->save_due);
  // Put there by hand, because a real change of tags is used up within its frame; closing has to
  // drop one that is still there.
  p.n.app->tag_field.output = std::vector<std::string>{"a"};
  // Checked before the next frame: closing itself must clear the state, so that nothing of the old
  // note is there for the code that runs until then.
  close_open_note(*p.n.app);
  EXPECT_EQ(p.n.app->open.state, OpenNote::State::None);
  EXPECT_TRUE(p.n.app->open.text.view().empty());
  EXPECT_FALSE(p.n.app->save_due);
  EXPECT_FALSE(p.n.app->tag_field.output);
  EXPECT_FALSE(p.n.app->pane.editor);
  p.d.frame();
  EXPECT_NO_FATAL_FAILURE((void)p.d.find_text("No note open"));

  p.open(p.n.app->loaded_notes.front().id);
  // Locking while a note is open has to drop the same outputs by itself, with no call to close the
  // note first.
  p.n.app->set_hub_state(p.n.ctx(), HubState::Locked{});
  EXPECT_FALSE(p.n.app->pane.editor);
  EXPECT_FALSE(p.n.app->pane.preview);
  EXPECT_EQ(p.n.app->open.state, OpenNote::State::None);
}

// ---- tags

TEST(PaneTags, TypedTagsAreNormalisedAndSavedAtOnce) {
  Pane p;
  const ItemId id = p.stored("# Plan");
  p.open(id);
  struct Case {
    std::string typed;
    std::vector<std::string> tags;
  };
  const std::string forty(40, 'q');
  // The rows build on each other, and the lists hold all the tags so far. Leading hashes and
  // capitals go, a comma or a space ends a tag, and 40 letters are cut to 32. A lone "#" leaves
  // nothing and adds no tag.
  const std::vector<Case> cases = {
      {"##Work,", {"work"}},
      {" Ideas ", {"work", "ideas"}},
      {"#,", {"work", "ideas"}},
      {forty + ",", {"work", "ideas", std::string(32, 'q')}},
      {"a, b, c,", {"work", "ideas", std::string(32, 'q'), "a", "b", "c"}},
  };
  std::int64_t version = p.version(id);
  for (const Case& c : cases) {
    p.d.type(p.d.field(tags_key(*p.n.app)), c.typed);
    p.d.frame();
    EXPECT_EQ(tags_of(*p.n.app), c.tags) << c.typed;
    // The row with "#," changes no tag and so must not cause a save. The last row adds three tags
    // in one frame and still saves once.
    const bool changed = c.typed != "#,";
    EXPECT_EQ(p.version(id), version + (changed ? 1 : 0)) << c.typed << ": saved at once";
    version = p.version(id);
  }
  EXPECT_EQ(p.n.app->tag_field.field.label(), "Tags");
  EXPECT_EQ(p.n.app->tag_field.field.placeholder(), "Add tag");

  // A chip's remove button saves the shorter list.
  p.d.click(p.d.find(ui::tag_chip_key("ideas")).descendant(ui::Kind::Button));
  p.d.frame();
  EXPECT_EQ(p.version(id), version + 1);
  auto stored = p.n.stored();
  ASSERT_EQ(stored.size(), 1u);
  std::vector<std::string> kept;
  for (const auto& t : std::get<Note>(stored[0]).tags) kept.emplace_back(t.view());
  // The open note keeps its tags in the order they were typed, with "work" first; the stored list
  // is sorted, so it comes last here.
  EXPECT_EQ(kept, (std::vector<std::string>{"a", "b", "c", std::string(32, 'q'), "work"}))
      << "stored sorted";
}

TEST(PaneTags, ATagChangeSavesTheTextEditedBeforeItToo) {
  Pane p;
  const ItemId id = p.stored("# Plan");
  p.open(id);
  run_command(*p.n.app, p.n.ctx(), Cmd::ToggleView);
  p.d.frame();
  p.d.type(p.d.field("editor"), "!");
  p.d.frame();
  // Makes sure that the typed text is still waiting, so the save seen below can only come from the
  // tag.
  ASSERT_TRUE(p.n.app->save_due);
  p.d.type(p.d.field(tags_key(*p.n.app)), "chores,");
  p.d.frame();
  // The clock was not moved. The save for the tag writes the whole note, text included, and clears
  // the waiting one, which would otherwise write the same again.
  EXPECT_FALSE(p.n.app->save_due);
  EXPECT_EQ(p.stored_text(id), "# Plan!");
}

TEST(PaneTags, SuggestionsAreEveryOpeningNotesTagsSortedOnce) {
  Pane p;
  p.stored(note_of("one", 1, 1, {"zeta"}));
  p.stored(note_of("two", 1, 2, {"alpha"}));
  const ItemId three = p.stored(note_of("three", 1, 3, {"alpha"}));
  // A note that cannot be opened has no tags to offer. all_tags must pass over it instead of
  // failing, and the others still count.
  const std::vector<std::uint8_t> junk = {0x80, 1, 2, 3};  // sealed, but by no key held
  must(p.n.other.insert(kPrivateNamespace, new_id(), junk), "insert");
  ASSERT_TRUE(load_notes(*p.n.app));
  p.open(three);
  // "alpha" stands in two notes and is offered once. It is offered although the open note has it
  // already.
  EXPECT_EQ(p.n.app->tag_field.field.suggestions(), (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_EQ(p.n.app->tag_field.field.tags(), std::vector<std::string>{"alpha"});

  // A new note gets a fresh field under a new key.
  const auto key = tags_key(*p.n.app);
  // Opening a new note raises open_count, which is part of the key. Under the old key the field
  // could go on with what was typed for the note before.
  run_command(*p.n.app, p.n.ctx(), Cmd::New);
  p.d.frame();
  EXPECT_FALSE(key == tags_key(*p.n.app));
  EXPECT_TRUE(p.n.app->tag_field.field.tags().empty());
  EXPECT_EQ(p.n.app->tag_field.field.suggestions(), (std::vector<std::string>{"alpha", "zeta"}));
}

}  // namespace
}  // namespace tovarn::notes_app::testing
