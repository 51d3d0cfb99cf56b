/*
 * Runs load_key over key documents read from a fixture directory. The accepted ones must give back
 * exactly the bytes they came from and an uncompressed public point; the refused ones must all
 * fail as KeyLoad with a reason. Damaged inputs are made in memory from a good fixture, so they
 * differ from a loadable document by a single byte.
 */
#include "tovarn/passkey/key.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tovarn/passkey/webauthn.hpp"

namespace tovarn::passkey::key {
namespace {

std::vector<std::uint8_t> fixture(const std::string& name) {
  std::ifstream in(std::string(TOVARN_TEST_DATA) + "/" + name, std::ios::binary);
  // A missing file fails the test here but still returns an empty vector, since gtest's ASSERT
  // macros cannot be used in a function that returns a value.
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LoadKey, TakesP256Pkcs8AndKeepsItsBytes) {
  for (const char* name : {"p256.pk8", "p256_no_public.pk8"}) {
    const auto der = fixture(name);
    auto key = load_key(der);
    ASSERT_TRUE(key) << name << ": " << to_string(key.error());
    EXPECT_EQ(std::vector<std::uint8_t>(key->pkcs8().begin(), key->pkcs8().end()), der) << name;
    // 0x04 is the SEC1 prefix of an uncompressed point, with both coordinates following it.
    EXPECT_EQ(key->public_point()[0], 0x04) << name;
  }
  // The document without the public point gives the same point, computed.
  EXPECT_EQ(load_key(fixture("p256.pk8"))->public_point(),
            load_key(fixture("p256_no_public.pk8"))->public_point());
}

TEST(LoadKey, RefusesOtherDocumentsWithAReason) {
  auto with_trailer = fixture("p256.pk8");
  with_trailer.push_back(0);
  auto truncated = fixture("p256.pk8");
  truncated.pop_back();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> der;
    std::string reason;  // empty: the parser's own
  };
  const Case cases[] = {
      {"P-384", fixture("p384.pk8"), "not a P-256 key"},
      {"Ed25519", fixture("ed25519.pk8"), "not an EC key"},
      {"traditional form", fixture("p256_traditional.der"), ""},
      {"truncated", truncated, ""},
      {"bytes after it", with_trailer, "bytes after the key"},
      {"empty", {}, ""},
      {"garbage", {1, 2, 3, 4}, ""},
  };
  for (const auto& c : cases) {
    const auto key = load_key(c.der);
    ASSERT_FALSE(key) << c.name;
    const auto* load = key.error().get_if<PasskeyError::KeyLoad>();
    ASSERT_NE(load, nullptr) << c.name;
    EXPECT_FALSE(load->reason.empty()) << c.name;
    // An empty expectation leaves the wording open: the reason then only has to be non-empty, as
    // checked above.
    if (!c.reason.empty()) {
      EXPECT_EQ(load->reason, c.reason) << c.name;
    }
    EXPECT_EQ(to_string(key.error()), "the passkey's key does not load: " + load->reason) << c.name;
  }
}

}  // namespace
}  // namespace tovarn::passkey::key
