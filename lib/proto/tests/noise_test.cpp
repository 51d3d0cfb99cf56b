/*
 * Tests the Noise handshake and the transport that follows it, with both sides in one process
 * passing messages through a shared buffer. One test replays known vectors with fixed keys and
 * compares every byte. The others use fresh random keys and check which error comes back for wrong
 * order, wrong length or damaged bytes. In each, three handshake messages must pass, beginning
 * with the initiator, before both states can be turned into transports.
 */
#include "tovarn/proto/noise.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tovarn/base/hex.hpp"

namespace tovarn::proto::noise {
namespace {

std::vector<std::uint8_t> unhex(const std::string& s) { return *base::from_hex(s); }

// A string that is not 32 bytes of hex fails the test but does not stop it here, since EXPECT only
// records the failure.
std::array<std::uint8_t, 32> key32(const std::string& s) {
  std::array<std::uint8_t, 32> out{};
  EXPECT_TRUE(base::from_hex(s, out));
  return out;
}

// The path is joined at compile time, so TOVARN_TEST_DATA must be a string literal. A file that
// cannot be opened makes parse throw, which fails the test.
nlohmann::json load_vectors() {
  std::ifstream in(TOVARN_TEST_DATA "/xx_25519_chachapoly_blake2s.json");
  return nlohmann::json::parse(in);
}

// The published vector: both sides with fixed ephemerals, a prologue and payloads; the handshake
// messages, then transport messages alternating from the initiator.
TEST(Noise, ReplaysThePublishedXXVector) {
  // auto copies the array out of the temporary document, so it outlives this statement.
  auto vectors = load_vectors()["vectors"];
  // With an empty list the loop would pass without testing anything.
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors) {
    ASSERT_EQ(v["protocol_name"], kProtocolName);
    auto prologue = unhex(v["init_prologue"]);
    ASSERT_EQ(unhex(v["resp_prologue"]), prologue);
    // Fixed ephemeral keys make the handshake repeatable; with random ones no ciphertext could
    // match the file.
    auto initiator = Builder(key32(v["init_static"]))
                         .prologue(prologue)
                         .fixed_ephemeral_for_tests(key32(v["init_ephemeral"]))
                         .build_initiator();
    auto responder = Builder(key32(v["resp_static"]))
                         .prologue(prologue)
                         .fixed_ephemeral_for_tests(key32(v["resp_ephemeral"]))
                         .build_responder();
    ASSERT_TRUE(initiator && responder);

    // Empty until the handshake is over, since a transport can only be made from a finished state.
    std::optional<TransportState> ti, tr;
    std::vector<std::uint8_t> wire(kMaxMessage), plain(kMaxMessage);
    std::size_t index = 0;
    for (const auto& m : v["messages"]) {
      SCOPED_TRACE("message " + std::to_string(index));
      auto payload = unhex(m["payload"]);
      auto expected = unhex(m["ciphertext"]);
      // The count runs on across the handshake: the initiator sends messages 0 and 2, the
      // responder 1 and 3, so the first transport message is the responder's.
      bool from_initiator = index % 2 == 0;
      Result<std::size_t> sent, received;
      if (index < 3) {
        auto& writer = from_initiator ? *initiator : *responder;
        auto& reader = from_initiator ? *responder : *initiator;
        sent = writer.write_message(payload, wire);
        ASSERT_TRUE(sent);
        received = reader.read_message(std::span(wire).first(*sent), plain);
        if (index == 2) {
          ASSERT_TRUE(initiator->is_finished() && responder->is_finished());
          EXPECT_EQ(base::to_hex(initiator->handshake_hash()), v["handshake_hash"]);
          EXPECT_EQ(base::to_hex(responder->handshake_hash()), v["handshake_hash"]);
          // Each side learnt the other's static key.
          EXPECT_EQ(initiator->remote_static()->bytes,
                    KeyPair::from_secret(key32(v["resp_static"])).public_key.bytes);
          EXPECT_EQ(responder->remote_static()->bytes,
                    KeyPair::from_secret(key32(v["init_static"])).public_key.bytes);
        }
      } else {
        // Runs once, at message 3. into_transport consumes the handshake states, so they are not
        // used again.
        if (!ti) {
          auto a = std::move(*initiator).into_transport();
          auto b = std::move(*responder).into_transport();
          ASSERT_TRUE(a && b);
          ti.emplace(std::move(*a));
          tr.emplace(std::move(*b));
        }
        auto& writer = from_initiator ? *ti : *tr;
        auto& reader = from_initiator ? *tr : *ti;
        sent = writer.write_message(payload, wire);
        ASSERT_TRUE(sent);
        received = reader.read_message(std::span(wire).first(*sent), plain);
      }
      EXPECT_EQ(base::to_hex(std::span(wire).first(*sent)), base::to_hex(expected));
      ASSERT_TRUE(received);
      EXPECT_EQ(std::vector(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(*received)),
                payload);
      ++index;
    }
    // Three messages are the handshake, so a fourth proves that the transport was tried too.
    EXPECT_GE(index, 4u);
  }
}

struct Pair {
  HandshakeState initiator;
  HandshakeState responder;
};

// Each call makes new random keys. Neither side sets a prologue, so both keep the same default.
Pair fresh_pair() {
  auto i_key = generate_keypair();
  auto r_key = generate_keypair();
  auto i = Builder(i_key->secret.view()).build_initiator();
  auto r = Builder(r_key->secret.view()).build_responder();
  return {std::move(*i), std::move(*r)};
}

TEST(Noise, FailuresEndTheConversation) {
  std::vector<std::uint8_t> wire(kMaxMessage), plain(kMaxMessage);
  auto p = fresh_pair();
  // A responder may not speak first, nor the initiator read before writing.
  EXPECT_EQ(p.responder.write_message({}, wire).error(), NoiseError(NoiseError::OutOfOrder{}));
  // Being refused for order does no harm: the initiator can still write below, and the responder's
  // next error is about length, not order.
  EXPECT_EQ(p.initiator.read_message(wire, plain).error(), NoiseError(NoiseError::OutOfOrder{}));

  auto n = p.initiator.write_message({}, wire);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 32u);  // the ephemeral key alone
  EXPECT_EQ(p.responder.read_message(std::span(wire).first(31), plain).error(),
            NoiseError(NoiseError::ShortMessage{31, 32}));
  // The failed read left the responder unusable.
  EXPECT_EQ(p.responder.read_message(std::span(wire).first(32), plain).error(),
            NoiseError(NoiseError::OutOfOrder{}));

