#pragma once
// Shared by the note tests: records written byte by byte, keyrings and ids of known bytes, and
// Python as an independent reader of what the notes write.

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

#include "tovarn/notes/note.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/vault/keyring.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::notes {

inline void PrintTo(const NoteError& e, std::ostream* os) {
  *os << to_string(e);
}

namespace testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using proto::ItemId;
using vault::Keyring;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes str(std::string_view s) {
  Bytes out;
  wire::codec::write_str(s, out);
  return out;
}
inline Bytes u32(std::uint32_t v) {
  Bytes out;
  wire::codec::write_u32(v, out);
  return out;
}
inline Bytes u64(std::uint64_t v) {
  Bytes out;
  wire::codec::write_u64(v, out);
  return out;
}
inline Bytes bytes_of(std::span<const std::uint8_t> b) {
  return Bytes(b.begin(), b.end());
}

inline vault::Key key_of(std::uint8_t fill) {
  vault::Key key;
  for (std::size_t i = 0; i < vault::kKeySize; ++i)
    key.mut()[i] = static_cast<std::uint8_t>(fill + i);
  return key;
}

// A keyring of these generations, the key of generation g filled from g plus `salt`.
inline Keyring keyring_of(std::initializer_list<std::uint32_t> generations, std::uint8_t salt = 0) {
  base::SecretBytes encoded;
  wire::codec::write_len(generations.size(), encoded);
  for (auto g : generations) {
    wire::codec::write_u32(g, encoded);
    wire::codec::write_raw(key_of(static_cast<std::uint8_t>(g + salt)).view(), encoded);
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

inline Tags tags_of(std::initializer_list<std::string_view> texts) {
  Tags out;
  for (auto t : texts) out.emplace_back(t);
  return out;
}

inline Note note_of(std::string_view text, std::initializer_list<std::string_view> tags = {},
                    std::optional<ItemId> folder = std::nullopt, std::string_view extra = "",
                    std::uint64_t created = 0, std::uint64_t modified = 0) {
  return Note{base::SecretString(text),  tags_of(tags), folder,
              base::SecretString(extra), created,       modified};
}

inline Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

using ::tovarn::testing::TempDir;

// Runs a program and returns what it printed on standard output and error; a failed run is a test
// failure.
inline std::string run(const std::vector<std::string>& argv) {
  auto out = tovarn::testing::run_program(argv);
  EXPECT_TRUE(out.exited_zero) << argv[0] << ": " << out.text;
  return out.text;
}

// "ok" or the error's text, for tables of cases.
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? std::string("ok") : to_string(r.error());
}

}  // namespace testing
}  // namespace tovarn::notes
