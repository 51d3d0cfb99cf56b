// One 64 MiB message through the Noise channel over loopback TCP, each way, against the floor:
// the raw ChaCha20-Poly1305 encryption of the same bytes in one call, measured in the same run.
// The counter `ratio` is the channel's time per message over the floor's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "tovarn/base/sodium.hpp"
#include "tovarn/proto/channel.hpp"
#include "tovarn/proto/noise.hpp"
#include "tovarn/wire/codec.hpp"

namespace {

using namespace tovarn;
using namespace tovarn::proto;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMessage = channel::kMaxMessage;  // 64 MiB
constexpr std::uint8_t kServerSecret[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                            12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                            23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr std::uint8_t kDeviceSecret[32] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                                            9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "bench: %s\n", what);
  std::abort();
}

// The floor: the same number of bytes through the AEAD in one call; the best of three.
double floor_seconds(std::size_t size) {
  tovarn::base::ensure_sodium();
  std::vector<std::uint8_t> plain(size, 0x5a), out(size + 16);
  std::uint8_t key[32] = {7}, nonce[12] = {};
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), nullptr, plain.data(), plain.size(),
                                              nullptr, 0, nullptr, nonce, key);
    benchmark::DoNotOptimize(out.data());
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// The server's end, on the same Noise layer: answers a large message with a short one and a
// short message with a 64 MiB one.
void serve(Socket socket) {
  auto state = noise::Builder(kServerSecret).prologue(channel::kPrologue).build_responder();
  if (!state) die("responder");
  std::vector<std::uint8_t> buffer(noise::kMaxMessage);
  auto read = [&]() -> std::optional<wire::Bytes> {
    auto f = wire::codec::read_frame(socket.fd(), channel::kMaxFrame);
    if (!f) die("server read");
    return *f;
  };
  auto write_frame = [&](std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> frame(4 + bytes.size());
    for (int i = 0; i < 4; ++i)
      frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bytes.size() >> (8 * i));
    std::copy(bytes.begin(), bytes.end(), frame.begin() + 4);
    if (!socket.write_all(frame)) die("server write");
  };
  if (!state->read_message(*read(), buffer)) die("handshake 1");
  auto n = state->write_message({}, buffer);
  if (!n) die("handshake 2");
  write_frame({buffer.data(), *n});
  if (!state->read_message(*read(), buffer)) die("handshake 3");
  auto transport = std::move(*state).into_transport();
  if (!transport) die("split");

  std::vector<std::uint8_t> large(4 + kMessage, 0x5a);
  for (int i = 0; i < 4; ++i)
    large[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(kMessage >> (8 * i));
  const std::vector<std::uint8_t> done = {1, 0, 0, 0, 8};
  // Kept from message to message, so the stand-in server's own memory costs stay out of the
  // figures.
  std::vector<std::uint8_t> body, out;
  for (;;) {
    auto frame = read();
    if (!frame) return;
    auto got = transport->read_message(*frame, buffer);
    if (!got) die("decrypt");
    std::size_t total = buffer[0] | buffer[1] << 8 | buffer[2] << 16 | std::size_t{buffer[3]} << 24;
    body.clear();
    body.reserve(total);
    body.insert(body.end(), buffer.begin() + 4, buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    while (body.size() < total) {
      frame = read();
      got = transport->read_message(*frame, buffer);
      if (!got) die("decrypt");
      body.insert(body.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    const auto& reply = total > 16 ? done : large;
    std::size_t pieces = (reply.size() + channel::kMaxPiece - 1) / channel::kMaxPiece;
    out.resize(reply.size() + pieces * 20);
    std::size_t pos = 0;
    for (std::size_t at = 0; at < reply.size(); at += channel::kMaxPiece) {
      auto piece = std::span(reply).subspan(at, std::min(channel::kMaxPiece, reply.size() - at));
      auto len = transport->write_message(piece, std::span(out).subspan(pos + 4));
      if (!len) die("encrypt");
      for (int i = 0; i < 4; ++i)
        out[pos + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(*len >> (8 * i));
      pos += 4 + *len;
    }
    if (!socket.write_all(std::span(out).first(pos))) die("server write");
  }
}

// A channel over a fresh loopback TCP connection to a serving thread.
struct Loopback {
  Loopback() {
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    if (::bind(listener.fd(), sa, len) != 0 || ::listen(listener.fd(), 1) != 0 ||
        ::getsockname(listener.fd(), sa, &len) != 0)
      die("listen");
    Socket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(client.fd(), sa, len) != 0) die("connect");
    int one = 1;
    ::setsockopt(client.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Socket accepted(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!accepted) die("accept");
    server = std::thread(serve, std::move(accepted));
    auto opened = channel::handshake(std::move(client), kDeviceSecret, std::nullopt);
    if (!opened) die("handshake");
    channel.emplace(std::move(*opened));
  }
  ~Loopback() {
    channel.reset();  // the server sees the end of the stream
    server.join();
  }
  std::optional<Channel> channel;
  std::thread server;
};

template <class Step>
void run(benchmark::State& state, Step step) {
  Loopback loop;
  double floor = floor_seconds(kMessage);
  double total = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    step(*loop.channel);
    total += std::chrono::duration<double>(Clock::now() - start).count();
  }
  auto iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kMessage));
  state.counters["floor_ms"] = floor * 1000;
  state.counters["ratio"] = total / iterations / floor;
}

// Channel::send of a request whose encoding is 64 MiB, until the server has decrypted all of it
// and answered.
void BM_ChannelSend64MiB(benchmark::State& state) {
  const Request request = Request::SendToInbox{"", ItemId{}, wire::Bytes(kMessage - 25, 0x5a)};
  run(state, [&](Channel& channel) {
    if (!channel.send(request)) die("send");
    auto reply = channel.receive();
    if (!reply || !*reply) die("receive");
  });
}

// Channel::receive of a 64 MiB message, asked for with a ping.
void BM_ChannelReceive64MiB(benchmark::State& state) {
  run(state, [](Channel& channel) {
    if (!channel.send(Request::Ping{0})) die("send");
    auto body = channel.receive();
    if (!body || !*body || (*body)->size() != kMessage) die("receive");
    benchmark::DoNotOptimize((*body)->bytes().data());
  });
}

void BM_RawChaCha20Poly1305_64MiB(benchmark::State& state) {
  tovarn::base::ensure_sodium();  // picks the fastest code, as the channel's does
  std::vector<std::uint8_t> plain(kMessage, 0x5a), out(kMessage + 16);
  std::uint8_t key[32] = {7}, nonce[12] = {};
  for (auto _ : state) {
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), nullptr, plain.data(), plain.size(),
                                              nullptr, 0, nullptr, nonce, key);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kMessage));
}

BENCHMARK(BM_RawChaCha20Poly1305_64MiB)->Unit(benchmark::kMillisecond);
// Long enough that the first message's one-off costs (the server's buffers, the system's first
// huge pages) weigh little.
BENCHMARK(BM_ChannelSend64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ChannelReceive64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
