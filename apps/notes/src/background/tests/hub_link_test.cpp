// The hub link against the scripted hub of the browser tests, a peer written apart from ours.
#include "tovarn/notes_app/hub_link.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "scripted_hub.hpp"
#include "tovarn/base/hex.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::notes_app::hub_link {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using notes_app::testing::ScriptedHub;
using tovarn::testing::TempDir;

// Sixty-four characters pass as a token here, whereas the text "not a token" is turned down in
// OneOffRequests below.
const std::string kToken(64, 'c');

// Each byte of the key has the value `fill`, so keys made with different fills are different keys.
vault::Key key(std::uint8_t fill) {
  std::array<std::uint8_t, vault::kKeySize> bytes{};
  bytes.fill(fill);
  return vault::Key(std::span<const std::uint8_t, vault::kKeySize>(bytes));
}

// Generations 1 to `newest`.
vault::Keyring keyring(std::uint32_t newest, std::uint8_t fill = 1) {
  // Generation 1 gets the byte `fill` and generation g the byte `fill + g`. So keyring(2) holds
  // the fills 1 and 3, and keyring(1, 9) holds only the fill 9, which lets a test tell the two
  // apart wherever they might be swapped.
  vault::Keyring ring(key(fill));
  for (std::uint32_t g = 2; g <= newest; ++g)
    ring = *ring.with_new_key(key(static_cast<std::uint8_t>(fill + g)));
  return ring;
}

// Gives the form in which a keyring travels in the hub's answers. The hand-written keyrings in
// ChecksEachVaultsKeys follow the same layout.
std::string hex(const vault::Keyring& ring) {
  return base::to_hex(ring.encode());
}

// Turns an event into one line that the tests compare. Vaults shows only how many there are, so a
// test that cares about their contents has to look into the event itself. NotConnected is what
// remains when the three checks fail, and a further kind of event would print as that too.
std::string describe(const HubEvent& e) {
  if (const auto* p = e.get_if<HubEvent::Problem>()) return "Problem: " + p->text;
  if (const auto* f = e.get_if<HubEvent::RequestFailed>()) return "RequestFailed: " + f->text;
  if (const auto* v = e.get_if<HubEvent::Vaults>())
    return "Vaults: " + std::to_string(v->vaults.size());
  return "NotConnected";
}

// "nothing" stands both for a limit that ran out and for a channel whose sender has gone. A limit
// of 0ms looks only at what has been delivered already.
std::string next(base::Receiver<HubEvent>& events, std::chrono::milliseconds limit) {
  auto e = events.recv_for(limit);
  return e ? describe(*e) : "nothing";
}

// A window that is there until the test ends.
struct Window {
  // The flag is shared with the wakers, so a link that calls its waker after this Window is
  // destroyed still reads valid memory and gets the answer false. It is atomic because the link
  // may ask from another thread.
  std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(true);
  ~Window() { *open = false; }
  Waker waker() const {
    return [open = open] { return open->load(); };
  }
};

// The newline belongs to the file and not to the token: the requests logged by the hub carry the
// token without it. The stream is a temporary, so the file is closed, and complete, when the
// statement ends.
void write_token(const std::filesystem::path& file, const std::string& token) {
  std::ofstream(file) << token << "\n";
}

// One subscription round, ended by its first delivered event.
HubEvent first_event(const std::filesystem::path& socket, const std::filesystem::path& token) {
  auto [tx, rx] = base::channel<HubEvent>();
  // A waker that answers false tells `run` that the window is gone, so it returns after the first
  // event instead of going on to listen or to retry.
  Reporter reporter(tx, [] { return false; });
  run(socket, token, reporter);
  // `run` has returned by now, so the event is either in the channel or will not come, and there
  // is no need to wait.
  auto e = rx.try_recv();
  if (!e) return HubEvent::Problem{"no event"};
  return std::move(*e);
}

