/*
 * Runs the Python test server as a child and keeps its address, keys and state folder for a test.
 * launch() starts it and blocks for one JSON line, from which the accessors are filled; stop()
 * ends and reaps it, and restart() does both on the same folder. admin() runs a separate
 * short-lived process against that folder. Failures while starting abort the test program through
 * fail().
 */
#include "tovarn/testing/test_server.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tovarn::testing {
namespace {

// The workers a test starts are detached and may still be ending when the test process exits.
// OpenSSL's exit-time cleanup deletes its thread-local keys under them, so a worker's per-thread
// error state is then never freed and the leak checker fails a passing test. A test process
// gains nothing from that cleanup; this runs before anything else initialises OpenSSL.
[[maybe_unused]] const int openssl_without_exit_cleanup =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "test server: %s\n", why.c_str());
  std::abort();
}

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tovarn-test-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so the string itself becomes the folder's name.
  if (!::mkdtemp(pattern.data())) fail("mkdtemp failed");
  return pattern;
}

// Reads one line from fd within the deadline.
std::string read_line(int fd, int timeout_ms) {
  std::string line;
  char c;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // The timeout starts afresh for each byte, so it limits the silence between bytes, not the
    // whole line.
    int r = ::poll(&p, 1, timeout_ms);
    if (r <= 0) fail("no answer from the test server");
    // One byte at a time, so nothing beyond the newline is taken from the pipe.
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) fail("the test server ended before printing its address");
    if (c == '\n') return line;
    line.push_back(c);
  }
}

struct Output {
  int status;
  std::string out;
};

Output run(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and gets -1, which callers see as a failure. A
  // program that cannot be executed gives 127.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

}  // namespace

TestServer::TestServer(TestServerOptions options) : options_(std::move(options)) {
  if (options_.state) {
    state_ = *options_.state;
  } else {
    state_ = make_temp_dir();
    // Only a folder made here is deleted by the destructor; one given by the caller is left in
    // place.
    own_state_ = true;
  }
  launch();
}

TestServer::~TestServer() {
  // The server must be gone before its folder is removed, or it could still be writing there.
  stop();
  if (own_state_) {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(state_, ec);
  }
}

void TestServer::launch() {
  // Port 0 lets the system choose a free port, so servers can run side by side; the real one comes
  // back in the JSON line.
  std::vector<std::string> argv{
      "/usr/bin/python3", "-B",          TOVARN_TEST_SERVER_PROGRAM, "--state", state_.string(),
      "--listen",         "127.0.0.1:0", "--exit-on-stdin-eof"};
  for (auto& i : options_.invites) argv.insert(argv.end(), {"--invite", i});
  for (auto& f : options_.faults) argv.insert(argv.end(), {"--fault", f});
  argv.insert(argv.end(), options_.extra_args.begin(), options_.extra_args.end());

  int in[2], out[2];
  // Without close-on-exec, a process started later, such as the one in admin(), would inherit the
  // write end of `in` and hold this server's standard input open after stop() closes it.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) fail("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) fail("fork failed");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  stdin_fd_ = in[1];
  std::string line = read_line(out[0], 20000);
  ::close(out[0]);
  // Parsing without exceptions yields a discarded value on bad input, so fail() can show the line.
  info_ = nlohmann::json::parse(line, nullptr, false);
  if (info_.is_discarded()) fail("unreadable first line: " + line);
  address_ = info_.at("address").get<std::string>();
  port_ = info_.at("port").get<std::uint16_t>();
  public_key_ = info_.at("public_key").get<std::string>();
  // Empty when the server reports no invite.
  invite_ = info_.value("invite", std::string());
}

void TestServer::stop(bool hard) {
  // Makes a second stop harmless, such as the destructor's after an explicit call.
  if (pid_ < 0) return;
  if (hard)
    ::kill(pid_, SIGKILL);
  else
    ::kill(pid_, SIGTERM);
  ::close(stdin_fd_);
  stdin_fd_ = -1;
  int status;
  ::waitpid(pid_, &status, 0);
  // Cleared once the child is reaped, so its number is not signalled again after the system reuses
  // it.
  pid_ = -1;
}

// The port is chosen anew, so address() and port() may differ afterwards and copies taken earlier
// are stale.
void TestServer::restart(bool hard) {
  stop(hard);
  options_.invites.clear();  // the first run made them; a restart keeps the state
  launch();
}

std::vector<nlohmann::json> TestServer::log() const {
  std::vector<nlohmann::json> lines;
  // Uses the path the server announced, or requests.jsonl in the state folder if it gave none.
  std::ifstream in(info_.value("log", (state_ / "requests.jsonl").string()));
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    // A line that does not parse is skipped, for instance one the running server has only partly
    // written.
    if (!j.is_discarded()) lines.push_back(std::move(j));
  }
  return lines;
}

std::optional<std::string> TestServer::admin(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{
      "/usr/bin/python3", "-B", TOVARN_TEST_SERVER_PROGRAM, "admin", "--state", state_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run(argv);
  // Only standard output is captured, so what the command prints to standard error goes to the
  // test's own.
  if (r.status != 0) return std::nullopt;
  return r.out;
}

TempDir::TempDir() : path_(make_temp_dir()) {}
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tovarn::testing
