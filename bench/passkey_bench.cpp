// A new passkey (key generation, credential id and credential) and a sign-in (loading the stored
// key and signing an assertion), each against its floor measured in the same run: the bare
// OpenSSL P-256 key generation, and a bare ECDSA P-256 SHA-256 signature of the same 69-byte
// message with a key already loaded. The counter `ratio` is the time per call over its floor's.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "tovarn/passkey/key.hpp"
#include "tovarn/passkey/webauthn.hpp"

namespace {

using namespace tovarn::passkey;
using Clock = std::chrono::steady_clock;

const std::vector<std::uint8_t> kChallenge(32, 0x5A);

double generate_floor_ns = 0;
double sign_floor_ns = 0;

double ns_per_iteration(const benchmark::State& state, Clock::duration total) {
  return std::chrono::duration<double, std::nano>(total).count() /
         static_cast<double>(state.iterations());
}

template <class F>
void measure(benchmark::State& state, double* floor_out, double floor_ns, F f) {
  const auto start = Clock::now();
  for (auto _ : state) f();
  const double ns = ns_per_iteration(state, Clock::now() - start);
  if (floor_out) *floor_out = ns;
  if (!floor_out && floor_ns > 0) state.counters["ratio"] = ns / floor_ns;
}

const key::PasskeyKey& stored_key() {
  static const auto key = [] {
    auto k = key::generate_key();
    if (!k) std::abort();
    return std::move(*k);
  }();
  return key;
}

void BM_Floor_Keygen(benchmark::State& state) {
  measure(state, &generate_floor_ns, 0, [] {
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!pkey) std::abort();
    benchmark::DoNotOptimize(pkey);
    EVP_PKEY_free(pkey);
  });
}

void BM_GenerateAndCreate(benchmark::State& state) {
  measure(state, nullptr, generate_floor_ns, [] {
    auto k = key::generate_key();
    auto id = key::new_credential_id();
    if (!k || !id) std::abort();
    auto credential = key::create_credential(*k, *id, "example.com", "https://login.example.com",
                                             std::nullopt, kChallenge);
    benchmark::DoNotOptimize(credential);
  });
}

void BM_Floor_Sign(benchmark::State& state) {
  EVP_PKEY* pkey = stored_key().evp();
  std::array<std::uint8_t, 69> message{};
  message.fill(0x33);
  std::array<std::uint8_t, 80> signature{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  measure(state, &sign_floor_ns, 0, [&] {
    std::size_t size = signature.size();
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pkey) != 1 ||
        EVP_DigestSign(ctx, signature.data(), &size, message.data(), message.size()) != 1)
      std::abort();
    benchmark::DoNotOptimize(signature);
  });
  EVP_MD_CTX_free(ctx);
}

void BM_LoadAndSign(benchmark::State& state) {
  const auto& stored = stored_key().pkcs8();
  measure(state, nullptr, sign_floor_ns, [&] {
    auto k = key::load_key(stored);
    if (!k) std::abort();
    auto assertion = webauthn::sign_assertion(*k, "example.com", "https://login.example.com",
                                              std::nullopt, kChallenge);
    if (!assertion) std::abort();
    benchmark::DoNotOptimize(assertion);
  });
}

}  // namespace

// Each floor first, so its subject can report the ratio.
BENCHMARK(BM_Floor_Keygen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenerateAndCreate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor_Sign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadAndSign)->Unit(benchmark::kMicrosecond);