// Takes a single link through the states in turn: no hub, a hub without a token file, a paired
// hub, and a hub that quits. The link is never restarted, so each change has to be noticed by its
// own rounds.
TEST(HubLink, FollowsTheHubFromAbsentToPaired) {
  TempDir dir;
  ScriptedHub hub(dir.path());
  const auto token_file = dir / "notes.pass";
  Window window;
  // The hub object exists but its process does not, so the link has a socket path with nothing
  // listening on it.
  auto link = start(hub.socket(), token_file, window.waker());

  // Down on every round, reported once.
  EXPECT_EQ(next(link.events, 10s), "Problem: tovarn hub is not running");
  // The limit is longer than the pause of about two seconds between rounds, so at least one more
  // round has failed by then without a second report.
  EXPECT_EQ(next(link.events, 2500ms), "nothing");

  // The two keyrings differ in fill and in length, so an answer whose `keyring` and `shared` were
  // mixed up would not compare equal below.
  const auto ring = keyring(2);
  const auto shared = keyring(1, 9);
  // The first vault has all the optional fields and the second has none of them, which must come
  // out as two empty optionals.
  json vaults = {{"type", "vaults"},
                 {"vaults",
                  {{{"server", "home"},
                    {"name", "Home"},
                    {"generation", 2},
                    {"keyring", hex(ring)},
                    {"shared", hex(shared)}},
                   {{"server", "work"}, {"name", "Work"}}}}};
  // The same answer pushed twice on one connection.
  hub.script({{"frames",
               {{"vaults", json::array({{{"answer", vaults}},
                                        {{"sleep", 0.2}},
                                        {{"answer", vaults}},
                                        {{"silence", true}}})}}}});
  // The hub is up but the token file is still absent, so the link reports NotConnected. It says so
  // once, although it keeps looking.
  hub.start();
  EXPECT_EQ(next(link.events, 5s), "NotConnected");
  EXPECT_EQ(next(link.events, 2500ms), "nothing");

  // Nothing tells the link about the new file. It has to read the path again on a later round,
  // which the limit of five seconds leaves time for.
  write_token(token_file, kToken);
  // Both pushes arrive as events although they are equal: a Vaults answer is not held back as a
  // repetition, unlike a Problem or NotConnected.
  for (int i = 0; i < 2; ++i) {
    auto e = link.events.recv_for(5s);
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->is<HubEvent::Vaults>()) << describe(*e);
    const auto& got = e->get_if<HubEvent::Vaults>()->vaults;
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (HubVault{"home", "Home", ring, shared}));
    EXPECT_EQ(got[1], (HubVault{"work", "Work", std::nullopt, std::nullopt}));
  }
  // One logged request for two answers shows that both came over a single subscription. The rounds
  // without a token file sent nothing, or they would be in the log as well.
  auto log = hub.wait_for_log(1);
  ASSERT_EQ(log.size(), 1u);
  // The bytes are compared as text, so the order of the fields and the absence of spaces are fixed
  // too.
  EXPECT_EQ(log[0]["bytes"], R"({"type":"vaults","token":")" + kToken + R"("})");

  // The hub goes away: the window hears that it quit, then that it is not running.
  hub.stop();
  EXPECT_EQ(next(link.events, 5s), "Problem: tovarn hub quit");
  EXPECT_EQ(next(link.events, 5s), "Problem: tovarn hub is not running");
}

