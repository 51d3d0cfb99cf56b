// Sharing notes and folders with everyone on the server and making them private: the question's
// texts, its answers in the window, and the moves as notes.db holds them afterwards (read back
// with a second connection and with the sqlite3 program).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tovarn/base/hex.hpp"
#include "tovarn/notes/seal.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/folders/share.hpp"
#include "tovarn/notes_app/places.hpp"
#include "window_fixture.hpp"

namespace tovarn::notes_app::testing {
namespace {

using Kind = ShareRequest::Kind;

const ui::DialogAnswer kCancel = ui::DialogAnswer::button(0);
// Button 1 is the one that confirms: the question lists Cancel first and then Share or Make
// private, an order that the ShareQuestion cases check.
const ui::DialogAnswer kMove = ui::DialogAnswer::button(1);

Note note_in(std::string_view text, std::optional<ItemId> folder) {
  Note n = note_of(text, 5, 5);
  n.folder = folder;
  return n;
}
// The parent id is written as given, with no check that such a folder exists or lies on the same
// side. MakingASharedFolderPrivate... relies on this to build a private folder that names a shared
// parent.
Folder folder_in(std::string_view name, std::optional<ItemId> parent) {
  Folder f = folder_of(name, 7);
  f.parent = parent;
  return f;
}

// How many live rows a namespace holds, as the sqlite3 program counts them.
std::string live_in(const fs::path& db, std::string_view ns) {
  // The sqlite3 program ends its output with a line break, so callers compare with text such as
  // "4\n" and not with a number. Tombstones are left out by deleted=0.
  return sqlite3_cli(
      db, "select count(*) from items where namespace='" + std::string(ns) + "' and deleted=0;");
}
// Serves as a fingerprint of the store: tests take it before and after an action and compare the
// two. Tombstones count too, since nothing filters on deleted. A sum over no rows is null in SQL,
// and coalesce turns that into 0. A move that removes one row and adds another could leave the sum
// as it was, so the tests of refused moves also count the shared rows.
std::string versions(const fs::path& db) {
  return sqlite3_cli(db, "select coalesce(sum(version), 0) from items;");
}

// A folder Plans with a note, and 2024 inside it with another; one note elsewhere.
struct Plans {
  ItemId plans, year, budget, trip, elsewhere;
};
// Put is a callable that stores an item on the side the flag names and gives back its id. The
// order of the calls matters: a child takes its parent's id, so Plans goes in before 2024 and
// Budget, and 2024 before Trip. The same tree can thus be written by ShareWindow::put_item or by
// Notes::put. Every caller here leaves shared at false, so the tree starts out private.
template <class Put>
Plans seed_plans(Put put, bool shared = false) {
  Plans p;
  p.plans = put(folder_in("Plans", std::nullopt), shared);
  p.year = put(folder_in("2024", p.plans), shared);
  p.budget = put(note_in("# Budget\nrent", p.plans), shared);
  p.trip = put(note_in("# Trip\nNorth", p.year), shared);
  p.elsewhere = put(note_in("# Elsewhere", std::nullopt), shared);
  return p;
}

// googletest takes this as the last part of the test's name. It accepts only letters, digits and
// underscores there and wants each name once in a suite, so the what of a case has to be written
// that way.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.what;
}
// googletest finds this by argument-dependent lookup when it prints a parameter; without it a case
// would be shown as raw bytes. The constraint limits it to types with a what member, so other
// types keep their own printing.
template <class Case>
requires requires(const Case& c) {
  c.what;
}
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

// ---- the window: the question drawn, answered with the driver, the store read back

struct ShareWindow : Window {
  // put_item seals shared rows with this keyring and unlock_home lends the same one to the app, so
  // the app can open what the test wrote.
  Keyring shared_ring = keyring_of({1}, 40);

