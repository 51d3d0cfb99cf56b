// One request and its answer through the hub's browser socket, and through tovarn-pass-bridge in
// front of it, at 1 KiB and 1 MiB, against the floor: the same bytes sent and echoed back over a
// bare socketpair by a thread that only copies, measured in the same run. The request is a save
// whose password fills it to the size; the window thread answers a fill of the same size. The
// counter `ratio` is the time per round trip over the floor's of the same size; BM_Codec shows how
// much of it the messages' reading and writing take.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tovarn/agent/messages.hpp"
#include "tovarn/agent/socket.hpp"
#include "tovarn/base/io.hpp"
#include "tovarn/pass/browser_socket.hpp"

namespace {

using namespace tovarn;
using Clock = std::chrono::steady_clock;

std::size_t size_of(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(0));
}

// A save request of exactly `size` bytes.
std::vector<std::uint8_t> request_of(std::size_t size) {
  std::string head = R"({"type":"save","token":")" + std::string(64, 'a') +
                     R"(","url":"https://example.com/login","username":"someone","password":")";
  std::string text = head + std::string(size - head.size() - 2, 'p') + "\"}";
  return {text.begin(), text.end()};
}

// The fill answer the window gives: the password as long as the save's.
agent::Response answer_of(std::size_t size) {
  return agent::Response::Fill{"someone", base::SecretString(std::string(size - 100, 'p')),
                               std::nullopt};
}

std::vector<std::uint8_t> framed(const std::vector<std::uint8_t>& payload) {
  auto length = static_cast<std::uint32_t>(payload.size());
  std::vector<std::uint8_t> out(4 + payload.size());
  std::memcpy(out.data(), &length, 4);
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}

// Reads one frame into `buffer` with plain reads; false at the end.
bool read_framed(int fd, std::vector<std::uint8_t>& buffer) {
  std::uint8_t header[4];
  auto got = base::read_full(fd, header);
  if (!got || *got < 4) return false;
  std::uint32_t length;
  std::memcpy(&length, header, 4);
  buffer.resize(length);
  got = base::read_full(fd, buffer);
  return got && *got == length;
}

std::map<std::size_t, double> floor_ns;

double ns_per_iteration(const benchmark::State& state, Clock::duration total) {
  return std::chrono::duration<double, std::nano>(total).count() /
         static_cast<double>(state.iterations());
}

// The hub: a bound socket in a private folder and a window thread that answers every request.
struct Hub {
  std::filesystem::path folder;
  std::filesystem::path path;
  std::thread window;

  explicit Hub(std::size_t size) {
    char pattern[] = "/tmp/tovarn-bench-XXXXXX";
    folder = ::mkdtemp(pattern);
    path = folder / "tovarn" / "pass.sock";
    auto bound = pass::BrowserSocket::bind(path);
    if (!bound || !std::holds_alternative<pass::BrowserSocket>(*bound)) std::abort();
    auto requests = pass::BrowserSocket::spawn(std::get<pass::BrowserSocket>(std::move(*bound)),
                                               [] { return true; });
    // The window lives until the process ends, as the accepting thread does.
    window = std::thread([requests = std::move(requests), answer = answer_of(size)]() mutable {
      while (auto r = requests.recv()) std::move(*r).answer(agent::Response(answer));
    });
    window.detach();
  }
};

void BM_Floor_Socketpair(benchmark::State& state) {
  auto request = framed(request_of(size_of(state)));
  auto answer = framed(std::vector<std::uint8_t>(
      agent::protocol::encode_response(answer_of(size_of(state))).size(), 'x'));
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  base::UniqueFd near(fds[0]), far(fds[1]);
  std::thread echo([&] {
    std::vector<std::uint8_t> in;
    while (read_framed(far.get(), in))
      if (!base::write_all(far.get(), answer)) return;
  });
  std::vector<std::uint8_t> back;
  auto start = Clock::now();
  for (auto _ : state) {
    if (!base::write_all(near.get(), request) || !read_framed(near.get(), back)) std::abort();
  }
  floor_ns[size_of(state)] = ns_per_iteration(state, Clock::now() - start);
  ::shutdown(near.get(), SHUT_RDWR);
  echo.join();
}

void report(benchmark::State& state, Clock::duration total) {
  auto ns = ns_per_iteration(state, total);
  if (auto f = floor_ns.find(size_of(state)); f != floor_ns.end())
    state.counters["ratio"] = ns / f->second;
}

void BM_BrowserSocket(benchmark::State& state) {
  Hub hub(size_of(state));
  auto request = framed(request_of(size_of(state)));
  auto connection = agent::protocol::connect_socket(hub.path);
  if (!connection) std::abort();
  std::vector<std::uint8_t> back;
  auto start = Clock::now();
  for (auto _ : state) {
    if (!base::write_all(connection->get(), request) || !read_framed(connection->get(), back))
      std::abort();
  }
  report(state, Clock::now() - start);
}

// The messages' share of a round trip: decoding the request and encoding the answer, alone.
void BM_Codec(benchmark::State& state) {
  auto request = request_of(size_of(state));
  auto answer = answer_of(size_of(state));
  auto start = Clock::now();
  for (auto _ : state) {
    auto decoded = agent::protocol::decode_request(request);
    if (!decoded) std::abort();
    auto bytes = agent::protocol::encode_response(answer);
    benchmark::DoNotOptimize(bytes.data());
  }
  report(state, Clock::now() - start);
}

void BM_Bridge(benchmark::State& state) {
  Hub hub(size_of(state));
  auto request = framed(request_of(size_of(state)));
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::setenv("XDG_RUNTIME_DIR", hub.folder.c_str(), 1);
    ::execl(TOVARN_BRIDGE_PROGRAM, "tovarn-pass-bridge", nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  base::UniqueFd to_bridge(in[1]), from_bridge(out[0]);
  std::vector<std::uint8_t> back;
  // The bridge reads a whole message before it writes anything, so one thread can write the
  // request through the 64 KiB pipe and then read the answer.
  auto round_trip = [&] {
    if (!base::write_all(to_bridge.get(), request) || !read_framed(from_bridge.get(), back))
      std::abort();
  };
  round_trip();  // the bridge connects on its first message
  auto start = Clock::now();
  for (auto _ : state) round_trip();
  report(state, Clock::now() - start);
  to_bridge.reset();
  int status = 0;
  ::waitpid(pid, &status, 0);
}

BENCHMARK(BM_Floor_Socketpair)->Arg(1024)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_Codec)->Arg(1024)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_BrowserSocket)->Arg(1024)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_Bridge)->Arg(1024)->Arg(1 << 20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
