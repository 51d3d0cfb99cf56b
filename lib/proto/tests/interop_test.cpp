// The channel against a server end written apart from it, on another Noise library (dissononce),
// so a fault shared by our initiator and our test responder cannot cancel itself out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "responder.hpp"
#include "tovarn/base/hex.hpp"
#include "tovarn/proto/channel.hpp"

namespace tovarn::proto {
namespace {

struct PythonPeer {
  explicit PythonPeer(Socket socket) {
    pid = ::fork();
    if (pid == 0) {
      int fd = socket.fd();
      ::fcntl(fd, F_SETFD, 0);  // the one descriptor the peer inherits
      auto fd_text = std::to_string(fd);
      auto secret = base::to_hex(testing::kServerSecret);
      auto script = std::string(TOVARN_SOURCE_DIR) + "/lib/proto/tests/noise_peer.py";
      ::execl("/usr/bin/python3", "python3", script.c_str(), fd_text.c_str(), secret.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // The peer's exit status.
  int wait() {
    int status = -1;
    if (pid > 0) ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  ~PythonPeer() { wait(); }
  pid_t pid = -1;
};

std::vector<std::string> names_of(std::expected<std::optional<Response>, ProtoError> reply) {
  if (!reply) return {to_string(reply.error())};
  if (!*reply) return {"closed"};
  auto names = (*reply)->get_if<Response::Names>();
  return names ? names->names : std::vector<std::string>{"another reply"};
}

TEST(Interop, ChannelTalksToAnIndependentNoiseImplementation) {
  auto [mine, theirs] = testing::socket_pair();
  PythonPeer peer(std::move(theirs));
  auto channel = channel::handshake(std::move(mine), std::span<const std::uint8_t, 32>(testing::kDeviceSecret),
                                    testing::server_public());
  ASSERT_TRUE(channel) << base::error_chain(channel.error());

  ASSERT_TRUE(channel->send(Request::Ping{0x0102030405060708}));
  EXPECT_EQ(names_of(channel::receive_response(*channel)),
            (std::vector<std::string>{"000807060504030201", "9", "0807060504030201"}));

  // Several frames each way.
  wire::Bytes body(200'000, 0x33);
  body.back() = 0x44;
  ASSERT_TRUE(channel->send(Request::SendToInbox{"u", ItemId{}, body}));
  auto reply = names_of(channel::receive_response(*channel));
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(reply[0], "13010000007500000000000000000000000000000000400d03003333333333333333333333333333");
  EXPECT_EQ(reply[1], "200026");
  EXPECT_EQ(reply[2], "3333333333333344");
  EXPECT_EQ(reply[3], std::string(200'026, 'x'));  // a reply of several frames

  ASSERT_TRUE(channel->send(Request::Account{}));
  EXPECT_EQ(names_of(channel::receive_response(*channel)),
            (std::vector<std::string>{"03", "1", "03"}));

  { Channel closing = std::move(*channel); }
  EXPECT_EQ(peer.wait(), 0);
}

}  // namespace
}  // namespace tovarn::proto