  // The hub lends the vault of server "s", named Home, with or without its shared keyring.
  void unlock_home(bool with_shared) {
    // Without the shared keyring the member is nullopt and not an empty keyring. The app's
    // shared_keyring then stays unset, which WithoutAnySharedKey... asserts before it goes on.
    std::vector<HubVault> vaults;
    vaults.push_back(HubVault{.server = "s",
                              .name = "Home",
                              .keyring = key,
                              .shared = with_shared ? std::optional(shared_ring) : std::nullopt});
    send(HubEvent::Vaults{std::move(vaults)});
    // A failed ASSERT returns from this helper only, not from the test that called it. It can
    // stand here because the function returns void.
    ASSERT_TRUE(app->vault_keyring);
  }
  // Writes through the second connection, so the app does not know of the row until poll() has
  // run. The id is made first because it goes into the sealing as well as into the row: opening
  // the body later takes the same id again.
  ItemId put_item(const NoteItem& item, bool shared) {
    const ItemId id = new_id();
    // The same flag must choose both the keys here and the namespace below. Rows of
    // kSharedNamespace are opened with the shared keyring and rows of kPrivateNamespace with the
    // vault keyring, so a mismatch would leave a row that does not open.
    const notes::SealKeys keys = shared ? notes::SealKeys{notes::seal_keys::Shared{shared_ring, {}}}
                                        : notes::SealKeys{notes::seal_keys::Private{key}};
    must(other->insert(shared ? kSharedNamespace : kPrivateNamespace, id,
                       must(note::seal_item(item, keys, id), "seal")),
         "insert");
    return id;
  }
  // Lets the store poll see what the other connection wrote.
  void poll() {
    // The loop is moved on by 4 seconds so that the timed look at the store falls due. Call this
    // after put_item and before anything that needs the items loaded.
    loop->advance(std::chrono::seconds(4));
    loop->settle();
  }
  void ask(const ShareRequest& request) {
    // The question is put up by a direct call and not by an event of the window. A redraw is
    // therefore requested by hand, and settle lets it happen before a test looks for the dialog's
    // texts and buttons.
    ask_share(*app, request);
    loop->context().request_redraw(program->window());
    loop->settle();
  }
};

// Goes the whole way: rows written by another connection, the poll, the question, a click on
// Share, and the store read back. Of the five items four belong to the tree of Plans, which gives
// 4 live shared rows and leaves 1 private row, Elsewhere.
TEST(ShareFolder, AsksNamingWhatMovesThenMovesItUnderTheSameIdsSealedForEveryone) {
  ShareWindow win;
  win.unlock_home(true);
  const Plans p = seed_plans([&](const NoteItem& i, bool s) { return win.put_item(i, s); });
  win.poll();
  // These are Plans and 2024. The test stops here if the poll did not bring them in, as nothing
  // below would then say anything about sharing.
  ASSERT_EQ(win.app->loaded_folders.size(), 2u);

  win.ask({.kind = Kind::Folder, .id = p.plans, .to_shared = true});
  EXPECT_NO_FATAL_FAILURE(
      (void)win.w().find_text("Share the folder “Plans” with everyone on Home?"));
  // The counts cover the whole tree and leave out the folder asked about: the 2 notes are Budget
  // in Plans and Trip in 2024, and the 1 folder is 2024.
  EXPECT_NO_FATAL_FAILURE((void)win.w().find_text(
      "It moves to the shared folders with its 2 notes and 1 folder: everyone on Home can read, "
      "change and delete them."));
  win.w().click(win.w().find_text("Share"));
  win.loop->settle();

  EXPECT_FALSE(win.app->dialogs.share);
  // The streamed part is evaluated only when the check fails, that is when there is a notice, so
  // front() is never called on an empty list.
  EXPECT_TRUE(win.notices().empty()) << win.notices().front();
  const fs::path& db = win.server.notes_db;
  EXPECT_EQ(live_in(db, kSharedNamespace), "4\n");
  EXPECT_EQ(live_in(db, kPrivateNamespace), "1\n");
  for (const ItemId& id : {p.plans, p.year, p.budget, p.trip}) {
    SCOPED_TRACE(base::to_hex(id.bytes));
    EXPECT_FALSE(must(win.other->get(kPrivateNamespace, id), "get private"));
    auto row = must(win.other->get(kSharedNamespace, id), "get shared");
    ASSERT_TRUE(row);
    // The body has to be sealed anew for the shared side. A row merely copied from one namespace
    // to the other would still be readable with the vault keyring alone, and would stay closed to
    // everyone else on the server.
    EXPECT_FALSE(notes::note::open_item(false, row->body, notes::seal_keys::Private{win.key}, id))
        << "the vault keyring must not open it";
    auto opened =
        notes::note::open_item(true, row->body, notes::seal_keys::Shared{win.shared_ring, {}}, id);
    ASSERT_TRUE(opened) << to_string(opened.error());
    // Each keeps its record: the folders their parents, the notes their folders.
    if (id == p.year) {
      // Notes and folders are linked by id, and the ids survive the move, so 2024 must still name
      // Plans and Trip must still name 2024.
      EXPECT_EQ(std::get<Folder>(opened->item).parent, p.plans);
    } else if (id == p.trip) {
      EXPECT_EQ(std::get<Note>(opened->item).folder, p.year);
    } else if (id == p.plans) {
      // The request gave no target, so Plans lands at the top of the shared side.
      EXPECT_EQ(std::get<Folder>(opened->item).parent, std::nullopt);
    }
  }
  EXPECT_TRUE(must(win.other->get(kPrivateNamespace, p.elsewhere), "get"));
  // The window lists them where they now lie.
  const LoadedFolder* plans = find_folder(*win.app, p.plans);
  // ASSERT and not EXPECT, because the next line reads through the pointer.
  ASSERT_NE(plans, nullptr);
  EXPECT_TRUE(plans->shared);
}

// Four items would have to move, yet exactly one notice is expected. It joins a fixed opening with
// the error of the first failed move, the same sentence that the no_shared_key case gets from
// move_to_space.
TEST(ShareFolder, WithoutAnySharedKeyNothingMovesAndTheFirstFailureIsTold) {
  ShareWindow win;
  win.unlock_home(false);
  // Both keyrings must be missing for this test: the older one alone is enough to share with, as
  // the case only_the_older_shared_key shows.
  ASSERT_FALSE(win.app->shared_keyring);
  ASSERT_FALSE(win.app->old_shared_keyring);
  const Plans p = seed_plans([&](const NoteItem& i, bool s) { return win.put_item(i, s); });
  win.poll();
  const std::string before = versions(win.server.notes_db);

  win.ask({.kind = Kind::Folder, .id = p.plans, .to_shared = true});
  win.w().click(win.w().find_text("Share"));
  win.loop->settle();

  // The window's notices are the bare text here, while the Notes fixture used further down puts
  // the level in front, as in "error: ".
  EXPECT_EQ(win.notices(), std::vector<std::string>{"Not all of the folder moved: The server's "
                                                    "shared key is not here yet."});
  EXPECT_EQ(live_in(win.server.notes_db, kSharedNamespace), "0\n");
  EXPECT_EQ(versions(win.server.notes_db), before);
}

// Covers two ways out of the question: the Cancel button, for a folder, and dismissing the dialog,
// for a note. The version sum is taken once before both, so the last comparison holds for the two
// together.
TEST(ShareFolder, CancelAndDismissingWriteNothing) {
  ShareWindow win;
  win.unlock_home(true);
  const Plans p = seed_plans([&](const NoteItem& i, bool s) { return win.put_item(i, s); });
  win.poll();
  const std::string before = versions(win.server.notes_db);

  win.ask({.kind = Kind::Folder, .id = p.plans, .to_shared = true});
  win.w().click(win.w().find_text("Cancel"));
  win.loop->settle();
  EXPECT_FALSE(win.app->dialogs.share);

  win.ask({.kind = Kind::Note, .id = p.budget, .to_shared = true});
  // The overlay has no text to find it by, so the widget is built from the window's state and the
  // overlay the dialog reports. The dialog is read through dialogs.share, which is set only while
  // the question stands.
  win.w().dismiss(ui::testing::Widget{&win.w().state(), win.app->dialogs.share->dialog.overlay()});
  win.loop->settle();
  EXPECT_FALSE(win.app->dialogs.share);
  EXPECT_EQ(versions(win.server.notes_db), before);
  EXPECT_TRUE(win.notices().empty());
}

// ---- the question's texts

struct QuestionCase {
  std::string what;
  Kind kind;
  bool to_shared;
  std::string server;  // the server's name; empty: none known
  // Which item is asked about, from a store holding Plans (private) and Team (shared, empty),
  // a private note "Plans" and a shared note without a title.
  std::string item;
  std::string title;
  std::string text;
  // The label of the confirming button; the first button is Cancel in every case.
  std::string second;
};

class ShareQuestion : public ::testing::TestWithParam<QuestionCase> {};

// Nothing is drawn here: ask_share leaves a MessageDialog in dialogs.share, and the title, text
// and buttons are read straight from it.
TEST_P(ShareQuestion, NamesTheItemTheServerAndWhatGoesWithIt) {
  const QuestionCase& c = GetParam();
  Notes n;
  // Set before load_notes runs, because Team and the untitled note lie on the shared side and the
  // app needs this keyring to open them.
  n.app->shared_keyring = keyring_of({1}, 40);
  n.app->profiles[0].label = c.server;
  const Plans p = seed_plans([&](const NoteItem& i, bool s) { return n.put(i, s); });
  const ItemId team = n.put(folder_in("Team", std::nullopt), true);
  // Letters holds only a note and Archive only folders, so the text is also checked with one of
  // the two counts at zero. A zero count is left out and not written as 0: "with its 1 note",
  // "with its 2 folders".
  const ItemId only_notes = n.put(folder_in("Letters", std::nullopt));
  n.put(note_in("a", only_notes));
  const ItemId only_folders = n.put(folder_in("Archive", std::nullopt));
  n.put(folder_in("2022", only_folders));
  n.put(folder_in("2023", only_folders));
  // Text made of blanks gives no title to name the note by; the question then calls it “Empty
  // note”.
  const ItemId untitled = n.put(note_in("   \n", std::nullopt), true);
  must(load_notes(*n.app), "load");
  // Maps the item names used in the cases to ids. The id under "gone" is fresh and was never
  // stored. The lookup uses at(), which throws on a name that is not listed, so a misspelt case
  // fails instead of asking about some default id.
  const std::map<std::string, ItemId> items{
      {"Plans", p.plans},        {"Team", team},     {"Letters", only_notes},
      {"Archive", only_folders}, {"note", p.budget}, {"untitled", untitled},
      {"gone", new_id()},
  };

  const std::string before = versions(n.db);
  ask_share(*n.app, {.kind = c.kind, .id = items.at(c.item), .to_shared = c.to_shared});
  ASSERT_TRUE(n.app->dialogs.share);
  const ui::MessageDialog& d = n.app->dialogs.share->dialog;
  EXPECT_EQ(d.title(), c.title);
  EXPECT_EQ(d.text(), c.text);
  EXPECT_EQ(d.buttons(), (std::vector<std::string>{"Cancel", c.second}));
  EXPECT_EQ(versions(n.db), before) << "asking writes nothing";
}

std::vector<QuestionCase> question_cases() {
  // Both kinds are asked about in both directions. An empty server name turns into "the server".
  // An id that is not loaded does not stop the question: it shows empty quotes and no counts, and
  // the refusal comes only with the answer.
  return {
      QuestionCase{"folder_with_notes_and_a_folder", Kind::Folder, true, "Home", "Plans",
                   "Share the folder “Plans” with everyone on Home?",
                   "It moves to the shared folders with its 2 notes and 1 folder: everyone on "
                   "Home can read, change and delete them.",
                   "Share"},
      QuestionCase{"empty_shared_folder_no_server_name", Kind::Folder, false, "", "Team",
                   "Make the folder “Team” private?",
                   "It goes from everyone else on the server; you keep them in your own "
                   "folders.",
                   "Make private"},
      QuestionCase{"notes_only", Kind::Folder, true, "Home", "Letters",
                   "Share the folder “Letters” with everyone on Home?",
                   "It moves to the shared folders with its 1 note: everyone on Home can read, "
                   "change and delete them.",
                   "Share"},
      QuestionCase{"folders_only_made_private", Kind::Folder, false, "Work", "Archive",
                   "Make the folder “Archive” private?",
                   "It goes from everyone else on Work with its 2 folders; you keep them in "
                   "your own folders.",
                   "Make private"},
      QuestionCase{"note", Kind::Note, true, "Home", "note",
                   "Share “Budget” with everyone on Home?",
                   "Everyone on Home can read, change and delete it.", "Share"},
      QuestionCase{"untitled_note_made_private", Kind::Note, false, "Home", "untitled",
                   "Make “Empty note” private?", "It goes from everyone else on Home; you keep it.",
                   "Make private"},
      QuestionCase{"gone_note", Kind::Note, true, "Home", "gone", "Share “” with everyone on Home?",
                   "Everyone on Home can read, change and delete it.", "Share"},
      QuestionCase{"gone_folder", Kind::Folder, false, "Home", "gone",
                   "Make the folder “” private?",
                   "It goes from everyone else on Home; you keep them in your own folders.",
                   "Make private"}};
}
INSTANTIATE_TEST_SUITE_P(Cases, ShareQuestion, ::testing::ValuesIn(question_cases()),
                         case_name<QuestionCase>);

// ---- the answer, on the store

struct ShareState {
  // A plain struct and not a fixture, so that a parameterised test can make one as a local while
  // Sharing inherits it.
  Notes n;
  // The shared key is there from the start, so a case that wants it missing has to reset it.
  ShareState() { n.app->shared_keyring = keyring_of({1}, 40); }
  ItemId put(const NoteItem& item, bool shared = false) { return n.put(item, shared); }
  void load() { must(load_notes(*n.app), "load"); }
  // Asks and answers in one go, with the confirming button unless told otherwise. answer_share
  // takes no request: it acts on the question that ask_share left in dialogs.share, so the two
  // calls cannot change places. A test that needs something to happen in between makes them
  // itself.
  void answer(const ShareRequest& r, ui::DialogAnswer a = kMove) {
    ask_share(*n.app, r);
    answer_share(*n.app, n.ctx(), a);
  }
  // Reads the row through the second connection and opens it with the keys of the side asked for.
  // An empty result means either that there is no such row or that it did not open; the second
  // also fails the test.
  std::optional<NoteItem> stored(const ItemId& id, bool shared) {
    auto row = must(n.other.get(shared ? kSharedNamespace : kPrivateNamespace, id), "get");
    if (!row) return std::nullopt;
    auto opened = notes::note::open_item(shared, row->body, n.keys(shared), id);
    // EXPECT with a return of its own below, because ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(opened) << to_string(opened.error());
    if (!opened) return std::nullopt;
    return std::move(opened->item);
  }
  // Answers -1 when that side has no row for the id.
  std::int64_t version_of(const ItemId& id, bool shared) {
    auto row = must(n.other.get(shared ? kSharedNamespace : kPrivateNamespace, id), "get");
    return row ? row->version : -1;
  }
  // "namespace:deleted" of every row of the id, private first.
  std::string rows_of(const ItemId& id) {
    // Tombstones are listed as well, since nothing filters on deleted. SQLite's hex() writes
    // capitals, hence lower() to match to_hex. "notes" sorts before "notes-shared", so an item
    // that left a tombstone reads "notes:1 notes-shared:0". Without any row group_concat gives
    // null, which prints as an empty line.
    return sqlite3_cli(n.db,
                       "select group_concat(namespace || ':' || deleted, ' ') from (select "
                       "* from items where lower(hex(id))='" +
                           base::to_hex(id.bytes) + "' order by namespace);");
  }
};
// The fixture form of ShareState. Multiple inheritance lets the test bodies use n, put() and
// answer() without a prefix.
struct Sharing : ::testing::Test, ShareState {};

// The note has unsaved typing when the answer comes. It must be stored before the move, or the
// shared row would hold "old". Afterwards the open note has to point at the shared row: same id,
// new side, new folder, new version.
TEST_F(Sharing, TheOpenNoteIsStoredFirstAndGoesOnBeingEditedWhereItNowLies) {
  const ItemId team = put(folder_in("Team", std::nullopt), true);
  const ItemId draft = put(note_in("# Draft\nold", std::nullopt));
  load();
  // Unfiled lists private notes in no folder, so the note leaves this place with the move and the
  // sidebar goes after it to Team. The test after this one starts from All notes, where nothing
  // changes.
  n.app->place = SidebarPlace::Unfiled{};
  open_note(*n.app, n.ctx(), draft);
  n.type("# Draft\ntyped just now");

  answer({.kind = Kind::Note, .id = draft, .to_shared = true, .target = team});

  EXPECT_TRUE(n.notices().empty()) << n.notices().front();
  EXPECT_FALSE(stored(draft, false));
  auto moved = stored(draft, true);
  ASSERT_TRUE(moved);
  EXPECT_EQ(std::get<Note>(*moved).text.view(), "# Draft\ntyped just now");
  EXPECT_EQ(std::get<Note>(*moved).folder, team);
  const OpenNote& open = n.app->open;
  EXPECT_EQ(open.state, OpenNote::State::Stored);
  EXPECT_EQ(open.id, draft);
  EXPECT_TRUE(open.shared);
  EXPECT_EQ(open.folder, team);
  // The next save writes over the shared row, so the open note must carry that row's version and
  // not the one the private row had.
  EXPECT_EQ(open.version, version_of(draft, true));
  EXPECT_EQ(n.app->place, SidebarPlace{SidebarPlace::InFolder{team}});

  // The next edit is stored into the shared row: no conflict copy, no warning.
  n.type("# Draft\nand more");
  ASSERT_TRUE(save_open_note(*n.app, n.ctx()));
  EXPECT_TRUE(n.notices().empty()) << n.notices().front();
  // One entry only: a conflict copy would be listed as a second note.
  EXPECT_EQ(n.listed(), std::vector<std::string>{"# Draft\nand more"});
  EXPECT_EQ(std::get<Note>(*stored(draft, true)).text.view(), "# Draft\nand more");
}

TEST_F(Sharing, WhileAllNotesIsShownTheSidebarStaysThere) {
  const ItemId team = put(folder_in("Team", std::nullopt), true);
  const ItemId draft = put(note_in("# Draft", std::nullopt));
  load();
  open_note(*n.app, n.ctx(), draft);
  // The place the state starts with, not changed by opening the note. All notes lists the note
  // before and after the move, so there is no reason to leave it.
  ASSERT_EQ(n.app->place, SidebarPlace{SidebarPlace::AllNotes{}});
  answer({.kind = Kind::Note, .id = draft, .to_shared = true, .target = team});
  EXPECT_TRUE(n.app->open.shared);
  EXPECT_EQ(n.app->place, SidebarPlace{SidebarPlace::AllNotes{}});
}

// A note request that cannot go on writes nothing and says why.
struct RefusedCase {
  std::string what;
  // Sets the store and the window up; answers the note to ask about.
  std::function<ItemId(ShareState&)> setup;
  std::string notice;  // the start of the one notice
};

class RefusedNoteTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedNoteTest, WritesNothingAndSaysWhy) {
  const RefusedCase& c = GetParam();
  ShareState s;
  const ItemId id = c.setup(s);
  // Taken after the setup, so that the rows it wrote are not mistaken for writes of the refused
  // move.
  const std::string before = versions(s.n.db);
  // Compared with the count before and not with 0, because target_holds_a_live_row starts with a
  // shared row already there.
  const std::string shared_before = live_in(s.n.db, kSharedNamespace);

