// The notes sync worker against the test server on loopback: the order of a round's events,
// deliveries to another user's Inbox, what the server said, the connection dropped and made anew,
// commands that pile up during a round, and how the worker ends.

#include "tovarn/notes_app/sync_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tovarn/base/hex.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/proto/invite.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::notes_app {

// GoogleTest finds this through the namespace of WorkerEvent, so it has to stand outside the
// unnamed namespace below. Reports print as pushed, conflicts, pulled: {1, 0, 1} is one note sent
// and one received.
inline void PrintTo(const WorkerEvent& e, std::ostream* os) {
  auto report = [](const sync::SyncReport& r) {
    return "{" + std::to_string(r.pushed) + ", " + std::to_string(r.conflicts) + ", " +
           std::to_string(r.pulled) + "}";
  };
  *os << std::visit(base::Overloaded{
                        [](const WorkerEvent::NotSetUp&) { return std::string("NotSetUp"); },
                        [](const WorkerEvent::Syncing&) { return std::string("Syncing"); },
                        [&](const WorkerEvent::Synced& v) { return "Synced " + report(v.report); },
                        [](const WorkerEvent::Failed& v) { return "Failed(" + v.text + ")"; },
                        [&](const WorkerEvent::Connected& v) {
                          // `state` holds either what the server said or the text of the error
                          // that prevented it.
                          if (!v.state) return "Connected(" + v.state.error() + ")";
                          std::string users;
                          for (const auto& u : v.state->users) users += u + " ";
                          return "Connected(" + v.state->user + "; " + users + "; " +
                                 std::to_string(v.state->shared_keys.size()) + " keys; " +
                                 std::to_string(v.state->padlocks.size()) + " padlocks; " +
                                 report(v.state->shared) + ")";
                        },
                        [](const WorkerEvent::Sent& v) {
                          return std::string(v.failed ? "Sent failed(" : "Sent(") + v.text + ")";
                        },
                    },
                    e.kind);
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovarn::testing::TempDir;
using tovarn::testing::TestServer;
using Event = WorkerEvent;
using Send = WorkerCommand::Send;

constexpr std::string_view kRefused = "refused by the test server's fault switch";

Event synced(std::uint64_t pushed, std::uint64_t conflicts, std::uint64_t pulled) {
  return Event::Synced{{pushed, conflicts, pulled}};
}

// An empty `ns` counts the entries of every namespace. An entry without a namespace reads as ""
// and so matches only then.
std::size_t count(const TestServer& server, std::string_view kind, std::string_view ns = "") {
  std::size_t n = 0;
  for (const auto& e : server.log())
    n += e["kind"] == kind && (ns.empty() || e.value("namespace", "") == ns);
  return n;
}

// The connections alice's laptop, the worker's device, opened.
std::size_t greetings(const TestServer& server) {
  // The number of greetings tells a connection that was kept from one that was made anew: two
  // rounds with one greeting shared a connection.
  std::size_t n = 0;
  for (const auto& e : server.log())
    n += e["kind"] == "Hello" && e["reply"] == "Welcome" && e["device"] == "alice/laptop";
  return n;
}

// Polls `done` for up to 20 seconds.
template <class F>
bool eventually(F done) {
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(10ms))
    if (done()) return true;
  // One last look, in case the condition came true during the final sleep.
  return done();
}

// The sqlite3 program's rows for `sql` on the server's state, as an independent reader.
std::vector<std::string> server_rows(const TestServer& server, const std::string& sql) {
  // Going through the sqlite3 program keeps the check independent of the server's own code, and
  // -readonly makes sure that it changes nothing.
  auto out = tovarn::testing::run_program(
      {"sqlite3", "-readonly", (server.state_dir() / "state.db").string(), sql});
  EXPECT_TRUE(out.exited_zero) << sql << ": " << out.text;
  std::vector<std::string> rows;
  std::istringstream lines(out.text);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return rows;
}

