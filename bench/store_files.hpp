#pragma once
// Files and ids shared by the benchmarks that drive a record store.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "tovarn/proto/item.hpp"

namespace tovarn::bench {

// One folder per run, under $TOVARN_BENCH_DIR when set (put it on the disk to measure).
inline std::filesystem::path bench_dir() {
  static std::filesystem::path dir = [] {
    const char* env = std::getenv("TOVARN_BENCH_DIR");
    std::string pattern =
        ((env && *env) ? std::filesystem::path(env) : std::filesystem::temp_directory_path()) /
        "tovarn-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      std::fputs("bench: cannot make a folder for the files\n", stderr);
      std::exit(1);
    }
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// A database path with no file, log or shared memory left from an earlier run.
inline std::filesystem::path fresh_file(std::string_view name) {
  auto path = bench_dir() / name;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  return path;
}

// Ids that differ in their first bytes, as random ones would.
inline proto::ItemId item_id(int n) {
  proto::ItemId id;
  for (int i = 0; i < 4; ++i)
    id.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  id.bytes[15] = 0x5a;
  return id;
}

}  // namespace tovarn::bench
