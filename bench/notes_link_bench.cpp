// Reading the largest vaults answer the hub may push to tovarn-notes: 1 MiB of vault entries,
// each with a two-key vault keyring and a shared keyring in hex. The answer reader (checking
// the whole frame, keeping the members, then reading every entry with its keyrings into zeroing
// buffers) stands beside nlohmann-json building its document from the same bytes, and beside the
// floor of any reader: one copy of the frame's bytes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tovarn/notes_app/hub_link.hpp"

namespace {

using namespace tovarn;

constexpr std::size_t kFrame = 1048576;

std::string hex_keyring(int keys, char fill) {
  std::string s = keys == 1 ? "01000000" : "02000000";
  for (int g = 1; g <= keys; ++g) {
    s += "0" + std::to_string(g) + "000000";
    s += std::string(64, fill);
  }
  return s;
}

// {"type":"vaults","vaults":[...]} of exactly kFrame bytes.
const std::string& answer() {
  static const std::string json = [] {
    const std::string ring = hex_keyring(2, 'a');
    const std::string shared = hex_keyring(1, 'b');
    std::string s = R"({"type":"vaults","vaults":[)";
    for (int i = 0;; ++i) {
      std::string entry = R"({"server":"server-)" + std::to_string(i) + R"(","name":"Server )" +
                          std::to_string(i) + R"(","generation":2,"keyring":")" + ring +
                          R"(","shared":")" + shared + R"("})";
      if (s.size() + entry.size() + 3 > kFrame) break;
      if (i > 0) s += ",";
      s += entry;
    }
    s += "]}";
    s.append(kFrame - s.size(), ' ');
    return s;
  }();
  return json;
}

void BM_ReadAnswer(benchmark::State& state) {
  const std::string& json = answer();
  for (auto _ : state) {
    auto got = notes_app::hub_link::read_answer(json);
    if (!got) {
      std::fprintf(stderr, "%s\n", agent::to_string(got.error()).c_str());
      std::exit(1);
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_ReadAnswer)->Unit(benchmark::kMicrosecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& json = answer();
  for (auto _ : state) {
    auto document = nlohmann::json::parse(json);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMicrosecond);

// The floor: the frame's bytes copied once into a new buffer.
void BM_CopyFrame(benchmark::State& state) {
  const std::string& json = answer();
  for (auto _ : state) {
    std::vector<char> copy(json.size());
    std::memcpy(copy.data(), json.data(), json.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_CopyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