// Each case scripts one answer to the "vaults" request and compares the first event of a fresh
// round. Some rows are answers that must be accepted, placed next to the refused ones to mark
// where the border runs.
TEST(HubLink, RefusedAnswersEndTheRound) {
  TempDir dir;
  ScriptedHub hub(dir.path());
  hub.start();
  const auto token_file = dir / "notes.pass";
  write_token(token_file, kToken);
  const std::string unreachable = "Problem: tovarn hub could not be reached: ";
  const std::string good = hex(keyring(1));
  // Wraps vault entries into one scripted answer step. An empty string gives an answer with no
  // vaults.
  auto vaults = [](const std::string& entries) {
    return R"({"answer":{"type":"vaults","vaults":[)" + entries + "]}}";
  };
  struct Case {
    std::string name;
    std::string steps;  // JSON
    std::string event;
  };
  // The texts are matched in full. Dropping the first digit of `good` leaves an odd number of
  // digits, which cannot be hex bytes. The malformed message is 17 characters long, hence column
  // 17 in its error. A length of 1048577 is refused on the announced length alone, while a message
  // padded to exactly 1048576 bytes is read. For "exactly the limit", insert(1, ...) puts `pad_to`
  // directly after the opening brace of the step. The answer with keys must show `<secret>` in
  // place of the keyring, because this text reaches the user.
  const Case cases[] = {
      {"odd keyring",
       "[" +
           vaults(R"({"server":"s","name":"n","generation":1,"keyring":")" + good.substr(1) +
                  R"("})") +
           "]",
       unreachable + "the keyring is not hex"},
      {"second entry without generation",
       "[" +
           vaults(R"({"server":"s","name":"n","generation":1,"keyring":")" + good +
                  R"("},{"server":"t","name":"m","keyring":")" + good + R"("})") +
           "]",
       unreachable + "a keyring without its generation, or the other way round"},
      {"type last", R"([{"raw":"{\"vaults\":[],\"type\":\"vaults\"}"}])", "Vaults: 0"},
      {"unpaired", R"([{"answer":{"type":"unpaired"}}])", "NotConnected"},
      {"error", R"([{"answer":{"type":"error","message":"the hub is busy"}}])",
       unreachable + "the hub is busy"},
      {"another kind", R"([{"answer":{"type":"shown"}}])",
       unreachable + "tovarn hub answered Shown"},
      {"keys instead", R"([{"answer":{"type":"keys","generation":3,"keyring":")" + good + R"("}}])",
       unreachable + "tovarn hub answered Keys { generation: 3, keyring: <secret> }"},
      {"malformed", R"([{"raw":"{\"type\":\"vaults\","}])",
       unreachable + "EOF while parsing an object at line 1 column 17"},
      {"a field of the wrong kind", R"([{"answer":{"type":"vaults","vaults":5}}])",
       unreachable + "invalid type: integer `5`, expected a sequence"},
      {"over the limit", R"([{"length":1048577}])",
       unreachable + "a message of 1048577 bytes is over the limit of 1048576"},
      {"exactly the limit", "[" + vaults("").insert(1, R"("pad_to":1048576,)") + "]", "Vaults: 0"},
      {"cut short", R"([{"length":10},{"close":true}])",
       unreachable + "the message ended after 0 of 10 bytes"},
      {"closed", R"([{"close":true}])", "Problem: tovarn hub quit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same hub process serves all the cases. It reads the script again for each request, so
    // replacing the file is enough to change its next answer.
    hub.script(json{{"frames", {{"vaults", json::parse(c.steps)}}}});
    EXPECT_EQ(describe(first_event(hub.socket(), token_file)), c.event);
  }
}

TEST(HubLink, ARefusedAnswerIsRetriedAfterThePause) {
  TempDir dir;
  ScriptedHub hub(dir.path());
  // "abc" has three digits, so decoding fails in every round and the link has a reason to try
  // again.
  hub.script(json::parse(R"({"frames":{"vaults":[{"answer":{"type":"vaults","vaults":[)"
                         R"({"server":"s","name":"n","generation":1,"keyring":"abc"}]}}]}})"));
  hub.start();
  const auto token_file = dir / "notes.pass";
  write_token(token_file, kToken);
  Window window;
  auto link = start(hub.socket(), token_file, window.waker());
  EXPECT_EQ(next(link.events, 5s),
            "Problem: tovarn hub could not be reached: the keyring is not hex");
  // The second logged request is the retry. Waiting for it before looking at the channel makes
  // sure that there was a second failure to keep quiet about.
  auto log = hub.wait_for_log(2);
  ASSERT_EQ(log.size(), 2u);
  // Both times were noted by the hub as it logged the requests, so delays in this test's own
  // thread do not distort the gap.
  double gap = log[1]["at"].get<double>() - log[0]["at"].get<double>();
  // The pause is about two seconds. The lower bound allows for coarse timing and the upper one for
  // a slow machine.
  EXPECT_GT(gap, 1.9);
  EXPECT_LT(gap, 3.0);
  // The same failure again is not news.
  EXPECT_EQ(next(link.events, 500ms), "nothing");
}

