#pragma once
// A one-connection server that answers from a script (tests/support/scripted_server.py), for the
// replies an honest server never sends. It speaks through the Python test server's own codec and
// Noise layer, so nothing of ours checks itself. The child is killed when this goes away.

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovarn::testing {

class ScriptedServer {
 public:
  // Starts the server with its script; `started()` tells whether it came up.
  explicit ScriptedServer(const nlohmann::json& script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  [[nodiscard]] bool started() const { return !address_.empty(); }
  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] const std::string& public_key() const { return public_key_; }

  // The kinds of the requests received, once the conversation is over.
  std::vector<std::string> requests();

 private:
  std::string line();

  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
  std::string address_, public_key_;
};

}  // namespace tovarn::testing