  s.answer({.kind = Kind::Note, .id = id, .to_shared = true});

  EXPECT_EQ(live_in(s.n.db, kSharedNamespace), shared_before);
  EXPECT_EQ(versions(s.n.db), before);
  const auto notices = s.n.notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].starts_with(c.notice)) << notices[0];
}

std::vector<RefusedCase> refused_cases() {
  return {RefusedCase{"open_note_does_not_save",
                      [](ShareState& s) {
                        const ItemId id = s.put(note_in("# Draft", std::nullopt));
                        s.load();
                        open_note(*s.n.app, s.n.ctx(), id);
                        s.n.type("# Draft\nedited");
                        // The trigger comes last, so the note can still be put and opened. It
                        // stops updates only, and saving an existing note is an update. The save
                        // before the move then fails, and the move is given up instead of sharing
                        // text older than what is on the screen.
                        sqlite3_cli(s.n.db,
                                    "CREATE TRIGGER no_update BEFORE UPDATE ON items "
                                    "BEGIN SELECT RAISE(ABORT, 'made to fail'); END;");
                        return id;
                      },
                      "error: Could not save the note: "},
          RefusedCase{"gone",
                      [](ShareState& s) {
                        s.load();
                        // An id that was never stored is answered in the same way as one whose
                        // note has been deleted since.
                        return new_id();
                      },
                      "error: The note was deleted on another device."},
          RefusedCase{
              "does_not_open",
              [](ShareState& s) {
                // The row exists but is sealed with a keyring the app does not hold. Only the
                // level of the notice is compared, so the wording after it is free to change.
                const ItemId id = new_id();
                const notes::SealKeys other_key = notes::seal_keys::Private{keyring_of({1}, 99)};
                must(s.n.other.insert(kPrivateNamespace, id,
                                      must(note::seal_item(note_of("x"), other_key, id), "seal")),
                     "insert");
                s.load();
                return id;
              },
              "error: "},
          RefusedCase{"target_holds_a_live_row",
                      [](ShareState& s) {
                        // The same id is live in both namespaces. Writing the target meets the
                        // existing row and fails, and the private row is kept.
                        const ItemId id = s.put(note_in("# Twice", std::nullopt));
                        const notes::SealKeys shared = s.n.keys(true);
                        must(s.n.other.insert(
                                 kSharedNamespace, id,
                                 must(note::seal_item(note_of("# Twice"), shared, id), "seal")),
                             "insert");
                        s.load();
                        return id;
                      },
                      "error: Could not move it: "}};
}
INSTANTIATE_TEST_SUITE_P(Cases, RefusedNoteTest, ::testing::ValuesIn(refused_cases()),
                         case_name<RefusedCase>);

