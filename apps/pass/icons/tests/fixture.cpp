/*
 * Makes a short-lived CA and server certificate with openssl, runs the Python HTTPS server as a
 * child process and reads back the requests it logged. The constructor works in a fixed order:
 * certificates, routes.json, pipes and fork, then the port number from the child's output.
 * options() gives a client the CA and the port, and log() reads the file the child writes. The
 * files live in the fixture's temporary folder, which outlasts the child.
 */
#include "fixture.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tovarn/testing/program.hpp"

namespace tovarn::pass::siteicons::test {
namespace {

// Every host name the fixture's certificate covers.
constexpr const char* kNames =
    "DNS:caps.test,DNS:order.test,DNS:failover.test,DNS:redir.test,DNS:www.redir.test,"
    "DNS:bigpage.test,DNS:one.test,DNS:two.test,DNS:slow.test,DNS:stream.test,DNS:hops.test,"
    "DNS:four.test,DNS:five.test,DNS:six.test";

// Aborts because a constructor has no result to report through, and no test can run without the
// certificates.
void must(const std::vector<std::string>& argv) {
  const auto out = testing::run_program(argv);
  if (!out.exited_zero) {
    std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), out.text.c_str());
    std::abort();
  }
}

// A file that cannot be opened gives an empty string, so log() returns no lines while there is no
// log yet.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

HttpsFixture::HttpsFixture(const nlohmann::json& routes) {
  const auto at = [&](const char* name) { return (dir_.path() / name).string(); };
  const std::string ec = "ec:" + at("params.pem");
  must({"openssl", "ecparam", "-name", "prime256v1", "-out", at("params.pem")});
  must({"openssl", "req", "-x509", "-newkey", ec, "-nodes", "-keyout", at("ca.key"), "-out",
        at("ca.pem"), "-days", "2", "-subj", "/CN=tovarn icon test CA"});
  must({"openssl", "req", "-newkey", ec, "-nodes", "-keyout", at("server.key"), "-out",
        at("server.csr"), "-subj", "/CN=icons.test"});
  {
    // The inner block closes the file, and so flushes it, before openssl reads it. A new test host
    // must be added to kNames, or its certificate check fails.
    std::ofstream ext(at("ext.cnf"));
    ext << "subjectAltName=" << kNames << "\nbasicConstraints=CA:FALSE\n"
        << "extendedKeyUsage=serverAuth\n";
  }
  must({"openssl", "x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey",
        at("ca.key"), "-CAcreateserial", "-out", at("server.pem"), "-days", "2", "-extfile",
        at("ext.cnf")});
  ca_pem_ = read_text(at("ca.pem"));
  {
    std::ofstream out(at("routes.json"));
    out << routes.dump();
  }

  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    const std::string script = std::string(TOVARN_TEST_DIR) + "/https_fixture.py";
    const std::string cert = at("server.pem"), key = at("server.key"), r = at("routes.json"),
                      log = at("log");
    ::execl("/usr/bin/python3", "python3", script.c_str(), cert.c_str(), key.c_str(), r.c_str(),
            log.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  stdin_fd_ = in[1];
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // Closing the parent's copy of out[1] lets the read loop end if the child dies without printing.
  // The line is then empty, atoi gives 0, and the check below aborts.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    std::fprintf(stderr, "the HTTPS fixture did not start\n");
    std::abort();
  }
}

// Waiting for the child leaves no zombie, and the temporary folder is removed after the child has
// gone, since members are destroyed after this body.
HttpsFixture::~HttpsFixture() {
  ::close(stdin_fd_);
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

FetchOptions HttpsFixture::options() const {
  return FetchOptions{ca_pem_, {}, {fmt::format("::127.0.0.1:{}", port_)}};
}

std::vector<std::string> HttpsFixture::log(const std::string& host) const {
  std::istringstream in(read_text(dir_.path() / "log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // Drop the user agent, which one test looks at on its own.
    const std::size_t last = line.rfind(' ');
    // "two.test GET / tovarn-pass" becomes "two.test GET /". The space after the host keeps a
    // longer name with the same beginning from matching.
    if (host.empty() || line.starts_with(host + " ")) lines.push_back(line.substr(0, last));
  }
  return lines;
}

}  // namespace tovarn::pass::siteicons::test
