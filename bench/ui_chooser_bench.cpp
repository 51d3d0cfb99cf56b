// Filtering 20 000 note entries on a keystroke of a chooser (the query grows by one letter, so
// every entry is matched again and the rows sorted), beside the floor: the bare fuzzy_match loop
// over the same "{label} {detail}" texts.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tovarn/ui/kit/chooser.hpp"

namespace {

using namespace tovarn::ui;

constexpr int kEntries = 20000;
const char* const kWords[] = {"Plan",   "Trip",  "Budget", "Notes", "Meeting", "Ideas",
                              "Recipe", "Books", "Garden", "Work",  "Taxes",   "Music"};

std::vector<ChooserEntry> entries() {
  std::vector<ChooserEntry> out;
  for (int i = 0; i < kEntries; ++i) {
    ChooserEntry e;
    e.value = std::to_string(i);
    e.label = std::string(kWords[i % 12]) + " " + kWords[(i / 12) % 12] + " " + std::to_string(i);
    if (i % 3 != 0) e.detail = std::string("Folder ") + kWords[(i / 7) % 12] + " / 2026";
    out.push_back(std::move(e));
  }
  return out;
}

const char* const kQueries[] = {"p", "pl", "pla", "plan", "plan t"};

void BM_ChooserKeystroke(benchmark::State& state) {
  Chooser chooser("Go to note", "No note matches");
  chooser.open(entries());
  std::size_t i = 0;
  for (auto _ : state) {
    chooser.set_query(kQueries[i++ % 5]);
    benchmark::DoNotOptimize(chooser.rows().data());
  }
}
BENCHMARK(BM_ChooserKeystroke)->Unit(benchmark::kMillisecond);

void BM_BareFuzzyMatch(benchmark::State& state) {
  std::vector<std::string> texts;
  for (const ChooserEntry& e : entries())
    texts.push_back(e.detail.empty() ? e.label : e.label + " " + e.detail);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string pattern = [&] {
      std::string p;
      for (char c : std::string_view(kQueries[i++ % 5]))
        if (c != ' ') p += c;
      return p;
    }();
    int matched = 0;
    for (const std::string& t : texts)
      if (fuzzy_match(pattern, t)) ++matched;
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_BareFuzzyMatch)->Unit(benchmark::kMillisecond);

}  // namespace
