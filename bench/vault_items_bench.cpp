// The vault's item spaces on a real pass.db: listing (read, open and decode every login) 1 000
// and 10 000 logins, and re-sealing 1 000 items after a key replacement, each beside its floor
// measured in the same run. Listing's floor is the bare XChaCha20-Poly1305 opening of every body
// plus a bare sqlite3 scan of the same rows (the C API, no copies); re-sealing's is opening and
// sealing every body again plus the store's versioned writes of the same re-sealed bodies (one
// durable transaction each, as the store makes every update). The store's own read of the rows
// shows where the rest of a listing goes.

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
#include "tovarn/vault/items.hpp"
#include "tovarn/vault/labels.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovarn;
using bench::die;
using bench::key_of;
using bench::must;
using sync::LocalStore;
using vault::ItemSpace;
using vault::Keyring;

// A login of the size people keep: a few short fields, two websites, two tags, a short note.
vault::Login login_number(int i) {
  vault::Login l;
  l.title = base::SecretString("Account " + std::to_string(i));
  l.username = base::SecretString("someone" + std::to_string(i) + "@example.com");
  l.password = base::SecretString("x7#Rq2!vLp9@Wm4$" + std::to_string(i));
  l.notes = base::SecretString("Recovery codes are in the safe.");
  l.websites = {base::SecretString("https://login.example.com/" + std::to_string(i)),
                base::SecretString("https://example.org")};
  l.tags = {base::SecretString("work"), base::SecretString("mail")};
  return l;
}

// A folder with a pass.db of `count` logins sealed under generation 1; removed at exit.
class Fixture {
 public:
  explicit Fixture(int count) : ring1_(Keyring(key_of<vault::Key>(1))) {
    char name[] = "/tmp/tovarn-bench-XXXXXX";
    if (!::mkdtemp(name)) die("cannot make a folder for the files");
    dir_ = name;
    auto store = open(db());
    auto space = ItemSpace::private_vault(ring1_);
    for (int i = 0; i < count; ++i) must(space.add_login(store, login_number(i)), "add a login");
    must(store.checkpoint(), "checkpoint");
  }
  ~Fixture() { fs::remove_all(dir_); }

  static LocalStore open(const fs::path& path) { return must(LocalStore::open(path), "open"); }

  fs::path db() const { return dir_ / "pass.db"; }
  fs::path copy() const { return dir_ / "copy.db"; }
  const Keyring& ring1() const { return ring1_; }

 private:
  fs::path dir_;
  Keyring ring1_;
};

Fixture& fixture(int count) {
  static std::map<int, std::unique_ptr<Fixture>> made;
  auto& f = made[count];
  if (!f) f = std::make_unique<Fixture>(count);
  return *f;
}

// One stored body taken apart, so the floor pays for the cipher alone.
struct Parts {
  wire::Bytes ad;
  vault::Nonce nonce;
  wire::Bytes ciphertext;
};

std::vector<Parts> parts_of(int count) {
  auto store = Fixture::open(fixture(count).db());
  auto items = must(store.list(vault::kPrivateNamespace), "list");
  std::vector<Parts> parts;
  for (const auto& item : items) {
    auto sealed = must(vault::SealedItem::decode(item.id, item.body), "decode");
    parts.push_back({vault::format::item_associated_data(vault::labels::kPrivateEntry, item.id,
                                                         sealed.generation),
                     sealed.nonce, sealed.ciphertext});
  }
  return parts;
}

