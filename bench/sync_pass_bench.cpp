// A full sync pass of 10 000 items of 1 KiB through the test server on loopback: one device
// pushes them all (20 batches) and pulls them back (the server's pages), a second device pulls
// them into an empty store. Reported as items per second, beside the floor measured in the same
// run: the store's own share of the same pass (reading the dirty rows, recording 20 batches of
// answers, taking in the same pages) with no server at all; `ratio` is pass time over floor.
//
// The counters `client_cpu` and `server_cpu` are each process's CPU time over the wall time;
// the label names the test server as the bottleneck when it was busier than the client. The
// server is Python, so it usually is.
//
// Files go to $TOVARN_BENCH_DIR, else the system's temporary folder.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "must.hpp"
#include "store_files.hpp"
#include "tovarn/sync/sync.hpp"
#include "tovarn/testing/test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovarn;
using proto::ItemId;
using sync::LocalStore;
using Bytes = std::vector<std::uint8_t>;

constexpr int kItems = 10000;
constexpr std::size_t kBodyLen = 1024;
constexpr std::size_t kPageSize = 100;  // the test server's default

using tovarn::bench::bench_dir;
using tovarn::bench::die;
using tovarn::bench::fresh_file;
using tovarn::bench::item_id;
using tovarn::bench::must;

// A store file of kItems dirty items in namespace `ns`, copied from one filled once: filling
// costs 10 000 synced commits and is not what is measured.
fs::path filled_store(const std::string& name, const std::string& ns) {
  static std::map<std::string, fs::path> templates;
  auto& tpl = templates[ns];
  if (tpl.empty()) {
    tpl = fresh_file("template-" + ns + ".db");
    auto store = must(LocalStore::open(tpl), "open");
    Bytes body(kBodyLen, 0xa5);
    for (int n = 0; n < kItems; ++n) must(store.insert(ns, item_id(n), body), "insert");
    must(store.checkpoint(), "checkpoint");
  }
  auto path = fresh_file(name);
  fs::copy_file(tpl, path);
  return path;
}

// CPU seconds of another process, from /proc.
double process_cpu_seconds(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) die("cannot read the server's CPU time");
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  unsigned long long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double own_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Server {
  testing::TestServer server{{.invites = {"bench", "bench", "bench"}}};
  long pid = server.info()["pid"].get<long>();

  client::Connection device(std::size_t invite, const std::string& name) {
    auto key = proto::DeviceKey::generate();
    auto code =
        proto::Invite::parse(server.info()["invites"].at(invite)["code"].get<std::string>());
    auto pin = proto::PublicKey::from_hex(server.public_key());
    if (!key || !code || !pin) die("set-up");
    if (!client::redeem(*code, *key, name)) die("redeem");
    auto c = client::Connection::open(server.address(), *key, *pin);
    if (!c) die("connect: " + base::error_chain(c.error()));
    return std::move(*c);
  }
};

Server& server() {
  static Server s;
  return s;
}

std::atomic<double> floor_seconds{0};

// Wall and CPU time of the timed part of each iteration, summed.
struct Meter {
  double wall = 0, client = 0, server = 0;
  std::chrono::steady_clock::time_point t0;
  double c0 = 0, s0 = 0;
  long pid;
  explicit Meter(long server_pid) : pid(server_pid) {}
  void start() {
    t0 = std::chrono::steady_clock::now();
    c0 = own_cpu_seconds();
    s0 = process_cpu_seconds(pid);
  }
  void stop() {
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    client += own_cpu_seconds() - c0;
    server += process_cpu_seconds(pid) - s0;
  }
  // `floor`: the seconds of the store's own share of one iteration, or 0 for none.
  void report(benchmark::State& state, std::int64_t items, double floor) {
    state.SetItemsProcessed(items);
    state.counters["client_cpu"] = client / wall;
    state.counters["server_cpu"] = server / wall;
    if (floor > 0) state.counters["ratio"] = wall / static_cast<double>(state.iterations()) / floor;
    state.SetLabel(server > client ? "bottleneck: the test server" : "bottleneck: this client");
  }
};

// The floor: what the same push and pull cost the store alone, answers made up locally.
void BM_StoreSideOfThePass(benchmark::State& state) {
  int round = 0;
  double wall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = must(LocalStore::open(filled_store("floor.db", "pass")), "open");
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();

    auto dirty = must(store.dirty_changes("pass"), "dirty");
    std::vector<proto::Item> echoed;
    for (std::size_t first = 0; first < dirty.size(); first += sync::kMaxBatchChanges) {
      std::vector<sync::PushedChange> pushed;
      std::vector<proto::PushResult> results;
      for (std::size_t n = first; n < std::min(dirty.size(), first + sync::kMaxBatchChanges); ++n) {
        pushed.push_back({dirty[n].change.id, dirty[n].version});
        results.push_back({proto::PushResult::Accepted{1, n + 1}});
        echoed.push_back({dirty[n].change.id, 1, n + 1, false, std::move(dirty[n].change.body), 1,
                          "bench/laptop"});
      }
      must(store.apply_push_results("pass", pushed, results), "apply answers");
    }
    for (std::size_t first = 0; first < echoed.size(); first += kPageSize) {
      auto count = std::min(kPageSize, echoed.size() - first);
      must(store.apply_pulled("pass", {echoed.data() + first, count}, first + count), "pull");
    }

    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++round;
  }
  floor_seconds = wall / round;
  state.SetItemsProcessed(state.iterations() * 2 * kItems);
}

// Push 10 000 and pull them back, through the server.
void BM_PushAndPullThroughTheServer(benchmark::State& state) {
  auto& s = server();
  auto connection = s.device(0, "laptop");
  Meter meter(s.pid);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto ns = "pass" + std::to_string(round++);  // a namespace the server has not seen
    auto store = must(LocalStore::open(filled_store("pusher.db", ns)), "open");
    meter.start();
    state.ResumeTiming();
    auto report = must(sync::sync_namespace(connection, store, ns), "sync");
    state.PauseTiming();
    meter.stop();
    if (report.pushed != kItems || report.pulled != kItems) die("the pass moved too little");
    state.ResumeTiming();
  }
  meter.report(state, state.iterations() * 2 * kItems, floor_seconds);
}

// A second device of the same user takes the 10 000 items in from an empty store.
void BM_PullIntoAnEmptyStore(benchmark::State& state) {
  auto& s = server();
  {
    // Makes sure the namespace exists on the server.
    auto pusher = s.device(1, "desktop");
    auto store = must(LocalStore::open(filled_store("seed.db", "pulled")), "open");
    must(sync::sync_namespace(pusher, store, "pulled"), "seed");
  }
  auto connection = s.device(2, "phone");
  Meter meter(s.pid);
  for (auto _ : state) {
    state.PauseTiming();
    auto store = must(LocalStore::open(fresh_file("puller.db")), "open");
    meter.start();
    state.ResumeTiming();
    auto report = must(sync::sync_namespace(connection, store, "pulled"), "sync");
    state.PauseTiming();
    meter.stop();
    if (report.pulled != kItems) die("the pull took in too little");
    state.ResumeTiming();
  }
  meter.report(state, state.iterations() * kItems, 0);
}

BENCHMARK(BM_StoreSideOfThePass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PushAndPullThroughTheServer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_PullIntoAnEmptyStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}
