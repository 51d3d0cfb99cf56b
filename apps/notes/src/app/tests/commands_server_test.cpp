// Sending and deleting against the test server, with the real sync worker on alice's notes.db:
// what reaches bob's Inbox, what cannot reach carol, and what the next round pushes.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "storage_testing.hpp"
#include "tovarn/base/hex.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/notes_app/sync_worker.hpp"
#include "tovarn/notes_app/update.hpp"
#include "tovarn/vault/padlock.hpp"

namespace tovarn::notes_app {
namespace {

using namespace testing;
using Event = WorkerEvent;

// The sqlite3 program's rows for `sql` on the server's state, as an independent reader.
std::vector<std::string> server_rows(const TestServer& server, const std::string& sql) {
  auto out = tovarn::testing::run_program(
      {"sqlite3", "-readonly", (server.state_dir() / "state.db").string(), sql});
  EXPECT_TRUE(out.exited_zero) << sql << ": " << out.text;
  std::vector<std::string> rows;
  std::istringstream lines(out.text);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return rows;
}

std::vector<std::string> inbox_of(const TestServer& server, std::string_view user) {
  return server_rows(server,
                     "SELECT lower(hex(i.id)) || ' ' || lower(hex(i.body)) FROM items i "
                     "JOIN namespaces n ON n.id = i.ns_id JOIN users u ON u.id = n.user_id "
                     "WHERE u.name = '" +
                         std::string(user) + "' AND n.name = 'inbox' ORDER BY i.seq");
}

// The pushes of "notes" the server logged: changes and deletions of each.
std::vector<std::pair<int, int>> pushes(const TestServer& server) {
  std::vector<std::pair<int, int>> out;
  for (const auto& e : server.log()) {
    if (e["kind"] == "Push" && e.value("namespace", "") == "notes")
      out.emplace_back(e["changes"].get<int>(), e["deletions"].get<int>());
  }
  return out;
}

// alice's device runs the notes program over its notes.db with a real sync worker; bob has
// unlocked tovarn (a padlock), carol has not.
struct Alice {
  TestServer& server;
  Device device;
  Notes notes{keyring_of({1}), device.db};

  Alice(TestServer& s, std::size_t invite) : server(s) { device.join(server, invite, "laptop"); }

  // Starts the worker once the other accounts are set up, and waits for its first round, so no
  // round is under way when a test asks for one.
  void start() {
    auto ends = sync_worker::spawn(device.dirs, device.db, [] { return true; });
    notes.app->worker_commands = std::move(ends.commands);
    notes.app->worker_events = std::move(ends.events);
    until([](const Event& e) { return e.is<Event::Synced>() || e.is<Event::Failed>(); });
  }
  NotesApp& app() { return *notes.app; }

