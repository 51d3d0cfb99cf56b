#pragma once
// What the set-up's tests share: the environment set for one test, the umask, files read back,
// and running a test again as an unprivileged user.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovarn::pass::testing {

// Sets (or, for nullopt, unsets) variables and puts the old values back when it goes away.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> old_;
};

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);
// The permission bits, as `stat -c %a` shows them.
mode_t mode_of(const std::filesystem::path& path);

// Root passes every permission check, which would hide the failures these tests are about. As
// root, this runs the current test again in a child as the user nobody (through setpriv) and
// gives whether it passed there; as anyone else it gives nullopt and the test runs itself.
std::optional<bool> rerun_unprivileged();

}  // namespace tovarn::pass::testing
