/*
 * Runs read_full and write_all over a local socket pair, checking whole transfers, a deadline that
 * covers the entire call, and a closed peer.
 */
#include "tovarn/base/io.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace tovarn::base {
namespace {

using namespace std::chrono_literals;

// Two connected sockets, closed on destruction; a closed slot becomes -1, so a test can close one
// end early without a second close later.
struct Pair {
  int fds[2] = {-1, -1};
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~Pair() {
    close(0);
    close(1);
  }
  void close(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};

TEST(Io, ReadsAndWritesWholeBuffers) {
  Pair p;
  std::vector<std::uint8_t> sent(1 << 20);
  // The multiplier is odd, so the pattern runs through all 256 byte values before repeating, and
  // shifted data would show.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
  std::jthread writer([&] {
    EXPECT_TRUE(write_all(p.fds[1], sent));
    p.close(1);
  });
  // Ten bytes more than are sent, so the read can finish only because the writer closes its end.
  std::vector<std::uint8_t> got(sent.size() + 10);
  auto n = read_full(p.fds[0], got, from_now(10s));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, sent.size());  // short only at the end of the stream
  got.resize(*n);
  EXPECT_EQ(got, sent);
}

// A peer that sends a byte now and then gets no more time than one that sends nothing.
TEST(Io, OneDeadlineForTheWholeRead) {
  struct Case {
    const char* name;
    std::chrono::milliseconds gap;  // between single bytes; zero: nothing at all
  };
  // At one byte per 40 ms, about eight arrive within 300 ms, far short of the 100 wanted; a
  // deadline restarted per byte would take some four seconds.
  const Case cases[] = {{"silent", 0ms}, {"trickling", 40ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    std::jthread trickle([&](std::stop_token stop) {
      const std::uint8_t byte = 1;
      while (c.gap > 0ms && !stop.stop_requested()) {
        if (!write_all(p.fds[1], {&byte, 1})) return;
        std::this_thread::sleep_for(c.gap);
      }
    });
    std::vector<std::uint8_t> out(100);
    auto start = Clock::now();
    auto n = read_full(p.fds[0], out, from_now(300ms));
    auto took = Clock::now() - start;
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), std::errc::timed_out);
    EXPECT_NE(n.error().message().find("timed out"), std::string::npos);
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 2s);
    trickle.request_stop();
  }
}

TEST(Io, WritesStopAtTheDeadlineAndAtAGonePeer) {
  Pair p;
  // 8 MiB is meant to exceed what the socket buffers, so the write stalls partway.
  std::vector<std::uint8_t> big(8 << 20);
  auto stuck = write_all(p.fds[0], big, from_now(200ms));  // nobody reads
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), std::errc::timed_out);

  p.close(1);
  // Without a deadline there is no poll first, so the error comes from send itself.
  auto gone = write_all(p.fds[0], big);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), std::errc::broken_pipe);  // not a signal

  EXPECT_EQ(earlier(std::nullopt, std::nullopt), std::nullopt);
  auto soon = Clock::now();
  EXPECT_EQ(earlier(soon, std::nullopt), soon);
  EXPECT_EQ(earlier(soon + 1s, soon), soon);
}

}  // namespace
}  // namespace tovarn::base
