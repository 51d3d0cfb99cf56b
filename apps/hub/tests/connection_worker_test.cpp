// The connection worker against the test server on loopback: the refresh and what it reads,
// the problems a refresh reports, the requests and their texts, and the thread's rhythm.

#include "tovarn/hub/connection_worker.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::hub {

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads have to stay in the
// namespace of the types they print and not move into the unnamed one below.
inline void PrintTo(const ActionOutcome& o, std::ostream* os) {
  *os << std::visit(
      base::Overloaded{
          [](const ActionOutcome::Joined& v) { return "Joined(" + v.user + "/" + v.device + ")"; },
          [](const ActionOutcome::Invited& v) {
            // An invitation without a user is one for another device of the inviting user, printed
            // as "(own)".
            return "Invited(" + v.user.value_or("(own)") + ")";
          },
          [](const ActionOutcome::Revoked& v) { return "Revoked(" + v.device + ")"; },
          [](const ActionOutcome::Message& v) { return "Message(" + v.text + ")"; },
          [](const ActionOutcome::Failed& v) { return "Failed(" + v.text + ")"; },
      },
      o.kind);
}

// Writes to the stream inside the visitor instead of returning strings, so that Done can hand its
// outcome to the overload above.
inline void PrintTo(const ConnectionReply& r, std::ostream* os) {
  std::visit(
      base::Overloaded{
          [&](const ConnectionReply::Connecting& v) { *os << "Connecting(" << v.address << ")"; },
          [&](const ConnectionReply::Status& v) {
            *os << "Status(" << v.welcome << ", admin " << v.admin << ", " << v.users.size()
                << " users, pinned_now " << v.pinned_now << ")";
          },
          [&](const ConnectionReply::Unreachable& v) {
            *os << "Unreachable(" << v.problem.kind.index();
            // The variant's index tells the problems apart; Failed alone adds its text.
            if (auto f = v.problem.get_if<ConnectProblem::Failed>()) *os << ", " << f->text;
            *os << ")";
          },
          [&](const ConnectionReply::Done& v) {
            *os << "Done(";
            PrintTo(v.outcome, os);
            *os << ")";
          },
      },
      r.kind);
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovarn::testing::TempDir;
using tovarn::testing::TestServer;
using Reply = ConnectionReply;
using Outcome = ActionOutcome;

// Compared as a whole, so the wording is part of what the tests below check.
const Outcome kNotConnected = Outcome::Failed{"Not connected to the server"};

// Aborts on bad hex because a function that returns a value cannot use ASSERT, and a test has no
// use for a key that failed to parse.
proto::PublicKey key_of(const std::string& hex) {
  auto key = proto::PublicKey::from_hex(hex);
  if (!key) std::abort();
  return *key;
}

// How many requests of `kind` the server has answered (or refused) so far.
std::size_t requests(const TestServer& server, std::string_view kind) {
  std::size_t n = 0;
  for (const auto& e : server.log()) n += e["kind"] == kind;
  return n;
}

// How many connections a known device opened (joining opens one as an unknown device).
std::size_t greetings(const TestServer& server) {
  std::size_t n = 0;
  for (const auto& e : server.log()) n += e["kind"] == "Hello" && e["reply"] == "Welcome";
  return n;
}

// Binary mode keeps the trailing newline as written. A file that cannot be opened reads as an
// empty string, which then fails the comparison in the test.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The status in a reply (a copy, so that it outlives the reply), or a failure naming what came
// instead.
ServerStatus status(const Reply& reply) {
  // Any other reply is recorded as a failure that does not stop the test; the empty status
  // returned then makes the caller's own checks fail as well.
  auto s = reply.get_if<Reply::Status>();
  if (!s) ADD_FAILURE() << "not a status: " << ::testing::PrintToString(reply);
  return s ? *s : ServerStatus{};
}

// A device of this user: its own profile with one server folder, and the worker's session.
struct Device {
  TempDir temp;
  // Built from temp, which therefore has to be declared first. The session below starts without a
  // connection; the first refresh opens one.
  client::ServerDirs dirs = client::Profile(temp / "config", temp / "data").server("s");
  Session session;

  // Joining and pinning write into this folder, so it has to exist before any of the helpers below
  // run.
  Device() { EXPECT_TRUE(dirs.create_config_dir()); }

  // The number is the position in the list of invitations the server was started with, so
  // {"alice:admin", "bob"} gives alice at 0 and bob at 1.
  proto::Invite code(const TestServer& server, std::size_t invite = 0) {
    auto parsed = proto::Invite::parse(server.info()["invites"][invite]["code"].get<std::string>());
    if (!parsed) std::abort();
    return std::move(*parsed);
  }
  // Joins with the server's invitation number `invite`: pins the key and writes server.addr.
  void join(const TestServer& server, std::size_t invite, std::string_view name) {
    auto joined = dirs.join(code(server, invite), name);
    ASSERT_TRUE(joined) << base::error_chain(joined.error());
  }
  // Lets the server know this device without pinning anything here.
  void allow(const TestServer& server, const std::string& who) {
    // Unlike join, this leaves no server.pub behind, which is what a test of the first contact
    // needs.
    auto key = dirs.device_key();
    ASSERT_TRUE(key);
    ASSERT_TRUE(server.admin({"allow", proto::to_string(key->public_key), who}));
  }

  // The session is kept between calls, so a second refresh reuses the connection unless the test
  // drops it or a failure did. Without `shown` no other user's devices are asked for.
  Reply refresh(const TestServer& server, const std::optional<std::string>& shown = {}) {
    return worker::refresh(dirs, server.address(), session, shown);
  }
};

TEST(ConnectionRefresh, ReadsTheAccountDevicesAndUsersOnOneKeptConnection) {
  TestServer server({.invites = {"alice:admin", "bob"}, .extra_args = {"--name", "home"}});
  Device device;
  device.join(server, 0, "laptop");

  auto reply = device.refresh(server);
  const auto& s = status(reply);
  EXPECT_EQ(s.address, server.address());
  EXPECT_EQ(s.welcome, "alice/laptop");
  EXPECT_EQ(s.user, "alice");
  EXPECT_EQ(s.device, "laptop");
  EXPECT_EQ(s.server_name, "home");
  EXPECT_TRUE(s.admin);
  // The list holds alice's own devices only. Bob has not joined yet but is listed among the users
  // below, because his invitation already made him one.
  ASSERT_EQ(s.devices.size(), 1u);
  EXPECT_EQ(s.devices[0].name, "laptop");
  EXPECT_EQ(s.devices[0].key, device.dirs.device_key()->public_key);
  ASSERT_EQ(s.users.size(), 2u);
  EXPECT_EQ(s.users[0].name, "alice");
  EXPECT_EQ(s.users[1].name, "bob");
  EXPECT_EQ(s.shown, std::nullopt);
  EXPECT_GT(s.round_trip, 0ns);
  EXPECT_EQ(s.server_key, key_of(server.public_key()));
  EXPECT_FALSE(s.pinned_now);  // joining pinned it, not the worker

  // The account is read once per connection; everything else on every refresh.
  EXPECT_TRUE(status(device.refresh(server)).admin);
  // Two refreshes and one greeting: the session kept its connection. The join before them spoke as
  // an unknown device and is not counted.
  EXPECT_EQ(greetings(server), 1u);
  EXPECT_EQ(requests(server, "Account"), 1u);
  EXPECT_EQ(requests(server, "Ping"), 2u);
  EXPECT_EQ(requests(server, "Devices"), 2u);
  EXPECT_EQ(requests(server, "Users"), 2u);
}

TEST(ConnectionRefresh, AMemberGetsNoUsersAndNoOtherUsersDevices) {
  TestServer server({.invites = {"alice:admin", "bob"}});
  Device device;
  device.join(server, 1, "phone");
  // Asks for alice's devices on purpose: a member's worker must leave that wish out instead of
  // sending it and being refused.
  const auto& s = status(device.refresh(server, "alice"));
  EXPECT_FALSE(s.admin);
  EXPECT_TRUE(s.users.empty());
  EXPECT_EQ(s.shown, std::nullopt);
  EXPECT_EQ(requests(server, "Users"), 0u);
  EXPECT_EQ(requests(server, "Devices"), 1u);  // the shown user's were not asked for
}

// The account says alice is an admin, but the refusal of the user list outweighs it. The worker
// remembers this for the life of the connection, so it does not ask again on each refresh.
TEST(ConnectionRefresh, ARefusedUserListClearsTheAdminFlagUntilTheNextConnection) {
  TestServer server({.invites = {"alice:admin"}, .faults = {"refuse=Users"}});
  Device device;
  device.join(server, 0, "laptop");

  for (int round = 0; round < 3; ++round) {
    const auto& s = status(device.refresh(server, "alice"));
    EXPECT_FALSE(s.admin);
    EXPECT_TRUE(s.users.empty());
    EXPECT_EQ(s.shown, std::nullopt);
  }
  // Three rounds but one request: the first refusal cleared the flag, and the rounds after it
  // skipped the list.
  EXPECT_EQ(requests(server, "Users"), 1u);
  // A refused user list is no failed refresh; the connection stays in use.
  ASSERT_TRUE(device.session.connection);

  // "faults" without arguments clears the faults set before. The session still has to be dropped,
  // because the account and its admin flag are read once per connection.
  ASSERT_TRUE(server.admin({"faults"}));
  device.session.drop();
  const auto& s = status(device.refresh(server));
  EXPECT_TRUE(s.admin);
  EXPECT_EQ(s.users.size(), 1u);
  // One refused request from the rounds above and one answered on the new connection.
  EXPECT_EQ(requests(server, "Users"), 2u);
}

TEST(ConnectionRefresh, ShowsAnotherUsersDevicesToAnAdmin) {
  TestServer server({.invites = {"alice:admin", "bob"}});
  Device alice, bob;
  alice.join(server, 0, "laptop");
  bob.join(server, 1, "phone");

  const auto& s = status(alice.refresh(server, "bob"));
  // Guards the dereferences below; `shown` is empty when the devices were not asked for or were
  // refused.
  ASSERT_TRUE(s.shown);
  EXPECT_EQ(s.shown->user, "bob");
  ASSERT_EQ(s.shown->devices.size(), 1u);
  EXPECT_EQ(s.shown->devices[0].name, "phone");

  // A refused list of someone else's costs the shown devices only; a refused list of this
  // user's own is a failed refresh.
  const auto& missing = status(alice.refresh(server, "nobody"));
  EXPECT_EQ(missing.shown, std::nullopt);
  EXPECT_EQ(missing.users.size(), 2u);
  // The fault refuses the Devices request for alice's own list too, so the refresh as a whole
  // fails and carries the server's message behind "server error: ".
  ASSERT_TRUE(server.admin({"faults", "refuse=Devices", "refuse-message=not today"}));
  EXPECT_EQ(
      alice.refresh(server, "bob"),
      (Reply::Unreachable{server.address(), ConnectProblem::Failed{"server error: not today"}}));
  // A failed refresh gives up the connection even when the server merely refused; the requests
  // tested further down keep theirs in that case.
  EXPECT_FALSE(alice.session.connection);
}

// The news of a fresh pin has to survive a refresh that fails after pinning. The session holds it
// until a status has carried it to the page, and then forgets it.
TEST(ConnectionRefresh, PinsOnFirstContactAndSaysSoOnce) {
  TestServer server({.invites = {"alice"}});
  Device device;
  device.allow(server, "alice/laptop");
  // Makes sure the key is not pinned yet, as otherwise the test would pass through a different
  // path.
  ASSERT_FALSE(fs::exists(device.dirs.config / "server.pub"));

  // The first connection pins, but the refresh fails before a Status could tell the page.
  ASSERT_TRUE(server.admin({"faults", "drop-before-reply=Ping"}));
  EXPECT_TRUE(device.refresh(server).is<Reply::Unreachable>());
  // An error while reading the pin is turned into "no key" here, which does not equal the server's
  // key, so it fails the check as well.
  EXPECT_EQ(device.dirs.pinned_key().value_or(std::nullopt), key_of(server.public_key()));

  ASSERT_TRUE(server.admin({"faults"}));
  // This refresh connects a second time and finds the key already pinned. It is still true because
  // no status has told the page so far.
  EXPECT_TRUE(status(device.refresh(server)).pinned_now);
  EXPECT_FALSE(status(device.refresh(server)).pinned_now);
  device.session.drop();
  // A new connection to a server whose key is pinned does not raise the flag again.
  EXPECT_FALSE(status(device.refresh(server)).pinned_now);
}

TEST(ConnectionRefresh, ReportsWhyTheServerCannotBeUsed) {
  TestServer server;
  const auto key = key_of(server.public_key());
  // The key the server presents under the "other-key" fault. KeyMismatch holds the pinned key
  // first and the presented one second.
  const auto other = key_of(server.info()["other_key"].get<std::string>());
  struct Case {
    std::vector<std::string> admin;  // run on the server once the device "d{n}" joined
    ConnectProblem expected;
  };
  // The revocation names "alice/d0", the device of the first round, so that case has to stay at
  // the front. The others do not depend on their position.
  const Case cases[] = {
      {{"revoke", "alice/d0"}, ConnectProblem::UnknownDevice{}},
      {{"disable", "alice"}, ConnectProblem::Disabled{}},
      {{"faults", "other-key"}, ConnectProblem::KeyMismatch{key, other}},
      {{"faults", "refuse=Account", "refuse-message=not today"},
       ConnectProblem::Failed{"server error: not today"}},
  };
  // Each round invites and joins a new device, since the revoked one of round 0 could not be used
  // again.
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const auto& c = cases[n];
    SCOPED_TRACE(c.admin.at(0));
    auto code = server.admin({"invite", "alice:admin"});
    ASSERT_TRUE(code);
    auto invite = proto::Invite::parse(*code);
    ASSERT_TRUE(invite);
    Device device;
    // Joining must come before the admin command: it pins the real key and makes the device known,
    // so that the command is what breaks the refresh.
    ASSERT_TRUE(worker::join(device.dirs, *invite, "d" + std::to_string(n)).is<Outcome::Joined>());
    ASSERT_TRUE(server.admin(c.admin));
    EXPECT_EQ(device.refresh(server), (Reply::Unreachable{server.address(), c.expected}));
    EXPECT_FALSE(device.session.connection);
    // Undoes what the case did to the server. A fault or a disabled alice left over would make the
    // next round fail while joining.
    ASSERT_TRUE(server.admin({"faults"}));
    ASSERT_TRUE(server.admin({"enable", "alice"}));
  }
}

