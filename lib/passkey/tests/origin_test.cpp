/*
 * Tests check_origin, which turns a web origin and an optional relying-party id into the id to
 * use, or into an error. The first test compares whole results from a table, error contents
 * included. The second takes bare names, asks a Python script which of them are registrable, and
 * requires check_origin to accept exactly those. The small helpers build expected results and
 * readable failure messages.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tovarn/passkey/webauthn.hpp"
#include "tovarn/testing/program.hpp"

namespace tovarn::passkey::webauthn {
namespace {

// Failure text for either outcome; the accepted id gets a prefix so that it cannot be mistaken for
// an error message.
std::string show(const Result<std::string>& r) {
  return r ? "rp id " + *r : base::error_chain(r.error());
}

// These three builders give every table row the same type, Result<std::string>, whether it expects
// an id or an error.
Result<std::string> ok(std::string rp) {
  return rp;
}
Result<std::string> not_here(std::string reason) {
  return std::unexpected(PasskeyError::NotHere{std::move(reason)});
}
Result<std::string> wrong_rp(std::string origin, std::string rp) {
  return std::unexpected(PasskeyError::WrongRp{std::move(origin), std::move(rp)});
}

// Builds a host name of 196 + last characters: three 63-character labels with their dots make 192,
// and ".com" adds 4. So labels(57) is 253 long, the longest name accepted, and labels(58) is 254
// and refused, although no single label exceeds 63.
std::string labels(std::size_t last) {
  const std::string l63(63, 'a');
  return l63 + "." + l63 + "." + l63 + "." + std::string(last, 'b') + ".com";
}

TEST(CheckOrigin, Verdicts) {
  struct Case {
    std::string origin;
    // No id and an empty id are different cases: without one the host itself becomes the id, while
    // "" is refused as WrongRp.
    std::optional<std::string> rp_id;
    Result<std::string> want;
  };
  const Case cases[] = {
      {"https://Login.Example.COM:8443", std::nullopt, ok("login.example.com")},
      {"https://Login.Example.COM:8443", "Example.com", ok("example.com")},
      {"https://login.example.com", "login.example.com", ok("login.example.com")},
      {"http://localhost:3000", std::nullopt, ok("localhost")},
      {"http://app.localhost", std::nullopt, ok("app.localhost")},
      {"https://localhost", "localhost", ok("localhost")},
      {"https://app.localhost", "localhost", ok("localhost")},
      {"https://-a-.example.com", std::nullopt, ok("-a-.example.com")},
      {"https://x.github.io", std::nullopt, ok("x.github.io")},
      {"https://www.example.intranet", "example.intranet", ok("example.intranet")},
      {"https://" + labels(57), std::nullopt, ok(labels(57))},
      // Not an origin
      {"example.com", std::nullopt, not_here("not an origin")},
      {"https:/example.com", std::nullopt, not_here("not an origin")},
      // IP addresses, also over http
      {"https://127.0.0.1", std::nullopt, not_here("an IP address")},
      {"http://127.0.0.1:8080", std::nullopt, not_here("an IP address")},
      {"https://[::1]:8443", std::nullopt, not_here("an IP address")},
      {"https://123", std::nullopt, not_here("an IP address")},
      {"https://", std::nullopt, not_here("an IP address")},
      {"https://:443", std::nullopt, not_here("an IP address")},
      // Not host names, before the scheme is looked at
      {"https://example.com/", std::nullopt, not_here("not a host name")},
      {"https://example.com/login", std::nullopt, not_here("not a host name")},
      {"https://example.com.", std::nullopt, not_here("not a host name")},
      {"https://a..example.com", std::nullopt, not_here("not a host name")},
      {"https://.example.com", std::nullopt, not_here("not a host name")},
      {"https://user@example.com", std::nullopt, not_here("not a host name")},
      {"https://example.com:", std::nullopt, not_here("not a host name")},
      {"https://example.com:80x", std::nullopt, not_here("not a host name")},
      {"https://exa_mple.com", std::nullopt, not_here("not a host name")},
      {"https://ex\xC3\xA4mple.com", std::nullopt, not_here("not a host name")},
      {"https://" + std::string(64, 'a') + ".com", std::nullopt, not_here("not a host name")},
      {"https://" + labels(58), std::nullopt, not_here("not a host name")},
      {"http://example.com/", std::nullopt, not_here("not a host name")},
      // Schemes
      {"http://example.com", std::nullopt, not_here("not https")},
      {"HTTPS://example.com", std::nullopt, not_here("not https")},
      {"Http://localhost", std::nullopt, not_here("not https")},
      {"ftp://example.com", std::nullopt, not_here("not https")},
      {"http://localhost.example.com", std::nullopt, not_here("not https")},
      // Relying-party ids
      {"https://example.com", "ample.com", wrong_rp("https://example.com", "ample.com")},
      {"https://Example.com", "Other.COM", wrong_rp("https://Example.com", "other.com")},
      {"https://example.com", "login.example.com",
       wrong_rp("https://example.com", "login.example.com")},
      {"https://example.com", "", wrong_rp("https://example.com", "")},
      {"https://example.com", "example.com.", wrong_rp("https://example.com", "example.com.")},
      {"https://example.com", "com", wrong_rp("https://example.com", "com")},
      {"https://example.co.uk", "co.uk", wrong_rp("https://example.co.uk", "co.uk")},
      {"https://x.github.io", "github.io", wrong_rp("https://x.github.io", "github.io")},
      {"https://github.io", std::nullopt, wrong_rp("https://github.io", "github.io")},
      {"https://intranet", std::nullopt, wrong_rp("https://intranet", "intranet")},
      {"https://intranet", "intranet", wrong_rp("https://intranet", "intranet")},
      {"https://login.example.com", "localhost",
       wrong_rp("https://login.example.com", "localhost")},
  };
  for (const auto& c : cases) {
    // The view points into the table's own string, which outlives the call; a missing id stays
    // missing instead of becoming an empty view.
    const auto rp = c.rp_id ? std::optional<std::string_view>(*c.rp_id) : std::nullopt;
    const auto got = check_origin(c.origin, rp);
    // Equality covers the error's kind and its fields, so a refusal for the wrong reason fails
    // too.
    EXPECT_EQ(got, c.want) << c.origin << " " << c.rp_id.value_or("(none)") << ": got " << show(got)
                           << ", want " << show(c.want);
  }
}

// An independent reader of the same list must agree on names whose status has not changed in
// years: top-level and second-level suffixes, wildcard and exception rules, shared hosting
// domains, and names registered under each.
TEST(CheckOrigin, SuffixVerdictsAgreeWithPublicsuffix2) {
  const std::vector<std::string> names = {
      "com",
      "org",
      "net",
      "de",
      "jp",
      "co.uk",
      "ac.uk",
      "gov.uk",
      "com.au",
      "co.jp",
      "github.io",
      "blogspot.com",
      "appspot.com",
      "herokuapp.com",
      "s3.amazonaws.com",
      "ck",
      "a.ck",
      "www.ck",
      "kawasaki.jp",
      "x.kawasaki.jp",
      "city.kawasaki.jp",
      "example.com",
      "bbc.co.uk",
      "www.gov.uk",
      "example.com.au",
      "example.co.jp",
      "user.github.io",
      "x.blogspot.com",
      "mozilla.org",
      "wikipedia.org",
      "intranet",
      "example.intranet",
  };
  // The names follow the script path as separate arguments, in list order.
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   std::string(TOVARN_TEST_DIR) + "/suffix_oracle.py"};
  argv.insert(argv.end(), names.begin(), names.end());
  const auto out = testing::run_program(argv);
  // Without a clean exit the output cannot be read as verdicts, so the test stops and shows it.
  ASSERT_TRUE(out.exited_zero) << out.text;
  std::istringstream lines(out.text);
  for (const auto& name : names) {
    std::string verdict;
    // One line is needed for each name; output that ends early stops the test at the first name
    // left without a verdict.
    ASSERT_TRUE(std::getline(lines, verdict)) << name;
    // With no id given, the host stands as its own relying-party id, so acceptance depends on
    // whether the name is a public suffix: "bbc.co.uk" passes and "co.uk" does not.
    const auto got = check_origin("https://" + name, std::nullopt);
    // Any verdict other than "registrable" means that a refusal is expected.
    EXPECT_EQ(got.has_value(), verdict == "registrable") << name << ": " << show(got);
    if (!got) {
      // The refusal must come from the suffix check; NotHere would mean the name was turned away
      // earlier, for its form.
      EXPECT_TRUE(got.error().is<PasskeyError::WrongRp>()) << name;
    }
  }
}

}  // namespace
}  // namespace tovarn::passkey::webauthn
