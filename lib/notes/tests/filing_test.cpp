// Filing received notes into the Inbox folder: from another user through the test server, and
// from items laid into "inbox" as a pull would, for the cases of the sender, tags, times, titles
// and the Inbox folder's choice.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices.hpp"
#include "tovarn/notes/inbox.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/notes/seal.hpp"
#include "tovarn/vault/labels.hpp"
#include "tovarn/vault/padlock.hpp"

namespace tovarn::notes {
namespace {

using namespace testing;
namespace labels = vault::labels;

// Aborts on failure because gtest's ASSERT macros cannot be used in a function that returns a
// value.
vault::Keyring new_keyring() {
  auto ring = vault::Keyring::new_random();
  if (!ring) std::abort();
  return std::move(*ring);
}

// `created` also becomes `modified`. With the default of 0 the note carries no creation time,
// which the tests use to see filing put its own time there.
Note note_of(std::string_view text, std::vector<std::string> tags = {}, std::uint64_t created = 0) {
  Note note;
  note.text = base::SecretString(text);
  note.created = created;
  note.modified = created;
  for (const auto& t : tags) note.tags.emplace_back(t);
  return note;
}

// Keeps the stored order, so comparing the result with a list checks the sorting of the tags as
// well as their texts.
std::vector<std::string> strings(const Tags& tags) {
  std::vector<std::string> out;
  for (const auto& t : tags) out.emplace_back(t.view());
  return out;
}

// Every private item of `store` that opens with the vault keyring.
struct Opened {
  proto::ItemId id;
  NoteItem item;
};
// Items that do not open, or that open without being sealed, are left out without a failure, so
// callers check the size of the result. The order is that of the store's list, which puts the
// newest change first.
std::vector<Opened> open_all(sync::LocalStore& store, const vault::Keyring& keyring) {
  auto items = store.list("notes");
  EXPECT_TRUE(items);
  std::vector<Opened> out;
  for (const auto& i : *items) {
    // The item's own id has to be given here, since seal_bytes was given the same id when the body
    // was made.
    auto opened = note::open_item(false, i.body, seal_keys::Private{keyring}, i.id);
    if (opened && opened->sealed()) out.push_back({i.id, std::move(opened->item)});
  }
  return out;
}

std::vector<Opened> folders(const std::vector<Opened>& items) {
  std::vector<Opened> out;
  for (const auto& o : items)
    if (std::holds_alternative<Folder>(o.item)) out.push_back(o);
  return out;
}

// A note without a folder never matches, because an empty optional is unequal to every id.
std::vector<Note> notes_in(const std::vector<Opened>& items, const proto::ItemId& folder) {
  std::vector<Note> out;
  for (const auto& o : items)
    if (auto n = std::get_if<Note>(&o.item); n && n->folder == folder) out.push_back(*n);
  return out;
}

// Follows two notes the whole way: bob sends them, alice's sync pulls them into her store,
// file_received seals them anew in her Inbox folder, and a second sync pushes the deletions of the
// received copies.
TEST(FileReceived, NotesFromAnotherUserLandInTheInbox) {
  TestServer server({.invites = {"alice", "bob"}});
  Device alice, bob;
  alice.join(server, 0, "laptop");
  bob.join(server, 1, "phone");
  const auto vault_ring = new_keyring();
  auto padlock = vault::Padlock::generate();
  ASSERT_TRUE(padlock);
  // The padlock must be on the server before bob asks for the list below, or there would be no
  // entry for alice to find.
  ASSERT_TRUE(alice.connect(server).set_padlock(padlock->public_key));

  // Bob locks one note into alice's padlock and seals one with the server's shared keys.
  auto to_alice = bob.connect(server);
  auto padlocks = to_alice.padlocks();
  ASSERT_TRUE(padlocks);
  auto entry = std::find_if(padlocks->begin(), padlocks->end(),
                            [](const auto& p) { return p.user == "alice"; });
  ASSERT_NE(entry, padlocks->end());
  const auto locked_id = new_id();
  // The id given here must be the one the note is sent under, as the lock is made for that id and
  // label. The record is padded before it is locked.
  auto locked = vault::padlock::lock_item(
      entry->padlock, labels::kSentNoteV2, locked_id,
      note::pad(note::encode_note(note_of("# Padlocked\nfor alice", {"work"}, 5))));
  ASSERT_TRUE(locked);
  // A locked body is the marker byte followed by the output of lock_item, and the marker tells it
  // apart from a body sealed with a keyring.
  wire::Bytes locked_body{kLockedMarker};
  locked_body.insert(locked_body.end(), locked->begin(), locked->end());
  ASSERT_TRUE(to_alice.send_to_inbox("alice", locked_id, locked_body));

  auto server_keys = to_alice.shared_keys();
  ASSERT_TRUE(server_keys);
  auto shared_ring = vault::Keyring::from_server_keys(*server_keys);
  ASSERT_TRUE(shared_ring);
  // This note goes the other way: sealed with the keys the server hands out, under the label
  // kSentNoteV1, with no marker added by the caller.
  const auto shared_id = new_id();
  auto shared_body = note::seal_bytes(note::encode_note(note_of("Shared with the server's keys")),
                                      *shared_ring, shared_id, labels::kSentNoteV1);
  ASSERT_TRUE(shared_body);
  ASSERT_TRUE(to_alice.send_to_inbox("alice", shared_id, *shared_body));

  auto report = inbox::sync(alice.dirs, alice.store, alice.slot);
  ASSERT_TRUE(report.is<InboxReport::Synced>());
  const auto& synced = *report.get_if<InboxReport::Synced>();
  EXPECT_EQ(synced.items, 2u);
  // Alice gets the shared keys from the sync report, not from bob's connection, so this also
  // checks that the report carries usable keys.
  auto reported_ring = vault::Keyring::from_server_keys(synced.shared_keys);
  ASSERT_TRUE(reported_ring);

  // The clock is real, so the times that filing writes can only be checked to lie between these
  // two readings.
  const auto before = static_cast<std::uint64_t>(proto::unix_time_ms());
  // The vault keyring seals the filed copies and the Inbox folder, the padlock opens the locked
  // note, and the reported keyring opens the shared one.
  auto filed = inbox::file_received(alice.store, vault_ring, &*padlock, &*reported_ring);
  const auto after = static_cast<std::uint64_t>(proto::unix_time_ms());
  ASSERT_TRUE(filed) << sync::debug_string(filed.error());
  EXPECT_EQ(filed->failures, std::vector<std::string>{});
  ASSERT_EQ(filed->filed.size(), 2u);
  for (const auto& f : filed->filed) EXPECT_EQ(f.sender, "bob");
  std::vector<std::string> titles;
  for (const auto& f : filed->filed) titles.emplace_back(f.title.view());
  // Sorted because this test does not depend on the order of filing.
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Padlocked", "Shared with the server's keys"}));

  // The sqlite3 program sees three sealed private rows and two inbox tombstones.
  EXPECT_EQ(sqlite3_cli(alice.db,
                        "select namespace, deleted, dirty, hex(substr(body, 1, 1)) from items "
                        "order by namespace, hex(body) = ''"),
            "inbox|1|1|\ninbox|1|1|\nnotes|0|1|80\nnotes|0|1|80\nnotes|0|1|80\n");

  // Three items are the two notes plus the Inbox folder that filing had to create, as alice's
  // vault held none.
  auto items = open_all(alice.store, vault_ring);
  EXPECT_EQ(items.size(), 3u);
  auto inbox_folders = folders(items);
  ASSERT_EQ(inbox_folders.size(), 1u);
  const auto& folder = std::get<Folder>(inbox_folders[0].item);
  EXPECT_EQ(folder.name, "Inbox");
  EXPECT_FALSE(folder.parent);
  EXPECT_GE(folder.time, before);
  EXPECT_LE(folder.time, after);
  auto filed_notes = notes_in(items, inbox_folders[0].id);
  ASSERT_EQ(filed_notes.size(), 2u);
  for (const auto& n : filed_notes) {
    EXPECT_GE(n.modified, before);
    EXPECT_LE(n.modified, after);
    if (n.text.view().starts_with("# Padlocked")) {
      // The sender's tag joins those the note came with, and the result is sorted: "work" becomes
      // "from-bob", "work".
      EXPECT_EQ(strings(n.tags), (std::vector<std::string>{"from-bob", "work"}));
      // A creation time set by the sender is kept, while `modified` becomes the time of filing.
      EXPECT_EQ(n.created, 5u);
    } else {
      EXPECT_EQ(strings(n.tags), std::vector<std::string>{"from-bob"});
      // This note was sent with `created` 0, so filing gave it the same time as `modified`.
      EXPECT_EQ(n.created, n.modified);
    }
  }

  // The next round carries the deletions to the server and finds nothing waiting.
  EXPECT_EQ(inbox::sync(alice.dirs, alice.store, alice.slot),
            (InboxReport::Synced{synced.shared_keys, 0}));
  // Summed over all pushes to "inbox", so it does not matter whether the two deletions travel in
  // one request or two.
  std::uint64_t deletions = 0;
  for (const auto& e : server.log())
    if (e["kind"] == "Push" && e["namespace"] == "inbox") deletions += e["deletions"].get<int>();
  EXPECT_EQ(deletions, 2u);
  // Once pushed, the tombstones are removed from the database, not just marked as no longer dirty.
  EXPECT_EQ(sqlite3_cli(alice.db, "select count(*) from items where namespace = 'inbox'"), "0\n");
}

// Items laid into "inbox" as a pull from the server would, with the sender's device text.
struct Inbox {
  // The order of the members matters: `db` is built from `temp` and `store` opens `db`.
  // Destruction runs the other way, so the store goes before its directory.
  TempDir temp;
  fs::path db = temp / "notes.db";
  sync::LocalStore store = open();
  // Two unrelated random keyrings: a received note that later opens with `vault_ring` must have
  // been sealed anew by filing, as it arrived under `shared_ring`.
  vault::Keyring vault_ring = new_keyring();
  vault::Keyring shared_ring = new_keyring();
  // Number of the last item laid in. Each item raises it first and uses it as `seq`, as its change
  // time and as the position given to apply_pulled, so later items count as newer.
  std::uint64_t seq = 0;

