#pragma once
// Shared by the clip tests: a temporary folder, keyrings and ids of known bytes, contents, and the
// sqlite3 program and Python as independent readers of what the clips write.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/clips/record.hpp"
#include "tovarn/clips/store.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::clips {

inline void PrintTo(const ClipSealError& e, std::ostream* os) {
  *os << to_string(e);
}
inline void PrintTo(const ClipsError& e, std::ostream* os) {
  *os << base::error_chain(e);
}

namespace testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using proto::ItemId;
using sync::LocalStore;
using vault::Keyring;

using ::tovarn::testing::TempDir;

inline vault::Key key_of(std::uint8_t fill) {
  vault::Key key;
  for (std::size_t i = 0; i < vault::kKeySize; ++i)
    key.mut()[i] = static_cast<std::uint8_t>(fill + i);
  return key;
}

// A keyring of these generations, the key of generation g filled from g.
inline Keyring keyring_of(std::initializer_list<std::uint32_t> generations) {
  base::SecretBytes encoded;
  wire::codec::write_len(generations.size(), encoded);
  for (auto g : generations) {
    wire::codec::write_u32(g, encoded);
    wire::codec::write_raw(key_of(static_cast<std::uint8_t>(g)).view(), encoded);
  }
  auto ring = Keyring::decode(encoded);
  if (!ring) {
    ADD_FAILURE() << "keyring_of: " << to_string(ring.error());
    std::abort();
  }
  return *ring;
}

inline ItemId id_of(std::uint8_t first, std::uint8_t last = 0x42) {
  ItemId id;
  id.bytes[0] = first;
  id.bytes[15] = last;
  return id;
}

inline ClipContent text(std::string_view t) {
  return content::Text{base::SecretString(t)};
}
inline ClipContent rich(std::string_view t, std::string_view html) {
  return content::Rich{base::SecretString(t), base::SecretString(html)};
}
inline ClipContent picture(std::uint32_t width, std::uint32_t height, const Bytes& png) {
  return content::Picture{width, height, base::SecretBytes(png.begin(), png.end())};
}

inline Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs a program with these arguments and returns what it printed on standard output and error;
// a failed run is a test failure.
inline std::string run(const std::vector<std::string>& argv) {
  auto out = tovarn::testing::run_program(argv);
  EXPECT_TRUE(out.exited_zero) << argv[0] << ": " << out.text;
  return out.text;
}

inline std::string sqlite3_cli(const fs::path& db, const std::string& sql) {
  return run({"/usr/bin/sqlite3", db.string(), sql});
}

// "ok" or the error's whole text, for tables of cases.
template <class T, class E>
std::string outcome(const base::Result<T, E>& r) {
  return r ? std::string("ok") : base::error_chain(r.error());
}

// The value of a result that must have succeeded; a failure ends the test.
#define CLIPS_VALUE(var, expr)                                          \
  auto var##_result = (expr);                                           \
  ASSERT_TRUE(var##_result) << base::error_chain(var##_result.error()); \
  auto var = std::move(*var##_result)

}  // namespace testing
}  // namespace tovarn::clips
