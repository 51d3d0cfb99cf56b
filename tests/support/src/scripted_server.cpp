/*
 * Starts the Python script server and talks to it over one pipe, its standard output. The first
 * line gives the port and public key, and the constructor blocks until it arrives. Later lines
 * describe the conversation, and requests() reads them until the output ends.
 */
#include "tovarn/testing/scripted_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tovarn/base/check.hpp"

extern char** environ;

namespace tovarn::testing {

ScriptedServer::ScriptedServer(const nlohmann::json& script) {
  int out[2];
  // Close-on-exec keeps the child from holding spare pipe ends; the copy made by dup2 onto
  // descriptor 1 loses the flag and stays open.
  base::expects(::pipe2(out, O_CLOEXEC) == 0, "a pipe for the scripted server");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string program = TOVARN_SCRIPTED_SERVER_PROGRAM;
  std::string peer = TOVARN_PEER_DIR;
  std::string text = script.dump();
  // argv points into the three named strings above, which must outlive the spawn.
  std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"),
                          const_cast<char*>("-B"),
                          program.data(),
                          peer.data(),
                          text.data(),
                          nullptr};
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  base::expects(spawned == 0, "starting the scripted server");
  ::close(out[1]);
  out_ = ::fdopen(out[0], "r");
  auto first = line();
  // No line means the server did not come up; address_ stays empty and started() is false.
  if (first.empty()) return;
  auto info = nlohmann::json::parse(first);
  address_ = "127.0.0.1:" + std::to_string(info["port"].get<int>());
  public_key_ = info["public_key"];
}

ScriptedServer::~ScriptedServer() {
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  if (out_) std::fclose(out_);
}

std::vector<std::string> ScriptedServer::requests() {
  std::vector<std::string> kinds;
  // Consumes the lines as it goes, so a later call does not see them again.
  for (auto l = line(); !l.empty(); l = line()) {
    auto entry = nlohmann::json::parse(l);
    if (entry.contains("request")) kinds.push_back(entry["request"]);
  }
  return kinds;
}

// Returns an empty string for a blank line and for the end of the output alike.
std::string ScriptedServer::line() {
  std::string text;
  for (int c = std::fgetc(out_); c != EOF && c != '\n'; c = std::fgetc(out_))
    text.push_back(static_cast<char>(c));
  return text;
}

}  // namespace tovarn::testing