  sync::LocalStore open() {
    auto s = sync::LocalStore::open(db);
    if (!s) std::abort();
    return std::move(*s);
  }

  // Stores the body exactly as given, which lets a test lay in something that will not open. The
  // id is made here, so a body sealed for a particular id cannot come this way.
  proto::ItemId receive(std::string_view device, wire::Bytes body) {
    proto::Item item{.id = new_id(),
                     .rev = 1,
                     .seq = ++seq,
                     .deleted = false,
                     .body = std::move(body),
                     .modified = seq,
                     .device = std::string(device)};
    EXPECT_TRUE(store.apply_pulled("inbox", std::span(&item, 1), seq));
    return item.id;
  }
  // Makes the id before sealing and uses it for both the body and the item. Passing the sealed
  // body to the overload above would store it under another id.
  proto::ItemId receive(std::string_view device, const Note& note) {
    auto id = new_id();
    auto body = note::seal_bytes(note::encode_note(note), shared_ring, id, labels::kSentNoteV1);
    EXPECT_TRUE(body);
    proto::Item item{.id = id,
                     .rev = 1,
                     .seq = ++seq,
                     .deleted = false,
                     .body = std::move(*body),
                     .modified = seq,
                     .device = std::string(device)};
    EXPECT_TRUE(store.apply_pulled("inbox", std::span(&item, 1), seq));
    return id;
  }
  // A private item sealed as the notes program would.
  proto::ItemId add_private(const NoteItem& item) {
    auto id = new_id();
    // NoteItem holds either a folder or a note, and each has its own encoder; the sealing below is
    // the same for both.
    auto record = std::holds_alternative<Folder>(item) ? note::encode_folder(std::get<Folder>(item))
                                                       : note::encode_note(std::get<Note>(item));
    auto body = note::seal_bytes(record, vault_ring, id, labels::kPrivateNote);
    EXPECT_TRUE(body);
    EXPECT_TRUE(store.insert("notes", id, *body));
    return id;
  }