// One move's steps and what each failure leaves behind.
struct MoveCase {
  std::string what;
  bool to_shared;
  std::function<void(ShareState&)> setup;  // before the move: keys, triggers
  std::string answer;                      // the text, or "" for a move that goes through
  std::string rows;                        // "namespace:deleted" of the id's rows afterwards
};

class MoveToSpace : public ::testing::TestWithParam<MoveCase> {};

// Calls the move itself, with no question and no notice, so the errors come without the prefixes
// the other tests see. The item is first put on the side opposite to the target. On success the
// result is the version of the target row.
TEST_P(MoveToSpace, WritesTheTargetThenDeletesTheSourceThenReadsBack) {
  const MoveCase& c = GetParam();
  ShareState s;
  const ItemId id = s.put(note_in("# Moving", std::nullopt), !c.to_shared);
  s.load();
  // Runs after load(), so a key taken away here is missing for the move and not for the loading.
  c.setup(s);
  const Note record = note_in("# Moving", std::nullopt);

  auto moved = move_to_space(*s.n.app, id, !c.to_shared, c.to_shared, record);

  if (c.answer.empty()) {
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, s.version_of(id, c.to_shared));
  } else {
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().starts_with(c.answer)) << moved.error();
  }
  EXPECT_EQ(s.rows_of(id), c.rows + "\n");
}