// The id repeats one byte, so item(0xa1) shows up in the database as a1a1 and so on.
proto::ItemId item(std::uint8_t n) {
  proto::ItemId id;
  id.bytes.fill(n);
  return id;
}

// A device with its own server folders and notes.db, joined to the server with an invitation.
struct Device {
  // Members are initialised in this order and destroyed in reverse: the paths below are built from
  // `temp`, and the folder is removed last.
  TempDir temp;
  client::ServerDirs dirs = client::Profile(temp / "config", temp / "data").server("s");
  fs::path db = dirs.data / "notes.db";

  // Only the folders are made here. A device that never calls `join` has no server address, which
  // the worker reports as NotSetUp.
  Device() {
    EXPECT_TRUE(dirs.create_config_dir());
    EXPECT_TRUE(client::create_private_dir_all(dirs.data));
  }

  // `invite` is the position in the list of names the server was started with, so 0 is alice and 1
  // is bob in these tests.
  void join(const TestServer& server, std::size_t invite, std::string_view name) {
    auto code = proto::Invite::parse(server.info()["invites"][invite]["code"].get<std::string>());
    ASSERT_TRUE(code);
    auto joined = dirs.join(*code, name);
    ASSERT_TRUE(joined) << base::error_chain(joined.error());
  }

  // Opens a handle of its own on each call, so a test can use the database beside the worker.
  // There is no store to return on failure, hence the abort.
  sync::LocalStore store() const {
    auto opened = sync::LocalStore::open(db);
    if (!opened) std::abort();
    return std::move(*opened);
  }
};

// The worker on a thread the test joins, with a waker that counts and can stop answering.
struct Worker {
  base::Sender<WorkerCommand> commands;
  base::Receiver<WorkerEvent> events;
  std::atomic<int> wakes = 0;
  // A value of 4 lets the first three wake-ups answer true and the fourth false. The default is
  // too high to be reached.
  std::atomic<int> wakes_allowed = 1 << 30;  // the wake-up that answers false, counted from 1
  std::thread thread;

  // `queued` is waiting before the first round starts, so the second round takes it.
  Worker(const Device& device, std::chrono::milliseconds wait,
         const std::vector<WorkerCommand>& queued = {}, std::optional<fs::path> db = {})
      : Worker(base::channel<WorkerCommand>(), base::channel<WorkerEvent>()) {
    // The thread does not exist yet, so these commands are certain to be in the channel before the
    // worker looks at it.
    for (const auto& c : queued) EXPECT_TRUE(commands.send(c));
    // The worker's ends of both channels move into the thread. When the loop returns they are
    // destroyed, and the test sees its event channel as disconnected.
    thread = std::thread(
        sync_worker::sync_worker_loop, device.dirs, db.value_or(device.db), std::move(command_end),
        std::move(event_end), [this] { return ++wakes < wakes_allowed; }, wait);
  }
  // The commands' sender must go before the join: it is one of the things that end the loop, and
  // with a wait of ten minutes the join could otherwise hang.
  ~Worker() {
    { auto gone = std::move(commands); }
    join();
  }

  // A worker that stays silent gives an event that no test expects, so the comparison fails with a
  // readable text instead of blocking.
  Event next() {
    auto e = events.recv_for(20s);
    return e ? *e : Event::Failed{"(no event)"};
  }
  std::vector<Event> next(std::size_t n) {
    std::vector<Event> out;
    while (out.size() < n) out.push_back(next());
    return out;
  }
  void join() {
    // A test may join by itself, and the destructor then comes here again with nothing left to
    // join.
    if (thread.joinable()) thread.join();
  }

 private:
  // Splits the two channels: the test's ends go to the public members, and the worker's ends are
  // kept below until the thread takes them.
  Worker(std::pair<base::Sender<WorkerCommand>, base::Receiver<WorkerCommand>> c,
         std::pair<base::Sender<WorkerEvent>, base::Receiver<WorkerEvent>> e)
      : commands(std::move(c.first)),
        events(std::move(e.second)),
        command_end(std::move(c.second)),
        event_end(std::move(e.first)) {}
  base::Receiver<WorkerCommand> command_end;
  base::Sender<WorkerEvent> event_end;
};