  // Files with no padlock, so locked notes stay in "inbox"; tests that need one call file_received
  // themselves.
  sync::Result<FiledNotes> file() {
    return inbox::file_received(store, vault_ring, nullptr, &shared_ring);
  }
};

// Without `parent` the folder is at the top level, the only place where filing looks for an Inbox.
Folder folder_of(std::string_view name, std::optional<proto::ItemId> parent = {}) {
  return Folder{.name = base::SecretString(name), .parent = parent, .time = 1};
}

// The count covers every namespace, so it also shows that no Inbox folder is created when there is
// nothing to file.
TEST(FileReceived, AnEmptyInboxTouchesNothing) {
  Inbox inbox;
  auto filed = inbox.file();
  ASSERT_TRUE(filed);
  EXPECT_EQ(*filed, FiledNotes{});
  EXPECT_EQ(sqlite3_cli(inbox.db, "select count(*) from items"), "0\n");
}

// The sender is the device text before the slash, or "someone" when that part is empty. The
// reported sender keeps its case and full length, while the tag is put in lower case, shortened,
// and merged into the sorted tags.
TEST(FileReceived, TheSenderBecomesATag) {
  struct Case {
    std::string device;
    std::string sender;
    std::vector<std::string> tags_before;
    std::vector<std::string> tags_after;
  };
  // Longer than a tag can carry: "from-" takes 5 characters and 27 of the 40 n's follow, giving a
  // tag of 32.
  const std::string long_name(40, 'n');
  // In the second case "Bob" yields "from-bob", which the note already has, so it appears once in
  // the result. "ÅSA" shows that lower case reaches beyond ASCII.
  const std::vector<Case> cases = {
      {"bob/phone", "bob", {}, {"from-bob"}},
      {"Bob/Phone", "Bob", {"zeta", "from-bob", "alpha"}, {"alpha", "from-bob", "zeta"}},
      {"carol", "carol", {}, {"from-carol"}},
      {"", "someone", {}, {"from-someone"}},
      {"/phone", "someone", {}, {"from-someone"}},
      {"ÅSA/x", "ÅSA", {}, {"from-åsa"}},
      {long_name + "/x", long_name, {}, {"from-" + std::string(27, 'n')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    // A new store for each case, so that the counts of one folder and one note below hold every
    // time.
    Inbox inbox;
    inbox.receive(c.device, note_of("hello", c.tags_before));
    auto filed = inbox.file();
    ASSERT_TRUE(filed);
    ASSERT_EQ(filed->filed.size(), 1u);
    EXPECT_EQ(filed->filed[0].sender, c.sender);
    auto items = open_all(inbox.store, inbox.vault_ring);
    auto folder = folders(items);
    ASSERT_EQ(folder.size(), 1u);
    auto notes = notes_in(items, folder[0].id);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(strings(notes[0].tags), c.tags_after);
  }
}

TEST(FileReceived, TimesTitlesAndTextsOfFiledNotes) {
  Inbox inbox;
  // The title skips the blank lines and drops the heading and emphasis marks, giving "A title".
  // The text itself must stay as it was sent.
  Note kept = note_of("\n\n## A *title* ##\n- list", {}, 1234);
  // Filing has to pass `extra` on unchanged, although it plays no part in the title or tags.
  kept.extra = base::SecretString("carried along");
  inbox.receive("bob/phone", kept);
  // Only blanks and a code fence, so no words are left for a title and "Empty note" stands in.
  inbox.receive("bob/phone", note_of("  \n```\n"));
  const auto before = static_cast<std::uint64_t>(proto::unix_time_ms());
  auto filed = inbox.file();
  const auto after = static_cast<std::uint64_t>(proto::unix_time_ms());
  ASSERT_TRUE(filed);
  ASSERT_EQ(filed->filed.size(), 2u);
  // Newest change first: the second note was received last.
  EXPECT_EQ(filed->filed[0].title, "Empty note");
  EXPECT_EQ(filed->filed[1].title, "A title");

  auto items = open_all(inbox.store, inbox.vault_ring);
  auto notes = notes_in(items, folders(items).at(0).id);
  ASSERT_EQ(notes.size(), 2u);
  // Notes filed by one call share a single time.
  EXPECT_EQ(notes[0].modified, notes[1].modified);
  EXPECT_GE(notes[0].modified, before);
  EXPECT_LE(notes[0].modified, after);
  for (const auto& n : notes) {
    // Tells the two notes apart by text, as with equal times their order in the list says nothing.
    if (n.text == kept.text) {
      EXPECT_EQ(n.created, 1234u);
      EXPECT_EQ(n.extra, "carried along");
    } else {
      EXPECT_EQ(n.created, n.modified);
      EXPECT_EQ(n.extra, "");
    }
  }
}

// Lays in near misses first: an Inbox inside another folder, one in lower case, one with a
// trailing space, and a note whose text is "Inbox". The name must match exactly, at the top level,
// on a folder.
TEST(FileReceived, TheFirstTopLevelInboxFolderReceivesTheNotes) {
  Inbox inbox;
  auto parent = inbox.add_private(folder_of("Projects"));
  inbox.add_private(folder_of("Inbox", parent));
  inbox.add_private(folder_of("inbox"));
  inbox.add_private(folder_of("Inbox "));
  inbox.add_private(note_of("Inbox"));
  // Carries the sealed marker but is far too short to open. Such an item in the vault must be
  // passed over and not stop the filing.
  ASSERT_TRUE(inbox.store.insert("notes", new_id(), std::vector<std::uint8_t>{0x80, 0}));
  inbox.receive("bob/phone", note_of("one"));
  ASSERT_TRUE(inbox.file());

  // None of those was the Inbox: a new one was made and received the note.
  auto items = open_all(inbox.store, inbox.vault_ring);
  std::vector<proto::ItemId> made;
  for (const auto& f : folders(items)) {
    const auto& folder = std::get<Folder>(f.item);
    // Repeats the rule for the choice of folder, so the near misses drop out and only the new
    // folder is left.
    if (folder.name == "Inbox" && !folder.parent) made.push_back(f.id);
  }
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(notes_in(items, made[0]).size(), 1u);

  // With two top-level Inbox folders the one changed last (listed first) is used.
  auto newer = inbox.add_private(folder_of("Inbox"));
  inbox.receive("bob/phone", note_of("two"));
  ASSERT_TRUE(inbox.file());
  items = open_all(inbox.store, inbox.vault_ring);
  EXPECT_EQ(notes_in(items, newer).size(), 1u);
  // Still one note: the second went to the newer folder, and the first was not moved.
  EXPECT_EQ(notes_in(items, made[0]).size(), 1u);
}

// Uses one note that needs a missing padlock, one that was never sealed, and one that opens, to
// show that failures neither stop the others nor lose their notes.
TEST(FileReceived, NotesThatDoNotOpenStayInTheInbox) {
  Inbox inbox;
  auto padlock = vault::Padlock::generate();
  ASSERT_TRUE(padlock);
  const auto locked_id = new_id();
  auto locked = vault::padlock::lock_item(padlock->public_key, labels::kSentNoteV2, locked_id,
                                          note::pad(note::encode_note(note_of("locked"))));
  ASSERT_TRUE(locked);
  wire::Bytes locked_body{kLockedMarker};
  locked_body.insert(locked_body.end(), locked->begin(), locked->end());
  // Built by hand because the body is locked for `locked_id`, and `receive` would give the item a
  // new id.
  proto::Item item{.id = locked_id,
                   .rev = 1,
                   .seq = ++inbox.seq,
                   .deleted = false,
                   .body = locked_body,
                   .modified = 1,
                   .device = "bob/phone"};
  ASSERT_TRUE(inbox.store.apply_pulled("inbox", std::span(&item, 1), inbox.seq));
  // A bare record, valid as a note but not sealed, which filing refuses.
  auto plain = note::encode_note(note_of("plain"));
  inbox.receive("bob/phone", wire::Bytes(plain.begin(), plain.end()));
  inbox.receive("bob/phone", note_of("opens"));

  auto filed = inbox.file();  // no padlock given
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->filed.size(), 1u);
  // The newest item comes first: the plain note arrived second and the locked one first, so their
  // messages appear in the reverse order.
  EXPECT_EQ(filed->failures,
            (std::vector<std::string>{"note does not open: a sent note that is not sealed",
                                      "note is encrypted and the vault is locked"}));
  auto left = inbox.store.list("inbox");
  ASSERT_TRUE(left);
  // The locked and the plain note remain; only the one that opened was taken out.
  EXPECT_EQ(left->size(), 2u);

  // With the padlock the locked one is filed on the next call, into the same folder.
  auto again = inbox::file_received(inbox.store, inbox.vault_ring, &*padlock, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->filed.size(), 1u);
  EXPECT_EQ(again->failures,
            std::vector<std::string>{"note does not open: a sent note that is not sealed"});
  auto items = open_all(inbox.store, inbox.vault_ring);
  EXPECT_EQ(folders(items).size(), 1u);
  // One note from each call, both in the folder that the first call created.
  EXPECT_EQ(notes_in(items, folders(items)[0].id).size(), 2u);
}

TEST(FileReceived, AFailedSealingIsSaidAndStopsTheFiling) {
  ::testing::internal::CaptureStderr();
  // Calls seal_failed directly with an error made up for the test, so no real failure of the
  // random source is needed.
  auto error = inbox::seal_failed(NoteError::DoesNotOpen{"could not read random bytes"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tovarn-notes: could not seal a received note: note does not open: could not read "
            "random bytes\n");
  // The cause is printed on standard error only; the returned error says that sealing failed but
  // not why.
  EXPECT_EQ(base::error_chain(error), "local database is corrupt: could not seal a received note");
}

}  // namespace
}  // namespace tovarn::notes
