// The channel against the independent Python server: a shared fault in our codec or Noise layer
// would cancel out in tests against our own responder, but not here.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "tovarn/proto/channel.hpp"
#include "tovarn/proto/key.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::proto {
namespace {

Socket connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return Socket(fd);
}

TEST(TestServer, HandshakeGreetingAndPing) {
  testing::TestServer server;
  auto key = DeviceKey::generate();
  ASSERT_TRUE(key);
  ASSERT_TRUE(server.admin({"allow", to_string(key->public_key), "alice/laptop"}));
  auto pinned = PublicKey::from_hex(server.public_key());
  ASSERT_TRUE(pinned);

  auto channel = channel::handshake(connect_to(server.port()), key->secret.view(), *pinned);
  ASSERT_TRUE(channel) << base::error_chain(channel.error());
  auto hello = channel::receive_hello(*channel);
  ASSERT_TRUE(hello && *hello) << (hello ? "closed" : base::error_chain(hello.error()));
  auto welcome = (*hello)->get_if<Hello::Welcome>();
  ASSERT_NE(welcome, nullptr);
  EXPECT_EQ(welcome->who, "alice/laptop");

  ASSERT_TRUE(channel->send(Request(Request::Ping{0x0123456789abcdefull})));
  auto reply = channel::receive_response(*channel);
  ASSERT_TRUE(reply && *reply);
  auto pong = (*reply)->get_if<Response::Pong>();
  ASSERT_NE(pong, nullptr);
  EXPECT_EQ(pong->nonce, 0x0123456789abcdefull);
}

TEST(TestServer, AnotherPrologueFailsTheHandshake) {
  testing::TestServer server;
  auto key = DeviceKey::generate();
  ASSERT_TRUE(key);
  Socket socket = connect_to(server.port());
  const std::uint8_t other[8] = {'T', 'O', 'V', 'A', 'R', 'N', '/', '2'};
  auto state = noise::Builder(key->secret.view()).prologue(other).build_initiator();
  ASSERT_TRUE(state);
  ASSERT_TRUE(channel::write_handshake_frame(*state, socket));
  auto frame = wire::codec::read_frame(socket.fd(), channel::kMaxFrame);
  ASSERT_TRUE(frame && *frame);
  base::SecretBytes payload(channel::kMaxFrame, 0);
  // The server's static key is sealed under a hash that mixed in its own prologue.
  EXPECT_FALSE(state->read_message(**frame, payload));
}

}  // namespace
}  // namespace tovarn::proto