// alice's laptop runs the worker; bob has a padlock.
struct TwoAccounts {
  // Declared before the devices, so the server outlives them.
  TestServer server;
  Device alice, bob;
  proto::PublicKey bob_padlock{};

  explicit TwoAccounts(std::vector<std::string> faults = {})
      : server({.invites = {"alice", "bob"}, .faults = std::move(faults)}) {
    alice.join(server, 0, "laptop");
    bob.join(server, 1, "phone");
    bob_padlock.bytes.fill(0x42);
    auto address = bob.dirs.address();
    // Bob connects only to store the padlock. His device is not alice's laptop, so `greetings`
    // does not count it.
    auto connected = bob.dirs.connect(**address);
    if (!connected || !connected->connection.set_padlock(bob_padlock)) std::abort();
  }
};

TEST(NotesSyncWorker, AGoodRoundDeliversInOrderThenReportsTheServerAndTheNotes) {
  TwoAccounts t;
  {
    // The inner block closes this store again before the worker starts. The two notes are counted
    // apart: the one in "notes" in the Synced event, the one in "notes-shared" in the shared
    // report of the Connected event.
    auto store = t.alice.store();
    ASSERT_TRUE(store.insert("notes", item(1), std::vector<std::uint8_t>{1, 2, 3}));
    ASSERT_TRUE(store.insert("notes-shared", item(2), std::vector<std::uint8_t>{4, 5}));
  }
  std::vector<WorkerCommand> queued = {Send{"bob", item(0xa1), {0xde, 0xad}},
                                       Send{"bob", item(0xa2), {0xbe, 0xef}}};
  auto window = t.alice.store();  // the window's own handle, polled for others' commits
  // SQLite changes this number for a handle when another connection commits, so a different value
  // later shows that the worker wrote to the same file.
  auto version = window.data_version();
  ASSERT_TRUE(version);
  // With a wait of ten minutes no round starts by the clock, so the second one is due to the
  // queued commands alone.
  Worker running(t.alice, 10min, queued);

  // The first round began before the commands were read: they go out in the second.
  auto first = running.next(3);
  EXPECT_EQ(first[0], Event::Syncing{});
  auto connected = first[1].get_if<Event::Connected>();
  ASSERT_TRUE(connected && connected->state) << ::testing::PrintToString(first[1]);
  EXPECT_EQ(first[2], synced(1, 0, 1));  // our own push comes back in the pull
  EXPECT_NE(window.data_version(), version);

  const auto& state = *connected->state;
  EXPECT_EQ(state.user, "alice");
  EXPECT_EQ(state.users, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(state.padlocks, (std::vector<proto::PadlockEntry>{{"bob", t.bob_padlock}}));
  EXPECT_EQ(state.shared, (sync::SyncReport{1, 0, 1}));
  // Each key is written as generation, a bar and lower-case hex, the same form the query below
  // builds from the server's table.
  std::vector<std::string> keys;
  for (const auto& k : state.shared_keys)
    keys.push_back(std::to_string(k.generation) + "|" + base::to_hex(k.key.view()));
  EXPECT_EQ(server_rows(t.server,
                        "SELECT generation || '|' || lower(hex(key)) FROM server_keys ORDER BY 1"),
            keys);
  EXPECT_EQ(keys.size(), 1u);

  // The second round must report the same state except for the shared notes, which were exchanged
  // in the first and now count as {0, 0, 0}.
  ServerState again = state;
  again.shared = {};
  EXPECT_EQ(running.next(5), (std::vector<Event>{Event::Syncing{}, Event::Sent{false, "bob"},
                                                 Event::Sent{false, "bob"}, Event::Connected{again},
                                                 synced(0, 0, 0)}));
  EXPECT_EQ(greetings(t.server), 1u);  // one connection for both rounds

  auto dump = t.server.admin({"dump"});
  ASSERT_TRUE(dump);
  auto namespaces = nlohmann::json::parse(*dump)["namespaces"];
  EXPECT_TRUE(
      std::ranges::count(
          namespaces,
          nlohmann::json{{"owner", "bob"}, {"name", "inbox"}, {"last_seq", 2}, {"items", 2}}) == 1)
      << namespaces.dump();
  // The rows show both bodies unchanged, in the order they were queued, with alice's laptop as the
  // sender although the inbox is bob's.
  EXPECT_EQ(
      server_rows(t.server,
                  "SELECT lower(hex(i.id)) || ' ' || lower(hex(i.body)) || ' ' || i.device "
                  "FROM items i JOIN namespaces n ON n.id = i.ns_id JOIN users u ON "
                  "u.id = n.user_id WHERE u.name = 'bob' AND n.name = 'inbox' ORDER BY i.seq"),
      (std::vector<std::string>{"a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1 dead alice/laptop",
                                "a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2 beef alice/laptop"}));
}

// A failed question to the server still reports "notes"; the next round connects anew.
TEST(NotesSyncWorker, AFailedServerStateIsReportedAndTheNextRoundConnectsAgain) {
  struct Case {
    std::string fault;
    std::string text;
  };
  const Case cases[] = {
      {"refuse=Padlocks", "server error: " + std::string(kRefused)},
      // The server goes away in the middle of the shared notes' round.
      {"drop-before-reply=PullShared", "the server closed the connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    TwoAccounts t({c.fault});
    Worker running(t.alice, 10min);
    // Both rounds must look like this, because the server's fault stays on for as long as it runs.
    // Synced still comes after the failed state.
    const std::vector<Event> round = {Event::Syncing{}, Event::Connected{std::unexpected(c.text)},
                                      synced(0, 0, 0)};
    EXPECT_EQ(running.next(3), round);
    EXPECT_EQ(greetings(t.server), 1u);
    ASSERT_TRUE(running.commands.send(WorkerCommand::SyncNow{}));
    EXPECT_EQ(running.next(3), round);
    // A second greeting shows that the connection was given up after the failure, even where the
    // server had only answered with an error.
    EXPECT_EQ(greetings(t.server), 2u);
  }
}

TEST(NotesSyncWorker, SyncRequestsDuringASlowRoundMakeOneMoreRound) {
  // Each pull takes at least 400 ms, which leaves time to queue three requests while the first
  // round is still running.
  TwoAccounts t({"delay-kind=Pull", "delay-ms=400"});
  Worker running(t.alice, 10min);
  EXPECT_EQ(running.next(), Event::Syncing{});
  // By now the first round has its connection, so it cannot be the one that answers the requests
  // sent next.
  ASSERT_TRUE(eventually([&] { return greetings(t.server) == 1; }));
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(running.commands.send(WorkerCommand::SyncNow{}));
  for (int r = 0; r < 2; ++r) {
    // The first round's Syncing was taken above, so two events are left of it. The second round
    // has all three.
    auto events = running.next(r == 0 ? 2 : 3);
    EXPECT_TRUE(events[events.size() - 2].is<Event::Connected>());
    EXPECT_EQ(events.back(), synced(0, 0, 0));
  }
  // The quiet after the second round shows that the three requests were taken together. One pull
  // of "notes" per round makes two in all.
  EXPECT_EQ(running.events.recv_for(1500ms).error(), base::RecvError::Timeout);
  EXPECT_EQ(count(t.server, "Pull", "notes"), 2u);
}

// Without a server a queued note fails once, with the reason, and is not tried again.
TEST(NotesSyncWorker, NotesThatCannotGoOutFailOnce) {
  struct Case {
    std::string name;
    const Device& device;
    std::string outcome;  // the Failed text, or empty for NotSetUp
    std::string sent;     // the note's failure text
  };
  TestServer gone({.invites = {"alice", "bob"}});
  // This one closes the connection before it answers a pull: every round fails mid-way.
  TestServer dropping({.invites = {"alice", "bob"}, .faults = {"drop-before-reply=Pull"}});
  Device unjoined, joined_gone, joined_dropping;
  // Both devices join while their server still answers. Stopping one afterwards leaves a device
  // that knows an address nobody listens on.
  joined_gone.join(gone, 0, "laptop");
  joined_dropping.join(dropping, 0, "laptop");
  gone.stop();
  const std::string refused = "could not connect to " + gone.address() + ": Connection refused";
  const std::string closed = "the server closed the connection";
  const Case cases[] = {
      {"no address", unjoined, "", "no server is set up"},
      {"server gone", joined_gone, refused, "the server was not reached: " + refused},
      {"dropped mid-round", joined_dropping, closed, "the server was not reached: " + closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Event outcome = c.outcome.empty() ? Event{Event::NotSetUp{}} : Event{Event::Failed{c.outcome}};
    Worker running(c.device, 10min, {Send{"bob", item(1), {1}}});
    // The first round fails before the note is read. The second takes the note, reports it as
    // failed with the reason, and then ends with the same outcome as the first.
    EXPECT_EQ(running.next(4), (std::vector<Event>{Event::Syncing{}, outcome, Event::Syncing{},
                                                   Event::Sent{true, c.sent}}));
    EXPECT_EQ(running.next(), outcome);
    ASSERT_TRUE(running.commands.send(WorkerCommand::SyncNow{}));
    // No Sent event in this third round: the note was dropped after its one failure.
    EXPECT_EQ(running.next(2), (std::vector<Event>{Event::Syncing{}, outcome}));
  }
  // With the server that drops its pulls, the worker did not even try to send the note.
  EXPECT_EQ(count(dropping, "SendToInbox"), 0u);
}

TEST(NotesSyncWorker, ARefusedDeliveryKeepsTheConnectionForTheNext) {
  TwoAccounts t;
  // The first note goes to a user who does not exist. The third uses the id of the second with
  // another body, and the server refuses that as well.
  Worker running(
      t.alice, 10min,
      {Send{"carol", item(1), {1}}, Send{"bob", item(2), {2}}, Send{"bob", item(2), {3}}});
  running.next(3);
  // Six events: Syncing, one Sent for each note in the order queued, then Connected and Synced.
  // The refused notes are therefore at 1 and 3.
  auto round = running.next(6);
  EXPECT_EQ(round[0], Event::Syncing{});
  for (std::size_t n : {1u, 3u}) {
    auto sent = round[n].get_if<Event::Sent>();
    ASSERT_TRUE(sent) << ::testing::PrintToString(round[n]);
    EXPECT_TRUE(sent->failed);
    EXPECT_TRUE(sent->text.starts_with("server error: ")) << sent->text;
  }
  EXPECT_EQ(round[2], (Event::Sent{false, "bob"}));
  auto connected = round[4].get_if<Event::Connected>();
  EXPECT_TRUE(connected && connected->state) << ::testing::PrintToString(round[4]);
  EXPECT_EQ(round[5], synced(0, 0, 0));
  // All three deliveries and both rounds used one connection, since a refusal by the server is not
  // a broken connection.
  EXPECT_EQ(greetings(t.server), 1u);
  EXPECT_EQ(count(t.server, "SendToInbox"), 3u);
}

TEST(NotesSyncWorker, AStoreThatDoesNotOpenIsReportedOnceAndEndsTheWorker) {
  Device device;
  // A directory stands where the database file should be, so SQLite cannot open it.
  fs::create_directories(device.temp / "elsewhere" / "notes.db");
  Worker running(device, 10min, {}, device.temp / "elsewhere" / "notes.db");
  EXPECT_EQ(running.next(), Event::Failed{"local database error: unable to open database file"});
  // The commands' sender is still held here, so the worker must end by itself for this to return.
  running.join();
  // Disconnected, and not merely empty, shows that nothing more can come after the single event.
  EXPECT_EQ(running.events.try_recv().error(), base::RecvError::Disconnected);
  EXPECT_EQ(running.wakes, 1);
}

TEST(NotesSyncWorker, EndsWhenTheWindowIsGone) {
  enum class Cut { Commands, Events, Waker };
  for (auto cut : {Cut::Commands, Cut::Events, Cut::Waker}) {
    SCOPED_TRACE(static_cast<int>(cut));
    Device device;  // no address: rounds need no server
    // The short wait makes rounds follow each other without commands, so the worker soon meets
    // whichever end was cut.
    Worker running(device, 100ms);
    // Two rounds of Syncing and NotSetUp make four wake-ups, so the last event read below is the
    // one whose wake-up answers false.
    if (cut == Cut::Waker) running.wakes_allowed = 4;
    // Without commands the rounds follow the wait.
    EXPECT_EQ(running.next(4), (std::vector<Event>{Event::Syncing{}, Event::NotSetUp{},
                                                   Event::Syncing{}, Event::NotSetUp{}}));
    if (cut == Cut::Commands) {
      // Moving the sender into a local destroys it at the end of this block, which closes the
      // channel while `running` lives on.
      auto gone = std::move(running.commands);
    } else if (cut == Cut::Events) {
      auto gone = std::move(running.events);
    }
    running.join();  // the command sender is still held but for Cut::Commands
    if (cut == Cut::Waker) {
      // The worker stopped at the false answer and did not wake the window again.
      EXPECT_EQ(running.wakes, 4);
      EXPECT_EQ(running.events.try_recv().error(), base::RecvError::Disconnected);
    }
  }
}

// The window's loop ends in the middle of a round: the rest of the round is not done.
TEST(NotesSyncWorker, AFalseWakeStopsTheDeliveries) {
  TwoAccounts t;
  Worker running(t.alice, 10min, {Send{"bob", item(1), {1}}, Send{"bob", item(2), {2}}});
  // The first round wakes three times and the second round's Syncing is the fourth, so the fifth
  // belongs to the first note's Sent.
  running.wakes_allowed = 5;  // the first note's report
  running.next(3);
  running.join();
  EXPECT_EQ(running.next(2), (std::vector<Event>{Event::Syncing{}, Event::Sent{false, "bob"}}));
  // Only the outcome of "notes", which the round had already, follows.
  EXPECT_EQ(running.next(), synced(0, 0, 0));
  EXPECT_EQ(running.events.try_recv().error(), base::RecvError::Disconnected);
  // The final Synced was put in the channel without a wake-up, since the window had already
  // answered that it is gone.
  EXPECT_EQ(running.wakes, 5);
  // The second note never left, and the single Padlocks request is from the first round: the
  // second did not go on to ask for the server's state.
  EXPECT_EQ(count(t.server, "SendToInbox"), 1u);
  EXPECT_EQ(count(t.server, "Padlocks"), 1u);
}

TEST(NotesSyncWorker, SpawnedWorkerReportsAndEndsWithItsEnds) {
  Device device;
  // Shared with the waker, because the spawned thread is not joined and may outlive this test.
  auto wakes = std::make_shared<std::atomic<int>>(0);
  // Counts the call, then answers true through the comma operator.
  auto ends = sync_worker::spawn(device.dirs, device.db, [wakes] { return ++*wakes, true; });
  EXPECT_EQ(ends.events.recv_for(20s).value(), Event::Syncing{});
  EXPECT_EQ(ends.events.recv_for(20s).value(), Event::NotSetUp{});
  EXPECT_EQ(*wakes, 2);
  // This copy keeps the command channel open after `ends` is gone, so the worker can only end
  // because its events have no receiver. The command sent next makes it start a round and find
  // that out.
  auto commands = ends.commands;
  { auto gone = std::move(ends); }
  ASSERT_TRUE(commands.send(WorkerCommand::SyncNow{}));
  EXPECT_TRUE(eventually([&] { return commands.receiver_gone(); }));
}

}  // namespace
}  // namespace tovarn::notes_app