  // The worker's events up to and including the first that `done` accepts, each carried out as
  // the update loop carries it out.
  template <class F>
  std::vector<Event> until(F done) {
    std::vector<Event> seen;
    for (;;) {
      auto got = app().worker_events->recv_for(std::chrono::seconds(20));
      if (!got) {
        ADD_FAILURE() << "no worker event after " << seen.size();
        return seen;
      }
      seen.push_back(*got);
      on_worker_events(app(), notes.ctx(), {std::move(*got)});
      if (done(seen.back())) return seen;
    }
  }
  std::vector<Event> round() {
    request_sync(app());
    return until([](const Event& e) { return e.is<Event::Synced>() || e.is<Event::Failed>(); });
  }
};

TEST(CommandsOnTheServer, ACopySentToBobIsLockedIntoHisPadlockInHisInbox) {
  TestServer server({.invites = {"alice", "bob", "carol"}});
  Alice alice(server, 0);
  Device bob;
  bob.join(server, 1, "phone");
  const vault::Padlock padlock = must(vault::Padlock::generate(), "padlock");
  {
    auto connected = bob.dirs.connect(*must(bob.dirs.address(), "address"));
    ASSERT_TRUE(connected && connected->connection.set_padlock(padlock.public_key));
  }

  alice.start();
  alice.notes.begin("# For bob\nthe plan");
  ASSERT_TRUE(save_open_note(alice.app(), alice.notes.ctx()));
  alice.round();
  ASSERT_EQ(alice.app().padlocks.size(), 1u);

  send_copy(alice.app(), alice.notes.ctx(), "bob");
  EXPECT_EQ(alice.notes.notices(), std::vector<std::string>{});
  request_sync(alice.app());
  auto events = alice.until([](const Event& e) { return e.is<Event::Sent>(); });
  EXPECT_EQ(events.back(), (Event{Event::Sent{false, "bob"}}));
  EXPECT_EQ(alice.notes.notices(), std::vector<std::string>{"success: Sent to bob."});

  const auto inbox = inbox_of(server, "bob");
  ASSERT_EQ(inbox.size(), 1u);
  const std::string id_hex = inbox[0].substr(0, 32), body_hex = inbox[0].substr(33);
  EXPECT_TRUE(body_hex.starts_with("81")) << body_hex.substr(0, 8);
  const auto id = parse_hex_id(id_hex);
  const auto body = base::from_hex(body_hex);
  ASSERT_TRUE(id && body);
  auto opened = notes::note::open_sent(*body, &padlock, nullptr, *id);
  ASSERT_TRUE(opened) << to_string(opened.error());
  EXPECT_EQ(opened->text.view(), "# For bob\nthe plan");
  // Only the copy went out: alice's own store holds just her note.
  EXPECT_EQ(alice.notes.stored().size(), 1u);
}

TEST(CommandsOnTheServer, CarolWithoutAPadlockOrSharedKeysGetsNothing) {
  TestServer server({.invites = {"alice", "carol"}});
  ASSERT_TRUE(server.admin({"clear-shared-keys"}));
  Alice alice(server, 0);  // a fresh data folder
  Device carol;
  carol.join(server, 1, "phone");

  alice.start();
  alice.notes.begin("# For carol");
  ASSERT_TRUE(save_open_note(alice.app(), alice.notes.ctx()));
  const auto events = alice.round();
  const auto connected = std::find_if(events.begin(), events.end(),
                                      [](const Event& e) { return e.is<Event::Connected>(); });
  ASSERT_NE(connected, events.end());
  ASSERT_TRUE(connected->get_if<Event::Connected>()->state);
  EXPECT_TRUE(connected->get_if<Event::Connected>()->state->shared_keys.empty());
  EXPECT_FALSE(fs::exists(alice.device.dirs.data / "shared.keys"));
  EXPECT_FALSE(alice.app().old_shared_keyring);

  send_copy(alice.app(), alice.notes.ctx(), "carol");
  EXPECT_EQ(alice.notes.notices(),
            std::vector<std::string>{"error: The note was not sent: carol has no padlock yet. It "
                                     "comes once carol unlocks tovarn."});
  alice.round();
  EXPECT_EQ(inbox_of(server, "carol"), std::vector<std::string>{});
}

TEST(CommandsOnTheServer, DeletingAPushedNotePushesOneDeletion) {
  TestServer server({.invites = {"alice"}});
  Alice alice(server, 0);
  alice.start();
  alice.notes.begin("# Old plan");
  ASSERT_TRUE(save_open_note(alice.app(), alice.notes.ctx()));
  alice.round();
  ASSERT_EQ(pushes(server), (std::vector<std::pair<int, int>>{{1, 0}}));
  const ItemId id = alice.app().open.id;

  // A click elsewhere and back, as the user would find it again.
  alice.app().open = OpenNote{};
  open_note(alice.app(), alice.notes.ctx(), id);
  run_command(alice.app(), alice.notes.ctx(), Cmd::Delete);
  ASSERT_TRUE(alice.app().dialogs.delete_note);
  answer_delete(alice.app(), alice.notes.ctx(), ui::DialogAnswer::button(1));
  EXPECT_EQ(alice.app().open.state, OpenNote::State::None);

  // The deletion asked for a round itself.
  alice.until([](const Event& e) { return e.is<Event::Synced>(); });
  EXPECT_EQ(pushes(server), (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}}));
  EXPECT_EQ(server_rows(server,
                        "SELECT lower(hex(i.id)) || ' ' || i.deleted FROM items i JOIN "
                        "namespaces n ON n.id = i.ns_id WHERE n.name = 'notes'"),
            std::vector<std::string>{proto::to_string(id) + " 1"});
  alice.round();
  EXPECT_EQ(pushes(server).size(), 2u);  // nothing more to push
}

}  // namespace
}  // namespace tovarn::notes_app
