// The notes program's loading and re-sealing on real notes.db files, each beside its floor
// measured in the same run. Loading 1 000 and 10 000 notes (the data version, the two counts of
// changes, both listings, every body opened and decoded, the list sorted) against the store's
// listing and the notes library's opening of the same bodies alone. Re-sealing 1 000 notes
// after a key rotation (each sealed again and written under its version, then the reload)
// against as many bare versioned writes of bodies sealed before the clock starts.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "must.hpp"
#include "quiet_context.hpp"
#include "tovarn/base/sodium.hpp"
#include "tovarn/notes/seal.hpp"
#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/note_seal.hpp"
#include "tovarn/notes_app/storage.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovarn;
using bench::die;
using bench::key_of;
using bench::must;
using notes_app::NotesApp;
using sync::LocalStore;
using vault::Keyring;

Keyring first_ring() {
  return Keyring(key_of<vault::Key>(1));
}
Keyring rotated_ring() {
  return must(first_ring().with_new_key(key_of<vault::Key>(2)), "rotate");
}

// A note of the size people write: a few lines, one in ten a page.
notes::Note note_number(int i) {
  std::string text = "# Note " + std::to_string(i) + "\nA line or two about something, with a ";
  text += "[link](https://example.com/a/page) and a few words more.\n- one\n- two\n";
  if (i % 10 == 0) {
    for (int j = 0; j < 30; ++j) text += "A longer paragraph that goes on about the same thing.\n";
  }
  notes::Note note;
  note.text = base::SecretString(text);
  note.tags.emplace_back("tag" + std::to_string(i % 7));
  note.created = 1712345678000 + static_cast<std::uint64_t>(i) * 1000;
  note.modified = note.created;
  return note;
}

using QuietContext = bench::QuietContext;

// notes.db files of 1 000 and 10 000 private notes sealed under generation 1, removed at exit.
class Fixture {
 public:
  Fixture() {
    char name[] = "/tmp/tovarn-bench-XXXXXX";
    if (!::mkdtemp(name)) die("cannot make a folder for the files");
    dir_ = name;
    const Keyring ring = first_ring();
    for (int count : {1000, 10000}) {
      auto store = must(LocalStore::open(db(count)), "open");
      for (int i = 0; i < count; ++i) {
        const auto id = must(proto::ItemId::random(), "id");
        auto body =
            must(notes_app::note::seal_item(note_number(i), notes::seal_keys::Private{ring}, id),
                 "seal");
        must(store.insert(notes_app::kPrivateNamespace, id, body), "insert");
      }
      must(store.checkpoint(), "checkpoint");
    }
  }
  ~Fixture() { fs::remove_all(dir_); }

  fs::path db(int count) const { return dir_ / ("notes-" + std::to_string(count) + ".db"); }
  // A fresh copy of the 1 000 notes, for a run that writes.
  fs::path fresh_copy() const {
    const fs::path copy = dir_ / "written.db";
    for (const char* end : {"", "-wal", "-shm"}) fs::remove(copy.string() + end);
    fs::copy_file(db(1000), copy);
    return copy;
  }

