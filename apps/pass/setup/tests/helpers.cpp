/*
 * Backs the set-up's tests with environment changes that undo themselves, whole-file reads and
 * writes, permission bits, and a second run of the current test under another user id. The
 * environment belongs to the whole process, so nested ScopedEnv objects must end in reverse order.
 */
#include "helpers.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "tovarn/testing/program.hpp"

namespace tovarn::pass::testing {

ScopedEnv::ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    // Copied before setenv, which may invalidate the pointer from getenv. A nullopt makes the
    // destructor unset the variable, not leave it empty.
    old_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : old_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

// A file that cannot be opened reads as an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::optional<bool> rerun_unprivileged() {
  if (::geteuid() != 0) return std::nullopt;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Resolved here because in the child the link would name setpriv first.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  const auto run = tovarn::testing::run_program(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self.string(),
       std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
  // A filter that matched nothing, or a test that skipped, must not pass unseen.
  const bool passed = run.exited_zero &&
                      run.text.find("[  PASSED  ] 1 test") != std::string::npos &&
                      run.text.find("[  SKIPPED ]") == std::string::npos;
  if (!passed) ADD_FAILURE() << "as nobody:\n" << run.text;
  // A false is still an engaged optional, and its failure is already recorded.
  return passed;
}

}  // namespace tovarn::pass::testing
