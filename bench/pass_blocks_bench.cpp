// The login list's filter in one frame: `login_matches` over 10 000 logins, as the list calls it
// for each login of the shown collection, for a word that few logins hold ("zebra": every field
// is lower-cased and searched) and one that many do ("mail"), beside the floor measured in the
// same run: a bare substring search of the same fields, lower-cased once beforehand.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tovarn/pass/quick.hpp"
#include "tovarn/text/text.hpp"

namespace {

using namespace tovarn;

constexpr int kLogins = 10'000;

struct Logins {
  std::vector<vault::Login> logins;
  // The fields of each login, lower-cased once: title, user name, websites, then tags.
  std::vector<std::vector<std::string>> lowered;

  Logins() {
    static const char* const kNames[] = {"GitHub", "bank",     "Élan",  "Mail",  "Router",
                                         "shop",   "Ünterweg", "forum", "Cloud", "wiki"};
    for (int i = 0; i < kLogins; ++i) {
      vault::Login l;
      l.title =
          base::SecretString(std::string(kNames[i % 10]) + " " + std::to_string(i * 7919 % 10007));
      l.username = base::SecretString("Someone" + std::to_string(i) + "@Example.com");
      l.websites.emplace_back("https://login" + std::to_string(i % 50) + ".example");
      if (i % 4 == 0) l.tags.emplace_back("work");
      std::vector<std::string> fields;
      fields.emplace_back(text::to_lower(l.title.view()).view());
      fields.emplace_back(text::to_lower(l.username.view()).view());
      for (const auto& w : l.websites) fields.emplace_back(text::to_lower(w.view()).view());
      for (const auto& t : l.tags) fields.emplace_back(t.view());
      logins.push_back(std::move(l));
      lowered.push_back(std::move(fields));
    }
  }
};

const Logins& logins() {
  static const Logins l;
  return l;
}

const char* query_of(const benchmark::State& state) {
  return state.range(0) == 0 ? "zebra" : "mail";
}

void BM_LoginMatches(benchmark::State& state) {
  const Logins& l = logins();
  const char* query = query_of(state);
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const vault::Login& login : l.logins) hits += pass::login_matches(login, query);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kLogins);
}

// The floor: no lower-casing, no trimming, only the search of texts already lower-cased.
void BM_BareSubstringSearchOverLoweredTexts(benchmark::State& state) {
  const Logins& l = logins();
  const std::string query = query_of(state);
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const auto& fields : l.lowered) {
      for (const std::string& f : fields) {
        if (f.find(query) != std::string::npos) {
          ++hits;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kLogins);
}

BENCHMARK(BM_LoginMatches)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSubstringSearchOverLoweredTexts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
