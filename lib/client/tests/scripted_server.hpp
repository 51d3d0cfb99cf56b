/*
 * Starts a Python child with the script as one JSON argument and reads its standard output line by
 * line through a pipe. The constructor waits for the first line, which gives port and key, so a
 * client can connect as soon as it returns. Later lines report requests; requests() reads until
 * the output ends, so call it after the conversation, and once, because it uses the lines up.
 */
#pragma once
// A one-connection server that answers from a script (tests/data/scripted_server.py), for the
// replies an honest server never sends. It speaks through the Python test server's own codec and
// Noise layer, so nothing of ours checks itself.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace tovarn::client::testing {

class ScriptedServer {
 public:
  explicit ScriptedServer(const nlohmann::json& script) {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the copy that dup2 puts on descriptor 1
    // does not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = TOVARN_TEST_DATA "/scripted_server.py";
    std::string peer = TOVARN_SOURCE_DIR "/tests/peer";
    std::string text = script.dump();
    std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"),
                            const_cast<char*>("-B"),
                            program.data(),
                            peer.data(),
                            text.data(),
                            nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed by now, so line() sees the end of the output once the child
    // exits.
    out_ = ::fdopen(out[0], "r");
    auto first = line();
    EXPECT_FALSE(first.empty()) << "the scripted server did not start";
    if (first.empty()) return;
    auto info = nlohmann::json::parse(first);
    address_ = "127.0.0.1:" + std::to_string(info["port"].get<int>());
    public_key_ = info["public_key"];
  }
  ~ScriptedServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    if (out_) std::fclose(out_);
  }
  // A copy would kill the same child and close the same stream twice.
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  const std::string& address() const { return address_; }
  const std::string& public_key() const { return public_key_; }

  // The kinds of the requests received, once the conversation is over.
  std::vector<std::string> requests() {
    std::vector<std::string> kinds;
    for (auto l = line(); !l.empty(); l = line()) {
      auto entry = nlohmann::json::parse(l);
      if (entry.contains("request")) kinds.push_back(entry["request"]);
    }
    return kinds;
  }

 private:
  // Gives an empty string both for a blank line and at the end of the output.
  std::string line() {
    std::string text;
    for (int c = std::fgetc(out_); c != EOF && c != '\n'; c = std::fgetc(out_))
      text.push_back(static_cast<char>(c));
    return text;
  }

  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
  std::string address_, public_key_;
};

}  // namespace tovarn::client::testing
