// The clip store on a real clips.db of 500 clips, as many as the hourly expiry keeps: listing
// (read, open, decode and order every clip) and keeping a copy (the listing, then one rewrite),
// each beside its floor measured in the same run. Listing's floor is the bare XChaCha20-Poly1305
// opening of every body plus a bare sqlite3 scan of the same rows (the C API, no copies); keeping
// a copy adds the store's own versioned write of one body (one durable transaction). The store's
// own read of the rows shows where the rest of a listing goes.

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bare_scan.hpp"
#include "must.hpp"
#include "tovarn/base/sodium.hpp"
#include "tovarn/clips/store.hpp"
#include "tovarn/vault/labels.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovarn;
using bench::die;
using bench::key_of;
using bench::must;
using sync::LocalStore;
using vault::Keyring;

constexpr int kClips = 500;

// A copy of the size people make: a sentence or a link, one in ten a paragraph.
clips::ClipContent content_number(int i) {
  std::string text = "Copied text number " + std::to_string(i) + ": https://example.com/a/page";
  if (i % 10 == 0) {
    for (int j = 0; j < 8; ++j) text += " and a longer paragraph that someone copied from a page";
  }
  return clips::content::Text{base::SecretString(text)};
}

// A folder with a clips.db of 500 clips sealed under generation 1, one copied every second;
// removed at exit.
class Fixture {
 public:
  Fixture() : ring_(Keyring(key_of<vault::Key>(1))) {
    char name[] = "/tmp/tovarn-bench-XXXXXX";
    if (!::mkdtemp(name)) die("cannot make a folder for the files");
    dir_ = name;
    auto store = open(db());
    for (int i = 0; i < kClips; ++i) {
      must(clips::add(store, ring_, content_number(i), "laptop",
                      1712345678000 + static_cast<std::uint64_t>(i) * 1000),
           "add a clip");
    }
    must(store.checkpoint(), "checkpoint");
    fs::copy_file(db(), refreshed());
  }
  ~Fixture() { fs::remove_all(dir_); }

  static LocalStore open(const fs::path& path) { return must(LocalStore::open(path), "open"); }

  fs::path db() const { return dir_ / "clips.db"; }
  // A copy that the refreshes write to, so the listed file stays as made.
  fs::path refreshed() const { return dir_ / "refreshed.db"; }
  const Keyring& ring() const { return ring_; }

