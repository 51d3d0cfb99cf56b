// Opening KeePass databases against the bare key derivation they ask for, in the same run: a
// KDBX 4 database with Argon2d (64 MiB, 2 passes, 2 lanes) beside argon2_hash with the same
// parameters, and a KDBX 3.1 database with 10^6 AES-KDF rounds beside the bare AES-256-ECB
// transform of a 32-byte key (two blocks per round) for as many rounds. The databases hold one
// entry, so the ratios show what the reader adds to the derivation: should be about 1.

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tovarn/import/kdbx.hpp"

namespace {

std::vector<std::uint8_t> fixture(const char* name) {
  std::ifstream in(std::string(TOVARN_KDBX_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void open(benchmark::State& state, const char* name) {
  const auto db = fixture(name);
  const std::optional<tovarn::base::SecretString> password(
      tovarn::base::SecretString("correct horse"));
  for (auto _ : state) {
    auto got = tovarn::import::kdbx::read_keepass(db, password, std::nullopt);
    if (!got || got->logins.size() != 1) {
      state.SkipWithError(got ? "unexpected logins" : error_text(got.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(got);
  }
}

void BM_Argon2d_Bare(benchmark::State& state) {
  std::uint8_t key[32] = {1}, salt[32] = {2}, out[32];
  for (auto _ : state) {
    int rc = argon2_hash(2, 64 * 1024, 2, key, sizeof key, salt, sizeof salt, out, sizeof out,
                         nullptr, 0, Argon2_d, ARGON2_VERSION_13);
    if (rc != ARGON2_OK) state.SkipWithError(argon2_error_message(rc));
    benchmark::DoNotOptimize(out);
  }
}

void BM_Argon2d_Open(benchmark::State& state) {
  open(state, "bench-argon2d-64mib.kdbx");
}

void BM_AesKdf_Bare(benchmark::State& state) {
  std::uint8_t seed[32] = {3}, block[32] = {4};
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, seed, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int len = 0;
    for (int i = 0; i < 1000000; ++i) EVP_EncryptUpdate(ctx, block, &len, block, 32);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(block);
  }
}

void BM_AesKdf_Open(benchmark::State& state) {
  open(state, "bench-kdbx31-aeskdf-1e6.kdbx");
}

BENCHMARK(BM_Argon2d_Bare)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(3);
BENCHMARK(BM_Argon2d_Open)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(3);
BENCHMARK(BM_AesKdf_Bare)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(3);
BENCHMARK(BM_AesKdf_Open)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(3);

// Prints each open's time over its bare derivation's after the usual table (medians).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
          !run.error_occurred)
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    ratio("KDBX 4 open / bare argon2_hash, Argon2d 64 MiB, 2 passes, 2 lanes", "BM_Argon2d_Open",
          "BM_Argon2d_Bare");
    ratio("KDBX 3.1 open / bare AES-256-ECB transform, 10^6 rounds", "BM_AesKdf_Open",
          "BM_AesKdf_Bare");
  }

 private:
  void ratio(const char* what, const char* subject, const char* floor) {
    double a = times_[subject], b = times_[floor];
    if (a > 0 && b > 0) std::printf("%s (1.00 = no overhead): %.2f\n", what, a / b);
  }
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
