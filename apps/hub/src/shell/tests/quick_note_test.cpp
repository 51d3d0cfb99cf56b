// The quick note's window on its own: what its view shows in each state, how its input turns into
// the hub's actions, and the store it writes a note into.

#include "tovarn/hub/quick_note.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/notes/seal.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::hub {
namespace {

namespace fs = std::filesystem;
namespace qa = quick_note_action;
using tovarn::testing::TempDir;

// The window with the vault state the hub would pass, and what each frame's update asked for.
struct Window {
  // The fields down to the notice are read anew in each frame, so a test sets them and then calls
  // d.frame() to see their effect.
  QuickNote note;
  bool locked = false;
  bool unlocking = false;
  std::optional<std::string> notice;
  std::vector<QuickNoteAction> asked;
  // Both callbacks hold this, so a Window has to stay where it was made. The driver is declared
  // after the fields its callbacks use. Actions are collected in the order the update returns
  // them, and none is carried out.
  ui::testing::Driver d{
      [this](ui::Builder& b) { quick_note::view(note, b, locked, unlocking, notice); },
      [this](ui::WindowState& s, std::span<const ui::Event> e) {
        for (auto& a : quick_note::update(note, s, e)) asked.push_back(std::move(a));
      }};

  // The first frame is drawn here, so a test can look for widgets at once; it also gives the
  // editor its first focus.
  explicit Window(std::vector<QuickNoteServer> servers, std::uint64_t target = 0)
      : note(quick_note::make(ui::WindowId{1}, std::move(servers), target)) {
    d.frame();
  }

