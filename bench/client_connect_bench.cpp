// Connecting to a server: TCP, the Noise handshake, the greeting and one ping, against the test
// server on loopback, beside its floor measured in the same run: a raw loopback TCP connect with
// a one-byte round trip to an echo thread. Pings on an open connection are set beside a raw
// one-byte round trip on an open socket. The counter `ratio` is the time per operation over the
// floor's. The test server is Python, so most of the gap is the server's own time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "tovarn/client/client.hpp"
#include "tovarn/testing/test_server.hpp"

namespace {

using namespace tovarn;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "bench: %s\n", what);
  std::abort();
}

// Echoes every byte back, one connection at a time, until the process ends.
class Echo {
 public:
  Echo() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0)
      die("echo listen");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    std::thread([fd = listener_] {
      for (;;) {
        int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        int on = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char b;
        while (::read(c, &b, 1) == 1)
          if (::write(c, &b, 1) != 1) break;
        ::close(c);
      }
    }).detach();
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_;
  std::uint16_t port_;
};

Echo& echo() {
  static Echo e;
  return e;
}

int connect_raw() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(echo().port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect");
  return fd;
}

void round_trip(int fd) {
  char b = 'x';
  if (::write(fd, &b, 1) != 1 || ::read(fd, &b, 1) != 1) die("echo");
}

// A device known to the test server, which lives until the program ends.
struct Server {
  testing::TestServer server{{.invites = {"bench"}}};
  proto::DeviceKey key;
  proto::PublicKey pinned;

  Server() {
    auto made = proto::DeviceKey::generate();
    auto invite = proto::Invite::parse(server.invite());
    auto pin = proto::PublicKey::from_hex(server.public_key());
    if (!made || !invite || !pin) die("set-up");
    key = *made;
    pinned = *pin;
    if (!client::redeem(*invite, key, "bench")) die("redeem");
  }
};

Server& server() {
  static Server s;
  return s;
}

std::atomic<double> connect_floor_ns{0}, round_trip_floor_ns{0};

double ns_per_iteration(const benchmark::State& state, std::chrono::steady_clock::duration total) {
  return std::chrono::duration<double, std::nano>(total).count() /
         static_cast<double>(state.iterations());
}

void BM_RawTcpConnectRoundTrip(benchmark::State& state) {
  echo();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    int fd = connect_raw();
    round_trip(fd);
    ::close(fd);
  }
  connect_floor_ns = ns_per_iteration(state, std::chrono::steady_clock::now() - start);
  state.SetItemsProcessed(state.iterations());
}

void BM_ConnectHandshakePing(benchmark::State& state) {
  auto& s = server();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto c = client::Connection::open(s.server.address(), s.key, s.pinned);
    if (!c || !c->ping()) die("connect and ping");
  }
  auto ns = ns_per_iteration(state, std::chrono::steady_clock::now() - start);
  state.SetItemsProcessed(state.iterations());
  if (connect_floor_ns > 0) state.counters["ratio"] = ns / connect_floor_ns;
}

void BM_RawTcpRoundTrip(benchmark::State& state) {
  int fd = connect_raw();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) round_trip(fd);
  round_trip_floor_ns = ns_per_iteration(state, std::chrono::steady_clock::now() - start);
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

void BM_Ping(benchmark::State& state) {
  auto& s = server();
  auto c = client::Connection::open(s.server.address(), s.key, s.pinned);
  if (!c) die("connect");
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    if (!c->ping()) die("ping");
  auto ns = ns_per_iteration(state, std::chrono::steady_clock::now() - start);
  state.SetItemsProcessed(state.iterations());
  if (round_trip_floor_ns > 0) state.counters["ratio"] = ns / round_trip_floor_ns;
}

// Floors first, so each subject can report its ratio.
BENCHMARK(BM_RawTcpConnectRoundTrip)->UseRealTime();
BENCHMARK(BM_ConnectHandshakePing)->UseRealTime();
BENCHMARK(BM_RawTcpRoundTrip)->UseRealTime();
BENCHMARK(BM_Ping)->UseRealTime();

}  // namespace