TEST(ConnectionRefresh, AServerThatIsGoneReadsWithItsCause) {
  TestServer server({.invites = {"alice"}});
  Device device;
  device.join(server, 0, "laptop");
  ASSERT_TRUE(device.refresh(server).is<Reply::Status>());
  // The session still holds an open connection at this point, so the refresh below meets a
  // conversation that breaks off and not a refused connect.
  server.stop();
  auto reply = device.refresh(server);
  auto problem = reply.get_if<Reply::Unreachable>();
  ASSERT_TRUE(problem) << ::testing::PrintToString(reply);
  auto failed = problem->problem.get_if<ConnectProblem::Failed>();
  ASSERT_TRUE(failed);
  // The dropped session is what makes the next refresh connect anew and get the system's own
  // reason, which can be compared word for word.
  EXPECT_FALSE(device.session.connection);
  // The connection was lost mid-conversation; the next refresh fails to connect at all.
  auto again = device.refresh(server);
  auto refused = again.get_if<Reply::Unreachable>()->problem.get_if<ConnectProblem::Failed>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text, "could not connect to " + server.address() + ": Connection refused");
}

TEST(ConnectionRefresh, WritesTheServersNameOnlyWhenItChanged) {
  TestServer server({.invites = {"alice"}, .extra_args = {"--name", "home"}});
  Device device;
  device.join(server, 0, "laptop");
  const auto name_file = device.dirs.config / "name";
  ASSERT_EQ(read(name_file), "home\n");
  // An hour back, so that any rewrite shows up in the file time even where the file system stores
  // times coarsely.
  const auto old = fs::file_time_type::clock::now() - 1h;
  fs::last_write_time(name_file, old);

  ASSERT_TRUE(device.refresh(server).is<Reply::Status>());
  device.session.drop();  // the account is read again on a new connection
  ASSERT_TRUE(device.refresh(server).is<Reply::Status>());
  // Two connections read the same name "home" and neither touched the file.
  EXPECT_EQ(fs::last_write_time(name_file), old);

  ASSERT_TRUE(server.admin({"name", "cottage"}));
  device.session.drop();
  EXPECT_EQ(status(device.refresh(server)).server_name, "cottage");
  EXPECT_EQ(read(name_file), "cottage\n");

  // A server without a name leaves the file as it is; a missing file counts as different.
  ASSERT_TRUE(server.admin({"name", ""}));
  device.session.drop();
  // The status passes on the empty name, while the file keeps "cottage" as the last name known.
  EXPECT_EQ(status(device.refresh(server)).server_name, "");
  EXPECT_EQ(read(name_file), "cottage\n");
  ASSERT_TRUE(server.admin({"name", "home"}));
  // The server's name is "home" again, and the file that held "cottage" is gone, so the name has
  // to be written afresh with its newline.
  fs::remove(name_file);
  device.session.drop();
  ASSERT_TRUE(device.refresh(server).is<Reply::Status>());
  EXPECT_EQ(read(name_file), "home\n");
}

