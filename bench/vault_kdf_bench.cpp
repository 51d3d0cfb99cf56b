// Deriving the vault key at the default parameters (262144 KiB, 3 passes, 4 lanes on 4 threads)
// against a bare argon2_hash call with the same parameters and threads in the same run. The
// derivation adds only its checks and its allocator, so the ratio should be about 1.

#include <argon2.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tovarn/vault/crypto.hpp"

namespace {

using tovarn::vault::KdfParams;
using tovarn::vault::Salt;

constexpr KdfParams kDefault{262144, 3, 4};
constexpr char kPassword[] = "correct horse battery staple";
const Salt kSalt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::span<const std::uint8_t> password() {
  return {reinterpret_cast<const std::uint8_t*>(kPassword), sizeof kPassword - 1};
}

void BM_Kdf_Bare(benchmark::State& state) {
  std::uint8_t out[32];
  for (auto _ : state) {
    int rc = argon2_hash(kDefault.passes, kDefault.memory_kib, kDefault.lanes, kPassword,
                         sizeof kPassword - 1, kSalt.data(), kSalt.size(), out, sizeof out, nullptr,
                         0, Argon2_id, ARGON2_VERSION_13);
    if (rc != ARGON2_OK) state.SkipWithError(argon2_error_message(rc));
    benchmark::DoNotOptimize(out);
  }
}

void BM_Kdf_Vault(benchmark::State& state) {
  for (auto _ : state) {
    auto key = kDefault.derive_key(password(), kSalt);
    if (!key) state.SkipWithError(to_string(key.error()).c_str());
    benchmark::DoNotOptimize(key);
  }
}

BENCHMARK(BM_Kdf_Bare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK(BM_Kdf_Vault)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(3);

// Prints the derivation's time over the bare call's after the usual table (medians of the
// repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
          !run.error_occurred) {
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double bare = times_["BM_Kdf_Bare"], vault = times_["BM_Kdf_Vault"];
    if (bare > 0 && vault > 0) {
      std::printf(
          "\nvault key derivation / bare argon2_hash, same parameters and threads "
          "(1.00 = no overhead): %.2f\n",
          vault / bare);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
