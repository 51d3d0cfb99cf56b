/*
 * Tests the socket path, the framing and the connection errors, with connected socket pairs in
 * place of a running hub. The frame tests write at one end of a Pair and read at the other;
 * resetting an end plays a peer that has gone. Several expected error texts are spelled out in
 * full, so a change of wording in to_string fails here too.
 */
#include "tovarn/agent/socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovarn::agent::protocol {
namespace {

constexpr const char* kNoRuntimeDir =
    "XDG_RUNTIME_DIR is not set, so there is no private place for tovarn-pass's socket";

// Sets or unsets XDG_RUNTIME_DIR for one test and puts the old value back.
class RuntimeDir {
 public:
  explicit RuntimeDir(const char* value) {
    // Copied into a string, since setenv may overwrite or free what getenv points to.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    if (value)
      ::setenv("XDG_RUNTIME_DIR", value, 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }
  ~RuntimeDir() {
    if (old_)
      ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  // Empty when the variable was unset, which is not the same as set to "": the destructor unsets
  // it in the first case and puts "" back in the second.
  std::optional<std::string> old_;
};

TEST(SocketPath, FollowsTheVariableOrRefuses) {
  struct Case {
    const char* value;
    const char* path;  // null: the error
  };
  // A trailing slash is not doubled, and empty and unset are refused alike.
  const Case cases[] = {
      {"/run/user/1000", "/run/user/1000/tovarn/pass.sock"},
      {"/run/user/1000/", "/run/user/1000/tovarn/pass.sock"},
      // Not UTF-8: the bytes pass as they are.
      {"/tmp/\xff\xfe", "/tmp/\xff\xfe/tovarn/pass.sock"},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so the old value is back before the next case begins.
    RuntimeDir env(c.value);
    auto path = socket_path();
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.path) {
      ASSERT_TRUE(path) << to_string(path.error());
      EXPECT_EQ(path->native(), c.path);
    } else {
      ASSERT_FALSE(path);
      EXPECT_EQ(to_string(path.error()), kNoRuntimeDir);
    }
  }
}

struct Pair {
  base::UniqueFd a, b;
  Pair() {
    int fds[2];
    // EXPECT and not ASSERT: a fatal assertion returns from the function, which gtest does not
    // allow in a constructor.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a.reset(fds[0]);
    b.reset(fds[1]);
  }
};

// Applies no limit, so tests can declare lengths that write_frame would refuse.
std::vector<std::uint8_t> header_of(std::uint32_t length) {
  std::vector<std::uint8_t> h(4);
  std::memcpy(h.data(), &length, 4);
  return h;
}

TEST(Frames, CarryEveryLengthUpToTheLimit) {
  // The smallest frames, one of ordinary size and the largest one allowed.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1024}, MESSAGE_LIMIT}) {
    SCOPED_TRACE(size);
    Pair p;
    std::vector<std::uint8_t> payload(size);
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so a lost or
    // shifted byte shows up.
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    // Written from a second thread because the largest frame can exceed what the socket buffers
    // hold; on one thread the write would then wait for a reader that never starts.
    std::thread writer([&] { ASSERT_TRUE(write_frame(p.a.get(), payload)); });
    // The raw bytes, read apart from read_frame: the native-order length, then the payload.
    std::vector<std::uint8_t> wire(4 + size);
    auto got = base::read_full(p.b.get(), wire);
    // Joined before any ASSERT can return: destroying a thread that is still joinable ends the
    // program.
    writer.join();
    ASSERT_TRUE(got);
    ASSERT_EQ(*got, wire.size());
    EXPECT_EQ(std::vector(wire.begin(), wire.begin() + 4), header_of(static_cast<uint32_t>(size)));
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), wire.begin() + 4));

    // The same captured bytes go back in through the other path, so read_frame is tested without
    // write_frame.
    std::thread sender([&] { ASSERT_TRUE(base::write_all(p.a.get(), wire)); });
    auto frame = read_frame(p.b.get());
    sender.join();
    ASSERT_TRUE(frame) << to_string(frame.error());
    ASSERT_TRUE(frame->has_value());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), (*frame)->begin(), (*frame)->end()));
  }
}

TEST(Frames, ReadingStopsAtTheEndOrAtAFault) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;   // what the peer sends before it closes
    std::optional<std::string> error;  // none: the peer's end between frames
  };
  // Declares `length` but carries `sent` bytes: with_payload(10, 4) puts 8 bytes on the wire, 4 of
  // header and 4 of payload.
  auto with_payload = [](std::uint32_t length, std::size_t sent) {
    auto b = header_of(length);
    b.resize(4 + sent, 'x');
    return b;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"half a length", {5, 0}, std::nullopt},
      {"three length bytes", {5, 0, 0}, std::nullopt},
      {"one over the limit", with_payload(1048577, 0),
       "a message of 1048577 bytes is over the limit of 1048576"},
      {"the largest length", with_payload(0xffffffff, 3),
       "a message of 4294967295 bytes is over the limit of 1048576"},
      {"a payload cut short", with_payload(10, 4), "the message ended after 4 of 10 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    // At most 8 bytes, which the socket buffer takes at once, so no writer thread is needed here.
    ASSERT_TRUE(base::write_all(p.a.get(), c.bytes));
    // Without this close the reader would wait for the rest instead of seeing the end.
    p.a.reset();
    auto frame = read_frame(p.b.get());
    if (c.error) {
      ASSERT_FALSE(frame);
      EXPECT_EQ(to_string(frame.error()), *c.error);
    } else {
      ASSERT_TRUE(frame) << to_string(frame.error());
      EXPECT_FALSE(frame->has_value());
    }
  }
}

TEST(Frames, AnOverLongLengthLeavesThePayloadUnread) {
  Pair p;
  auto bytes = header_of(MESSAGE_LIMIT + 1);
  bytes.insert(bytes.end(), {'a', 'b'});
  ASSERT_TRUE(base::write_all(p.a.get(), bytes));
  // The refusal consumes the four header bytes and no more, so the next read on the socket starts
  // at 'a'.
  ASSERT_FALSE(read_frame(p.b.get()));
  std::uint8_t rest[2];
  ASSERT_EQ(::read(p.b.get(), rest, 2), 2);
  EXPECT_EQ(rest[0], 'a');
}

TEST(Frames, WritingRefusesAnOverLongPayloadAndSurvivesAGonePeer) {
  Pair p;
  std::vector<std::uint8_t> big(MESSAGE_LIMIT + 1);
  auto refused = write_frame(p.a.get(), big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(to_string(refused.error()), "a message of 1048577 bytes is over the limit");
  // Nothing went out.
  p.a.reset();
  auto frame = read_frame(p.b.get());
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->has_value());

  // The reader is gone: an error, not SIGPIPE (which would end this test program).
  Pair q;
  q.b.reset();
  auto gone = write_frame(q.a.get(), std::vector<std::uint8_t>{'x'});
  ASSERT_FALSE(gone);
  auto io = gone.error().get_if<SocketError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->code, std::errc::broken_pipe);
}

TEST(ConnectSocket, ReportsWhyNoHubIsThere) {
  auto missing = connect_socket("/nonexistent-folder/pass.sock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // 200 bytes do not fit into sun_path (108 bytes on Linux), so the length check answers before a
  // socket is even opened.
  auto too_long = connect_socket(std::string(200, 'a'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), std::errc::filename_too_long);
}

}  // namespace
}  // namespace tovarn::agent::protocol
