/*
 * Tests the hub's side of the browser socket: how `bind` makes or replaces the socket file, how
 * long an answer is awaited, how failing accepts are paced and how connections are served. The
 * served cases mostly use a Python client that takes its steps as arguments and prints its
 * results, while a `Window` in this process answers the queued requests through the test's
 * handler. `client` returns the printed lines, `answers` leaves out the timings and
 * `seconds_after` reads them. `CaughtStderr` holds what the server wrote, which the quiet cases
 * expect to be empty.
 */
#include "tovarn/pass/browser_socket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "accept_failures.hpp"
#include "socket_fixture.hpp"
#include "tovarn/testing/program.hpp"

namespace tovarn::pass {
namespace {

using agent::Request;
using agent::Response;
using socket_testing::CaughtStderr;
using socket_testing::RuntimeDir;
using socket_testing::start_server;
using socket_testing::Window;
using std::chrono::milliseconds;

const std::string kClient = std::string(TOVARN_TEST_DIR) + "/socket_client.py";

// Runs the Python client through `steps` and gives its output lines.
std::vector<std::string> client(const std::filesystem::path& socket,
                                const std::vector<std::string>& steps) {
  std::vector<std::string> argv{"/usr/bin/python3", kClient, socket.string()};
  argv.insert(argv.end(), steps.begin(), steps.end());
  auto out = testing::run_program(argv);
  // EXPECT does not stop the test, so the lines of a failed client still go back to the caller.
  EXPECT_TRUE(out.exited_zero) << out.text;
  std::vector<std::string> lines;
  std::istringstream in(out.text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The client's lines without the timings.
std::vector<std::string> answers(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (!l.starts_with("after ")) out.push_back(l);
  return out;
}

// `nth` counts the timing lines from 0: it goes down only on lines that start with "after ", whose
// 6 characters are cut off before the number is read. With too few timings the test fails and -1
// comes back.
double seconds_after(const std::vector<std::string>& lines, std::size_t nth) {
  for (const auto& l : lines)
    if (l.starts_with("after ") && nth-- == 0) return std::stod(l.substr(6));
  ADD_FAILURE() << "no timing " << nth;
  return -1;
}

const std::string kHello = R"(send:{"type":"hello"})";
const std::string kHelloAnswer = R"(answer {"type":"hello","state":"unlocked"})";
// What `serve` sends when no answer comes, both after a time-out and when the request was dropped
// unanswered.
const std::string kNoAnswer = R"(answer {"type":"error","message":"tovarn-pass did not answer"})";

// Uses lstat, so a symbolic link shows as a link and does not pass for the socket it might lead
// to.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

// `stat -c %a`, as a user would check it.
std::string stat_mode(const std::filesystem::path& p) {
  auto out = testing::run_program({"stat", "-c", "%a", p.string()});
  EXPECT_TRUE(out.exited_zero) << out.text;
  return out.text;
}

// Sets the umask for a scope and puts the old one back. The umask belongs to the whole process, so
// it also applies to files that other threads make meanwhile.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(BrowserSocketBind, MakesAPrivateFolderAndSocketWhateverTheUmask) {
  // With 000 the kernel makes the socket file open to all, and it is the chmod in `bind` that
  // brings it to 0600. The folder comes out as 0700 each time, since none of the three masks takes
  // a bit from the owner.
  for (mode_t mask : {mode_t{000}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    RuntimeDir dir;
    // Declared after `dir`, so the runtime folder itself is made and removed under the old umask.
    Umask m(mask);
    auto bound = BrowserSocket::bind(dir.socket());
    ASSERT_TRUE(bound) << bound.error().message();
    ASSERT_TRUE(std::holds_alternative<BrowserSocket>(*bound));
    EXPECT_EQ(stat_mode(dir.socket()), "600\n");
    EXPECT_EQ(stat_mode(dir.socket().parent_path()), "700\n");
    EXPECT_TRUE(S_ISSOCK(mode_of(dir.socket())));
  }
}

TEST(BrowserSocketBind, MakesMissingParentsAndLeavesAnExistingFolderAlone) {
  RuntimeDir dir;
  Umask m(022);
  auto deep = dir.path() / "a" / "b" / "pass.sock";
  auto bound = BrowserSocket::bind(deep);
  ASSERT_TRUE(bound) << bound.error().message();
  EXPECT_EQ(stat_mode(dir.path() / "a"), "700\n");

  auto open_folder = dir.path() / "open";
  // The umask 022 takes nothing from 0755, so the folder really starts with the mode checked
  // below.
  ASSERT_EQ(::mkdir(open_folder.c_str(), 0755), 0);
  ASSERT_TRUE(BrowserSocket::bind(open_folder / "pass.sock"));
  EXPECT_EQ(stat_mode(open_folder), "755\n");
}

TEST(BrowserSocketBind, ASecondHubFindsTheFirstAndLeavesItsSocket) {
  RuntimeDir dir;
  // No thread accepts here. Connecting succeeds as soon as the kernel has put the connection in
  // the listener's backlog, which is enough for the second `bind` to notice the first.
  auto first = BrowserSocket::bind(dir.socket());
  ASSERT_TRUE(first && std::holds_alternative<BrowserSocket>(*first));
  // Another hub is a result and not an error: the probe connects, and `bind` returns before it
  // reaches the unlink.
  auto second = BrowserSocket::bind(dir.socket());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(std::holds_alternative<BrowserSocket::AnotherHub>(*second));
  // The first hub's socket still takes connections.
  auto again = agent::protocol::connect_socket(dir.socket());
  EXPECT_TRUE(again) << again.error().message();
}

TEST(BrowserSocketBind, ReplacesWhatNobodyListensOn) {
  struct Case {
    const char* name;
    void (*leave)(const std::filesystem::path&);
  };
  const Case cases[] = {
      {"a regular file", [](const std::filesystem::path& p) { std::ofstream(p) << "left over"; }},
      {"a socket whose hub ended",
       [](const std::filesystem::path& p) {
         // The listener closes when `bound` goes at the end of this function; from then on a
         // connection to the path is refused.
         auto bound = BrowserSocket::bind(p);
         ASSERT_TRUE(bound && std::holds_alternative<BrowserSocket>(*bound));
       }},
      {"a symbolic link to nowhere",
       [](const std::filesystem::path& p) { std::filesystem::create_symlink("/nonexistent", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeDir dir;
    std::filesystem::create_directories(dir.socket().parent_path());
    // For the dangling link it matters that `bind` looks with lstat, which finds the link itself,
    // and that unlink removes the link and not its target.
    c.leave(dir.socket());
    auto bound = BrowserSocket::bind(dir.socket());
    ASSERT_TRUE(bound) << bound.error().message();
    ASSERT_TRUE(std::holds_alternative<BrowserSocket>(*bound));
    EXPECT_TRUE(S_ISSOCK(mode_of(dir.socket())));
    // The mask drops the file type and keeps the permission bits, the set-id and sticky bits
    // included.
    EXPECT_EQ(mode_of(dir.socket()) & 07777, 0600u);
  }
}

TEST(BrowserSocketBind, ReportsWhatItCannotDo) {
  RuntimeDir dir;
  // A folder where the socket should be: not removable as a file.
  std::filesystem::create_directories(dir.socket());
  // Nobody can be reached at a folder, so `bind` goes on to unlink it; Linux refuses that with
  // EISDIR, and the error comes back as it is.
  auto bound = BrowserSocket::bind(dir.socket());
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(), std::errc::is_a_directory);

  // The name alone is longer than the 108 bytes Linux has for a socket address. `bind` compares
  // the size before it copies, so the path is refused and not cut short.
  auto too_long = BrowserSocket::bind(dir.path() / std::string(120, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), std::errc::filename_too_long);
}

// Root passes every permission check, so another user tries the socket.
TEST(BrowserSocketPermissions, AnotherUserCannotConnect) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  RuntimeDir dir;
  // Lets the other user through the outer folder, so that the refusal comes from the socket's own
  // folder, which `bind` made with 0700.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  auto receiver = start_server(dir.socket());
  auto as_nobody = [&] {
    auto out = testing::run_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "/usr/bin/python3", kClient, dir.socket().string()});
    return out.text;
  };
  // The folder keeps others out...
  EXPECT_EQ(as_nobody(), "refused EACCES\n");
  // ...and so does the socket's own mode.
  ASSERT_EQ(::chmod(dir.socket().parent_path().c_str(), 0755), 0);
  // On Linux, connecting to a Unix socket needs write permission on its file, and 0600 gives that
  // to the owner alone.
  EXPECT_EQ(as_nobody(), "refused EACCES\n");
}

TEST(AnswerWait, FollowsThePagesTimeoutForPasskeysOnly) {
  auto create = [](std::optional<std::uint64_t> timeout) {
    Request::PasskeyCreate r;
    r.options.timeout = timeout;
    return Request(std::move(r));
  };
  auto get = [](std::optional<std::uint64_t> timeout) {
    Request::PasskeyGet r;
    r.options.timeout = timeout;
    return Request(std::move(r));
  };
  // PasskeyUse carries a timeout too, but `answer_wait` does not look at it: the general 180
  // seconds apply.
  auto use = [](std::optional<std::uint64_t> timeout) {
    Request::PasskeyUse r;
    r.options.timeout = timeout;
    return Request(std::move(r));
  };
  struct Case {
    const char* name;
    Request request;
    std::optional<milliseconds> wait;
  };
  // The page's timeout is held between 30 000 and 600 000 ms, then 10 000 are added: 5 000 gives
  // 30 000 + 10 000 = 40 000, 45 500 gives 55 500 and 900 000 gives 610 000. Without a timeout 300
  // 000 is taken. The largest value shows that the limit is applied before the number becomes
  // milliseconds, whose count is signed.
  const Case cases[] = {
      {"create 5 000", create(5'000), milliseconds(40'000)},
      {"create 45 500", create(45'500), milliseconds(55'500)},
      {"create 900 000", create(900'000), milliseconds(610'000)},
      {"create without", create(std::nullopt), milliseconds(310'000)},
      {"create 0", create(0), milliseconds(40'000)},
      {"create 30 000", create(30'000), milliseconds(40'000)},
      {"create 600 000", create(600'000), milliseconds(610'000)},
      {"create largest", create(UINT64_MAX), milliseconds(610'000)},
      {"get 5 000", get(5'000), milliseconds(40'000)},
      {"get without", get(std::nullopt), milliseconds(310'000)},
      {"use with a timeout", use(5'000), milliseconds(180'000)},
      {"hello", Request::Hello{}, milliseconds(180'000)},
      {"pair", Request::Pair{}, milliseconds(180'000)},
      {"show", Request::Show{}, milliseconds(180'000)},
      {"passkey-cancel", Request::PasskeyCancel{}, milliseconds(180'000)},
      {"passkeys", Request::Passkeys{}, milliseconds(180'000)},
      {"keys", Request::Keys{}, std::nullopt},
      {"vaults", Request::Vaults{}, std::nullopt},
  };
  // No value, as for `keys` and `vaults`, means a subscription, which `serve` keeps open without a
  // time limit.
  for (const auto& c : cases) EXPECT_EQ(BrowserSocket::answer_wait(c.request), c.wait) << c.name;
}

TEST(AcceptFailures, WritesARepeatAtMostOnceASecondAndPausesUnlessInterrupted) {
  using namespace std::chrono_literals;
  AcceptFailures f;
  // The time is passed in, so the one-second rule is tested without waiting.
  auto t0 = AcceptFailures::Clock::time_point{} + 1h;
  auto emfile = std::error_code(EMFILE, std::system_category());
  auto enfile = std::error_code(ENFILE, std::system_category());
  EXPECT_TRUE(f.should_write(emfile, t0));
  EXPECT_FALSE(f.should_write(emfile, t0 + 100ms));
  EXPECT_FALSE(f.should_write(emfile, t0 + 999ms));
  EXPECT_TRUE(f.should_write(enfile, t0 + 999ms));  // another failure is news
  // Only 1 ms after the last line written, but that one was ENFILE: the change of error lets it
  // through, not the time.
  EXPECT_TRUE(f.should_write(emfile, t0 + 1000ms));
  // Exactly one second after the last line written, which no longer counts as less than a second.
  EXPECT_TRUE(f.should_write(emfile, t0 + 2000ms));

  EXPECT_TRUE(AcceptFailures::pause_after(emfile));
  EXPECT_TRUE(AcceptFailures::pause_after(std::error_code(ENOBUFS, std::system_category())));
  // These two say nothing about a shortage, so the next accept may well succeed at once.
  EXPECT_FALSE(AcceptFailures::pause_after(std::error_code(EINTR, std::system_category())));
  EXPECT_FALSE(AcceptFailures::pause_after(std::error_code(ECONNABORTED, std::system_category())));
}

// Out of descriptors, every accept fails at once. A listener that was shut down fails the same
// way (the sanitizers need descriptors of their own, so running out for real would test them).
// In a child process, the accepting thread must neither spin nor write a line per failure.
TEST(AcceptFailures, AFailingAcceptNeitherSpinsNorFloods) {
  RuntimeDir dir;
  auto err_file = dir.path() / "stderr";
  pid_t child = ::fork();
  // The child leaves through `_exit` on each path, so it does not return into the test runner and
  // run the remaining tests a second time.
  if (child == 0) {
    int e = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(e, 2);
    ::close(e);
    auto bound = BrowserSocket::bind(dir.socket());
    // Status 2 tells a failed `bind` from the 0 after three seconds of failing accepts.
    if (!bound || !std::holds_alternative<BrowserSocket>(*bound)) ::_exit(2);
    auto& listener = std::get<BrowserSocket>(*bound);
    ::shutdown(listener.fd(), SHUT_RDWR);
    // The listener was shut down before the thread starts, so the very first accept fails already.
    // No request is queued, and the wake function is not called.
    auto requests = BrowserSocket::spawn(std::move(listener), [] { return true; });
    ::sleep(3);
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  // Reaps the child and gives the processor time of that process, apart from what the test itself
  // has used.
  ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
  std::ifstream in(err_file);
  // The stream is read here only when the check fails; otherwise its lines are still there for the
  // loop below.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << in.rdbuf();

  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Three seconds of failures: one line a second, not thousands.
  ASSERT_GE(lines.size(), 2u);
  // The first failure is written at once and a repeat after at least a second. With a pause of 100
  // ms that makes about three lines in three seconds; one more or less allows for timing.
  EXPECT_LE(lines.size(), 4u);
  for (const auto& line : lines) EXPECT_EQ(line, "tovarn-pass: browser socket: Invalid argument");
  // A spinning loop would have used the three seconds; pausing uses next to nothing.
  double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  EXPECT_LT(cpu, 1.0);
}

// Gives a test a runtime folder and catches standard error in a file there. `dir` has to stay
// declared before `err`: the folder is then made before the file and removed after the capture has
// ended.
class BrowserSocketServe : public ::testing::Test {
 protected:
  RuntimeDir dir;
  CaughtStderr err{dir.path() / "stderr"};
};

TEST_F(BrowserSocketServe, AnswersBadFramesAndGoesOn) {
  Window window(start_server(dir.socket()),
                [](PendingRequest r, auto&) { Window::answer_plainly(std::move(r)); });
  auto lines =
      answers(client(dir.socket(), {"send:", "recv", kHello, "recv", R"(send:{"type":"hello"} {})",
                                    "recv", "send:{\"type\":\"hello\"} \r\n\t", "recv",
                                    R"(send:{"type":"Hello"})", "recv", "padded:1048576", "recv"}));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(lines[0].starts_with(R"(answer {"type":"error","message":"not a request: )"))
      << lines[0];
  EXPECT_EQ(lines[1], kHelloAnswer);
  EXPECT_TRUE(lines[2].starts_with(
      R"(answer {"type":"error","message":"not a request: trailing characters at line 1 column )"))
      << lines[2];
  // White space after the object is accepted, while the second object in the step before was not.
  EXPECT_EQ(lines[3], kHelloAnswer);
  EXPECT_TRUE(lines[4].starts_with(
      R"(answer {"type":"error","message":"not a request: unknown variant `Hello`, expected one of `hello`, )"))
      << lines[4];
  EXPECT_EQ(lines[5], kHelloAnswer);  // a frame of exactly the limit
  // Six frames but three requests: `serve` answers what does not decode itself and puts nothing in
  // the queue.
  EXPECT_EQ(window.taken(), 3);
  EXPECT_EQ(err.text(), "");
}

TEST_F(BrowserSocketServe, ClosesOnAnOverLongLengthAndSaysWhy) {
  Window window(start_server(dir.socket()),
                [](PendingRequest r, auto&) { Window::answer_plainly(std::move(r)); });
  // The client gets no error answer here. `read_frame` fails, `serve` returns its error, and the
  // connection closes.
  EXPECT_EQ(answers(client(dir.socket(), {"header:1048577", "recv"})),
            std::vector<std::string>{"eof"});
  // The connection may close before its thread writes the line, so the text has to be waited for.
  EXPECT_EQ(err.wait_for_text(),
            "tovarn-pass: browser connection: a message of 1048577 bytes is over the limit of "
            "1048576\n");
  EXPECT_EQ(window.taken(), 0);
}

TEST_F(BrowserSocketServe, APeerThatLeavesQuietlyLeavesNoTrace) {
  Window window(start_server(dir.socket()),
                [](PendingRequest r, auto&) { Window::answer_plainly(std::move(r)); });
  // As a second hub's bind does: connect, close.
  EXPECT_TRUE(answers(client(dir.socket(), {})).empty());
  // Gone within the length.
  auto fd = agent::protocol::connect_socket(dir.socket());
  ASSERT_TRUE(fd);
  // Two of the four length bytes. An end within the length counts as a peer that left, not as a
  // broken message.
  ASSERT_EQ(::write(fd->get(), "\x05\x00", 2), 2);
  fd->reset();
  // There is no event to wait for when nothing is to be written; this gives the connection's
  // thread time in which a line would show.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(window.taken(), 0);
}

TEST_F(BrowserSocketServe, ADroppedRequestIsAnsweredAtOnce) {
  // The handler takes the request by value and lets it go, and the last `reply` goes with it. The
  // waiting connection notices at once and does not sit out its 180 seconds.
  Window window(start_server(dir.socket()), [](PendingRequest, auto&) {});
  auto lines = client(dir.socket(), {kHello, "recv"});
  EXPECT_EQ(answers(lines), std::vector<std::string>{kNoAnswer});
  EXPECT_LT(seconds_after(lines, 0), 1.0);
}

// The one test that waits for a time-out for real: a passkey page's 5 s give 40 s.
TEST_F(BrowserSocketServe, AnUnansweredPasskeyRequestTimesOutAndALateAnswerIsLost) {
  Window window(start_server(dir.socket()), [](PendingRequest r, auto& held) {
    if (r.request.is<Request::PasskeyCreate>()) {
      // Held so that its `reply` stays alive: dropped, it would end the wait at once and the
      // time-out would not be tested.
      held.push_back(std::move(r));
      return;
    }
    // Too late for the passkey request: its connection has answered and moved on.
    for (auto& h : held) std::move(h).answer(Response::PasskeyDeclined{});
    held.clear();
    Window::answer_plainly(std::move(r));
  });
  const std::string create =
      R"(send:{"type":"passkey-create","token":"t","request":"1/0/a","origin":"https://a.example",)"
      R"("options":{"challenge":"c","rp_name":"r","user_id":"u","user_name":"n","timeout":5000}})";
  auto lines = client(dir.socket(), {create, "recv", kHello, "recv"});
  // A request has a reply channel of its own, so the late PasskeyDeclined cannot be taken for the
  // answer to the hello on the same connection.
  EXPECT_EQ(answers(lines), (std::vector<std::string>{kNoAnswer, kHelloAnswer}));
  EXPECT_NEAR(seconds_after(lines, 0), 40.0, 1.0);
}

TEST_F(BrowserSocketServe, AVaultsSubscriptionGetsEveryAnswerUntilTheWindowLetsGo) {
  auto vaults = [](const char* name) {
    return Response::Vaults{
        {agent::VaultKeys{"folder", name, std::nullopt, std::nullopt, std::nullopt}}};
  };
  Window window(start_server(dir.socket()), [&](PendingRequest r, auto&) {
    ASSERT_TRUE(r.request.is<Request::Vaults>());
    // A second sender keeps the subscription open after `answer` has used up the request: "four"
    // still arrives, and the end follows when `copy` goes with the handler.
    auto copy = r.reply;
    ASSERT_TRUE(r.reply.send(vaults("one")));
    ASSERT_TRUE(copy.send(vaults("two")));
    std::move(r).answer(vaults("three"));
    ASSERT_TRUE(copy.send(vaults("four")));
    // The last copy goes here.
  });
  auto row = [](const char* name) {
    return std::string(R"(answer {"type":"vaults","vaults":[{"server":"folder","name":")") + name +
           R"("}]})";
  };
  const std::string subscribe = R"(send:{"type":"vaults","token":"t"})";
  // Five reads: the four answers, then the end of the connection.
  EXPECT_EQ(answers(client(dir.socket(), {subscribe, "recv", "recv", "recv", "recv", "recv"})),
            (std::vector<std::string>{row("one"), row("two"), row("three"), row("four"), "eof"}));
  // A request after the subscription is never read: the hub closes with it unread.
  auto unread =
      answers(client(dir.socket(), {subscribe, kHello, "recv", "recv", "recv", "recv", "recv"}));
  ASSERT_EQ(unread.size(), 5u);
  EXPECT_EQ(unread[3], row("four"));
  // "reset" when the hello had come in before the hub closed, as it almost always has.
  EXPECT_TRUE(unread[4] == "reset" || unread[4] == "eof") << unread[4];
  // One subscription from each of the two clients; the hello sent after the second did not reach
  // the queue.
  EXPECT_EQ(window.taken(), 2);
  EXPECT_EQ(err.text(), "");
}

TEST_F(BrowserSocketServe, EndsQuietlyWhenTheWindowIsGone) {
  // The event loop has ended: the request stays queued, unanswered.
  auto requests = start_server(dir.socket(), [] { return false; });
  EXPECT_EQ(answers(client(dir.socket(), {kHello, "recv"})), std::vector<std::string>{"eof"});
  // `serve` queues a request before it calls the wake function, so the request is here although
  // its connection closed without an answer.
  auto queued = requests.try_recv();
  ASSERT_TRUE(queued);
  EXPECT_TRUE(queued->request.is<Request::Hello>());

  // The window state no longer holds the queue.
  RuntimeDir other;
  { auto dropped = start_server(other.socket()); }
  // With the receiver gone the send into the queue fails, and `serve` returns without an error:
  // the client sees the end, and nothing is written.
  EXPECT_EQ(answers(client(other.socket(), {kHello, "recv"})), std::vector<std::string>{"eof"});
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(err.text(), "");
}

TEST_F(BrowserSocketServe, ServesConnectionsSideBySide) {
  // A request held on one connection does not keep another's from its answer.
  Window window(start_server(dir.socket()), [](PendingRequest r, auto& held) {
    // The lock request is answered only once a hello has come in, so its answer shows that the
    // second connection was served while the first still waited.
    if (r.request.is<Request::Lock>()) {
      held.push_back(std::move(r));
      return;
    }
    for (auto& h : held) std::move(h).answer(Response::Locked{});
    held.clear();
    Window::answer_plainly(std::move(r));
  });
  std::vector<std::string> waiting;
  std::thread first([&] {
    waiting = answers(client(dir.socket(), {R"(send:{"type":"lock","token":"t"})", "recv"}));
  });
  // Gives the lock request time to be held. A hello that came before it would find nothing to
  // release, and the first client would wait out the 180 seconds and get an error.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(answers(client(dir.socket(), {kHello, "recv"})),
            std::vector<std::string>{kHelloAnswer});
  // `waiting` is filled by the other thread and may be read only after this join.
  first.join();
  EXPECT_EQ(waiting, std::vector<std::string>{R"(answer {"type":"locked"})"});
}

}  // namespace
}  // namespace tovarn::pass