std::vector<MoveCase> move_cases() {
  // These items were never synced, so deleting the source removes its row outright and only the
  // target is listed. A synced item leaves a tombstone, as the last test of this group shows.
  return {MoveCase{"shared", true, [](ShareState&) {}, "", "notes-shared:0"},
          MoveCase{"private", false, [](ShareState&) {}, "", "notes:0"},
          MoveCase{"no_shared_key", true, [](ShareState& s) { s.n.app->shared_keyring.reset(); },
                   "The server's shared key is not here yet.", "notes:0"},
          MoveCase{"only_the_older_shared_key", true,
                   [](ShareState& s) {
                     s.n.app->old_shared_keyring = std::move(s.n.app->shared_keyring);
                     // Moving out of an optional leaves it engaged with a moved-from value, so it
                     // has to be reset as well. Otherwise the app would still seem to have a
                     // current shared keyring.
                     s.n.app->shared_keyring.reset();
                   },
                   "", "notes-shared:0"},
          MoveCase{"locked", false, [](ShareState& s) { s.n.app->vault_keyring.reset(); },
                   "The notes are locked.", "notes-shared:0"},
          MoveCase{"source_not_deleted", true,
                   [](ShareState& s) {
                     // Only the delete of the private row fails. As the target was written before
                     // that, both rows are live afterwards: a move broken off halfway leaves the
                     // item twice and does not lose it.
                     sqlite3_cli(s.n.db,
                                 "CREATE TRIGGER keep BEFORE DELETE ON items WHEN "
                                 "OLD.namespace='notes' BEGIN SELECT RAISE(ABORT, 'kept'); END;");
                   },
                   "Could not move it: ", "notes:0 notes-shared:0"},
          MoveCase{"target_gone_after", true,
                   [](ShareState& s) {
                     // Takes the shared row away as soon as it is inserted, while the delete of
                     // the source still succeeds. Only reading the target back can notice this, so
                     // the move must not report success on the strength of its writes alone.
                     sqlite3_cli(s.n.db,
                                 "CREATE TRIGGER vanish AFTER INSERT ON items WHEN "
                                 "NEW.namespace='notes-shared' BEGIN DELETE FROM items WHERE "
                                 "namespace=NEW.namespace AND id=NEW.id; END;");
                   },
                   "It is gone after the move.", ""}};
}
INSTANTIATE_TEST_SUITE_P(Cases, MoveToSpace, ::testing::ValuesIn(move_cases()),
                         case_name<MoveCase>);

