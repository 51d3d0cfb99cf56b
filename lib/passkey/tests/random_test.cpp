#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "tovarn/passkey/key.hpp"

namespace tovarn::passkey::key {
namespace {

// Makes getrandom(2) fail with EIO for this process from now on.
bool refuse_getrandom() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Each case runs in a freshly started copy of the test program, so the filter stays there and
// OpenSSL's generator has not been seeded before it.
TEST(Random, WithoutRandomBytesIdsAndKeysFailAsRandom) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!refuse_getrandom()) std::_Exit(2);
        const auto id = new_credential_id();
        std::_Exit(!id && id.error().is<PasskeyError::Random>() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        if (!refuse_getrandom()) std::_Exit(2);
        const auto key = generate_key();
        std::_Exit(!key && key.error().is<PasskeyError::Random>() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovarn::passkey::key