// Joining does not fill the session, so these requests find no connection. The log keeps its
// length, which shows that they did not open one on their own.
TEST(ConnectionRequests, NeedAConnectionAndTryNone) {
  TestServer server({.invites = {"alice:admin"}});
  Device device;
  device.join(server, 0, "laptop");
  const auto before = server.log().size();
  EXPECT_EQ(worker::invite(device.session), kNotConnected);
  EXPECT_EQ(worker::revoke(device.session, "laptop"), kNotConnected);
  EXPECT_EQ(worker::user_action(device.session, UserAction::InviteFor{"alice"}), kNotConnected);
  EXPECT_EQ(server.log().size(), before);
}

TEST(ConnectionRequests, AdministerUsersWithTheirMessages) {
  TestServer server({.invites = {"alice:admin", "bob"}});
  Device alice, bob;
  alice.join(server, 0, "laptop");
  bob.join(server, 1, "phone");
  // The requests below use the session's connection and never make one, so a refresh has to come
  // first.
  ASSERT_TRUE(alice.refresh(server).is<Reply::Status>());

  struct Case {
    UserAction action;
    const char* message;
    const char* server_request;
  };
  // The rows build on each other: the device is revoked while its user is still called bob, and
  // the removal uses the name the rename gave. Mind the flag of SetEnabled: true leads to
  // "Disabled bob" and false to "Enabled bob".
  const Case cases[] = {
      {UserAction::SetRole{"bob", true}, "bob is an admin now", "SetRole"},
      {UserAction::SetRole{"bob", false}, "bob is a member now", "SetRole"},
      {UserAction::SetEnabled{"bob", true}, "Disabled bob: their devices are refused",
       "SetDisabled"},
      {UserAction::SetEnabled{"bob", false}, "Enabled bob", "SetDisabled"},
      {UserAction::RevokeDevice{"bob", "phone"}, "Revoked bob/phone", "Revoke"},
      {UserAction::RenameUser{"bob", "robert"}, "Renamed bob to robert", "RenameUser"},
      {UserAction::RemoveUser{"robert"},
       "Removed robert, their devices and their data. tovarn pass gives the shared logins a new "
       "key and lists the passwords robert knew.",
       "RemoveUser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Counted anew for each row because two rows may send the same kind, as both SetRole rows do;
    // only the growth by one belongs to this row.
    const auto before = requests(server, c.server_request);
    EXPECT_EQ(worker::user_action(alice.session, c.action), Outcome::Message{c.message});
    EXPECT_EQ(requests(server, c.server_request), before + 1);
  }
  // The server agrees, read by its own tool.
  auto dump = server.admin({"dump"});
  ASSERT_TRUE(dump);
  // Searching the whole state as text finds a leftover name wherever it is kept, without the test
  // knowing how the dump is laid out.
  auto state = nlohmann::json::parse(*dump);
  EXPECT_EQ(state.dump().find("robert"), std::string::npos);
  EXPECT_EQ(state.dump().find("phone"), std::string::npos);
}

TEST(ConnectionRequests, InvitationsJoinTheirUser) {
  TestServer server({.invites = {"alice:admin"}, .extra_args = {"--name", "home"}});
  Device alice;
  alice.join(server, 0, "laptop");
  ASSERT_TRUE(alice.refresh(server).is<Reply::Status>());

  struct Case {
    const char* name;
    std::function<Outcome()> request;
    std::optional<std::string> user;
  };
  // The last row invites carol again and needs the "add" row before it to have created her. No
  // user in the first row means the inviting user, alice.
  const Case cases[] = {
      {"own-device", [&] { return worker::invite(alice.session); }, std::nullopt},
      {"add",
       [&] {
         return worker::user_action(alice.session, UserAction::AddUser{"carol", false});
       },
       "carol"},
      {"admin-device",
       [&] {
         return worker::user_action(alice.session, UserAction::AddUser{"dave", true});
       },
       "dave"},
      {"second-device",
       [&] { return worker::user_action(alice.session, UserAction::InviteFor{"carol"}); }, "carol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = c.request();
    auto invited = outcome.get_if<Outcome::Invited>();
    ASSERT_TRUE(invited) << ::testing::PrintToString(outcome);
    EXPECT_EQ(invited->user, c.user);
    // A lower bound, since the exact expiry depends on when the test runs.
    EXPECT_GT(invited->expires, 1'700'000'000'000u);
    EXPECT_EQ(invited->invite.server_key, key_of(server.public_key()));
    EXPECT_EQ(invited->invite.name, "home");

    // A new device joins with it as that user.
    Device other;
    // The new device has nothing pinned, so it takes the server's key from the invitation. The
    // expected user falls back to alice for the row without one.
    auto joined = worker::join(other.dirs, invited->invite, c.name);
    EXPECT_EQ(joined,
              (Outcome::Joined{invited->invite.address, "home", c.user.value_or("alice"), c.name}));
  }
  const auto& s = status(alice.refresh(server));
  // Alice, carol and dave: the invitation for carol's second device added a device and no user.
  ASSERT_EQ(s.users.size(), 3u);
  EXPECT_EQ(s.users[2].name, "dave");
  EXPECT_EQ(s.users[2].role, proto::Role::Admin);
}

TEST(ConnectionRequests, ARefusalKeepsTheConnectionAndAnyOtherFailureDropsIt) {
  TestServer server({.invites = {"alice:admin"}});
  Device device;
  device.join(server, 0, "laptop");
  ASSERT_TRUE(device.refresh(server).is<Reply::Status>());

  // The server's own text alone.
  EXPECT_EQ(worker::revoke(device.session, "nothing-here"),
            Outcome::Failed{"alice has no device named nothing-here"});
  // A refusal is an ordinary answer on a working connection, so the account that was read stays
  // valid too.
  EXPECT_TRUE(device.session.connection);
  EXPECT_TRUE(device.session.account);
  ASSERT_TRUE(server.admin({"faults", "refuse=AddUser", "refuse-message=not today"}));
  EXPECT_EQ(worker::user_action(device.session, UserAction::AddUser{"erin", false}),
            Outcome::Failed{"not today"});
  // Adding a user takes two requests, AddUser and then Invite; a refusal of the first has to stop
  // the second.
  EXPECT_EQ(requests(server, "Invite"), 0u);  // no invitation for a user never added
  EXPECT_TRUE(device.session.connection);

  // A cut connection: the whole chain, and the session is gone.
  ASSERT_TRUE(server.admin({"faults", "drop-before-reply=SetRole"}));
  // Alice is an admin already, so it does not matter whether the server carried the request out
  // before the cut.
  auto outcome = worker::user_action(device.session, UserAction::SetRole{"alice", true});
  auto failed = outcome.get_if<Outcome::Failed>();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text, "the server closed the connection");
  EXPECT_FALSE(device.session.connection);
  // The account belongs to the connection and goes with it, so the next refresh reads it again.
  EXPECT_FALSE(device.session.account);
}

// The worker thread as a page starts it, with a waker that counts.
struct Worker {
  // Holds the page's ends of both channels; the thread owns the other two. The waker refers to
  // this object's counters, so the thread has to end before the object does.
  base::Sender<ConnectionRequest> requests;
  base::Receiver<ConnectionReply> replies;
  std::atomic<int> wakes = 0;
  // Set to false it stands for a loop that is gone, which makes the worker end.
  std::atomic<bool> awake = true;  // what the waker answers
  std::thread thread;

  // Each channel comes as a pair of sender and receiver, so the work goes to the private
  // constructor, which can split the pairs between page and thread.
  Worker(const client::ServerDirs& dirs, std::chrono::milliseconds wait)
      : Worker(base::channel<ConnectionRequest>(), base::channel<ConnectionReply>(), dirs, wait) {}

  // The next reply; a Failed outcome "(none)" when none came within a generous time.
  Reply next() {
    auto r = replies.recv_for(20s);
    return r ? *r : Reply::Done{Outcome::Failed{"(none)"}};
  }
  // The next reply that is not a Status: a timed refresh may come before a request's answer.
  Reply after_statuses() {
    // The loop ends even if the worker falls silent, because the reply that next() makes up after
    // its timeout is not a Status.
    auto r = next();
    while (r.is<Reply::Status>()) r = next();
    return r;
  }
  bool send(ConnectionRequest request) { return requests.send(std::move(request)).has_value(); }
  // Letting go of the sender is how the page tells the worker to end; the join after it would
  // otherwise wait forever. The inner scope destroys the sender before the join. Calling this
  // twice, or after a test joined the thread itself, does no harm.
  void stop() {
    { base::Sender<ConnectionRequest> gone = std::move(requests); }
    if (thread.joinable()) thread.join();
  }
  ~Worker() { stop(); }

 private:
  Worker(std::pair<base::Sender<ConnectionRequest>, base::Receiver<ConnectionRequest>> in,
         std::pair<base::Sender<ConnectionReply>, base::Receiver<ConnectionReply>> out,
         const client::ServerDirs& dirs, std::chrono::milliseconds wait)
      : requests(std::move(in.first)), replies(std::move(out.second)) {
    // Started in the body, when the counters and both channel ends are ready. The waker first
    // counts the call and then answers with `awake`.
    thread = std::thread(
        worker::connection_worker, dirs, std::move(in.second), std::move(out.first),
        [this] { return ++wakes, awake.load(); }, wait);
  }
};

TEST(ConnectionWorker, WithoutAnAddressItAnswersRequestsAndRefreshesNothing) {
  TestServer server({.invites = {"alice:admin"}});
  Device device;
  device.join(server, 0, "laptop");
  const auto logged = server.log().size();
  Worker running(device.dirs, 20ms);
  ASSERT_TRUE(running.send(ConnectionRequest::Invite{}));
  ASSERT_TRUE(running.send(ConnectionRequest::Revoke{"laptop"}));
  ASSERT_TRUE(running.send(ConnectionRequest::Users{UserAction::SetRole{"alice", true}}));
  ASSERT_TRUE(running.send(ConnectionRequest::ShowDevicesOf{"alice"}));
  // Four requests but three replies: ShowDevicesOf has no outcome of its own and shows its effect
  // in the next refresh, which does not happen without an address.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(running.next(), Reply::Done{kNotConnected});
  // 200 ms is room for ten waits of 20 ms, so a worker that refreshed on its timer would be
  // noticed here.
  EXPECT_EQ(running.replies.recv_for(200ms).error(), base::RecvError::Timeout);
  // One wake for each reply sent; neither the silent request nor the idle waits wake the loop.
  EXPECT_EQ(running.wakes, 3);
  EXPECT_EQ(server.log().size(), logged);
}

TEST(ConnectionWorker, ConnectsRefreshesAfterEachRequestAndEveryWait) {
  TestServer server({.invites = {"alice:admin"}});
  Device device;
  device.join(server, 0, "laptop");
  Worker running(device.dirs, 150ms);
  ASSERT_TRUE(running.send(ConnectionRequest::Connect{server.address()}));
  // Connecting is announced before the attempt, so that the page can show it while the connection
  // is being made.
  EXPECT_EQ(running.next(), Reply::Connecting{server.address()});
  EXPECT_EQ(status(running.next()).welcome, "alice/laptop");
  EXPECT_TRUE(running.next().is<Reply::Status>());  // the wait alone

  ASSERT_TRUE(running.send(ConnectionRequest::Revoke{"tablet"}));
  // Every 150 ms a status may slip in ahead of the answer, so statuses are passed over here.
  EXPECT_EQ(running.after_statuses(),
            Reply::Done{Outcome::Failed{"alice has no device named tablet"}});
  EXPECT_TRUE(running.next().is<Reply::Status>());  // still connected: no Connecting first
  EXPECT_EQ(greetings(server), 1u);

  // A new address starts over, announced.
  ASSERT_TRUE(running.send(ConnectionRequest::Connect{server.address()}));
  EXPECT_EQ(running.after_statuses(), Reply::Connecting{server.address()});
  EXPECT_TRUE(running.next().is<Reply::Status>());
  EXPECT_EQ(greetings(server), 2u);

  running.stop();
  // Takes out the replies the worker sent before it ended, so that the check below looks at an
  // empty channel.
  while (running.replies.try_recv()) {
  }
  EXPECT_TRUE(running.replies.senders_gone());
}

TEST(ConnectionWorker, TheShownUserFollowsRenamesAndRemovals) {
  TestServer server({.invites = {"alice:admin", "bob"}});
  Device alice, bob;
  alice.join(server, 0, "laptop");
  bob.join(server, 1, "phone");
  // With ten minutes between timed refreshes, each status seen in this test is the answer to a
  // request and the replies come in a fixed order.
  Worker running(alice.dirs, 10min);
  // Gives the status that follows a request, stepping over the Connecting that comes once, before
  // the first one.
  auto refreshed = [&] {
    auto reply = running.next();
    return reply.is<Reply::Connecting>() ? running.next() : reply;
  };
  ASSERT_TRUE(running.send(ConnectionRequest::Connect{server.address()}));
  EXPECT_EQ(status(refreshed()).shown, std::nullopt);
  ASSERT_TRUE(running.send(ConnectionRequest::ShowDevicesOf{"bob"}));
  // The request gets no Done; the refresh that follows it is the whole answer.
  ASSERT_TRUE(status(refreshed()).shown);

  ASSERT_TRUE(running.send(ConnectionRequest::Users{UserAction::RenameUser{"bob", "rob"}}));
  // The outcome comes before the refresh, which then already asks for the devices under the new
  // name.
  EXPECT_EQ(running.next(), Reply::Done{Outcome::Message{"Renamed bob to rob"}});
  auto shown = status(refreshed()).shown;
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->user, "rob");
  EXPECT_EQ(shown->devices.at(0).name, "phone");

  // Even a removal that fails stops showing the user.
  ASSERT_TRUE(server.admin({"faults", "refuse=RemoveUser", "refuse-message=no"}));
  ASSERT_TRUE(running.send(ConnectionRequest::Users{UserAction::RemoveUser{"rob"}}));
  EXPECT_EQ(running.next(), Reply::Done{Outcome::Failed{"no"}});
  // Rob still exists on the server because the removal was refused, so the empty value shows that
  // the worker itself stopped asking for him.
  EXPECT_EQ(status(refreshed()).shown, std::nullopt);
}