  // What the frames since the last call asked for, as names.
  std::vector<std::string> take() {
    // Each action becomes one word, and an unlock also carries its password, so a test can compare
    // order, number and content in one go. The list is emptied afterwards: a second call without
    // new input gives an empty list.
    std::vector<std::string> out;
    for (const auto& a : asked) {
      if (std::holds_alternative<qa::Save>(a)) out.emplace_back("save");
      if (std::holds_alternative<qa::Close>(a)) out.emplace_back("close");
      if (const auto* u = std::get_if<qa::Unlock>(&a))
        out.push_back("unlock " + std::string(u->password.view()));
    }
    asked.clear();
    return out;
  }
  ui::testing::Widget editor() { return d.field(ui::Key(quick_note::kEditorKey)); }
};

// The number in each entry is what the note's target is compared with; it is not a position in the
// list.
std::vector<QuickNoteServer> one() {
  return {{0, "home"}};
}
std::vector<QuickNoteServer> two() {
  return {{0, "home"}, {1, "work"}};
}

using Strings = std::vector<std::string>;

TEST(QuickNoteView, StartsWithTheEditorFocusedAndTheHelpLine) {
  Window w(one());
  EXPECT_TRUE(w.d.find_text("Quick note"));
  EXPECT_TRUE(w.d.find_text("to tovarn notes, unfiled"));
  EXPECT_EQ(w.editor().placeholder(), "Title on the first line, then anything in Markdown");
  // No click or key came before this, so the focus is the window's own doing.
  EXPECT_EQ(w.d.focused().id(), w.editor().id());
  EXPECT_TRUE(w.d.find_text("Ctrl+Enter saves, Escape closes."));
  EXPECT_TRUE(w.d.find_text("Save"));
  EXPECT_FALSE(w.d.try_find_text("On")) << "one server: no chooser";
}

// The password line takes the place of the help line when the vault is locked and a save is
// waiting. With one server the text says "The vault"; with two it names the target, as in "home's
// vault". While the unlocking runs, the button and the field are both disabled.
TEST(QuickNoteView, LockedTargetWithASavePendingAsksForThePassword) {
  struct Case {
    std::vector<QuickNoteServer> servers;
    bool unlocking;
    std::optional<std::string> notice;
    std::string line, button;
  };
  const std::vector<Case> cases = {
      {one(), false, std::nullopt, "The vault is locked. Unlock it to save the note.",
       "Unlock and save"},
      {two(), false, "Wrong password", "home's vault is locked. Unlock it to save the note.",
       "Unlock and save"},
      {one(), true, std::nullopt, "The vault is locked. Unlock it to save the note.",
       "Unlocking..."},
  };
  for (const Case& c : cases) {
    Window w(c.servers);
    w.locked = true;
    w.unlocking = c.unlocking;
    w.notice = c.notice;
    w.note.save_pending = true;
    // The constructor's frame has already put the focus in the editor, so the focus is asked for
    // again, now with the password field on show.
    w.note.focus_wanted = true;
    w.d.frame();
    SCOPED_TRACE(c.line);
    EXPECT_TRUE(w.d.find_text(c.line));
    EXPECT_TRUE(w.d.find_text(c.button));
    EXPECT_EQ(w.d.find_text(c.button).enabled(), !c.unlocking);
    EXPECT_FALSE(w.d.try_find_text("Ctrl+Enter saves, Escape closes."));
    // The notice is drawn only in the case that passes one, the second.
    EXPECT_EQ(bool(w.d.try_find_text("Wrong password")), c.notice.has_value());
    auto field = w.d.field("quick-note-password");
    EXPECT_EQ(field.placeholder(), "Master password");
    EXPECT_EQ(field.enabled(), !c.unlocking);
    // This holds in the third case too, where the field is disabled during the unlocking.
    EXPECT_EQ(w.d.focused().id(), field.id()) << "focus goes to the password";
  }
}

// Follows one note through its life: closed while empty, then written in, saved twice, and closed
// with text in it. Closing with text takes two Escapes in a row, and typing in between starts the
// count again.
TEST(QuickNoteUpdate, CtrlEnterAndTheButtonSaveEscapeClosesTwiceWithText) {
  Window w(one());
  w.d.press("Escape");
  w.d.frame();
  EXPECT_EQ(w.take(), Strings{"close"}) << "an empty note closes at once";

  w.d.type(w.editor(), "Shopping");
  w.d.frame();
  EXPECT_EQ(w.note.text.view(), "Shopping");
  w.d.press("Ctrl+Enter");
  w.d.frame();
  w.d.click(w.d.find_text("Save"));
  w.d.frame();
  // One save from the key and one from the button. Asking for a save does not clear the text,
  // which is why the next Escape still wants a second one.
  EXPECT_EQ(w.take(), (Strings{"save", "save"}));

  w.d.press("Escape");
  w.d.frame();
  // The first Escape asks the hub for nothing; it only changes the line at the bottom to the
  // warning.
  EXPECT_EQ(w.take(), Strings{});
  EXPECT_TRUE(w.d.find_text("Press Escape again to throw the note away."));
  w.d.type(w.editor(), " list");  // typing disarms it
  w.d.frame();
  EXPECT_TRUE(w.d.find_text("Ctrl+Enter saves, Escape closes."));
  w.d.press("Escape");
  w.d.frame();
  // The count began again with the typing, so this Escape is a first one once more and only the
  // next closes.
  EXPECT_EQ(w.take(), Strings{});
  w.d.press("Escape");
  w.d.frame();
  EXPECT_EQ(w.take(), Strings{"close"});
}

TEST(QuickNoteUpdate, EnterInThePasswordUnlocksAndChoosingAServerCancelsThePendingSave) {
  Window w(two(), 0);
  w.locked = true;
  // The password field is on show only while the vault is locked and a save is pending, so both
  // are set before the frame.
  w.note.save_pending = true;
  w.note.error = "Could not save the note: busy";
  w.note.focus_wanted = true;  // as a save into the locked vault leaves it
  w.d.frame();
  auto field = w.d.field("quick-note-password");
  w.d.press("Enter");  // an empty field gives nothing
  w.d.frame();
  EXPECT_EQ(w.take(), Strings{});
  EXPECT_EQ(w.d.focused().id(), field.id()) << "an empty Enter keeps the field focused";
  w.d.type(field, "hunter2");
  w.d.press("Enter");
  w.d.frame();
  EXPECT_EQ(w.take(), Strings{"unlock hunter2"});
  // The password leaves the field with the action, so it does not stay in the window's state while
  // the vault is being unlocked.
  EXPECT_EQ(w.d.state().secret_text(field.id())->view(), "") << "the field was emptied";

  w.d.click(w.d.find_text("home"));  // the target already: nothing
  w.d.frame();
  EXPECT_TRUE(w.note.save_pending);
  w.d.click(w.d.find_text("work"));
  w.d.frame();
  // Another target drops the save that waited for the first one's vault, along with its error. The
  // vault still counts as locked here, yet with no save pending the password field is gone and the
  // focus is back in the editor.
  EXPECT_EQ(w.note.target, 1u);
  EXPECT_FALSE(w.note.save_pending);
  EXPECT_FALSE(w.note.error);
  EXPECT_TRUE(w.d.find_text("work").chosen());
  EXPECT_FALSE(w.d.find_text("home").chosen());
  EXPECT_EQ(w.d.focused().id(), w.editor().id());
}

// The last argument is the target to move to, and it counts only when the forgotten server is the
// target. Forgetting 0 while the target is 1 just shortens the list; forgetting 1 then sets the
// target to 7, though no entry in the list has that number, and resets the pending save and the
// error.
TEST(QuickNoteState, ForgettingTheTargetMovesToTheReplacement) {
  QuickNote note = quick_note::make(ui::WindowId{1}, two(), 1);
  note.save_pending = true;
  note.error = "x";
  note.focus_wanted = false;
  quick_note::forget_server(note, 0, 1);  // not the target
  EXPECT_EQ(note.servers, (std::vector<QuickNoteServer>{{1, "work"}}));
  EXPECT_TRUE(note.save_pending);
  quick_note::forget_server(note, 1, 7);
  EXPECT_TRUE(note.servers.empty());
  EXPECT_EQ(note.target, 7u);
  EXPECT_FALSE(note.save_pending);
  EXPECT_FALSE(note.error);
  EXPECT_TRUE(note.focus_wanted);
}

TEST(QuickNoteShortcut, IsCtrlAltN) {
  auto shortcut = quick_note::register_hotkey();
  EXPECT_EQ(shortcut.id, 100u);
  EXPECT_EQ(shortcut.label, "Write a tovarn note");
  EXPECT_EQ(ui::to_string(shortcut.keys), "Ctrl+Alt+N");
}

TEST(QuickNoteSave, InsertsOneSealedNoteThatOpensWithTheVaultKeys) {
  TempDir temp;
  const fs::path db = temp / "notes.db";
  auto keys = vault::Keyring::new_random();
  ASSERT_TRUE(keys);
  const std::vector<std::string> tags = {"clip"};
  // No value means the note was saved; a failure comes back as text for the user.
  EXPECT_EQ(quick_note::save_note(db, *keys, "Shopping\nmilk", tags), std::nullopt);

  auto store = sync::LocalStore::open(db);
  ASSERT_TRUE(store);
  auto rows = store->list("notes");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const auto& row = rows->front();
  ASSERT_FALSE(row.body.empty());
  // The first byte of the stored body tells a sealed note, so it is checked before the body is
  // opened.
  EXPECT_EQ(row.body[0], notes::kSealedMarker);
  auto opened = notes::note::open_item(false, row.body, notes::seal_keys::Private{*keys}, row.id);
  ASSERT_TRUE(opened) << base::error_chain(opened.error());
  const auto& note = std::get<notes::Note>(opened->item);
  EXPECT_EQ(note.text.view(), "Shopping\nmilk");
  ASSERT_EQ(note.tags.size(), 1u);
  EXPECT_EQ(note.tags[0].view(), "clip");
  // A quick note is saved unfiled, so it has no folder.
  EXPECT_FALSE(note.folder);
  EXPECT_TRUE(note.extra.empty());
  EXPECT_GT(note.created, 0u);
  // A note just made has one time for both, so it does not look edited.
  EXPECT_EQ(note.created, note.modified);
}

TEST(QuickNoteSave, AStoreThatDoesNotOpenIsTheUsersText) {
  TempDir temp;
  fs::create_directories(temp / "notes.db");  // a folder where the file should be
  auto keys = vault::Keyring::new_random();
  ASSERT_TRUE(keys);
  // The folder in the file's place makes opening the store fail. Only the start of the text is
  // compared, since the reason after the colon comes from the store.
  auto text = quick_note::save_note(temp / "notes.db", *keys, "x", {});
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("Could not open tovarn notes' notes: ")) << *text;
}

}  // namespace
}  // namespace tovarn::hub