// Opens every body; with `reseal`, seals each plain text again under another key.
void bare(benchmark::State& state, bool reseal) {
  const int count = static_cast<int>(state.range(0));
  auto parts = parts_of(count);
  const auto key1 = key_of<vault::Key>(1), key2 = key_of<vault::Key>(2);
  std::vector<std::uint8_t> plain, out;
  vault::Nonce nonce{};
  for (auto _ : state) {
    for (const auto& p : parts) {
      plain.resize(p.ciphertext.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
      unsigned long long n = 0;
      if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &n, nullptr, p.ciphertext.data(),
                                                     p.ciphertext.size(), p.ad.data(), p.ad.size(),
                                                     p.nonce.data(), key1.data()) != 0) {
        state.SkipWithError("a body did not open");
        return;
      }
      if (reseal) {
        randombytes_buf(nonce.data(), nonce.size());
        out.resize(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
        crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &n, plain.data(), plain.size(),
                                                   p.ad.data(), p.ad.size(), nullptr, nonce.data(),
                                                   key2.data());
        benchmark::DoNotOptimize(out.data());
      }
      benchmark::DoNotOptimize(plain.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_List_BareOpen(benchmark::State& state) {
  bare(state, false);
}

void BM_List_Vault(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto store = Fixture::open(fixture(count).db());
  auto space = ItemSpace::private_vault(fixture(count).ring1());
  for (auto _ : state) {
    auto entries = space.list(store);
    if (!entries || entries->logins.size() != static_cast<std::size_t>(count)) {
      state.SkipWithError("the listing failed");
      return;
    }
    benchmark::DoNotOptimize(entries->logins.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_List_StoreReadOnly(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto store = Fixture::open(fixture(count).db());
  for (auto _ : state) {
    auto items = store.list(vault::kPrivateNamespace);
    if (!items) {
      state.SkipWithError("the read failed");
      return;
    }
    benchmark::DoNotOptimize(items->data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// The rows a listing reads, stepped through on a plain connection of the C API: one scan of
// the table, every column of every row touched where SQLite holds it, nothing copied or sorted.
void BM_List_BareScan(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  bench::bare_scan(state, fixture(count).db(), std::string(vault::kPrivateNamespace), count);
}

void BM_Reseal_BareOpenAndSeal(benchmark::State& state) {
  bare(state, true);
}

// A fresh copy of the generation-1 file, made while the clock is stopped.
LocalStore fresh_copy(const Fixture& f) {
  fs::copy_file(f.db(), f.copy(), fs::copy_options::overwrite_existing);
  fs::remove(f.copy().string() + "-wal");
  fs::remove(f.copy().string() + "-shm");
  return Fixture::open(f.copy());
}

// The store's writes alone: the bodies are sealed before the clock starts.
void BM_Reseal_StoreWritesOnly(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto& f = fixture(count);
  const auto ring2 = must(f.ring1().with_new_key(key_of<vault::Key>(2)), "a new key");
  auto old_space = ItemSpace::private_vault(f.ring1());
  auto space = ItemSpace::private_vault(ring2);
  struct Write {
    proto::ItemId id;
    wire::Bytes body;
    std::int64_t version;
  };
  std::vector<Write> writes;
  {
    auto store = Fixture::open(f.db());
    for (const auto& item : must(store.list(vault::kPrivateNamespace), "list")) {
      auto plain = must(old_space.open_item(item.id, item.body), "open");
      writes.push_back({item.id, must(space.seal_item(item.id, plain), "seal"), item.version});
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<LocalStore> store(fresh_copy(f));
    state.ResumeTiming();
    for (const auto& w : writes) {
      if (!store->update(vault::kPrivateNamespace, w.id, w.body, w.version)) {
        state.SkipWithError("a write failed");
        return;
      }
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// Each round starts from a fresh copy of the generation-1 file; the copy is not timed.
void BM_Reseal_Vault(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto& f = fixture(count);
  const auto ring2 = must(f.ring1().with_new_key(key_of<vault::Key>(2)), "a new key");
  auto space = ItemSpace::private_vault(ring2);
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<LocalStore> store(fresh_copy(f));
    state.ResumeTiming();
    auto resealed = space.reseal_old_items(*store);
    if (!resealed || *resealed != static_cast<std::uint64_t>(count)) {
      state.SkipWithError("the re-seal failed");
      return;
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// Many short repetitions, interleaved with the floors', give a median that a busy machine moves
// less than a few long ones.
BENCHMARK(BM_List_BareOpen)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2)
    ->Repetitions(9);
BENCHMARK(BM_List_StoreReadOnly)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2)
    ->Repetitions(9);
BENCHMARK(BM_List_BareScan)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2)
    ->Repetitions(9);
BENCHMARK(BM_List_Vault)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2)
    ->Repetitions(9);
BENCHMARK(BM_Reseal_BareOpenAndSeal)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_Reseal_StoreWritesOnly)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK(BM_Reseal_Vault)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

// After the usual table, each operation's median time over its floor's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
          !run.error_occurred) {
        times_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n");
    for (const char* n : {"1000", "10000"}) {
      const std::string arg = n;
      double list = time("BM_List_Vault/" + arg), cipher = time("BM_List_BareOpen/" + arg);
      double scan = time("BM_List_BareScan/" + arg), read = time("BM_List_StoreReadOnly/" + arg);
      if (list > 0 && cipher > 0 && scan > 0) {
        std::printf(
            "list %s logins / (bare cipher work + bare sqlite3 scan of the same rows): %.2f\n", n,
            list / (cipher + scan));
      }
      if (list > 0 && cipher > 0 && read > 0) {
        std::printf(
            "  %.2f ms: the store's read %.2f ms (bare scan %.2f ms), cipher %.2f ms, records and "
            "entries %.2f ms\n",
            list, read, scan, cipher, list - read - cipher);
      }
    }
    double writes = time("BM_Reseal_StoreWritesOnly/1000");
    double reseal = time("BM_Reseal_Vault/1000");
    double cipher = time("BM_Reseal_BareOpenAndSeal/1000");
    if (writes > 0 && reseal > 0 && cipher > 0) {
      std::printf(
          "re-seal 1000 items / (the store's writes of the same bodies + bare cipher "
          "work): %.2f\n",
          reseal / (writes + cipher));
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