TEST(ConnectionWorker, AJoinMovesItToTheNewServerOnlyWhenItWorks) {
  TestServer first({.invites = {"alice"}});
  // Two invitations for bob, so that the second attempt does not depend on what became of the
  // first code.
  TestServer second({.invites = {"bob", "bob"}, .extra_args = {"--name", "second"}});
  Device device;
  device.join(first, 0, "laptop");
  Worker running(device.dirs, 10min);
  ASSERT_TRUE(running.send(ConnectionRequest::Connect{first.address()}));
  EXPECT_EQ(running.next(), Reply::Connecting{first.address()});
  EXPECT_TRUE(running.next().is<Reply::Status>());

  // The pinned key is the first server's: refused, and nothing changes.
  ASSERT_TRUE(running.send(ConnectionRequest::Join{device.code(second), "laptop"}));
  auto failed = running.next();
  ASSERT_TRUE(failed.is<Reply::Done>());
  EXPECT_TRUE(failed.get_if<Reply::Done>()->outcome.is<Outcome::Failed>());
  // The status comes from the first server and its greetings stay at 1: the failed join left the
  // address and the open connection alone.
  EXPECT_EQ(status(running.next()).address, first.address());  // same connection
  EXPECT_EQ(greetings(first), 1u);

  // Forgets the first server's key; while it is pinned, a join with the second server's code is
  // refused.
  ASSERT_TRUE(device.dirs.unpin());
  ASSERT_TRUE(running.send(ConnectionRequest::Join{device.code(second, 1), "laptop"}));
  EXPECT_EQ(running.next(),
            (Reply::Done{Outcome::Joined{second.address(), "second", "bob", "laptop"}}));
  // Nobody sent a Connect for this address. A join that works makes the worker take over the
  // address from the invitation.
  EXPECT_EQ(running.next(), Reply::Connecting{second.address()});
  EXPECT_EQ(status(running.next()).welcome, "bob/laptop");
  EXPECT_EQ(read(device.dirs.config / "name"), "second\n");
}

