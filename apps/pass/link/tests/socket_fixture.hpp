#pragma once
// What the socket server's tests share: a stand-in for the window thread that answers, holds or
// drops requests as a test tells it, standard error caught in a file, and a private runtime
// folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tovarn/pass/browser_socket.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::pass::socket_testing {

// The window thread's stand-in. Each request taken off the queue goes to the policy, which may
// answer it, keep it in `held` (to answer or push on later), or let it go unanswered.
class Window {
 public:
  using Policy = std::function<void(PendingRequest, std::vector<PendingRequest>& held)>;

  Window(base::Receiver<PendingRequest> requests, Policy policy)
      : requests_(std::move(requests)), policy_(std::move(policy)), thread_([this] { run(); }) {}
  ~Window() {
    stop_ = true;
    thread_.join();
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  [[nodiscard]] int taken() const { return taken_; }

  // Answers hello with "unlocked" and everything else with "locked".
  static void answer_plainly(PendingRequest request) {
    if (request.request.is<agent::Request::Hello>())
      std::move(request).answer(agent::Response::Hello{agent::HelloState::Unlocked});
    else
      std::move(request).answer(agent::Response::Locked{});
  }

 private:
  void run() {
    std::vector<PendingRequest> held;
    while (!stop_) {
      auto next = requests_.recv_for(std::chrono::milliseconds(20));
      if (!next) continue;
      ++taken_;
      policy_(std::move(*next), held);
    }
  }

  base::Receiver<PendingRequest> requests_;
  Policy policy_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> taken_ = 0;
  std::thread thread_;
};

// Standard error goes to a file while this lives; the connection threads write there.
class CaughtStderr {
 public:
  explicit CaughtStderr(std::filesystem::path file) : file_(std::move(file)) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CaughtStderr() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  CaughtStderr(const CaughtStderr&) = delete;
  CaughtStderr& operator=(const CaughtStderr&) = delete;

  [[nodiscard]] std::string text() const {
    std::ifstream in(file_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // The text once it is not empty (threads write after the peer has seen the connection close),
  // or empty after two seconds.
  [[nodiscard]] std::string wait_for_text() const {
    for (int i = 0; i < 200; ++i) {
      if (auto t = text(); !t.empty()) return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

 private:
  std::filesystem::path file_;
  int saved_ = -1;
};

// A private runtime folder named by XDG_RUNTIME_DIR while this lives.
class RuntimeDir {
 public:
  RuntimeDir() {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  ~RuntimeDir() {
    if (old_)
      ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }
  RuntimeDir(const RuntimeDir&) = delete;
  RuntimeDir& operator=(const RuntimeDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }
  [[nodiscard]] std::filesystem::path socket() const {
    return dir_.path() / "tovarn" / "pass.sock";
  }

 private:
  testing::TempDir dir_;
  std::optional<std::string> old_;
};

// Binds and spawns a socket server at `path`.
inline base::Receiver<PendingRequest> start_server(
    const std::filesystem::path& path, Wake wake = [] { return true; }) {
  auto bound = BrowserSocket::bind(path);
  EXPECT_TRUE(bound) << (bound ? "" : bound.error().message());
  EXPECT_TRUE(bound && std::holds_alternative<BrowserSocket>(*bound));
  return BrowserSocket::spawn(std::get<BrowserSocket>(std::move(*bound)), std::move(wake));
}

}  // namespace tovarn::pass::socket_testing
