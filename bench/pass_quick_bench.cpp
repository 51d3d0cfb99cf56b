// Quick access's search over three unlocked vaults of 5 000 logins each: `quick::matches` (the
// search test, the rank, the stable sort by rank and lower-cased title) and the rows it draws,
// for an empty query and a one-letter one, beside its floor measured in the same run: a bare loop
// of the same lower-case substring tests (title, user name, websites, tags) over the same logins.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "must.hpp"
#include "tovarn/pass/quick.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/text/text.hpp"

namespace {

using namespace tovarn;
using bench::key_of;

constexpr int kVaults = 3;
constexpr int kLogins = 5000;

// Titles in mixed case, some with letters beyond ASCII, as people name their logins.
std::string title_number(int i) {
  static const char* const kNames[] = {"GitHub", "bank",     "Élan",  "mail",  "Router",
                                       "shop",   "Ünterweg", "forum", "Cloud", "wiki"};
  return std::string(kNames[i % 10]) + " " + std::to_string(i * 7919 % 10007);
}

struct Vaults {
  std::vector<std::unique_ptr<pass::UnlockedView>> views;
  std::vector<pass::QuickSource> sources;

  Vaults() {
    for (int v = 0; v < kVaults; ++v) {
      auto key = static_cast<std::uint8_t>(v + 1);
      views.push_back(std::make_unique<pass::UnlockedView>(
          vault::UnlockedVault{vault::Keyring(key_of<vault::Key>(key)), {}, {}, {}, {8192, 1, 1}},
          0));
      for (int i = 0; i < kLogins; ++i) {
        vault::LoginEntry entry;
        entry.login.title = base::SecretString(title_number(i));
        entry.login.username = base::SecretString("someone" + std::to_string(i) + "@example.com");
        entry.login.websites.emplace_back("https://login" + std::to_string(i % 50) + ".example");
        if (i % 4 == 0) entry.login.tags.emplace_back("work");
        entry.shared = i % 2 == 1;
        views.back()->logins.push_back(std::move(entry));
      }
    }
    static const std::array<const char*, kVaults> kLabels = {"Home", "Work", "Club"};
    for (int v = 0; v < kVaults; ++v)
      sources.push_back({static_cast<std::uint64_t>(v), kLabels[static_cast<std::size_t>(v)],
                         views[static_cast<std::size_t>(v)].get()});
  }
};

const Vaults& vaults() {
  static const Vaults v;
  return v;
}

const char* query_of(const benchmark::State& state) {
  return state.range(0) == 0 ? "" : "g";
}

void BM_QuickMatchesAndRows(benchmark::State& state) {
  const Vaults& v = vaults();
  const char* query = query_of(state);
  for (auto _ : state) {
    auto matches = pass::quick::matches(v.sources, query);
    auto rows = pass::quick::collect_rows(matches);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kVaults * kLogins);
}

// The floor: each login's texts lower-cased and searched, nothing ranked, sorted or drawn.
void BM_BareLowerCaseSubstringTests(benchmark::State& state) {
  const Vaults& v = vaults();
  const std::string query = query_of(state);
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const auto& view : v.views) {
      for (const vault::LoginEntry& e : view->logins) {
        auto found = [&](const base::SecretString& s) {
          return text::to_lower(s.view()).view().find(query) != std::string_view::npos;
        };
        bool hit = found(e.login.title) || found(e.login.username);
        for (const auto& w : e.login.websites) hit = hit || found(w);
        for (const auto& t : e.login.tags) hit = hit || t.view().find(query) != std::string::npos;
        hits += hit;
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kVaults * kLogins);
}

BENCHMARK(BM_QuickMatchesAndRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLowerCaseSubstringTests)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
