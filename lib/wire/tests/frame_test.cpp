/*
 * Runs codec::read_frame on real sockets, where a frame is a four-byte little-endian length
 * followed by the payload. The outcome has three forms: an error, an empty optional when the
 * stream ends before a frame, or the payload. Most tests write into one end of a SocketPair and
 * read from the other. The reset test needs TCP, since it depends on a connection being aborted.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tovarn/wire/codec.hpp"

namespace tovarn::wire {
namespace {

// A connected pair of stream sockets; the test writes into `peer` and reads from `self`.
struct SocketPair {
  // EXPECT rather than ASSERT, because a fatal assertion contains a return that a constructor does
  // not allow.
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    close_peer();
    if (fds[0] >= 0) ::close(fds[0]);
  }
  void send(const Bytes& bytes) const {
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_peer() {
    if (fds[1] >= 0) ::close(fds[1]);
    // Marks the end as closed, so the destructor's second call does not close a descriptor number
    // that may have been reused.
    fds[1] = -1;
  }
  int self() const { return fds[0]; }
  int fds[2]{-1, -1};
};

TEST(Frame, CleanEndBeforeAFrame) {
  SocketPair s;
  s.close_peer();
  auto r = codec::read_frame(s.self(), 65535);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

TEST(Frame, FramesAndTheirFailures) {
  struct Case {
    const char* name;
    Bytes sent;
    std::optional<FrameError> error;
    Bytes payload;
    std::size_t left_unread = 0;
  };
  // {0xff, 0xff, 0, 0} is 65535, which the limit still allows, so that row fails only for want of
  // payload. {0, 0, 1, 0} is 65536 and is refused from the length alone.
  const Case cases[] = {
      {"two length bytes", {2, 0}, FrameError::Truncated{}, {}},
      {"zero length", {0, 0, 0, 0}, {}, {}},
      {"payload", {3, 0, 0, 0, 'a', 'b', 'c'}, {}, {'a', 'b', 'c'}},
      {"length equal to the limit", {0xff, 0xff, 0, 0}, FrameError::Truncated{}, {}},
      {"over the limit", {0, 0, 1, 0, 'x', 'y'}, FrameError::TooLarge{65536, 65535}, {}, 2},
      {"payload cut short", {5, 0, 0, 0, 'a', 'b'}, FrameError::Truncated{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair s;
    s.send(c.sent);
    // Bytes already sent stay readable after the close, and a short frame then meets the end of
    // the stream instead of blocking the reader.
    s.close_peer();
    auto r = codec::read_frame(s.self(), 65535);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r && r->has_value());
      EXPECT_EQ(**r, c.payload);
    }
    // What the reader left in the stream: a refused frame's payload is not read.
    char rest[16];
    // Returns 0 at the end of the stream, which matches rows that leave nothing; the refused frame
    // leaves "xy", so 2.
    EXPECT_EQ(::read(s.self(), rest, sizeof rest), static_cast<ssize_t>(c.left_unread));
  }
}

TEST(Frame, ErrorTexts) {
  EXPECT_EQ(to_string(FrameError(FrameError::TooLarge{65536, 65535})),
            "frame of 65536 bytes exceeds the limit of 65535");
  EXPECT_EQ(to_string(FrameError(FrameError::Truncated{})),
            "stream ended in the middle of a frame");
  FrameError io = FrameError::Io{std::make_error_code(std::errc::connection_reset)};
  EXPECT_EQ(to_string(io), "frame i/o failed");
  EXPECT_EQ(base::error_chain(io), "frame i/o failed: Connection reset by peer");
}

TEST(Frame, ReadsAFrameArrivingInPieces) {
  SocketPair s;
  // Sends one byte at a time, so the reader has to join several short reads. Declared after the
  // sockets, the thread is joined before they close.
  std::jthread writer([&] {
    Bytes frame = {4, 0, 0, 0, 1, 2, 3, 4};
    for (auto byte : frame) {
      s.send({byte});
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto r = codec::read_frame(s.self(), 16);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ(**r, (Bytes{1, 2, 3, 4}));
}

TEST(Frame, ResetConnectionIsIo) {
  // A TCP connection reset: the peer closes with unread data and SO_LINGER 0.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0, so the system picks a free one, and getsockname below fetches it for
  // connect.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  // The listen queue completes the connection before accept is called, so one thread can play both
  // sides.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int server = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  ASSERT_EQ(::write(client, "\x10\x00\x00\x00", 4), 4);  // unread by the server: forces RST
  // Gives the four bytes time to reach the server's socket before it closes.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  linger lg{1, 0};
  ::setsockopt(server, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(server);
  auto r = codec::read_frame(client, 65535);
  ASSERT_FALSE(r);
  auto io = r.error().get_if<FrameError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->error, std::errc::connection_reset);
  ::close(client);
  ::close(listener);
}

}  // namespace
}  // namespace tovarn::wire
