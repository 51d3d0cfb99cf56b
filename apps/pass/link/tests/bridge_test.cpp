// tovarn-pass-bridge as the browser runs it: a separate process with pipes on its standard input
// and output, against a hub that echoes frames and against the real socket server.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "socket_fixture.hpp"
#include "tovarn/testing/program.hpp"

namespace tovarn::pass {
namespace {

using socket_testing::RuntimeDir;
using socket_testing::start_server;
using socket_testing::Window;

// What the bridge itself answers while it cannot reach a hub.
const std::string kNotRunning = R"({"type":"not-running"})";

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// A native message: the length in the machine's order, then the bytes.
std::vector<std::uint8_t> framed(const std::vector<std::uint8_t>& payload) {
  auto length = static_cast<std::uint32_t>(payload.size());
  std::vector<std::uint8_t> out(4 + payload.size());
  std::memcpy(out.data(), &length, 4);
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The bridge with pipes for its standard input and output and a file for its standard error.
class Bridge {
 public:
  // Forks and runs the bridge. O_CLOEXEC keeps the child from holding copies of this side's pipe
  // ends after the exec; with such a copy, closing the input here would not reach the bridge as an
  // end. The descriptors that dup2 makes do not carry the flag and stay open.
  explicit Bridge(const std::filesystem::path& err) : err_(err) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      // Emptied on opening, because `AnswersNotRunningWithoutAHub` runs the bridge twice on the
      // same file and expects the second run's lines alone.
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(e, 2);
      ::execl(TOVARN_BRIDGE_PROGRAM, "tovarn-pass-bridge", nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed on this side by now, so when the bridge exits, a read in
    // `answer` sees the end instead of waiting on.
    in_.reset(in[1]);
    out_.reset(out[0]);
  }
  // Ends a bridge that the test has not waited for, for instance after a failed assertion, and
  // reaps it so that no zombie is left.
  ~Bridge() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
  }
  // Two objects with one pid would kill and reap the same process twice.
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void send(const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(base::write_all(in_.get(), bytes));
  }
  // One answer from standard output, or nothing when it ends.
  std::optional<std::vector<std::uint8_t>> answer() {
    std::uint8_t header[4];
    auto got = base::read_full(out_.get(), header, base::from_now(std::chrono::seconds(20)));
    // A failed read, and an output that ends before the header or the body is whole, look the same
    // to the caller: nothing. The header and the body each get 20 seconds of their own.
    if (!got || *got < 4) return std::nullopt;
    std::uint32_t length;
    std::memcpy(&length, header, 4);
    std::vector<std::uint8_t> body(length);
    got = base::read_full(out_.get(), body, base::from_now(std::chrono::seconds(20)));
    if (!got || *got < length) return std::nullopt;
    return body;
  }
  void close_input() { in_.reset(); }
  void close_output() { out_.reset(); }
  // The exit status, or -1 after a signal.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The pid may belong to another process once it is reaped; -1 keeps the destructor from
    // killing it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Complete only after `wait`: until the bridge has ended it may still write.
  [[nodiscard]] std::string err() const { return read_text(err_); }

 private:
  std::filesystem::path err_;
  pid_t pid_ = -1;
  base::UniqueFd in_, out_;
};

// A hub reduced to a listener that echoes every frame, written with plain system calls. Counts
// the connections it took.
class EchoHub {
 public:
  // Listens before the thread starts, so a bridge that connects right after construction waits in
  // the backlog instead of being refused.
  explicit EchoHub(const std::filesystem::path& path) : path_(path) {
    std::filesystem::create_directories(path.parent_path());
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address starts zeroed and its last byte is left out of the copy, so the path keeps a
    // terminating zero.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener_.get(), 8), 0);
    thread_ = std::thread([this] { run(); });
  }
  ~EchoHub() { stop(); }
  EchoHub(const EchoHub&) = delete;
  EchoHub& operator=(const EchoHub&) = delete;

  // Closes the listener and the connection, and removes the socket file.
  void stop() {
    // A second call does nothing. The destructor relies on this after a test has called `stop`
    // itself, since by then another hub may own the socket file at `path_`.
    if (!thread_.joinable()) return;
    // Set before the shutdowns. `run` stores its connection and then reads this flag; here the
    // flag is stored and then the connection read. At least one side therefore sees the other's
    // store, and a connection accepted at this very moment is shut down too. Otherwise the join
    // could wait for good.
    stopping_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    ::shutdown(connection_.load(), SHUT_RDWR);
    thread_.join();
    // After the join, because `run` uses the descriptor until it returns.
    listener_.reset();
    std::filesystem::remove(path_);
  }
  [[nodiscard]] int connections() const { return connections_; }

