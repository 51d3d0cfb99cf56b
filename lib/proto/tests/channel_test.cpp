/*
 * Drives a Channel over a socket pair against the test responder, through the handshake, the
 * framing of sent and received messages, the time limit, decoding and a closed peer. Both ends
 * block on one another, so the responder's script usually runs in a Peer thread while the test
 * thread uses the channel. Scripts leave their findings in variables of the test, which are read
 * once join() has returned. connect() gives most tests a channel whose handshake is already over,
 * and resetting that channel is how a script gets to see the end of the stream.
 */
#include "tovarn/proto/channel.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "responder.hpp"
#include "tovarn/base/hex.hpp"

namespace tovarn::proto {
namespace {

using testing::Responder;
using wire::Bytes;

constexpr std::span<const std::uint8_t, 32> kDevice(testing::kDeviceSecret);

// Runs the responder's part in a thread; a failure there becomes the text `join` returns.
class Peer {
 public:
  // The thread holds references to both the Peer and the responder, so the responder must outlive
  // this object.
  Peer(Responder& responder, std::function<void(Responder&)> script)
      : thread_([this, &responder, script = std::move(script)] {
          try {
            script(responder);
          } catch (const std::exception& e) {
            // An exception that left the thread function would end the whole process, so its text
            // is kept for the test thread instead.
            error_ = e.what();
          }
        }) {}
  // Can be called again after the first join, as the destructor does. Reading error_ needs no lock
  // because the thread has ended by then.
  std::string join() {
    if (thread_.joinable()) thread_.join();
    return error_;
  }
  // An ASSERT that returns early skips the explicit join, and destroying a thread that is still
  // joinable would terminate the process.
  ~Peer() { join(); }

