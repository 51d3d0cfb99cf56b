// Reading the largest request the hub's socket passes on: a 1 MiB save request whose password
// fills the frame, once as plain ASCII and once with an escape or a non-ASCII letter in every
// four bytes. The message reader (checking the whole frame, then decoding the one long string
// into a zeroing buffer) stands beside nlohmann-json building its document from the same bytes,
// and beside the floor of any reader: one copy of the frame's bytes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tovarn/agent/messages.hpp"

namespace {

using namespace tovarn;

constexpr std::size_t kFrame = 1048576;

// {"type":"save",...,"password":"..."} of exactly kFrame bytes, the password made of `piece`.
std::string save_request(std::string_view piece) {
  const std::string head =
      R"({"type":"save","token":")" + std::string(64, 'a') +
      R"(","url":"https://login.example.com/session?next=%2Fhome","username":"someone@example.com","password":")";
  std::string s = head;
  while (s.size() + piece.size() + 2 <= kFrame) s += piece;
  s.append(kFrame - 2 - s.size(), 'x');
  s += "\"}";
  return s;
}

const std::string& frame(std::int64_t escaped) {
  static const std::string plain = save_request("correct horse battery staple 42 ");
  // 16 bytes: Latin letters, a quote and a backslash escaped, an escaped line feed.
  static const std::string awkward = save_request("p\xc3\xa4ss w\\\"rd\\\\1\\n");
  return escaped ? awkward : plain;
}

void BM_DecodeRequest(benchmark::State& state) {
  const std::string& json = frame(state.range(0));
  for (auto _ : state) {
    auto request = agent::protocol::decode_request(json);
    if (!request) {
      std::fprintf(stderr, "%s\n", to_string(request.error()).c_str());
      std::exit(1);
    }
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_DecodeRequest)->ArgName("escaped")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& json = frame(state.range(0));
  for (auto _ : state) {
    auto document = nlohmann::json::parse(json);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_NlohmannParse)->ArgName("escaped")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The floor: the frame's bytes copied once into a new buffer.
void BM_CopyFrame(benchmark::State& state) {
  const std::string& json = frame(0);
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