 private:
  void run() {
    while (!stopping_) {
      base::UniqueFd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // Shutting down the listener makes a waiting accept fail on Linux; this is how `stop` ends a
      // thread that has no connection.
      if (!c) return;
      ++connections_;
      connection_ = c.get();
      if (stopping_) ::shutdown(c.get(), SHUT_RDWR);
      // Connections are served one after the other: the next is accepted once this one has ended.
      for (;;) {
        std::uint8_t header[4];
        auto got = base::read_full(c.get(), header);
        if (!got || *got < 4) break;
        std::uint32_t length;
        std::memcpy(&length, header, 4);
        std::vector<std::uint8_t> body(length);
        got = base::read_full(c.get(), body);
        if (!got || *got < length) break;
        if (!base::write_all(c.get(), header) || !base::write_all(c.get(), body)) break;
      }
      // Cleared before `c` closes at the end of this turn, so the number stored here is not one
      // already closed.
      connection_ = -1;
    }
  }

  std::filesystem::path path_;
  base::UniqueFd listener_;
  // -1 while no connection is served; a shutdown of -1 merely fails.
  std::atomic<int> connection_ = -1;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> connections_ = 0;
  std::thread thread_;
};

TEST(Bridge, AnswersNotRunningWithoutAHub) {
  // As a user would try it from a shell.
  RuntimeDir dir;
  auto err = dir.path() / "err";
  auto out = testing::run_program(
      {"bash", "-c",
       "printf '\\x05\\x00\\x00\\x00hello' | XDG_RUNTIME_DIR=\"$(mktemp -d)\" \"$0\" 2>\"$1\" | "
       "xxd -p; echo \"exit ${PIPESTATUS[1]}\"",
       TOVARN_BRIDGE_PROGRAM, err.string()});
  // The first four bytes are the length 0x16 = 22 in little-endian order, then come the 22 bytes
  // of `kNotRunning`. PIPESTATUS[1] is the status of the second program in the pipe, the bridge.
  EXPECT_EQ(out.text, "160000007b2274797065223a226e6f742d72756e6e696e67227d\nexit 0\n");
  EXPECT_EQ(read_text(err), "tovarn-pass-bridge: No such file or directory\n");

  // Every message gets its answer, one line each, and the bridge reads on.
  Bridge bridge(err);
  // A failed connection is not remembered: each message makes a new attempt, hence three lines for
  // three messages.
  for (int i = 0; i < 3; ++i) {
    bridge.send(framed(bytes_of(R"({"type":"hello"})")));
    EXPECT_EQ(bridge.answer(), bytes_of(kNotRunning));
  }
  bridge.close_input();
  EXPECT_EQ(bridge.wait(), 0);
  EXPECT_EQ(bridge.err(),
            "tovarn-pass-bridge: No such file or directory\n"
            "tovarn-pass-bridge: No such file or directory\n"
            "tovarn-pass-bridge: No such file or directory\n");
}

TEST(Bridge, EndsAtTheEndOfItsInput) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> input;
    int status;
    std::string err;
  };
  // A frame without a body whose length is overwritten with one more than the limit of 1048576. No
  // bytes follow the header, so the refusal rests on the length alone.
  auto over = framed({});
  const std::uint32_t too_long = 1048577;
  std::memcpy(over.data(), &too_long, 4);
  // An input that ends within the four length bytes is a quiet end with status 0; one that ends
  // within the promised bytes is an error with status 1.
  const Case cases[] = {
      {"nothing", {}, 0, ""},
      {"one byte", {1}, 0, ""},
      {"three bytes", {1, 0, 0}, 0, ""},
      {"a message cut short",
       {5, 0, 0, 0, 'h', 'e'},
       1,
       "tovarn-pass-bridge: reading from the browser: the message ended after 2 of 5 bytes\n"},
      {"a length over the limit", over, 1,
       "tovarn-pass-bridge: reading from the browser: a message of 1048577 bytes is over the "
       "limit of 1048576\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeDir dir;
    Bridge bridge(dir.path() / "err");
    bridge.send(c.input);
    bridge.close_input();
    EXPECT_EQ(bridge.answer(), std::nullopt);
    EXPECT_EQ(bridge.wait(), c.status);
    EXPECT_EQ(bridge.err(), c.err);
  }
}

TEST(Bridge, RefusesToStartWithoutARuntimeFolder) {
  RuntimeDir dir;
  ::setenv("XDG_RUNTIME_DIR", "", 1);
  // The child takes its environment at the fork, so the variable has to be set before this line.
  // An empty value counts as none.
  Bridge bridge(dir.path() / "err");
  bridge.send(framed(bytes_of(R"({"type":"hello"})")));
  EXPECT_EQ(bridge.answer(), std::nullopt);
  EXPECT_EQ(bridge.wait(), 1);
  EXPECT_EQ(bridge.err(),
            "tovarn-pass-bridge: XDG_RUNTIME_DIR is not set, so there is no private place for "
            "tovarn-pass's socket\n");
}

TEST(Bridge, RelaysEveryByteBothWaysAndReconnectsAfterTheHubStops) {
  RuntimeDir dir;
  auto hub = std::make_unique<EchoHub>(dir.socket());
  Bridge bridge(dir.path() / "err");
  // Not JSON, empty, and the largest message: all come back as they went.
  std::vector<std::uint8_t> largest(1048576);
  // A pattern that repeats after 251 bytes does not line up with buffers whose size is a power of
  // two, so a block lost, doubled or swapped on the way shows in the comparison.
  for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<std::uint8_t>(i % 251);
  for (const auto& message : {bytes_of("\x01not json\xff"), std::vector<std::uint8_t>{}, largest}) {
    // Sent from a thread of its own, so that the answer is read while the message may still be on
    // its way: a write of a megabyte waits for the reader once the pipe is full.
    std::thread sender([&] { bridge.send(framed(message)); });
    EXPECT_EQ(bridge.answer(), message);
    sender.join();
  }
  // One connection carried all three messages; the bridge does not connect anew for each.
  EXPECT_EQ(hub->connections(), 1);

  hub->stop();
  bridge.send(framed(bytes_of("second")));
  // A hub that goes away does not end the bridge: it answers this message itself and connects
  // again for the next.
  EXPECT_EQ(bridge.answer(), bytes_of(kNotRunning));

  // The new hub is built before the old one is destroyed. The old one is already stopped, so its
  // destructor leaves the new socket file alone.
  hub = std::make_unique<EchoHub>(dir.socket());
  bridge.send(framed(bytes_of("third")));
  EXPECT_EQ(bridge.answer(), bytes_of("third"));
  // This hub counts from 0 again, so the 1 is the reconnection.
  EXPECT_EQ(hub->connections(), 1);
  bridge.close_input();
  EXPECT_EQ(bridge.wait(), 0);
  // One line for the hub that went away.
  auto err = bridge.err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(err.starts_with("tovarn-pass-bridge: ")) << err;
}

TEST(Bridge, TalksToTheRealSocketServer) {
  RuntimeDir dir;
  Window window(start_server(dir.socket()),
                [](PendingRequest r, auto&) { Window::answer_plainly(std::move(r)); });
  Bridge bridge(dir.path() / "err");
  // The bridge passes an empty frame on; it is the server that answers it as no request, and the
  // connection stays usable for the next message.
  bridge.send(framed({}));
  auto empty = bridge.answer();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::string(empty->begin(), empty->end())
                  .starts_with(R"({"type":"error","message":"not a request: )"));
  bridge.send(framed(bytes_of(R"({"type":"hello"})")));
  EXPECT_EQ(bridge.answer(), bytes_of(R"({"type":"hello","state":"unlocked"})"));

  // The browser's message over the limit ends the bridge.
  auto over = framed({});
  const std::uint32_t too_long = 1048577;
  std::memcpy(over.data(), &too_long, 4);
  bridge.send(over);
  EXPECT_EQ(bridge.answer(), std::nullopt);
  EXPECT_EQ(bridge.wait(), 1);
  EXPECT_EQ(bridge.err(),
            "tovarn-pass-bridge: reading from the browser: a message of 1048577 bytes is over the "
            "limit of 1048576\n");
}

TEST(Bridge, ReportsABrowserThatStoppedListening) {
  RuntimeDir dir;
  EchoHub hub(dir.socket());
  Bridge bridge(dir.path() / "err");
  bridge.send(framed(bytes_of("one")));
  EXPECT_EQ(bridge.answer(), bytes_of("one"));
  // Nobody can read the bridge's output now, so its next write fails with EPIPE. The bridge has to
  // survive SIGPIPE to report that: killed by the signal, it would make `wait` give -1.
  bridge.close_output();
  bridge.send(framed(bytes_of("two")));
  EXPECT_EQ(bridge.wait(), 1);  // an exit, not SIGPIPE
  EXPECT_EQ(bridge.err(), "tovarn-pass-bridge: writing to the browser: Broken pipe\n");
}

}  // namespace
}  // namespace tovarn::pass