 private:
  fs::path dir_;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

std::unique_ptr<NotesApp> app_over(const fs::path& db, Keyring ring) {
  notes_app::ServerProfile profile{"s", "Server", db.parent_path(), db};
  auto app =
      std::make_unique<NotesApp>(std::vector{profile}, must(LocalStore::open(db), "open"),
                                 db.parent_path() / "pass.sock", db.parent_path() / "notes.pass");
  app->vault_keyring = std::move(ring);
  return app;
}

void BM_Load_ListAndOpen(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto store = must(LocalStore::open(fixture().db(count)), "open");
  const notes::SealKeys keys = notes::seal_keys::Private{first_ring()};
  for (auto _ : state) {
    auto rows = store.list(notes_app::kPrivateNamespace);
    if (!rows || rows->size() != static_cast<std::size_t>(count)) {
      state.SkipWithError("the listing failed");
      return;
    }
    for (const auto& row : *rows) {
      auto opened = notes::note::open_item(false, row.body, keys, row.id);
      if (!opened) {
        state.SkipWithError("a body did not open");
        return;
      }
      benchmark::DoNotOptimize(opened->item);
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// What a load reads besides the listing: the data version and the two counts of changes waiting.
void BM_Load_Counts(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto store = must(LocalStore::open(fixture().db(count)), "open");
  for (auto _ : state) {
    auto version = store.data_version();
    auto own = store.count_dirty(notes_app::kPrivateNamespace);
    auto shared = store.count_dirty(notes_app::kSharedNamespace);
    if (!version || !own || !shared || *own != static_cast<std::uint64_t>(count)) {
      state.SkipWithError("a count failed");
      return;
    }
  }
}

void BM_Load_LoadNotes(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto app = app_over(fixture().db(count), first_ring());
  for (auto _ : state) {
    if (!notes_app::load_notes(*app) ||
        app->loaded_notes.size() != static_cast<std::size_t>(count)) {
      state.SkipWithError("the load failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// 1 000 versioned writes, each its own transaction as a re-seal makes them, of bodies sealed
// under generation 2 before the clock starts.
void BM_Reseal_BareUpdates(benchmark::State& state) {
  const notes::SealKeys keys = notes::seal_keys::Private{rotated_ring()};
  for (auto _ : state) {
    state.PauseTiming();
    auto store = must(LocalStore::open(fixture().fresh_copy()), "open");
    auto rows = must(store.list(notes_app::kPrivateNamespace), "list");
    std::vector<wire::Bytes> bodies;
    for (const auto& row : rows) {
      auto opened = must(
          notes::note::open_item(false, row.body, notes::seal_keys::Private{first_ring()}, row.id),
          "open");
      bodies.push_back(must(notes_app::note::seal_item(opened.item, keys, row.id), "seal"));
    }
    state.ResumeTiming();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto outcome =
          store.update(notes_app::kPrivateNamespace, rows[i].id, bodies[i], rows[i].version);
      if (!outcome || !std::holds_alternative<sync::UpdateOutcome::Updated>(outcome->kind)) {
        state.SkipWithError("a write failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_Reseal_ResealNotes(benchmark::State& state) {
  QuietContext ctx;
  for (auto _ : state) {
    state.PauseTiming();
    auto app = app_over(fixture().fresh_copy(), rotated_ring());
    if (!notes_app::load_notes(*app)) die("load before the re-seal");
    state.ResumeTiming();
    notes_app::reseal_notes(*app, ctx);
    state.PauseTiming();
    if (app->loaded_notes.size() != 1000 || app->loaded_notes.front().sealed != 2u) {
      state.SkipWithError("the re-seal did not seal every note");
      return;
    }
    app.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK(BM_Load_ListAndOpen)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2)
    ->Repetitions(9);
BENCHMARK(BM_Load_Counts)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2)
    ->Repetitions(9);
BENCHMARK(BM_Load_LoadNotes)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2)
    ->Repetitions(9);
BENCHMARK(BM_Reseal_BareUpdates)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);
BENCHMARK(BM_Reseal_ResealNotes)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);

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
    for (const char* count : {"1000", "10000"}) {
      const double load = time("BM_Load_LoadNotes", count);
      const double floor = time("BM_Load_ListAndOpen", count);
      if (load > 0 && floor > 0) {
        std::printf(
            "load_notes of %s notes / (list + open of the same bodies): %.2f (%.2f ms / "
            "%.2f ms)\n",
            count, load / floor, load, floor);
        std::printf("  of which the data version and the two counts of changes: %.2f ms\n",
                    time("BM_Load_Counts", count));
      }
    }
    const double reseal = time("BM_Reseal_ResealNotes", "");
    const double writes = time("BM_Reseal_BareUpdates", "");
    const double load = time("BM_Load_LoadNotes", "1000");
    if (reseal > 0 && writes > 0) {
      std::printf(
          "reseal_notes of 1000 notes / 1000 bare versioned writes: %.2f (%.2f ms / %.2f "
          "ms; its reload is a load of %.2f ms)\n",
          reseal / writes, reseal, writes, load);
    }
  }

 private:
  double time(const std::string& name, const std::string& args) {
    return times_[name + "/" + args];
  }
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