// Of the four items in the tree three move and Trip fails. The failure neither stops the others
// nor undoes them: 2024 ends up shared while its note Trip stays private. The open note Budget is
// among those that moved and must be followed to its new row.
TEST_F(Sharing, AFolderMovesWhatItCanTellsTheFirstFailureAndTheOpenNoteFollows) {
  const ItemId team = put(folder_in("Team", std::nullopt), true);
  const Plans p = seed_plans([&](const NoteItem& i, bool s) { return put(i, s); });
  // Trip has a live twin in notes-shared already, so it cannot move there.
  must(n.other.insert(kSharedNamespace, p.trip,
                      must(note::seal_item(note_of("# Twin"), n.keys(true), p.trip), "seal")),
       "insert");
  load();
  open_note(*n.app, n.ctx(), p.budget);
  n.app->collapsed_folders = {team, p.year};

  answer({.kind = Kind::Folder, .id = p.plans, .to_shared = true, .target = team});

  // The text is put together in layers: the level, the folder's opening, the opening of
  // move_to_space, and the store's own error. The last is built from the same Exists error, so the
  // test does not repeat the sync library's wording.
  EXPECT_EQ(n.notices(), std::vector<std::string>{
                             "error: Not all of the folder moved: Could not move it: " +
                             base::error_chain(sync::SyncError{sync::SyncError::Exists{p.trip}})});
  EXPECT_EQ(std::get<Folder>(*stored(p.plans, true)).parent, team);
  EXPECT_TRUE(stored(p.year, true));
  EXPECT_TRUE(stored(p.budget, true));
  EXPECT_TRUE(stored(p.trip, false)) << "a failed item stays where it was";
  EXPECT_TRUE(stored(p.elsewhere, false));
  // Team was folded and is opened because the folder arrived in it; 2024 keeps its fold, since it
  // keeps its id.
  EXPECT_EQ(n.app->collapsed_folders, std::set<ItemId>{p.year});
  EXPECT_TRUE(n.app->open.shared);
  EXPECT_EQ(n.app->open.version, version_of(p.budget, true));
  const LoadedFolder* plans = find_folder(*n.app, p.plans);
  ASSERT_NE(plans, nullptr);
  EXPECT_TRUE(plans->shared);
}

