/*
 * Drives the client against two kinds of server. TestServer keeps users, devices and a log, so a
 * test can check both the reply and what reached the server; ScriptedServer answers from a JSON
 * script, for late, wrong or missing replies. A typical test makes a device key, opens a
 * Connection with the server's key pinned, calls it and compares the exact text of the error
 * chain. A device must be known before open succeeds: the Admin fixture redeems an invite first,
 * while scripted servers simply greet with a Welcome.
 */
#include "tovarn/client/client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "address.hpp"
#include "tovarn/testing/scripted_server.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::client {
namespace {

using nlohmann::json;
using proto::PublicKey;

// Gives the error's text followed by its causes, joined with ": ", as in "/x/server.addr:
// Permission denied". Tests compare the whole string, so a change of wording in the client shows
// up here.
std::string chain(const ClientError& e) {
  return base::error_chain(e);
}

// ASSERT can't be used in a function that returns a value. Bad hex therefore marks the test as
// failed and hands back a default key, so the test can run on.
PublicKey key_of(const std::string& hex) {
  auto key = PublicKey::from_hex(hex);
  EXPECT_TRUE(key);
  return key.value_or(PublicKey{});
}

// Generates a new key on each call, so two calls stand for two devices: the laptop's key and the
// phone's must differ for the server to tell them apart.
proto::DeviceKey new_key() {
  auto key = proto::DeviceKey::generate();
  EXPECT_TRUE(key);
  return *key;
}

// A loopback port with nothing listening on it.
std::uint16_t closed_port() {
  // sin_port stays 0, so bind takes a free port chosen by the kernel and getsockname reads it
  // back. Since the socket is closed without a listen, a connect to that port is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Keeps the order of the log. server.log() is asked anew on each call, which lets a test poll
// until an entry turns up.
std::vector<std::string> logged_kinds(const tovarn::testing::TestServer& server) {
  std::vector<std::string> kinds;
  for (const auto& entry : server.log()) kinds.push_back(entry["kind"]);
  return kinds;
}

TEST(Address, BareHostsAndAddressesGetTheDefaultPort) {
  struct Case {
    std::string_view given, resolved;
  };
  // One colon, as in tovarn.example:9000, starts a port, while ::1 is a bare IPv6 address and gets
  // brackets before the port is added. A bracketed host keeps its brackets, and [::1] without a
  // port still gets :7710. Empty text passes as an empty host and is not an error at this step.
  const Case cases[] = {
      {"192.168.1.10", "192.168.1.10:7710"},
      {"192.168.1.10:9000", "192.168.1.10:9000"},
      {"::1", "[::1]:7710"},
      {"2001:db8::5", "[2001:db8::5]:7710"},
      {"[::1]:9000", "[::1]:9000"},
      {"[::1]", "[::1]:7710"},
      {"tovarn.example", "tovarn.example:7710"},
      {"tovarn.example:9000", "tovarn.example:9000"},
      {"", ":7710"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::with_default_port(c.given), c.resolved) << c.given;
}

TEST(Address, ResolvesAddressesWithoutALookup) {
  struct Case {
    std::string_view given, first;
  };
  const Case cases[] = {
      {"192.168.1.10", "192.168.1.10:7710"},
      {"192.168.1.10:9000", "192.168.1.10:9000"},
      {"::1", "[::1]:7710"},
      {"[::1]", "[::1]:7710"},
      {"localhost:9000", ":9000"},
  };
  for (const auto& c : cases) {
    auto found = resolve(c.given);
    ASSERT_TRUE(found) << c.given << ": " << chain(found.error());
    // front() on an empty list is undefined, so emptiness is ruled out first.
    ASSERT_FALSE(found->empty());
    EXPECT_TRUE(found->front().to_string().ends_with(c.first)) << found->front().to_string();
  }
}

TEST(Address, Failures) {
  // The port has to be a number: a service name such as http is not looked up.
  auto bad_port = resolve("localhost:http");
  ASSERT_FALSE(bad_port);
  EXPECT_EQ(chain(bad_port.error()), "could not resolve localhost:http: invalid port value");

  // The resolver would read only "127.0.0.1" and connect there.
  for (std::string_view text : {std::string_view("127.0.0.1\0evil.example:7710", 27),
                                std::string_view("127.0.0.1:7710\0", 15)}) {
    // The lengths 27 and 15 count the NUL: 9 + 1 + 17 bytes, and 14 + 1. Without them each view
    // would end before the NUL, and the test would pass a plain address.
    auto nul = resolve(text);
    ASSERT_FALSE(nul);
    EXPECT_TRUE(nul.error().is<ClientError::Resolve>());
    EXPECT_TRUE(chain(nul.error()).ends_with(": the address holds a NUL character"));
  }

  // The port differs from run to run, so the address is built once and used again in the expected
  // text.
  auto address = "127.0.0.1:" + std::to_string(closed_port());
  auto refused = connect_tcp(address);
  ASSERT_FALSE(refused);
  EXPECT_EQ(chain(refused.error()), "could not connect to " + address + ": Connection refused");
}

TEST(Connect, SetsNoDelayAndTimeOuts) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // No accept call follows: the kernel completes the TCP handshake for a listening socket's
  // backlog, which is enough for connect_tcp to succeed.
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

  auto socket = connect_tcp("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  ::close(listener);
  ASSERT_TRUE(socket) << chain(socket.error());
  int nodelay = 0;
  // getsockopt overwrites len with the size it filled in, so len is set again before each call.
  len = sizeof nodelay;
  ::getsockopt(socket->fd(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
  EXPECT_EQ(nodelay, 1);
  // Both directions need a limit: without SO_SNDTIMEO, a send to a peer that stopped reading could
  // block for good once the buffers are full.
  for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    timeval tv{};
    len = sizeof tv;
    ::getsockopt(socket->fd(), SOL_SOCKET, option, &tv, &len);
    EXPECT_EQ(tv.tv_sec, 30);
  }
  // The socket must be in blocking mode for those time outs to mean anything. With O_NONBLOCK left
  // on, a read without data would fail at once instead of waiting up to 30 s.
  EXPECT_EQ(::fcntl(socket->fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(Connection, GreetingDecidesWhatOpenGives) {
  // alice:admin makes an invite that gives alice the admin role. The order matters below: the
  // first invite is redeemed, the second must stay unspent.
  tovarn::testing::TestServer server({.invites = {"alice:admin", "alice"}});
  auto pinned = key_of(server.public_key());
  auto key = new_key();

  // The handshake works, but no user has this key yet, so the greeting turns it away. The text
  // must hold the device's key, since the admin needs it for tovarn-admin allow.
  auto unknown = Connection::open(server.address(), key, pinned);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(chain(unknown.error()),
            "the server does not know this device; join it with an invite code (tovarn join CODE "
            "NAME), or on the server run: tovarn-admin allow " +
                proto::to_string(key.public_key) + " USER/NAME");

  auto invites = server.info()["invites"];
  auto first = proto::Invite::parse(invites[0]["code"].get<std::string>());
  ASSERT_TRUE(first);
  // redeem makes its own connection: the invite carries the address and the server's key, so
  // neither is passed here.
  auto redeemed = redeem(*first, key, "laptop");
  ASSERT_TRUE(redeemed) << chain(redeemed.error());
  EXPECT_EQ(*redeemed, (Redeemed{"alice", "laptop"}));

  // A known device keeps the second invite unspent and sends no Redeem.
  auto second = proto::Invite::parse(invites[1]["code"].get<std::string>());
  ASSERT_TRUE(second);
  auto again = redeem(*second, key, "laptop2");
  ASSERT_FALSE(again);
  EXPECT_EQ(chain(again.error()),
            "this device is on the server already, as alice/laptop; the invite was not used");
  auto kinds = logged_kinds(server);
  // The one Redeem is the laptop's: the second call learned from the greeting that the device is
  // known and stopped there.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "Redeem"), 1);

  // The same key that failed above now opens, and who() gives user and device joined by a slash.
  auto open = Connection::open(server.address(), key, pinned);
  ASSERT_TRUE(open) << chain(open.error());
  EXPECT_EQ(open->who(), "alice/laptop");
  EXPECT_EQ(open->address(), server.address());
  EXPECT_EQ(open->server_key(), pinned);

  // Disabling acts on the user, yet it shuts out the device, with a text that differs from the
  // unknown device's because the remedy is different.
  ASSERT_TRUE(server.admin({"disable", "alice"}));
  auto disabled = Connection::open(server.address(), key, pinned);
  ASSERT_FALSE(disabled);
  EXPECT_EQ(chain(disabled.error()),
            "this device's user is disabled on the server; an admin can enable it again");
}

TEST(Connection, AnotherServerKeyFailsBeforeTheThirdMessage) {
  tovarn::testing::TestServer server;
  PublicKey other;
  // A fixed key other than the server's; one repeated byte keeps the expected text the same on
  // each run.
  other.bytes.fill(7);
  auto open = Connection::open(server.address(), new_key(), other);
  ASSERT_FALSE(open);
  EXPECT_EQ(chain(open.error()), "server presented key " + server.public_key() + ", but " +
                                     proto::to_string(other) + " is pinned for it");
  // The server logs the failed handshake once it notices that the client went away.
  std::vector<std::string> kinds;
  // The entry is written at the server's own pace, so this polls up to 500 times at 10 ms, about 5
  // s, and stops at the first log that is not empty.
  for (int i = 0; i < 500 && (kinds = logged_kinds(server)).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A lone Handshake entry shows that the exchange ended there and that no request followed.
  EXPECT_EQ(kinds, std::vector<std::string>{"Handshake"});
}

// A connection of alice's laptop (an admin) to a fresh test server.
struct Admin {
  // The order of the members counts: the constructor needs server and key first, and destruction
  // runs backwards, so the connection goes before the server does.
  tovarn::testing::TestServer server;
  proto::DeviceKey key = new_key();
  std::optional<Connection> connection;

  // The options must include an invite for server.invite() to hand out. ASSERT can't be used in a
  // constructor, so a failed open leaves connection empty, and a test has to check it before use.
  Admin(tovarn::testing::TestServerOptions options = {.invites = {"alice:admin"}})
      : server(std::move(options)) {
    auto invite = proto::Invite::parse(server.invite());
    EXPECT_TRUE(invite);
    auto redeemed = redeem(*invite, key, "laptop");
    EXPECT_TRUE(redeemed) << chain(redeemed.error());
    auto open = Connection::open(server.address(), key, key_of(server.public_key()));
    EXPECT_TRUE(open) << chain(open.error());
    if (open) connection.emplace(std::move(*open));
  }
};

// Repeats id through the whole identifier, so change(1, "a") and change(2, "b") are different
// items, while the same number gives the same item again.
proto::Change change(std::uint8_t id, std::string_view body) {
  proto::Change c;
  c.id.bytes.fill(id);
  c.body.assign(body.begin(), body.end());
  return c;
}

TEST(Connection, EveryRequestGetsItsReply) {
  Admin admin;
  ASSERT_TRUE(admin.connection);
  auto& c = *admin.connection;

  auto pushed = c.push("notes", {change(1, "a"), change(2, "b")});
  ASSERT_TRUE(pushed) << chain(pushed.error());
  // One result per change. This is an ASSERT because the next check indexes the vector.
  ASSERT_EQ(pushed->size(), 2u);
  EXPECT_TRUE(std::holds_alternative<proto::PushResult::Accepted>((*pushed)[0].value));
  // Pulling from 0 starts at the beginning: both changes fit into one answer, so more is false.
  auto pulled = c.pull("notes", 0);
  ASSERT_TRUE(pulled) << chain(pulled.error());
  EXPECT_EQ(pulled->items.size(), 2u);
  EXPECT_FALSE(pulled->more);
  // The name notes is the same, but shared items are kept apart: pull_shared gives the one pushed
  // here, without the two above.
  ASSERT_TRUE(c.push_shared("notes", {change(3, "c")}));
  auto shared = c.pull_shared("notes", 0);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->items.size(), 1u);

  auto account = c.account();
  ASSERT_TRUE(account) << chain(account.error());
  EXPECT_EQ(account->user, "alice");
  EXPECT_EQ(account->role, proto::Role::Admin);
  EXPECT_EQ(account->device, "laptop");

  // The invite has to name this very server, by address and by key, since redeem has nothing else
  // to connect with.
  auto invite = c.invite();
  ASSERT_TRUE(invite) << chain(invite.error());
  EXPECT_EQ(invite->invite.address, admin.server.address());
  EXPECT_EQ(invite->invite.server_key, key_of(admin.server.public_key()));
  // Both sides are Unix milliseconds; an expiry in seconds would be a thousand times too small and
  // fail here.
  EXPECT_GT(invite->expires, static_cast<std::uint64_t>(proto::unix_time_ms()));
  auto phone = new_key();
  ASSERT_TRUE(redeem(invite->invite, phone, "phone"));
  auto devices = c.devices();
  ASSERT_TRUE(devices);
  // The laptop joined first and the phone second, and the list keeps that order. The size is
  // asserted because [1] is read next.
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ((*devices)[1].name, "phone");
  EXPECT_EQ((*devices)[1].key, phone.public_key);
  // No user is named, as the phone belongs to alice, whose connection this is.
  ASSERT_TRUE(c.revoke(std::nullopt, "phone"));

  // These steps build on one another: after the rename the later calls must say bobby, and the
  // removal comes last so that the lists in between still hold the user.
  ASSERT_TRUE(c.add_user("bob", proto::Role::Member));
  ASSERT_TRUE(c.rename_user("bob", "bobby"));
  ASSERT_TRUE(c.set_role("bobby", proto::Role::Admin));
  ASSERT_TRUE(c.set_disabled("bobby", true));
  auto users = c.users();
  ASSERT_TRUE(users);
  // alice and bobby: the phone was a device, not a user, and a disabled user is still listed.
  EXPECT_EQ(users->size(), 2u);
  auto names = c.user_names();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"alice", "bobby"}));
  ASSERT_TRUE(c.remove_user("bobby"));

  auto keys = c.shared_keys();
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0].generation, 1u);

  PublicKey padlock;
  padlock.bytes.fill(9);
  ASSERT_TRUE(c.set_padlock(padlock));
  auto padlocks = c.padlocks();
  ASSERT_TRUE(padlocks);
  EXPECT_EQ(*padlocks, (std::vector<proto::PadlockEntry>{{"alice", padlock}}));
  auto keyring = c.shared_keyring();
  ASSERT_TRUE(keyring);
  // The generation is 0 until a keyring is published; the publish below then uses 1.
  EXPECT_EQ(keyring->generation, 0u);
  ASSERT_TRUE(c.publish_keyring(1, {{"alice", padlock, {1, 2, 3}}}));
  // alice's copy for generation 1 went out with the publish, so nothing new is given and the count
  // is 0.
  auto given = c.give_copies(1, {{"alice", padlock, {4}}});
  ASSERT_TRUE(given) << chain(given.error());
  EXPECT_EQ(*given, 0u);

  ASSERT_TRUE(c.send_to_inbox("alice", proto::ItemId{}, {5, 6}));
  // The same recipient and item id as in the line before: the server refuses the repeat.
  auto refused = c.send_to_inbox("alice", proto::ItemId{}, {5, 6});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<ClientError::Server>());
  // A refusal leaves the conversation in step.
  EXPECT_TRUE(c.ping());

  auto kinds = logged_kinds(admin.server);
  // The order of the calls above, with the phone's Redeem right after Invite. SendToInbox stands
  // twice because a refused request is logged too. A call added above needs its entry at the same
  // place here.
  const std::vector<std::string> expected = {
      "Push",           "Pull",       "PushShared",  "PullShared",  "Account",
      "Invite",         "Redeem",     "Devices",     "Revoke",      "AddUser",
      "RenameUser",     "SetRole",    "SetDisabled", "Users",       "UserNames",
      "RemoveUser",     "SharedKeys", "SetPadlock",  "Padlocks",    "SharedKeyring",
      "PublishKeyring", "GiveCopies", "SendToInbox", "SendToInbox", "Ping"};
  // Hello, Closed and Handshake come from connections being made and ended, not from the calls
  // under test, and their place could shift with timing, so they are filtered out before the
  // comparison.
  std::vector<std::string> requests;
  for (const auto& k : kinds)
    if (k != "Hello" && k != "Closed" && k != "Handshake") requests.push_back(k);
  // The first Redeem is the fixture's own.
  ASSERT_FALSE(requests.empty());
  // erase on an empty vector would be undefined, hence the check just before.
  requests.erase(requests.begin());
  EXPECT_EQ(requests, expected);
}

TEST(Connection, FaultsOfTheTestServer) {
  Admin admin;
  ASSERT_TRUE(admin.connection);
  auto& c = *admin.connection;
  // The faults share one connection, so their order counts: the refusal and the wrong pong leave
  // it usable, while the drop ends it and has to come last.
  ASSERT_TRUE(admin.server.admin({"faults", "refuse=Account", "refuse-message=not today"}));
  auto refused = c.account();
  ASSERT_FALSE(refused);
  EXPECT_EQ(chain(refused.error()), "server error: not today");

  ASSERT_TRUE(admin.server.admin({"faults", "wrong-pong"}));
  auto pong = c.ping();
  ASSERT_FALSE(pong);
  EXPECT_EQ(chain(pong.error()), "unexpected response: expected a pong with our nonce");

  ASSERT_TRUE(admin.server.admin({"faults", "drop-before-reply=Users"}));
  auto dropped = c.users();
  ASSERT_FALSE(dropped);
  EXPECT_EQ(chain(dropped.error()), "the server closed the connection");
}

// The greeting for a device the server knows. open succeeds on it, so a scripted test gets as far
// as the request it is about.
json welcome() {
  return {{"kind", "Welcome"}, {"who", "alice/laptop"}};
}

// fields is taken by value, so adding kind leaves the caller's object alone. The default is an
// empty object, so reply("Done") holds nothing but its kind.
json reply(std::string kind, json fields = json::object()) {
  fields["kind"] = std::move(kind);
  return fields;
}

// A new key will do, since the script's greeting and not the key decides whether the device is
// known. A failure is reported here and comes back as nullopt, which the caller must check.
std::optional<Connection> open_scripted(const tovarn::testing::ScriptedServer& server) {
  EXPECT_TRUE(server.started()) << "the scripted server did not start";
  auto c = Connection::open(server.address(), new_key(), key_of(server.public_key()));
  EXPECT_TRUE(c) << chain(c.error());
  if (!c) return std::nullopt;
  return std::move(*c);
}

TEST(Connection, PingsCountTheirNonces) {
  // The script fixes the nonces at 0 and then 1. A client that started again from 0, or skipped a
  // number, would reject the second pong.
  tovarn::testing::ScriptedServer server(
      {{"hello", welcome()},
       {"replies", {reply("Pong", {{"nonce", 0}}), reply("Pong", {{"nonce", 1}})}}});
  auto c = open_scripted(server);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->ping());
  auto second = c->ping();
  EXPECT_TRUE(second) << chain(second.error());
}

