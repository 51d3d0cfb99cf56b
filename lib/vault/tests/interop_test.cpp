// The sealed formats against an implementation written apart from ours (Python with PyNaCl and
// cryptography): each side opens what the other made, so a format that is merely consistent
// with itself does not pass.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tovarn/testing/test_server.hpp"
#include "tovarn/vault/key_file.hpp"
#include "tovarn/vault/labels.hpp"
#include "tovarn/vault/padlock.hpp"
#include "vault_testing.hpp"

namespace tovarn::vault {
namespace {
namespace fs = std::filesystem;
using namespace testing;

using ::tovarn::testing::TempDir;

// Binary mode keeps the bytes as they are, with no translation of line ends; the stream is flushed
// and closed on return.
void write(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the Python script with `folder` as its one argument and waits for it. The result is the
// script's exit status, 127 if python3 could not be started, or -1 if a signal ended it. The child
// leaves through `_exit` so that it does not run the exit handlers it inherited from the test
// program.
int run_peer(const fs::path& folder) {
  pid_t pid = ::fork();
  if (pid == 0) {
    auto script = std::string(TOVARN_SOURCE_DIR) + "/lib/vault/tests/vault_peer.py";
    ::execl("/usr/bin/python3", "python3", script.c_str(), folder.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folder is the whole interface between the two sides: four sealed files and the secrets in
// case.txt go out, and three files starting with py_ come back.
TEST(Interop, AnotherImplementationReadsAndWritesOurFormats) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // The generations skip 3, so a side that took a key's position for its generation would fail.
  const Keyring ring = keyring_of({1, 2, 4});
  const ItemId id = id_of(0x5a, 0x17);
  const auto plain = bytes_of("plain text of the item");
  const Padlock padlock = Padlock::from_secret(key_of(0x80));
  // The letters outside ASCII make both sides agree on the password's bytes and not just on its
  // characters.
  const std::string password = "hunter2 ünïcode";
  const Salt salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

  auto sealed = ring.seal_item(labels::kPrivateEntry, id, plain);
  auto derived = kFastKdf.derive_key(bytes_of(password), salt);
  ASSERT_TRUE(sealed && derived);
  auto key_item = VaultKeyFile::seal(*derived, kFastKdf, salt, ring);
  auto copy = padlock::lock_keyring(padlock.public_key, ring);
  auto locked = padlock::lock_item(padlock.public_key, labels::kSentNoteV2, id, plain);
  ASSERT_TRUE(key_item && copy && locked);
  write(dir.path() / "sealed.bin", *sealed);
  write(dir.path() / "keyfile.bin", *key_item);
  write(dir.path() / "copy.bin", *copy);
  write(dir.path() / "locked.bin", *locked);

  // Builds a list such as 1:hex,2:hex,4:hex, with the generation written before each key.
  std::string keys;
  for (const auto& k : ring.keys()) {
    if (!keys.empty()) keys += ',';
    keys += std::to_string(k.generation) + ":" + base::to_hex(k.key.view());
  }
  {
    // The inner block closes the stream, so case.txt is complete on disk before the script starts.
    std::ofstream out(dir.path() / "case.txt");
    out << "keyring " << keys << "\n"
        << "id " << proto::to_string(id) << "\n"
        << "plain " << base::to_hex(plain) << "\n"
        << "password " << password << "\n"
        << "padlock_secret " << base::to_hex(padlock.secret.view()) << "\n";
  }
  // Stops here on failure, because the files read below exist only if the script has done its
  // part.
  ASSERT_EQ(run_peer(dir.path()), 0);

  // Label and id are the ones used for sealing above, since an item opens only under the values it
  // was sealed with.
  auto py_sealed = ring.open_item(labels::kPrivateEntry, id, read(dir.path() / "py_sealed.bin"));
  ASSERT_TRUE(py_sealed) << to_string(py_sealed.error());
  EXPECT_EQ(to_vector(*py_sealed), to_vector(plain));

  // 4 is the highest generation in the ring. Comparing the whole keyring also checks that the
  // older keys came through.
  auto py_copy = padlock.open_keyring_copy(4, read(dir.path() / "py_copy.bin"));
  ASSERT_TRUE(py_copy) << to_string(py_copy.error());
  EXPECT_EQ(*py_copy, ring);

  auto py_locked = padlock.open_item(labels::kSentNoteV2, id, read(dir.path() / "py_locked.bin"));
  ASSERT_TRUE(py_locked) << to_string(py_locked.error());
  EXPECT_EQ(to_vector(*py_locked), to_vector(plain));
}

}  // namespace
}  // namespace tovarn::vault