 private:
  fs::path dir_;
  Keyring ring_;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

// One stored body taken apart, so the floor pays for the cipher alone.
struct Parts {
  wire::Bytes ad;
  vault::Nonce nonce;
  wire::Bytes ciphertext;
};

std::vector<Parts> parts_of() {
  auto store = Fixture::open(fixture().db());
  std::vector<Parts> parts;
  for (const auto& item : must(store.list(clips::kNamespace), "list")) {
    auto sealed =
        must(vault::SealedItem::decode(item.id, std::span(item.body).subspan(1)), "decode");
    parts.push_back(
        {vault::format::item_associated_data(vault::labels::kClip, item.id, sealed.generation),
         sealed.nonce, sealed.ciphertext});
  }
  return parts;
}

void BM_List_BareOpen(benchmark::State& state) {
  auto parts = parts_of();
  const auto key = key_of<vault::Key>(1);
  std::vector<std::uint8_t> plain;
  for (auto _ : state) {
    for (const auto& p : parts) {
      plain.resize(p.ciphertext.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
      unsigned long long n = 0;
      if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &n, nullptr, p.ciphertext.data(),
                                                     p.ciphertext.size(), p.ad.data(), p.ad.size(),
                                                     p.nonce.data(), key.data()) != 0) {
        state.SkipWithError("a body did not open");
        return;
      }
      benchmark::DoNotOptimize(plain.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kClips);
}

// The rows a listing reads, stepped through on a plain connection of the C API: one scan of
// the table, every column of every row touched where SQLite holds it, nothing copied or sorted.
void BM_List_BareScan(benchmark::State& state) {
  bench::bare_scan(state, fixture().db(), std::string(clips::kNamespace), kClips);
}

void BM_List_StoreReadOnly(benchmark::State& state) {
  auto store = Fixture::open(fixture().db());
  for (auto _ : state) {
    auto items = store.list(clips::kNamespace);
    if (!items) {
      state.SkipWithError("the read failed");
      return;
    }
    benchmark::DoNotOptimize(items->data());
  }
  state.SetItemsProcessed(state.iterations() * kClips);
}

void BM_List_Clips(benchmark::State& state) {
  auto store = Fixture::open(fixture().db());
  for (auto _ : state) {
    auto listed = clips::list(store, fixture().ring());
    if (!listed || listed->clips.size() != kClips) {
      state.SkipWithError("the listing failed");
      return;
    }
    benchmark::DoNotOptimize(listed->clips.data());
  }
  state.SetItemsProcessed(state.iterations() * kClips);
}

// The one durable write a refresh makes: a body sealed before the clock starts, written over
// the same row again and again at its current version.
void BM_Refresh_StoreWriteOnly(benchmark::State& state) {
  auto store = Fixture::open(fixture().refreshed());
  auto items = must(store.list(clips::kNamespace), "list");
  const auto& item = items.back();
  std::int64_t version = item.version;
  for (auto _ : state) {
    auto outcome = store.update(clips::kNamespace, item.id, item.body, version);
    auto* updated = outcome ? std::get_if<sync::UpdateOutcome::Updated>(&outcome->kind) : nullptr;
    if (!updated) {
      state.SkipWithError("the write failed");
      return;
    }
    version = updated->version;
  }
}

// Copying again what was copied first: the listing finds the oldest clip and rewrites it.
void BM_Refresh_AddOrRefresh(benchmark::State& state) {
  auto store = Fixture::open(fixture().refreshed());
  std::uint64_t at = 1800000000000;
  for (auto _ : state) {
    auto id = clips::add_or_refresh(store, fixture().ring(), content_number(1), "laptop", ++at);
    if (!id) {
      state.SkipWithError("the refresh failed");
      return;
    }
  }
}

// Many short repetitions, interleaved with the floors', give a median that a busy machine moves
// less than a few long ones.
BENCHMARK(BM_List_BareOpen)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(9);
BENCHMARK(BM_List_BareScan)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(9);
BENCHMARK(BM_List_StoreReadOnly)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(9);
BENCHMARK(BM_List_Clips)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(9);
BENCHMARK(BM_Refresh_StoreWriteOnly)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(9);
BENCHMARK(BM_Refresh_AddOrRefresh)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(9);

// After the usual table, each operation's median time over its floor's.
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
    std::printf("\n");
    double list = time("BM_List_Clips"), cipher = time("BM_List_BareOpen");
    double scan = time("BM_List_BareScan"), read = time("BM_List_StoreReadOnly");
    double write = time("BM_Refresh_StoreWriteOnly"), refresh = time("BM_Refresh_AddOrRefresh");
    if (list > 0 && cipher > 0 && scan > 0) {
      std::printf("list %d clips / (bare cipher work + bare sqlite3 scan of the same rows): %.2f\n",
                  kClips, list / (cipher + scan));
    }
    if (list > 0 && cipher > 0 && read > 0) {
      std::printf(
          "  %.3f ms: the store's read %.3f ms (bare scan %.3f ms), cipher %.3f ms, records and "
          "order %.3f ms\n",
          list, read, scan, cipher, list - read - cipher);
    }
    if (refresh > 0 && cipher > 0 && scan > 0 && write > 0) {
      std::printf(
          "add_or_refresh on %d clips / (bare cipher work + bare scan + the store's write of one "
          "body): %.2f\n",
          kClips, refresh / (cipher + scan + write));
      std::printf("  %.3f ms: the listing's floor %.3f ms, the write %.3f ms\n", refresh,
                  cipher + scan, write);
    }
  }

 private:
  double time(const std::string& name) { return times_[name]; }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  tovarn::base::ensure_sodium();
  // The repetitions of subjects and floors are interleaved, so a machine that speeds up or slows
  // down during the run moves both alike; flags given on the command line still win.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
