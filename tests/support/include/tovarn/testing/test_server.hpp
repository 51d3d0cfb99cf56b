#pragma once
// Starts the Python test server (tests/peer) as a child process for end-to-end tests. The child
// dies with the test: it ends when its standard input, a pipe held here, closes.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovarn::testing {

struct TestServerOptions {
  std::vector<std::string> invites = {};  // "USER" or "USER:admin"
  std::vector<std::string> faults = {};   // "SWITCH" or "SWITCH=VALUE"
  std::vector<std::string> extra_args = {};
  std::optional<std::filesystem::path> state = {};  // a fresh temporary folder when empty
};

class TestServer {
 public:
  // Starts the server and waits for its JSON line; aborts the test program on failure.
  explicit TestServer(TestServerOptions options = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  const std::string& address() const { return address_; }  // "127.0.0.1:PORT"
  std::uint16_t port() const { return port_; }
  const std::string& public_key() const { return public_key_; }  // 64 hex digits
  // The first invite code made at start, if any.
  const std::string& invite() const { return invite_; }
  const nlohmann::json& info() const { return info_; }
  const std::filesystem::path& state_dir() const { return state_; }

  // Every request logged so far, one JSON object per line of the log.
  std::vector<nlohmann::json> log() const;
  // Runs `tovarn-test-server admin --state DIR args...`; returns its standard output, or nothing
  // when it fails.
  std::optional<std::string> admin(const std::vector<std::string>& args) const;

  // Ends the server (SIGKILL when `hard`) and starts it again on the same state.
  void restart(bool hard = false);
  void stop(bool hard = false);

 private:
  void launch();

  TestServerOptions options_;
  std::filesystem::path state_;
  bool own_state_ = false;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::string address_, public_key_, invite_;
  std::uint16_t port_ = 0;
  nlohmann::json info_;
};

// A fresh empty temporary folder, removed when this goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace tovarn::testing
