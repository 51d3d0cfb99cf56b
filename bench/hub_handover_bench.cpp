// A second start of tovarn-hub handed over to the running hub, from the start of the process to
// its exit, beside the floor: a bare `gdbus call` of Activate on the running hub, which is one
// process start plus one bus round trip without the hub's own start-up work.
//
// Needs a session bus and a display of its own:
//   dbus-run-session -- xvfb-run -a build/release/bench/bench_hub_handover
// The running hub lives in a temporary profile and is killed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int run(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool listening(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// One running hub in a fresh profile for the whole run.
struct RunningHub {
  fs::path root;
  pid_t pid = -1;

  RunningHub() {
    char folder[] = "/tmp/tovarn-hub-bench-XXXXXX";
    root = mkdtemp(folder);
    for (const char* sub : {"home", "config", "data", "run"})
      fs::create_directories(root / sub), fs::permissions(root / sub, fs::perms::owner_all);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    pid = spawn({TOVARN_HUB_PROGRAM, "--background"});
    for (int i = 0; i < 600 && !listening(root / "run/tovarn/pass.sock"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~RunningHub() {
    if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

RunningHub& hub() {
  static RunningHub running;
  return running;
}

void BM_SecondStartHandOver(benchmark::State& state) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || hub().pid < 0) {
    state.SkipWithError("needs a session bus, a display and a running hub");
    return;
  }
  for (auto _ : state) {
    // "--background" asks the running hub for nothing, so every round is the same.
    if (run({TOVARN_HUB_PROGRAM, "--background"}) != 0) state.SkipWithError("the start failed");
  }
}
BENCHMARK(BM_SecondStartHandOver)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_FloorGdbusActivate(benchmark::State& state) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || hub().pid < 0) {
    state.SkipWithError("needs a session bus, a display and a running hub");
    return;
  }
  for (auto _ : state) {
    if (run({"gdbus", "call", "--session", "--dest", "dev.tovarn.Hub", "--object-path",
             "/dev/tovarn/Hub", "--method", "org.freedesktop.Application.Activate", "{}"}) != 0)
      state.SkipWithError("gdbus failed");
  }
}
BENCHMARK(BM_FloorGdbusActivate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
