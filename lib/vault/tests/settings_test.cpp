/*
 * Checks the bounds, defaults and byte form of the vault settings. Most checks pair an input with
 * its expected text, which is either ok or the whole error message, so a reworded message fails
 * here too. Values that arrive through decoding meet the same bounds as values given to make.
 */
#include "tovarn/vault/settings.hpp"

#include <gtest/gtest.h>

#include "vault_testing.hpp"

namespace tovarn::vault {
namespace {
using namespace std::chrono_literals;
using testing::outcome;

TEST(Settings, Ranges) {
  const std::string prefix = "setting out of range: ";
  const std::string idle = prefix + "idle lock is ";
  const std::string idle_range = ", allowed are whole seconds from 60s to 86400s";
  const std::string clear = prefix + "clipboard clear is ";
  const std::string clear_range = ", allowed are whole seconds from 5s to 600s";
  struct Case {
    // Nanoseconds hold whole seconds as well as 1500us or 2001ns without loss, so one table serves
    // them all.
    std::chrono::nanoseconds idle, clear;
    std::string text;
  };
  const Case cases[] = {
      {60s, 5s, "ok"},
      {86400s, 600s, "ok"},
      {59s, 20s, idle + "59s" + idle_range},
      {86401s, 20s, idle + "86401s" + idle_range},
      {60500ms, 20s, idle + "60.5s" + idle_range},
      {300s, 4s, clear + "4s" + clear_range},
      {300s, 601s, clear + "601s" + clear_range},
      {300s, 1500us, clear + "1.5ms" + clear_range},
      {300s, 7ns, clear + "7ns" + clear_range},
      {300s, 2001ns, clear + "2.001µs" + clear_range},
      {300s, -5s, clear + "-5s" + clear_range},
      {1s, 1s, idle + "1s" + idle_range},  // both out of range: the idle lock is reported
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(Settings::make(c.idle, c.clear)), c.text) << c.text;
  }
  auto s = Settings::make(120s, 30s);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->idle_lock(), 120s);
  EXPECT_EQ(s->clipboard_clear(), 30s);
}

TEST(Settings, DefaultsEncoding) {
  auto d = Settings::defaults();
  EXPECT_EQ(d.idle_lock(), 300s);
  EXPECT_EQ(d.clipboard_clear(), 20s);
  // One format byte 01, then two little-endian 32-bit counts of seconds: 2c010000 is 0x12c, or
  // 300, and 14000000 is 0x14, or 20. A changed layout breaks this literal even when encode and
  // decode still agree with each other.
  EXPECT_EQ(base::to_hex(d.encode()), "012c01000014000000");
  auto back = Settings::decode(d.encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, d);
}

TEST(Settings, DecodingRefusals) {
  const std::string id = std::string(31, '0') + "1";
  // The rows bend the nine-byte layout: a tenth byte, a first byte of 2, an idle lock of 0x1e or
  // 30 seconds, and eight bytes, where 1 + 4 are read and 3 remain for the last number.
  const std::pair<std::string, std::string> cases[] = {
      {"012c0100001400000000", "item " + id + " is damaged: 1 trailing bytes after the value"},
      {"020000000000000000", "item " + id +
                                 " has format 2, newer than this program understands; update "
                                 "tovarn-pass"},
      {"011e00000014000000",
       "setting out of range: idle lock is 30s, allowed are whole seconds from 60s to 86400s"},
      {"012c010000140000",
       "item " + id + " is damaged: unexpected end of input: needed 4 bytes, 3 left"},
      {"", "item " + id + " is damaged: unexpected end of input: needed 1 bytes, 0 left"},
  };
  for (const auto& [hex, text] : cases) {
    auto bytes = base::from_hex(hex);
    ASSERT_TRUE(bytes) << hex;
    EXPECT_EQ(outcome(Settings::decode(*bytes)), text) << hex;
  }
}

}  // namespace
}  // namespace tovarn::vault