 private:
  // Must stay above thread_: members are built in declaration order, and the thread may write here
  // as soon as it starts.
  std::string error_;
  std::thread thread_;
};

// A channel whose handshake has finished against the test responder.
struct Connected {
  // On the heap, so the responder keeps its address when a Connected is moved.
  std::unique_ptr<Responder> responder;
  // Empty if the handshake failed, which is why tests assert it before use.
  std::optional<Channel> channel;
};

Connected connect(std::chrono::milliseconds frame_limit = kFrameTimeLimit) {
  auto [mine, theirs] = testing::socket_pair();
  // Set before the handshake, which takes the socket over.
  mine.set_frame_time_limit(frame_limit);
  Connected c{std::make_unique<Responder>(std::move(theirs)), std::nullopt};
  Peer peer(*c.responder, [](Responder& r) {
    r.answer_first();
    // The throw ends up as the text of join(), so a missing third message fails the expectation
    // below.
    if (!r.finish()) throw testing::Failure("no third message");
  });
  auto channel = channel::handshake(std::move(mine), kDevice, testing::server_public());
  // Once joined, the responder is free for the caller to hand to another Peer or to use directly.
  EXPECT_EQ(peer.join(), "");
  if (!channel)
    ADD_FAILURE() << to_string(channel.error());
  else
    c.channel.emplace(std::move(*channel));
  return c;
}

// Least significant byte first, the form of the length headers: 10 becomes 0a 00 00 00 and 65536
// becomes 00 00 01 00.
Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// A request whose encoding is exactly `len` bytes: tag, empty user, id and a body.
Request request_of_length(std::size_t len) {
  // The 25 bytes are the tag (1), the user's length (4), the id (16) and the body's length (4), so
  // 100 gives a body of 75. A `len` under 25 would wrap around.
  return Request::SendToInbox{"", ItemId{}, Bytes(len - 25, 0x5a)};
}

TEST(Channel, HandshakeChecksThePinAndThePeer) {
  const auto server = testing::server_public();
  PublicKey other;
  // Prints as sixty-four '1' digits, the text the refusal must name.
  other.bytes.fill(0x11);
  const Bytes payload = {'h', 'i'};
  // Noise mixes the prologue into the handshake hash, so two ends with different prologues fail to
  // authenticate each other's messages.
  const std::array<std::uint8_t, 8> other_prologue{'T', 'O', 'V', 'A', 'R', 'N', '/', '2'};
  struct Case {
    const char* name;
    std::optional<PublicKey> pinned;
    std::function<void(Responder&)> respond;
    // A client that refuses the server has to stop before its third message, so the refused cases
    // expect none.
    bool third_message_expected;
    std::string error;  // empty: the channel opens
  };
  const Case cases[] = {
      {"no pin", std::nullopt, [](Responder& r) { r.answer_first(); }, true, ""},
      {"matching pin", server, [](Responder& r) { r.answer_first(); }, true, ""},
      {"other pin", other, [](Responder& r) { r.answer_first(); }, false,
       "server presented key " + to_string(server) + ", but " + std::string(64, '1') +
           " is pinned for it"},
      {"payload in message 2", std::nullopt, [&](Responder& r) { r.answer_first(payload); }, false,
       "protocol violation: unexpected handshake payload"},
      {"another prologue", std::nullopt, [&](Responder& r) { r.answer_first({}, other_prologue); },
       false, "noise handshake or decryption failed: a message failed authentication"},
      {"closed before message 2", std::nullopt,
       [](Responder& r) {
         // The first message is taken off the socket before closing, so the client meets the end
         // of the stream while it waits for message 2.
         if (!r.read_raw()) throw testing::Failure("no first message");
         r.close();
       },
       false, "peer closed the connection unexpectedly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [mine, theirs] = testing::socket_pair();
    Responder responder(std::move(theirs));
    bool third = false;
    Peer peer(responder, [&](Responder& r) {
      c.respond(r);
      // After a script has closed its socket there is nothing to read from, and `third` stays
      // false.
      if (r.socket()) third = r.finish();
    });
    auto channel = channel::handshake(std::move(mine), kDevice, c.pinned);
    if (c.error.empty()) {
      ASSERT_TRUE(channel) << to_string(channel.error());
      // The server's key is reported without a pin as well.
      EXPECT_EQ(channel->server_key(), server);
    } else {
      ASSERT_FALSE(channel);
      EXPECT_EQ(base::error_chain(channel.error()), c.error);
    }
    // The join has to come before `third` is read, since the script's thread writes it.
    EXPECT_EQ(peer.join(), "");
    EXPECT_EQ(third, c.third_message_expected);
  }
}

TEST(Channel, SendCutsMessagesIntoFramesOfOneWrite) {
  struct Case {
    std::size_t len;                  // the encoded request's length
    std::vector<std::size_t> frames;  // expected frame lengths; empty: refused, nothing sent
  };
  constexpr std::size_t kMax = channel::kMaxMessage;
  // A frame holds at most 65519 plain bytes and a 16-byte tag, and the message starts with a
  // 4-byte length. So 100 gives 100 + 4 + 16 = 120, 65515 fills one frame of 65535, and 65516
  // leaves one byte over for a second frame of 1 + 16 = 17.
  const Case cases[] = {
      {100, {120}},         {65515, {65535}},  // header and body fill one piece exactly
      {65516, {65535, 17}}, {kMax, {}},        // checked below: 1025 frames
      {kMax + 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    auto conn = connect();
    ASSERT_TRUE(conn.channel);
    auto request = request_of_length(c.len);
    // What the plain text must be: the length, the request's fields, then the body's bytes.
    Bytes prefix = le32(static_cast<std::uint32_t>(c.len));
    // Encoded with an empty body, so the last four bytes are a body length of zero, which the real
    // length then overwrites. The body itself is never built a second time.
    Request(Request::SendToInbox{"", ItemId{}, {}}).encode(prefix);
    auto body_len = le32(static_cast<std::uint32_t>(c.len - 25));
    std::copy(body_len.begin(), body_len.end(), prefix.end() - 4);
    std::vector<std::size_t> frames;
    std::size_t plain_size = 0, wrong = 0;
    // No frame's plain text is longer than a frame, so the memcmp below stays inside this buffer.
    const Bytes fill(channel::kMaxFrame, 0x5a);
    Peer peer(*conn.responder, [&](Responder& r) {
      Bytes plain;
      while (auto raw = r.read_raw()) {
        frames.push_back(raw->size());
        plain.clear();
        r.append_plain(*raw, plain);
        std::size_t i = 0;
        // `plain_size` runs on across frames while `i` restarts in each one. What follows the
        // prefix must be body bytes, compared in one go because the largest case has 64 MiB of
        // them.
        for (; i < plain.size() && plain_size < prefix.size(); ++i, ++plain_size)
          wrong += plain[i] != prefix[plain_size];
        std::size_t rest = plain.size() - i;
        wrong += std::memcmp(plain.data() + i, fill.data(), rest) != 0;
        plain_size += rest;
      }
    });
    // The peer must be reading by now, as a large message does not fit in the socket's buffers.
    auto sent = conn.channel->send(request);
    conn.channel.reset();  // closes the socket: the responder sees the end
    ASSERT_EQ(peer.join(), "");
    if (c.len > kMax) {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error(), ProtoError(ProtoError::MessageTooLarge{kMax + 1, kMax}));
      EXPECT_EQ(to_string(sent.error()), "message of 67108865 bytes exceeds the limit of 67108864");
      // The size is checked before anything is written, so a refused message leaves no partial
      // frame behind.
      EXPECT_TRUE(frames.empty());
      continue;
    }
    ASSERT_TRUE(sent) << to_string(sent.error());
    if (c.len == kMax) {
      ASSERT_EQ(frames.size(), 1025u);
      EXPECT_EQ(frames.front(), 65535u);
      // 67108868 plain bytes less 1024 full pieces of 65519 leave 17412, and the tag makes that
      // 17428.
      EXPECT_EQ(frames.back(), (kMax + 4) - 1024 * 65519 + 16);
    } else {
      EXPECT_EQ(frames, c.frames);
    }
    EXPECT_EQ(plain_size, c.len + 4);
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(Channel, ReceiveReassemblesAndRefusesBadFraming) {
  Bytes big(200'000);
  // The values count up and wrap at 256, so a misplaced piece shows where a constant fill would
  // hide it.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
  auto chunk = [](Bytes header, std::size_t extra) {
    header.resize(header.size() + extra, 0x5a);
    return header;
  };
  struct Case {
    const char* name;
    std::function<void(Responder&)> send;
    std::vector<std::string> results;  // one per receive: "N bytes", "closed" or the error
  };
  const Case cases[] = {
      {"messages then a clean close",
       [&](Responder& r) {
         r.send_message(Bytes{'a', 'b', 'c'});
         r.send_message({});
         r.send_message(big);
         r.close();
       },
       {"3 bytes", "0 bytes", "200000 bytes", "closed"}},
      {"first chunk of 3 bytes",
       [](Responder& r) {
         r.send_chunk(Bytes{1, 2, 3});
       },
       {"protocol violation: first chunk shorter than the length header"}},
      {"header 10, then 12 bytes",
       [&](Responder& r) {
         // Ten bytes are announced and six arrive, then six more, which makes twelve.
         r.send_chunk(chunk(le32(10), 6));
         r.send_chunk(chunk({}, 6));
       },
       {"protocol violation: message longer than its length header"}},
      {"more in the first chunk than announced",
       [&](Responder& r) { r.send_chunk(chunk(le32(2), 3)); },
       {"protocol violation: message longer than its length header"}},
      {"close inside a message",
       [&](Responder& r) {
         // Header and 65515 bytes fill one frame, and 34485 are still owed when the socket closes.
         // That must be an error, not the clean "closed".
         r.send_chunk(chunk(le32(100'000), 65'515));
         r.close();
       },
       {"peer closed the connection unexpectedly"}},
      {"announced over 64 MiB",
       [&](Responder& r) { r.send_chunk(le32(67'108'865)); },
       {"message of 67108865 bytes exceeds the limit of 67108864"}},
      {"damaged frame",
       [](Responder& r) { r.write_frame(Bytes(40, 0xee)); },
       {"noise handshake or decryption failed: a message failed authentication"}},
      {"frame over the limit",
       [](Responder& r) {
         // Written straight to the socket as a frame's own length header. No content follows, so
         // the refusal rests on the header alone.
         auto header = le32(65536);
         (void)r.socket().write_all(header);
         r.close();
       },
       {"reading or writing a frame failed: frame of 65536 bytes exceeds the limit of 65535"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = connect();
    ASSERT_TRUE(conn.channel);
    Peer peer(*conn.responder, c.send);
    for (const auto& expected : c.results) {
      auto body = conn.channel->receive();
      // Three outcomes: an error, a value holding nothing for a close between messages, or a body,
      // which may itself be empty.
      std::string got = !body    ? base::error_chain(body.error())
                        : !*body ? "closed"
                                 : std::to_string((*body)->size()) + " bytes";
      EXPECT_EQ(got, expected);
      if (body && *body && (*body)->size() == big.size()) {
        EXPECT_TRUE(std::ranges::equal(big, (*body)->bytes()));
      }
    }
    conn.channel.reset();
    EXPECT_EQ(peer.join(), "");
  }
}

// VmRSS is given in kB, and stoul skips the blanks before the number and stops at the unit.
// Returns 0 if there is no such line.
std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

// A peer that stalls or sends a byte now and then gets one deadline for a whole frame; a header
// is only the peer's word, and announcing 64 MiB commits no more than the bytes that came.
TEST(Channel, SlowPeersTimeOutAndLyingHeadersCommitNothing) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::function<void(Responder&)> send;
  };
  std::size_t grew = 0;
  const Case cases[] = {
      {"trickling a frame",
       [](Responder& r) {
         auto frame = r.frame_of_message(Bytes{'a', 'b', 'c'});
         for (std::size_t i = 0; i < frame.size(); ++i) {
           // The 23 encrypted bytes alone (4 of length, 3 of body, 16 of tag) take 1.1 s at this
           // pace, past the 600 ms limit, though no single gap comes near it. The write fails once
           // the channel is gone, which ends the script.
           if (!r.socket().write_all({&frame[i], 1})) return;
           std::this_thread::sleep_for(50ms);
         }
       }},
      {"announcing 64 MiB in 100 bytes",
       [&](Responder& r) {
         // Both ends live in this process, so its resident size includes whatever the receiver
         // sets aside.
         auto before = resident_bytes();
         auto header = le32(static_cast<std::uint32_t>(channel::kMaxMessage));
         header.resize(104, 0x5a);
         r.send_chunk(header);
         std::this_thread::sleep_for(300ms);  // the receiver waits for the rest by now
         auto after = resident_bytes();
         // The sizes are unsigned, so a process that shrank meanwhile counts as no growth instead
         // of wrapping around.
         grew = after > before ? after - before : 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = connect(600ms);
    ASSERT_TRUE(conn.channel);
    Peer peer(*conn.responder, c.send);
    auto start = std::chrono::steady_clock::now();
    auto body = conn.channel->receive();
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(body);
    EXPECT_EQ(base::error_chain(body.error()),
              "reading or writing a frame failed: frame i/o failed: Connection timed out");
    EXPECT_LT(took, 3s);
    conn.channel.reset();
    EXPECT_EQ(peer.join(), "");
  }
  // 8 MiB leaves room for unrelated allocations and is still far below the 64 MiB announced.
  EXPECT_LT(grew, std::size_t{8} << 20);
}

TEST(Channel, GreetingAndRepliesDecodeWhole) {
  auto conn = connect();
  ASSERT_TRUE(conn.channel);
  Peer peer(*conn.responder, [](Responder& r) {
    // Tag 0, a four-byte length of 3, then the text. The next message is a lone tag 8, and the
    // third has one byte more than that reply needs.
    r.send_message(Bytes{0, 3, 0, 0, 0, 'a', 'b', 'c'});
    r.send_message(Bytes{8});
    r.send_message(Bytes{8, 0});
  });
  auto hello = channel::receive_hello(*conn.channel);
  ASSERT_TRUE(hello && *hello);
  EXPECT_EQ((*hello)->get_if<Hello::Welcome>()->who, "abc");
  auto done = channel::receive_response(*conn.channel);
  ASSERT_TRUE(done && *done);
  EXPECT_TRUE((*done)->is<Response::Done>());
  auto trailing = channel::receive_response(*conn.channel);
  ASSERT_FALSE(trailing);
  EXPECT_EQ(base::error_chain(trailing.error()),
            "could not decode a message: 1 trailing bytes after the value");
  EXPECT_EQ(peer.join(), "");
  // Closed from this thread, which is possible only because the script has finished.
  conn.responder->close();
  auto closed = channel::receive_response(*conn.channel);
  ASSERT_TRUE(closed);
  // A close between messages is a value without a response, not an error.
  EXPECT_FALSE(*closed);
}

TEST(Channel, SendingToAClosedPeerIsAnErrorNotASignal) {
  auto conn = connect();
  ASSERT_TRUE(conn.channel);
  conn.responder->close();
  // Writing to a closed peer raises SIGPIPE by default, which would end the test program here, so
  // getting past this line is part of the check.
  auto sent = conn.channel->send(Request::Account{});
  ASSERT_FALSE(sent);
  EXPECT_EQ(base::error_chain(sent.error()),
            "connection i/o failed: " + std::make_error_code(std::errc::broken_pipe).message());
}

}  // namespace
}  // namespace tovarn::proto