// Runs single commands through `request_once`, without a link. Each case checks four things
// together: the bytes the hub saw, the event, the wake-ups and the line on stderr.
TEST(HubLink, OneOffRequests) {
  TempDir dir;
  ScriptedHub hub(dir.path());
  hub.start();
  const auto token_file = dir / "notes.pass";
  struct Case {
    std::string name;
    HubCommand command;
    // Empty means that no token file exists during the case.
    std::optional<std::string> token;
    json script;
    std::string sent;   // the request's bytes; empty when none is sent
    std::string event;  // "nothing" when none
    std::string printed;
  };
  const std::string lock_bytes = R"({"type":"lock","token":")" + kToken + R"("})";
  const json paired = {{"paired", {kToken}}};
  // The show requests carry no token and need no pairing, while a lock sends the token and
  // succeeds only when the script lists it as paired. With an empty script the same lock is
  // answered Unpaired. A failure after the hub was tried gives both an event and a printed line. A
  // lock without a usable token file never gets as far as the hub: it is printed only, and neither
  // an event nor a logged request follows.
  const Case cases[] = {
      {"show home", HubCommand::ShowHome, std::nullopt, json::object(), R"({"type":"show"})",
       "nothing", ""},
      {"show device", HubCommand::ShowDevice, std::nullopt, json::object(),
       R"({"type":"show","page":"device"})", "nothing", ""},
      {"show refused", HubCommand::ShowHome, std::nullopt,
       json::parse(R"({"frames":{"show":[{"answer":{"type":"error","message":"no window"}}]}})"),
       R"({"type":"show"})", "RequestFailed: tovarn hub answered Error { message: \"no window\" }",
       "tovarn-notes: tovarn hub answered Error { message: \"no window\" }\n"},
      {"show hung up", HubCommand::ShowDevice, std::nullopt,
       json::parse(R"({"frames":{"show":[{"close":true}]}})"), R"({"type":"show","page":"device"})",
       "RequestFailed: Could not reach tovarn hub: tovarn hub hung up",
       "tovarn-notes: Could not reach tovarn hub: tovarn hub hung up\n"},
      {"lock", HubCommand::Lock, kToken, paired, lock_bytes, "nothing", ""},
      {"lock unpaired", HubCommand::Lock, kToken, json::object(), lock_bytes,
       "RequestFailed: Could not lock: tovarn hub answered Unpaired",
       "tovarn-notes: Could not lock: tovarn hub answered Unpaired\n"},
      {"lock refused", HubCommand::Lock, kToken,
       json::parse(R"({"frames":{"lock":[{"answer":{"type":"error","message":"busy"}}]}})"),
       lock_bytes, "RequestFailed: Could not lock: busy", "tovarn-notes: Could not lock: busy\n"},
      {"lock misread", HubCommand::Lock, kToken,
       json::parse(R"({"frames":{"lock":[{"raw":"[]"}]}})"), lock_bytes,
       "RequestFailed: Could not lock: invalid type: sequence, expected internally tagged enum "
       "Response at line 1 column 2",
       "tovarn-notes: Could not lock: invalid type: sequence, expected internally tagged enum "
       "Response at line 1 column 2\n"},
      {"lock without token file", HubCommand::Lock, std::nullopt, paired, "", "nothing",
       "tovarn-notes: not connected to tovarn hub\n"},
      {"lock with a bad token file", HubCommand::Lock, "not a token", paired, "", "nothing",
       "tovarn-notes: reading " + token_file.string() + ": " + token_file.string() +
           " holds no token\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have left a token file, and the cases without a token depend on there
    // being none.
    std::filesystem::remove(token_file);
    if (c.token) write_token(token_file, *c.token);
    hub.script(c.script);
    // The log grows over all the cases because the hub keeps running, so each case counts from
    // where the one before it stopped.
    const auto before = hub.log().size();
    auto [tx, rx] = base::channel<HubEvent>();
    int wakes = 0;
    ::testing::internal::CaptureStderr();
    // The request is finished when this returns, which is why a plain int can count the wake-ups
    // and why the checks below need no waiting.
    request_once(
        hub.socket(), token_file, tx, [&] { return ++wakes > 0; }, c.command);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed);
    EXPECT_EQ(next(rx, 0ms), c.event);
    // An event comes with exactly one wake-up, and a case without an event must not wake the
    // window at all.
    EXPECT_EQ(wakes, c.event == "nothing" ? 0 : 1);
    auto log = hub.log();
    ASSERT_EQ(log.size(), before + (c.sent.empty() ? 0 : 1));
    if (!c.sent.empty()) {
      EXPECT_EQ(log.back()["bytes"], c.sent);
    }
  }

  // No hub at all.
  auto [tx, rx] = base::channel<HubEvent>();
  ::testing::internal::CaptureStderr();
  // The last case left an unusable token file behind, which does not matter here because ShowHome
  // does not need one. The stderr text is captured only to keep it out of the test's output.
  request_once(
      dir / "elsewhere.sock", token_file, tx, [] { return true; }, HubCommand::ShowHome);
  (void)::testing::internal::GetCapturedStderr();
  // A one-off request passes on the system's own reason, where the subscription would report that
  // the hub is not running.
  EXPECT_EQ(next(rx, 0ms), "RequestFailed: Could not reach tovarn hub: No such file or directory");
}