// A folder taken away by a sync while the question stood: nothing moves, and that is said.
TEST_F(Sharing, AFolderGoneMeanwhileIsToldNotPassedOverInSilence) {
  const ItemId plans = put(folder_in("Plans", std::nullopt));
  put(note_in("# Memo", plans));
  load();
  ask_share(*n.app, {.kind = Kind::Folder, .id = plans, .to_shared = true});
  // Deleted by the other connection while the question is up, then loaded, so the app no longer
  // knows the folder whose id the question still holds.
  must(n.other.delete_item(kPrivateNamespace, plans), "delete");
  load();
  // Taken after the delete, so that only writes of the answer could change it.
  const std::string before = versions(n.db);

  answer_share(*n.app, n.ctx(), kMove);

  EXPECT_EQ(n.notices(),
            std::vector<std::string>{"error: The folder was deleted on another device."});
  EXPECT_EQ(versions(n.db), before);
  EXPECT_EQ(live_in(n.db, kSharedNamespace), "0\n");
}

// Team and Memo move, but Mine, although it names Team as its parent, is private already. Its
// unchanged version shows that it was not written again. Its parent id stays valid because Team
// keeps its id on the private side.
TEST_F(Sharing, MakingASharedFolderPrivateLeavesItsPrivateSubfolderAlone) {
  const ItemId team = put(folder_in("Team", std::nullopt), true);
  const ItemId mine = put(folder_in("Mine", team));  // private, naming a shared parent
  const ItemId memo = put(note_in("# Memo", team), true);
  load();
  const std::int64_t mine_version = version_of(mine, false);

  answer({.kind = Kind::Folder, .id = team, .to_shared = false});

  EXPECT_TRUE(n.notices().empty()) << n.notices().front();
  EXPECT_TRUE(stored(team, false));
  EXPECT_EQ(std::get<Note>(*stored(memo, false)).folder, team);
  EXPECT_EQ(version_of(mine, false), mine_version);
  EXPECT_EQ(rows_of(team), "notes:0\n");
}

