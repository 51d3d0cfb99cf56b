// Starting the hub, from a copy of this test program placed where a tovarn-notes would be.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tovarn/notes_app/hub_link.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::notes_app::hub_link {
namespace {

// A copy started with this variable starts the hub, says how that went, and ends at once.
const bool kIsCopy = [] {
  // This runs while globals are initialised, before main, so a copy never gets as far as running
  // tests.
  if (std::getenv("TOVARN_TEST_START_HUB") == nullptr) return false;
  auto started = start_hub();
  std::printf("%s\n", started ? "started" : to_string(started.error()).c_str());
  // _Exit does not flush stdio buffers, so without this the line could be lost on its way into the
  // pipe.
  std::fflush(stdout);
  std::_Exit(0);
}();

void write_stub(const std::filesystem::path& path) {
  // Notes its arguments' count beside itself.
  std::ofstream(path) << "#!/bin/sh\necho \"$#\" > \"$0.ran\"\n";
  std::filesystem::permissions(path, std::filesystem::perms(0755));
}

std::string wait_for(const std::filesystem::path& marker) {
  // The hub is not waited for when it is started, so its marker may appear later. 500 turns of 20
  // ms give it about ten seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(marker);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StartHub, StartsTheSiblingElseTheOneOnPath) {
  ASSERT_FALSE(kIsCopy);
  tovarn::testing::TempDir dir;
  const auto copy = dir / "tovarn-notes";
  std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), copy);
  std::filesystem::permissions(copy, std::filesystem::perms(0755));
  std::filesystem::create_directories(dir / "bin");
  auto run_copy = [&](const std::string& path) {
    return tovarn::testing::run_program(
               {"/usr/bin/env", "TOVARN_TEST_START_HUB=1", "PATH=" + path, copy.string()})
        .text;
  };

  // Both stubs are in place for the first run, so the missing marker in `bin` shows that the
  // sibling goes first.
  write_stub(dir / "tovarn-hub");
  write_stub(dir / "bin" / "tovarn-hub");
  EXPECT_EQ(run_copy((dir / "bin").string()), "started\n");
  EXPECT_EQ(wait_for(dir / "tovarn-hub.ran"), "0\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "bin" / "tovarn-hub.ran"));

  // With the sibling gone, the same PATH must now lead to the stub in `bin`.
  std::filesystem::remove(dir / "tovarn-hub");
  EXPECT_EQ(run_copy((dir / "bin").string()), "started\n");
  EXPECT_EQ(wait_for(dir / "bin" / "tovarn-hub.ran"), "0\n");

  // Neither place has a hub now, and the failure must come back to the caller as text.
  EXPECT_EQ(run_copy((dir / "nowhere").string()),
            "starting tovarn-hub: No such file or directory\n");
}

}  // namespace
}  // namespace tovarn::notes_app::hub_link
