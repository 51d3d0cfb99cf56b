/*
 * Checks how a password and a salt become a vault key: which cost parameters are accepted, which
 * bad input is refused first, and that a change to the password, the salt or the parameters
 * changes the key. One test runs /usr/bin/argon2 through a shell and compares its output with the
 * derived key, so it needs that program installed.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <array>
#include <string>

#include "tovarn/vault/crypto.hpp"
#include "vault_testing.hpp"

namespace tovarn::vault {
namespace {
using namespace testing;

const Salt kSalt = {'s', 'a', 'l', 't', 's', 'a', 'l', 't', 's', 'a', 'l', 't', '1', '2', '3', '4'};

TEST(KdfParams, Ranges) {
  const std::string prefix = "key derivation parameters out of range: ";
  // Parameters stand in the order memory, passes, lanes. The first two rows sit on the lower and
  // upper ends of all three ranges, and the refused rows step just outside one end at a time.
  const std::pair<KdfParams, std::string> cases[] = {
      {{8192, 1, 1}, "ok"},
      {{4194304, 10, 16}, "ok"},
      {{262144, 3, 4}, "ok"},
      {{8191, 3, 4}, prefix + "memory (KiB) is 8191, allowed are 8192 to 4194304"},
      {{4194305, 3, 4}, prefix + "memory (KiB) is 4194305, allowed are 8192 to 4194304"},
      {{262144, 0, 4}, prefix + "passes is 0, allowed are 1 to 10"},
      {{262144, 11, 4}, prefix + "passes is 11, allowed are 1 to 10"},
      {{262144, 3, 0}, prefix + "lanes is 0, allowed are 1 to 16"},
      {{262144, 3, 17}, prefix + "lanes is 17, allowed are 1 to 16"},
      // only the first field out of range is reported
      {{0, 0, 0}, prefix + "memory (KiB) is 0, allowed are 8192 to 4194304"},
      {{8192, 0, 99}, prefix + "passes is 0, allowed are 1 to 10"},
  };
  for (const auto& [params, text] : cases) {
    EXPECT_EQ(outcome(params.check()), text);
    // derive_key refuses the same parameters before doing any work; 4 GiB would not be fast.
    if (text != "ok") {
      EXPECT_EQ(outcome(params.derive_key(bytes_of("pw"), kSalt)), text);
    }
  }
}

TEST(KdfParams, EmptyPasswordIsRefusedBeforeTheParameters) {
  // With both inputs bad, the result depends on the order of checks inside derive_key; checking
  // the ranges first would give the range error instead.
  auto r = KdfParams{0, 0, 0}.derive_key({}, kSalt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), VaultError(VaultError::EmptyPassword{}));
}

TEST(KdfParams, SameInputsSameKey) {
  auto a = kFastKdf.derive_key(bytes_of("correct horse"), kSalt);
  auto b = kFastKdf.derive_key(bytes_of("correct horse"), kSalt);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(*a == *b);

  Salt other = kSalt;
  // Flips the lowest bit of the last salt byte, '4' (0x34) to '5' (0x35), so a derivation that
  // ignored the end of the salt would give equal keys.
  other[15] ^= 1;
  auto c = kFastKdf.derive_key(bytes_of("correct horse"), other);
  auto d = KdfParams{8192, 1, 2}.derive_key(bytes_of("correct horse"), kSalt);
  auto e = kFastKdf.derive_key(bytes_of("correct horsf"), kSalt);
  ASSERT_TRUE(c && d && e);
  EXPECT_FALSE(*a == *c);
  EXPECT_FALSE(*a == *d);
  EXPECT_FALSE(*a == *e);
}

// The reference command line of Argon2 (Debian package argon2), given the same password and
// salt, prints the same raw key.
TEST(KdfParams, MatchesTheArgon2CommandLine) {
  const std::string password = "pässword with spaces";
  auto key = KdfParams{65536, 3, 4}.derive_key(bytes_of(password), kSalt);
  ASSERT_TRUE(key) << to_string(key.error());

  std::string salt(kSalt.begin(), kSalt.end());
  // The -m option is a power of two, 2^16 = 65536 KiB, and -l 32 asks for 32 bytes. printf adds no
  // newline, which would become part of the password. Password and salt stand in single quotes, so
  // neither may contain one.
  std::string command = "printf '%s' '" + password + "' | /usr/bin/argon2 '" + salt +
                        "' -id -v 13 -m 16 -t 3 -p 4 -l 32 -r";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::array<char, 256> line{};
  std::string printed;
  while (std::fgets(line.data(), static_cast<int>(line.size()), pipe)) printed += line.data();
  // The shell reports the status of the last command in the pipeline, which is argon2.
  int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
  EXPECT_EQ(printed, base::to_hex(key->view()) + "\n");
}

}  // namespace
}  // namespace tovarn::vault
