// The unlocked view's reload on a real pass.db of 1 000 and 10 000 logins, half of them in the
// shared vault: both listings, the merge, the lower-cased ordering and the settings read, beside
// its floor measured in the same run, the two `ItemSpace::list` calls it makes on the same file.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "must.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/vault/items.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovarn;
using bench::die;
using bench::key_of;
using bench::must;
using sync::LocalStore;

// Titles in mixed case, some with letters beyond ASCII, as people name their logins.
std::string title_number(int i) {
  static const char* const kNames[] = {"GitHub", "bank",     "Élan",  "mail",  "Router",
                                       "shop",   "Ünterweg", "forum", "Cloud", "wiki"};
  return std::string(kNames[i % 10]) + " " + std::to_string(i * 7919 % 10007);
}

// A folder with one pass.db per size, half of its logins private and half shared; removed at
// exit.
class Fixture {
 public:
  Fixture()
      : vault_{vault::Keyring(key_of<vault::Key>(1)), {}, {}, {}, {8192, 1, 1}},
        shared_(key_of<vault::Key>(2)) {
    char name[] = "/tmp/tovarn-bench-XXXXXX";
    if (!::mkdtemp(name)) die("cannot make a folder for the files");
    dir_ = name;
  }
  ~Fixture() { fs::remove_all(dir_); }

  fs::path db(int logins) {
    fs::path path = dir_ / ("pass-" + std::to_string(logins) + ".db");
    if (made_.emplace(logins, true).second) {
      auto store = must(LocalStore::open(path), "open");
      auto mine = vault::ItemSpace::private_vault(vault_);
      auto theirs = vault::ItemSpace::shared_vault(shared_);
      for (int i = 0; i < logins; ++i) {
        vault::Login login;
        login.title = base::SecretString(title_number(i));
        login.username = base::SecretString("someone@example.com");
        login.password = base::SecretString("correct horse battery staple");
        login.websites.emplace_back("https://example.com/login");
        must((i % 2 ? theirs : mine).add_login(store, std::move(login)), "add a login");
      }
      must(store.checkpoint(), "checkpoint");
    }
    return path;
  }

  const vault::UnlockedVault& vault() const { return vault_; }
  const vault::Keyring& shared() const { return shared_; }

 private:
  fs::path dir_;
  vault::UnlockedVault vault_;
  vault::Keyring shared_;
  std::map<int, bool> made_;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

void BM_Reload_TwoListings(benchmark::State& state) {
  int logins = static_cast<int>(state.range(0));
  auto store = must(LocalStore::open(fixture().db(logins)), "open");
  auto mine = vault::ItemSpace::private_vault(fixture().vault());
  auto theirs = vault::ItemSpace::shared_vault(fixture().shared());
  for (auto _ : state) {
    auto a = mine.list(store);
    auto b = theirs.list(store);
    if (!a || !b || a->logins.size() + b->logins.size() != static_cast<std::size_t>(logins)) {
      state.SkipWithError("a listing failed");
      return;
    }
    benchmark::DoNotOptimize(a->logins.data());
    benchmark::DoNotOptimize(b->logins.data());
  }
  state.SetItemsProcessed(state.iterations() * logins);
}

void BM_Reload_UnlockedView(benchmark::State& state) {
  int logins = static_cast<int>(state.range(0));
  auto store = must(LocalStore::open(fixture().db(logins)), "open");
  pass::UnlockedView view(fixture().vault(), 0);
  view.shared_keyring = fixture().shared();
  for (auto _ : state) {
    if (!view.reload_logins(store) || view.logins.size() != static_cast<std::size_t>(logins)) {
      state.SkipWithError("the reload failed");
      return;
    }
    benchmark::DoNotOptimize(view.logins.data());
  }
  state.SetItemsProcessed(state.iterations() * logins);
}

BENCHMARK(BM_Reload_TwoListings)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reload_UnlockedView)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