TEST(HubLink, LockGivesUpOnASilentHub) {
  TempDir dir;
  ScriptedHub hub(dir.path());
  // Only the lock request is met with silence. The subscription keeps the hub's usual answer, so
  // the link still comes up as NotConnected.
  hub.script(json::parse(R"({"frames":{"lock":[{"silence":true}]}})"));
  hub.start();
  write_token(dir / "notes.pass", kToken);
  Window window;
  auto link = start(hub.socket(), dir / "notes.pass", window.waker());
  EXPECT_EQ(next(link.events, 10s), "NotConnected");
  auto asked = std::chrono::steady_clock::now();
  // The command goes through the link's channel, so this also covers the way from `link.commands`
  // to the request.
  ASSERT_TRUE(link.commands.send(HubCommand::Lock));
  // This is the system's text for EAGAIN, which a read on a socket gives when its receive timeout
  // runs out.
  EXPECT_EQ(next(link.events, 15s),
            "RequestFailed: Could not lock: Resource temporarily unavailable");
  auto took = std::chrono::steady_clock::now() - asked;
  // The link gives up after about ten seconds. The lower bound shows that it really waited, and
  // the upper one that it waited only once.
  EXPECT_GT(took, 9500ms);
  EXPECT_LT(took, 12s);
}

TEST(HubLink, NoTokenGoesToAnotherUsersSocket) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "running the scripted hub as another user through setpriv needs root";
  TempDir dir;
  // The hub's user must be able to pass through this directory to reach its own folder inside it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const auto folder = dir / "hub";
  std::filesystem::create_directories(folder);
  // The hub runs with user and group 65534 and without root's supplementary groups, so its socket
  // belongs to a user other than the one running the test.
  ScriptedHub hub(folder, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  // This has to come before the chown below, because `script` puts a new file in place that would
  // belong to root again. The token is listed as paired, so it is not the hub that turns the
  // requests down.
  hub.script({{"paired", {kToken}}});
  for (const auto& p : {folder, folder / "runtime", folder / "script.json"})
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
  hub.start();
  const auto token_file = dir / "notes.pass";
  write_token(token_file, kToken);

  // The owner of the socket is checked before the token is sent. The log at the end confirms it,
  // since it holds neither a "vaults" nor a "lock" request.
  EXPECT_EQ(describe(first_event(hub.socket(), token_file)),
            "Problem: tovarn hub could not be reached: the socket belongs to another user");
  auto [tx, rx] = base::channel<HubEvent>();
  ::testing::internal::CaptureStderr();
  request_once(
      hub.socket(), token_file, tx, [] { return true; }, HubCommand::Lock);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tovarn-notes: Could not lock: the socket belongs to another user\n");
  EXPECT_EQ(next(rx, 0ms), "RequestFailed: Could not lock: the socket belongs to another user");
  // A request without a token still goes there.
  request_once(
      hub.socket(), token_file, tx, [] { return true; }, HubCommand::ShowHome);
  EXPECT_EQ(next(rx, 0ms), "nothing");
  auto log = hub.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["bytes"], R"({"type":"show"})");
}

