// The kind of a copied text and whether it looks like a secret, on 10 MiB of prose in lines (the
// largest copy the hub reads), against the floor: one bare pass over the same bytes that counts
// the letters and digits through a table and the line feeds with memchr, measured in the same
// run. The counter `ratio` is the time per text over the floor's.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "tovarn/clips/kind.hpp"

namespace {

using namespace tovarn;
using Clock = std::chrono::steady_clock;

// 10 << 20 is 10,485,760 bytes; `subject` relies on the prose having exactly this size for its
// throughput.
constexpr std::size_t kSize = std::size_t{10} << 20;

// Sentences of common words with now and then a number, a name or a link, in lines of 40 to 100
// characters and paragraphs between blank lines.
const std::string& prose() {
  // Built once, on the first call, and shared by the benchmarks. The fixed seed gives every run of
  // the same build the same text, so times can be compared between runs.
  static const std::string text = [] {
    static const char* words[] = {"the",
                                  "of",
                                  "and",
                                  "to",
                                  "in",
                                  "a",
                                  "is",
                                  "that",
                                  "for",
                                  "it",
                                  "as",
                                  "was",
                                  "with",
                                  "be",
                                  "by",
                                  "on",
                                  "not",
                                  "he",
                                  "this",
                                  "are",
                                  "or",
                                  "his",
                                  "from",
                                  "at",
                                  "which",
                                  "but",
                                  "have",
                                  "an",
                                  "had",
                                  "they",
                                  "you",
                                  "were",
                                  "meeting",
                                  "report",
                                  "server",
                                  "tomorrow",
                                  "password",
                                  "account",
                                  "window",
                                  "copy",
                                  "2024",
                                  "17",
                                  "3.5",
                                  "Ljubljana",
                                  "O'Neill",
                                  "e-mail",
                                  "(see",
                                  "below)",
                                  "x_total",
                                  "v1.2.3",
                                  "done;",
                                  "https://example.com/a?b=1",
                                  "someone@example.org"};
    std::mt19937 random(42);
    std::uniform_int_distribution<std::size_t> word(0, std::size(words) - 1);
    std::uniform_int_distribution<std::size_t> width(40, 100);
    std::uniform_int_distribution<int> chance(0, 99);
    std::string s;
    // The last pass may start one byte short of kSize and add up to 28 more: the 25-byte link, a
    // full stop and two separator characters. The spare 128 bytes hold that without a
    // reallocation.
    s.reserve(kSize + 128);
    std::size_t line_start = 0;
    std::size_t line_width = width(random);
    bool sentence_start = true;
    while (s.size() < kSize) {
      std::string w = words[word(random)];
      if (sentence_start) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
      s += w;
      // Rolls run from 0 to 99, so a sentence ends after one word in ten on average, and the next
      // word then gets its capital.
      sentence_start = chance(random) < 10;
      if (sentence_start) s += chance(random) < 80 ? "." : "?";
      // The width is checked after the word is added, so a line may run past it: with a width of
      // 40 and 38 characters so far, "meeting" makes it 45 and only then does the line break.
      if (s.size() - line_start >= line_width) {
        s += chance(random) < 10 ? "\n\n" : "\n";
        line_start = s.size();
        line_width = width(random);
      } else {
        s += chance(random) < 5 ? ", " : " ";
      }
    }
    // Cuts off the overshoot, perhaps in the middle of a word, so that the size is exact.
    s.resize(kSize);
    return s;
  }();
  return text;
}

// Nanoseconds per pass, left by the floor for the subjects that run after it. It stays 0 when the
// floor was not run, for example when filtered out, and the subjects then report no ratio.
double floor_ns = 0;

// Call it only after the timing loop, when the iteration count covers the whole of `total`.
double ns_per_iteration(const benchmark::State& state, Clock::duration total) {
  return std::chrono::duration<double, std::nano>(total).count() /
         static_cast<double>(state.iterations());
}

void BM_Floor_ByteScan(benchmark::State& state) {
  // Fetched before the clock starts, so that making the text on first use is not timed.
  const std::string& text = prose();
  std::array<std::uint8_t, 256> alnum{};
  // Filled ahead of the timing, so the loop pays for one table lookup per byte and no call to
  // isalnum.
  for (int c = 0; c < 256; ++c) alnum[static_cast<std::size_t>(c)] = std::isalnum(c) ? 1 : 0;
  auto start = Clock::now();
  for (auto _ : state) {
    std::size_t letters = 0;
    for (char c : text) letters += alnum[static_cast<unsigned char>(c)];
    std::size_t lines = 0;
    // Each hit leaves p on a line feed and ++p steps past it. For "a\nb\n" the hits are at 1 and
    // 3; the search from 4 then has zero bytes left, gets null and ends with two lines.
    for (const char* p = text.data();
         (p = static_cast<const char*>(
              std::memchr(p, '\n', static_cast<std::size_t>(text.data() + text.size() - p))));
         ++p)
      ++lines;
    benchmark::DoNotOptimize(letters);
    benchmark::DoNotOptimize(lines);
  }
  floor_ns = ns_per_iteration(state, Clock::now() - start);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Times `f`, which must go over the whole text once per call for the ratio and the byte rate to
// hold. Its result is not seen here, so each callable passes its own to DoNotOptimize, or the
// compiler could drop the work.
template <class F>
void subject(benchmark::State& state, F f) {
  auto start = Clock::now();
  for (auto _ : state) f();
  auto ns = ns_per_iteration(state, Clock::now() - start);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  if (floor_ns > 0) state.counters["ratio"] = ns / floor_ns;
}

void BM_LooksSecret(benchmark::State& state) {
  const std::string& text = prose();
  subject(state, [&] {
    bool secret = clips::kind::looks_secret(text);
    benchmark::DoNotOptimize(secret);
  });
}

void BM_Detect(benchmark::State& state) {
  // The clip is made from the text before `subject` starts its clock, so only the detection is
  // timed.
  clips::ClipContent clip = clips::content::Text{base::SecretString(prose())};
  subject(state, [&] {
    auto kind = clips::kind::detect(clip);
    benchmark::DoNotOptimize(kind);
  });
}

// What the hub does with every text it is offered.
void BM_DetectAndLooksSecret(benchmark::State& state) {
  clips::ClipContent clip = clips::content::Text{base::SecretString(prose())};
  // A reference into `clip`, so the clip has to outlive the timed calls; the get cannot throw, as
  // the line above put a Text there.
  const auto& text = std::get<clips::content::Text>(clip).text;
  subject(state, [&] {
    auto kind = clips::kind::detect(clip);
    bool secret = clips::kind::looks_secret(text.view());
    benchmark::DoNotOptimize(kind);
    benchmark::DoNotOptimize(secret);
  });
}

}  // namespace

// The floor first, so each subject can report its ratio.
BENCHMARK(BM_Floor_ByteScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LooksSecret)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Detect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectAndLooksSecret)->Unit(benchmark::kMillisecond);
