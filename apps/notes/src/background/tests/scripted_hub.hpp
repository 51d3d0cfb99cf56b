/*
 * Runs a Python hub as a child process and lets a test steer it through files in one folder. The
 * constructor lays out the folder with a first script, `start` spawns the child and returns once
 * it has printed "ready", and the test then connects to `socket()`. While the child runs, `script`
 * replaces its answers and `log` reads back the requests it noted. `stop` or the destructor ends
 * it.
 */
#pragma once
// The browser tests' scripted hub (tests/browser/scripted_hub.py), run as a child process on
// pass.sock under a temporary XDG_RUNTIME_DIR: an independent peer for the hub link.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace tovarn::notes_app::testing {

class ScriptedHub {
 public:
  // `folder` holds the runtime directory, the script and the log. `prefix` runs the hub through
  // another program first (setpriv).
  explicit ScriptedHub(std::filesystem::path folder, std::vector<std::string> prefix = {})
      : folder_(std::move(folder)), prefix_(std::move(prefix)) {
    std::filesystem::create_directories(folder_ / "runtime");
    script({});
  }
  ~ScriptedHub() { stop(); }
  // A copy would hold the same pid, and its destructor would kill the child under the other
  // object.
  ScriptedHub(const ScriptedHub&) = delete;
  ScriptedHub& operator=(const ScriptedHub&) = delete;

  std::filesystem::path socket() const { return folder_ / "runtime" / "tovarn" / "pass.sock"; }

  // Read again by the hub for every request.
  void script(const nlohmann::json& script) const {
    // Written aside and renamed, so the hub never reads a half-written script.
    std::ofstream(folder_ / "script.json.tmp") << script.dump();
    std::filesystem::rename(folder_ / "script.json.tmp", folder_ / "script.json");
  }

  void start() {
    std::vector<std::string> args = prefix_;
    for (const char* a :
         {"/usr/bin/python3", "-B", TOVARN_SOURCE_DIR "/tests/browser/scripted_hub.py", "--script"})
      args.emplace_back(a);
    args.push_back((folder_ / "script.json").string());
    args.emplace_back("--log");
    args.push_back((folder_ / "log.jsonl").string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string runtime = "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string();
    std::vector<char*> env;
    // An inherited XDG_RUNTIME_DIR is left out, so the child sees only the one added below.
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string_view(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0) env.push_back(*e);
    env.push_back(runtime.data());
    env.push_back(nullptr);

    int out[2];
    // The spawned program keeps only its stdout copy of the pipe, because dup2 clears the
    // close-on-exec flag there.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(rc, 0) << "could not start the scripted hub";
    // The loop also ends when the hub dies early, since this process has closed its own write end.
    // The line is then not "ready".
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ASSERT_EQ(line, "ready") << "the scripted hub did not start";
  }

  void stop() {
    // Besides making a second stop harmless, this keeps -1 away from kill, where it would address
    // every process within reach.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // Every request logged so far.
  std::vector<nlohmann::json> log() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(folder_ / "log.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // Waits until `count` requests are logged.
  std::vector<nlohmann::json> wait_for_log(std::size_t count,
                                           std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto entries = log();
      // After the limit this returns what there is, so callers check the size themselves.
      if (entries.size() >= count || std::chrono::steady_clock::now() > end) return entries;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::filesystem::path folder_;
  std::vector<std::string> prefix_;
  pid_t pid_ = -1;
};

}  // namespace tovarn::notes_app::testing