TEST(ConnectionWorker, EndsWhenThePageOrTheLoopIsGone) {
  TestServer server({.invites = {"alice"}});
  Device device;
  device.join(server, 0, "laptop");
  {
    Worker running(device.dirs, 20ms);
    // Set before the first request, so the very first wake, the one for Connecting, already tells
    // the worker that the loop is gone.
    running.awake = false;
    ASSERT_TRUE(running.send(ConnectionRequest::Connect{server.address()}));
    // Returns only if the waker's answer alone ends the thread. The destructor later finds nothing
    // left to join.
    running.thread.join();  // while the page still holds its sender
    EXPECT_EQ(running.wakes, 1);
  }
  {
    Worker running(device.dirs, 20ms);
    { auto gone = std::move(running.replies); }
    // Without an address the worker sends nothing by itself, so it needs a request to notice that
    // nobody receives its replies. The failed send ends it before it wakes the loop.
    ASSERT_TRUE(running.send(ConnectionRequest::Invite{}));
    running.thread.join();
    EXPECT_EQ(running.wakes, 0);
  }
}

TEST(ConnectionWorker, SpawnedItRunsDetachedUntilThePageLetsGo) {
  TestServer server({.invites = {"alice"}});
  Device device;
  device.join(server, 0, "laptop");
  // Shared with the waker and not a plain local, because a detached thread cannot be joined and
  // may still hold the waker when the test returns.
  auto wakes = std::make_shared<std::atomic<int>>(0);
  auto [requests_in, replies] =
      worker::spawn_pending(device.dirs.config, [wakes] { return ++*wakes, true; });
  ASSERT_TRUE(requests_in.send(ConnectionRequest::Connect{server.address()}));
  EXPECT_EQ(replies.recv_for(20s), Reply{Reply::Connecting{server.address()}});
  auto s = replies.recv_for(20s);
  ASSERT_TRUE(s);
  EXPECT_EQ(status(*s).welcome, "alice/laptop");
  { auto gone = std::move(requests_in); }
  // Disconnected, not Timeout: the worker let go of its sender, which is the only sign of its end
  // that can be seen from here.
  EXPECT_EQ(replies.recv_for(20s).error(), base::RecvError::Disconnected);
  // One wake for Connecting and one for the status.
  EXPECT_EQ(*wakes, 2);
}

// Starts a worker as a user whose threads are all used up; root's would not be counted.
void spawn_without_threads(const fs::path& config_dir) {
  // The group has to change first, since after setuid the process no longer has the right to do
  // so. This needs a process that may change its ids; otherwise it exits with 3 and the death test
  // fails for want of the message.
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
  // Set after the change of user, so that the limit is applied to a user it counts for. The exit
  // code 4 tells a failure here from one above.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_NPROC, &none) != 0) std::_Exit(4);
  // Expected not to return: the program ends inside this call with the message the test looks for.
  auto ends = worker::spawn(config_dir, [] { return true; });
  std::_Exit(0);  // not reached when the start failed as it should
}

TEST(ConnectionWorkerDeathTest, AThreadThatCannotStartEndsTheProgram) {
  // This style runs the test binary again for the child instead of only forking, which matters
  // because earlier tests may have left threads behind.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir temp;
  // The pattern is anchored, so the message has to be at the start of what the child writes to
  // stderr. A child that reaches its _Exit(0) counts as not having died.
  EXPECT_DEATH(spawn_without_threads(temp.path()), "^tovarn-hub: failed to spawn thread: ");
}

}  // namespace
}  // namespace tovarn::hub