TEST_F(Sharing, ASyncedItemLeavesATombstoneAndComesBackToIt) {
  const ItemId memo = put(note_in("# Memo", std::nullopt));
  load();
  // As if the server had taken it: deleting it now leaves a tombstone that sync pushes.
  sqlite3_cli(n.db, "UPDATE items SET rev = 3, dirty = 0;");

  answer({.kind = Kind::Note, .id = memo, .to_shared = true});
  // Unlike in the move cases above, the private row stays with deleted=1, because the item had a
  // revision from the server.
  EXPECT_EQ(rows_of(memo), "notes:1 notes-shared:0\n");
  // Marks the shared row as synced too, so that the way back leaves a tombstone on that side as
  // well.
  sqlite3_cli(n.db, "UPDATE items SET rev = 4, dirty = 0;");
  const std::int64_t tombstone = std::stoll(
      sqlite3_cli(n.db, "select version from items where namespace='notes' and lower(hex(id))='" +
                            base::to_hex(memo.bytes) + "';"));

  answer({.kind = Kind::Note, .id = memo, .to_shared = false});
  EXPECT_TRUE(n.notices().empty()) << n.notices().front();
  EXPECT_EQ(rows_of(memo), "notes:0 notes-shared:1\n");
  // The private row is not started afresh: the note is written over its own tombstone and the
  // version counts on. A tombstone at version 2 would come back as 3.
  EXPECT_EQ(version_of(memo, false), tombstone + 1);
  EXPECT_EQ(std::get<Note>(*stored(memo, false)).text.view(), "# Memo");
}

}  // namespace
}  // namespace tovarn::notes_app::testing