TEST(HubLink, ReportsOnlyNews) {
  auto [tx, rx] = base::channel<HubEvent>();
  bool window_open = true;
  // The waker reads `window_open` by reference, so the test can close and reopen the window
  // between reports.
  Reporter reporter(tx, [&] { return window_open; });
  struct Step {
    HubEvent event;
    std::string key;
    bool delivered;
  };
  // Only the latest key counts. NotConnected is held back when it directly follows itself, but it
  // is news again once a Vaults event has come between. Vaults is delivered even when its key
  // repeats, since its contents may have changed.
  const Step steps[] = {
      {HubEvent::Problem{"tovarn hub is not running"}, "tovarn hub is not running", true},
      {HubEvent::Problem{"tovarn hub is not running"}, "tovarn hub is not running", false},
      {HubEvent::Problem{"tovarn hub could not be reached: x"},
       "tovarn hub could not be reached: x", true},
      {HubEvent::NotConnected{}, "not connected", true},
      {HubEvent::NotConnected{}, "not connected", false},
      {HubEvent::Vaults{}, "vaults", true},
      {HubEvent::Vaults{}, "vaults", true},
      {HubEvent::NotConnected{}, "not connected", true},
      {HubEvent::Problem{"tovarn hub quit"}, "quit", true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(describe(s.event) + " after " + s.key);
    // A report that is held back still returns true. The result says whether the window is there,
    // and not whether an event was sent.
    EXPECT_TRUE(reporter.report(s.event, s.key));
    EXPECT_EQ(next(rx, 0ms), s.delivered ? describe(s.event) : "nothing");
  }
  window_open = false;
  EXPECT_FALSE(reporter.report(HubEvent::Vaults{}, "vaults"));
  { auto gone = std::move(rx); }
  // With the waker answering true again, only the dropped receiver can make the report fail. The
  // key differs from the latest ones, so the event is not held back as a repetition before the
  // channel is tried.
  window_open = true;
  EXPECT_FALSE(reporter.report(HubEvent::NotConnected{}, "not connected"));
}

TEST(HubLink, ChecksEachVaultsKeys) {
  const auto two = keyring(2);
  const auto one = keyring(1);
  struct Case {
    std::string name;
    agent::VaultKeys entry;
    // Empty when the entry is expected to pass. Otherwise it is the full error text, and the two
    // keyrings below are not looked at.
    std::string fault;
    std::optional<vault::Keyring> keyring = std::nullopt;
    std::optional<vault::Keyring> shared = std::nullopt;
  };
  auto secret = [](std::string s) {
    return std::optional<base::SecretString>(base::SecretString(s));
  };
  std::string upper = hex(two);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // A key starting with the bytes 10 and 11, written "0A0b": either case within one pair.
  std::array<std::uint8_t, vault::kKeySize> ten_eleven{};
  ten_eleven[0] = 10;
  ten_eleven[1] = 11;
  const vault::Keyring mixed_ring{
      vault::Key(std::span<const std::uint8_t, vault::kKeySize>(ten_eleven))};
  std::string mixed = hex(mixed_ring);
  // The encoding of this ring starts with "0100000001000000", a count of 1 and generation 1, so
  // the first "0a0b" found is the start of the key.
  mixed.replace(mixed.find("0a0b"), 4, "0A0b");
  // An entry lists server, name, generation, keyring and shared keyring. The encoding is a 4-byte
  // count, lowest byte first, then a 4-byte generation and the key for each. So "00000000" is a
  // ring of no keys, "01000000" promises one key and ends there, and the long literal counts two
  // keys that both claim generation 1. "generation behind" pairs a ring that reaches generation 2
  // with the number 1. The shared keyring has no generation beside it and may come alone.
  const Case cases[] = {
      {"locked", {"s", "n"}, ""},
      {"unlocked", {"s", "n", 2, secret(hex(two))}, "", two},
      {"upper case hex", {"s", "n", 2, secret(upper)}, "", two},
      {"cases mixed in a pair", {"s", "n", 1, secret(mixed)}, "", mixed_ring},
      {"shared only",
       {"s", "n", std::nullopt, std::nullopt, secret(hex(one))},
       "",
       std::nullopt,
       one},
      {"both", {"s", "n", 1, secret(hex(one)), secret(hex(two))}, "", one, two},
      {"keyring without generation",
       {"s", "n", std::nullopt, secret(hex(one))},
       "a keyring without its generation, or the other way round"},
      {"generation without keyring",
       {"s", "n", 1},
       "a keyring without its generation, or the other way round"},
      {"odd length", {"s", "n", 1, secret(hex(one) + "0")}, "the keyring is not hex"},
      {"not a hex letter",
       {"s", "n", 1, secret("g" + hex(one).substr(1))},
       "the keyring is not hex"},
      {"generation behind",
       {"s", "n", 1, secret(hex(two))},
       "the keyring does not match its generation"},
      {"empty keyring", {"s", "n", 1, secret("00000000")}, "the keyring is empty"},
      {"generations not rising",
       {"s", "n", 1,
        secret("0200000001000000" + std::string(64, '0') + "01000000" + std::string(64, '0'))},
       "key generations are not ascending from 1"},
      {"shared not hex",
       {"s", "n", std::nullopt, std::nullopt, secret("xy")},
       "the shared keyring is not hex"},
      {"shared cut short",
       {"s", "n", std::nullopt, std::nullopt, secret("01000000")},
       "unexpected end of input: needed 4 bytes, 0 left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = check_vault_keys(c.entry);
    if (!c.fault.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.fault);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (HubVault{"s", "n", c.keyring, c.shared}));
  }
}

}  // namespace
}  // namespace tovarn::notes_app::hub_link
