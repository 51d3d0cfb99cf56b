#pragma once
// The site-icon tests' loopback HTTPS server (https_fixture.py) with a CA made by openssl for
// this run. Every host name is sent to it (CURLOPT_CONNECT_TO), so tests use made-up names and
// reach nothing but 127.0.0.1.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovarn/pass/icon_fetch.hpp"
#include "tovarn/pass/siteicons.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::pass::siteicons::test {

class HttpsFixture {
 public:
  // `routes`: "HOST PATH" to a route of https_fixture.py. Aborts the test program when the
  // server does not come up.
  explicit HttpsFixture(const nlohmann::json& routes);
  ~HttpsFixture();
  HttpsFixture(const HttpsFixture&) = delete;
  HttpsFixture& operator=(const HttpsFixture&) = delete;

  // What a fetch needs to reach the server and trust it; `allow_private` for 127.0.0.1.
  [[nodiscard]] FetchOptions options() const;
  [[nodiscard]] Switches switches() const { return {false, true, options()}; }
  // The requests so far, "HOST GET PATH", those of `host` only when given.
  [[nodiscard]] std::vector<std::string> log(const std::string& host = "") const;
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
  std::string ca_pem_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

// Reads a whole file.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

}  // namespace tovarn::pass::siteicons::test