// A server that sends a byte now and then has one deadline for each whole frame, and one for
// connecting, the handshake and the greeting together; neither outlives the opening.
TEST(Connection, SlowServersTimeOut) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    json trickle;  // where the server trickles, one byte every 0.2 s
    TimeLimits limits;
    bool opens;  // else the opening fails; when it opens, a ping follows
  };
  // Puts the opening limit at 60 s, far above the 3 s bound below, so a timely failure in these
  // rows must come from the frame limit.
  const auto frame = [](auto limit) { return TimeLimits{.frame = limit, .opening = 60s}; };
  // The opening row turns this round, with 60 s for a frame and 1.5 s for the opening, so there
  // the failure must come from the opening limit.
  const Case cases[] = {
      {"handshake, frame limit", {{"at", "handshake"}}, frame(1s), false},
      {"greeting, frame limit", {{"at", "hello"}}, frame(1s), false},
      {"handshake, opening limit", {{"at", "handshake"}}, {.frame = 60s, .opening = 1500ms}, false},
      {"reply, frame limit", {{"at", "reply"}}, frame(1s), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto trickle = c.trickle;
    // At one byte every 0.2 s, a 1 s limit lets through about five bytes. A time out that started
    // anew with each byte would not run out, so this tells a deadline for the frame from a limit
    // on a single read.
    trickle["gap"] = 0.2;
    tovarn::testing::ScriptedServer server(
        {{"hello", welcome()}, {"replies", {reply("Pong", {{"nonce", 0}})}}, {"trickle", trickle}});
    auto start = std::chrono::steady_clock::now();
    auto opened =
        Connection::open(server.address(), new_key(), key_of(server.public_key()), c.limits);
    // In the reply row the trickle starts with the pong, so the opening has to succeed and the
    // ping fails; in the others the opening itself fails.
    ASSERT_EQ(bool(opened), c.opens) << (opened ? "" : chain(opened.error()));
    std::string failure;
    if (opened) {
      auto pong = opened->ping();
      ASSERT_FALSE(pong);
      failure = chain(pong.error());
    } else {
      failure = chain(opened.error());
    }
    EXPECT_NE(failure.find("timed out"), std::string::npos) << failure;
    // 3 s leaves room above the 1 s and 1.5 s limits for a slow machine, yet is far below 60 s and
    // the socket's own 30 s time outs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }

  // After the greeting only the frame limit holds: a connection may idle past the opening's.
  tovarn::testing::ScriptedServer server(
      {{"hello", welcome()}, {"replies", {reply("Pong", {{"nonce", 0}})}}});
  auto c = Connection::open(server.address(), new_key(), key_of(server.public_key()),
                            {.frame = 30s, .opening = 300ms});
  ASSERT_TRUE(c) << chain(c.error());
  // 500 ms is past the 300 ms opening limit; were that deadline still in force, the ping would
  // time out.
  std::this_thread::sleep_for(500ms);
  auto pong = c->ping();
  EXPECT_TRUE(pong) << chain(pong.error());
}

TEST(Connection, WrongRepliesAreUnexpected) {
  using Op = std::function<std::expected<void, ClientError>(Connection&)>;
  // Drops a result's value but keeps its error, so calls with different return types fit the one
  // Op signature. Calls without a value need no wrapping.
  auto done = [](auto r) -> std::expected<void, ClientError> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  proto::Change one = change(1, "x");
  // Both are well-formed messages, so what fails is the check of the reply's kind. Calls that
  // expect Done get the pong, since Done would be the right answer for them.
  const json pong = reply("Pong", {{"nonce", 0}});
  const json done_reply = reply("Done");
  struct Case {
    std::string_view name;
    Op op;
    json answer;  // a reply or "close"
    std::string text;
  };
  // Besides wrong kinds, the table has the right kind with wrong content (ping and push), an Error
  // reply, whose message is passed on, and a close, which has a text of its own.
  const std::vector<Case> cases = {
      {"ping", [&](Connection& c) { return done(c.ping()); }, reply("Pong", {{"nonce", 5}}),
       "unexpected response: expected a pong with our nonce"},
      {"push",
       [&](Connection& c) {
         // Three changes go out and two results come back: the kind is right, but the results
         // could not be matched to the changes.
         return done(c.push("notes", {one, one, one}));
       },
       reply("PushResults", {{"results",
                              {{{"kind", "Accepted"}, {"rev", 1}, {"seq", 1}},
                               {{"kind", "Accepted"}, {"rev", 1}, {"seq", 2}}}}}),
       "unexpected response: expected one push result per change"},
      {"push_shared", [&](Connection& c) { return done(c.push_shared("notes", {one})); }, pong,
       "unexpected response: expected one push result per change"},
      {"pull", [&](Connection& c) { return done(c.pull("notes", 0)); }, pong,
       "unexpected response: expected items"},
      {"pull_shared", [&](Connection& c) { return done(c.pull_shared("notes", 0)); }, pong,
       "unexpected response: expected items"},
      {"account", [&](Connection& c) { return done(c.account()); }, done_reply,
       "unexpected response: expected the account"},
      {"account error", [&](Connection& c) { return done(c.account()); },
       reply("Error", {{"message", "no account here"}}), "server error: no account here"},
      {"account closed", [&](Connection& c) { return done(c.account()); }, "close",
       "the server closed the connection"},
      {"devices", [&](Connection& c) { return done(c.devices()); }, pong,
       "unexpected response: expected devices"},
      {"invite", [&](Connection& c) { return done(c.invite()); }, pong,
       "unexpected response: expected an invite"},
      {"revoke", [&](Connection& c) { return c.revoke(std::nullopt, "phone"); }, pong,
       "unexpected response: expected done"},
      {"users", [&](Connection& c) { return done(c.users()); }, pong,
       "unexpected response: expected users"},
      {"add_user", [&](Connection& c) { return c.add_user("bob", proto::Role::Member); }, pong,
       "unexpected response: expected done"},
      {"rename_user", [&](Connection& c) { return c.rename_user("bob", "b"); }, pong,
       "unexpected response: expected done"},
      {"set_role", [&](Connection& c) { return c.set_role("bob", proto::Role::Admin); }, pong,
       "unexpected response: expected done"},
      {"set_disabled", [&](Connection& c) { return c.set_disabled("bob", true); }, pong,
       "unexpected response: expected done"},
      {"remove_user", [&](Connection& c) { return c.remove_user("bob"); }, pong,
       "unexpected response: expected done"},
      {"shared_keys", [&](Connection& c) { return done(c.shared_keys()); }, pong,
       "unexpected response: expected the shared keys"},
      {"user_names", [&](Connection& c) { return done(c.user_names()); }, pong,
       "unexpected response: expected the users' names"},
      {"set_padlock", [&](Connection& c) { return c.set_padlock(PublicKey{}); }, pong,
       "unexpected response: expected done"},
      {"shared_keyring", [&](Connection& c) { return done(c.shared_keyring()); }, pong,
       "unexpected response: expected the shared keyring"},
      {"publish_keyring", [&](Connection& c) { return c.publish_keyring(1, {}); }, pong,
       "unexpected response: expected done"},
      {"give_copies", [&](Connection& c) { return done(c.give_copies(1, {})); }, done_reply,
       "unexpected response: expected how many copies were given"},
      {"send_to_inbox", [&](Connection& c) { return c.send_to_inbox("bob", {}, {}); }, pong,
       "unexpected response: expected done"},
      {"padlocks", [&](Connection& c) { return done(c.padlocks()); }, done_reply,
       "unexpected response: expected the padlocks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and connection for each row, so a closed conversation or one out of step can't
    // spill into the next.
    tovarn::testing::ScriptedServer server({{"hello", welcome()}, {"replies", {c.answer}}});
    auto connection = open_scripted(server);
    ASSERT_TRUE(connection);
    auto result = c.op(*connection);
    ASSERT_FALSE(result);
    EXPECT_EQ(chain(result.error()), c.text);
  }
}

TEST(Redeem, RepliesOtherThanRedeemed) {
  struct Case {
    json hello;
    json answer;
    std::string text;
    std::vector<std::string> requests;
  };
  const json unknown = reply("UnknownDevice");
  // The greeting decides whether a Redeem is sent at all. UnknownDevice leads to one, and its
  // answer then gives the error; a close or Disabled ends things earlier, so the list of requests
  // is empty.
  const Case cases[] = {
      {unknown, reply("Done"), "unexpected response: expected redeemed", {"Redeem"}},
      {unknown,
       reply("Error", {{"message", "invite expired"}}),
       "server error: invite expired",
       {"Redeem"}},
      {unknown, "close", "the server closed the connection", {"Redeem"}},
      {"close", "close", "the server closed the connection", {}},
      {reply("Disabled"),
       "close",
       "this device's user is disabled on the server; an admin can enable it again",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    tovarn::testing::ScriptedServer server({{"hello", c.hello}, {"replies", {c.answer}}});
    // Address and key must be the server's own for the handshake to work; the rest hardly matters,
    // as the answer to the Redeem comes from the script.
    proto::Invite invite{server.address(), "", key_of(server.public_key()), {}};
    auto result = redeem(invite, new_key(), "phone");
    ASSERT_FALSE(result);
    EXPECT_EQ(chain(result.error()), c.text);
    EXPECT_EQ(server.requests(), c.requests);
  }
}

TEST(ClientError, TextsAndCauses) {
  PublicKey key;
  key.bytes.fill(0xab);
  std::string ab;
  // The byte 0xab prints as "ab", so 32 bytes make 64 hex characters.
  for (int i = 0; i < 32; ++i) ab += "ab";
  struct Case {
    ClientError error;
    std::string chain;
  };
  // Rows with an error code show the system's text after the client's own; the others have no
  // cause, so their chain is a single text.
  const Case cases[] = {
      {ClientError::File{"/x/server.addr", std::make_error_code(std::errc::permission_denied)},
       "/x/server.addr: Permission denied"},
      {ClientError::MalformedPin{"/x/server.pub"},
       "/x/server.pub is malformed (expected a key of 64 hex characters)"},
      {ClientError(proto::ProtoError::Io{std::make_error_code(std::errc::broken_pipe)}),
       "connection i/o failed: Broken pipe"},
      {ClientError::OtherServer{key}, "this device is set up for another server (key " + ab +
                                          "); the invite code is for a "
                                          "different one"},
      {ClientError::SeveralServers{2},
       "this device's files are still in their old place, and it has 2 servers: which one they "
       "belong to is unclear"},
      {ClientError::OldFiles{},
       "this device's files are still in their old place; start tovarn hub once to move them"},
      {ClientError::Random{std::make_error_code(std::errc::function_not_supported)},
       "could not read random bytes: Function not implemented"},
  };
  for (const auto& c : cases) EXPECT_EQ(chain(c.error), c.chain);

  // The protocol error's text stands in for the client error's own, so it is not repeated.
  ClientError proto(proto::ProtoError(proto::ProtoError::Truncated{}));
  EXPECT_EQ(to_string(proto), "peer closed the connection unexpectedly");
  EXPECT_FALSE(cause(proto));

  // The debug form quotes strings and gives the fields by position in parentheses or, as for
  // MalformedPin, by name in braces.
  EXPECT_EQ(debug_string(ClientError::Server{"no"}), "Server(\"no\")");
  EXPECT_EQ(debug_string(ClientError::SeveralServers{3}), "SeveralServers(3)");
  EXPECT_EQ(debug_string(ClientError::MalformedPin{"/p"}), "MalformedPin { path: \"/p\" }");
}

}  // namespace
}  // namespace tovarn::client