  // A damaged second message fails authentication.
  p = fresh_pair();
  n = p.initiator.write_message({}, wire);
  ASSERT_TRUE(p.responder.read_message(std::span(wire).first(*n), plain));
  n = p.responder.write_message({}, wire);
  ASSERT_TRUE(n);
  // The ephemeral key takes 32 bytes, the sealed static key 32 + 16 for its tag, and the empty
  // payload just a tag of 16: 96 in all.
  EXPECT_EQ(*n, 32u + 48u + 16u);
  // Byte 40 lies within the sealed static key, which fills bytes 32 to 79.
  wire[40] ^= 1;
  EXPECT_EQ(p.initiator.read_message(std::span(wire).first(*n), plain).error(),
            NoiseError(NoiseError::Decrypt{}));
}

TEST(Noise, TransportRefusesDamageAndOversizedMessages) {
  // The spare 100 bytes allow a span one byte over the limit, so the refusals below concern the
  // message length and not the buffer.
  std::vector<std::uint8_t> wire(kMaxMessage + 100), plain(kMaxMessage);
  auto p = fresh_pair();
  for (int step = 0; step < 3; ++step) {
    auto& w = step % 2 == 0 ? p.initiator : p.responder;
    auto& r = step % 2 == 0 ? p.responder : p.initiator;
    auto n = w.write_message({}, wire);
    ASSERT_TRUE(n);
    ASSERT_TRUE(r.read_message(std::span(wire).first(*n), plain));
  }
  auto i = std::move(p.initiator).into_transport();
  auto r = std::move(p.responder).into_transport();
  ASSERT_TRUE(i && r);

  // One byte too many: with the tag added the message would be kMaxMessage + 1 long. Dropping that
  // byte below makes it fit exactly.
  std::vector<std::uint8_t> big(kMaxMessage - kTagSize + 1, 7);
  EXPECT_EQ(i->write_message(big, wire).error(),
            NoiseError(NoiseError::TooLong{kMaxMessage + 1, kMaxMessage}));
  big.pop_back();
  auto n = i->write_message(big, wire);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, kMaxMessage);
  ASSERT_TRUE(r->read_message(std::span(wire).first(*n), plain));

  n = i->write_message(std::vector<std::uint8_t>{1, 2, 3}, wire);
  wire[0] ^= 0x80;
  EXPECT_EQ(r->read_message(std::span(wire).first(*n), plain).error(),
            NoiseError(NoiseError::Decrypt{}));
  // The length is refused as such, not as a failed decryption, so what the buffer holds does not
  // matter here.
  EXPECT_EQ(r->read_message(std::span(wire).first(kMaxMessage + 1), plain).error(),
            NoiseError(NoiseError::TooLong{kMaxMessage + 1, kMaxMessage}));
}

}  // namespace
}  // namespace tovarn::proto::noise
