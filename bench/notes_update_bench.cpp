// tovarn-notes' idle update pass: the loop wakes (its 3-second timer, a worker's wake-up) with no
// input and nothing changed, so the pass re-arms its timer, reads the store's data version and
// drains the hub link's and the sync worker's empty channels. Beside it, the floor: one bare
// "PRAGMA data_version" on a second connection to the same notes.db, which the pass cannot beat.
// The store holds 1 000 notes, so a pass that reloaded would show at once (milliseconds, not
// microseconds).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "must.hpp"
#include "tovarn/base/channel.hpp"
#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/note_seal.hpp"
#include "tovarn/notes_app/storage.hpp"
#include "tovarn/notes_app/update.hpp"
#include "tovarn/ui/window_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovarn;
using bench::die;
using bench::must;
using notes_app::NotesApp;

// A loop context whose clock the benchmark moves; wake-up requests are only noted.
class Clock final : public ui::Context {
 public:
  ui::WindowId open_window(const ui::WindowOptions&) override { return {}; }
  void close_window(ui::WindowId) override {}
  ui::Result<void> raise_window(ui::WindowId, std::string_view) override { return {}; }
  bool window_exists(ui::WindowId) const override { return true; }
  bool window_has_focus(ui::WindowId) const override { return true; }
  ui::WindowState* window_state(ui::WindowId) override { return nullptr; }
  void request_redraw(ui::WindowId) override {}
  void wake_at(ui::Instant when) override { wake = when; }
  void end() override {}
  void set_keep_running(bool) override {}
  ui::Waker waker() const override { return {}; }
  ui::Instant now() const override { return at; }
  void announce(std::string_view, ui::Urgency) override {}

  ui::Instant at{};
  ui::Instant wake{};
};

struct Fixture {
  fs::path dir;
  std::unique_ptr<NotesApp> app;
  notes_app::MainView view;
  ui::WindowState state;
  Clock clock;
  ui::WindowContext ctx{clock, ui::WindowId{}, state};
  // The other ends, held so the channels stay open and empty.
  std::optional<base::Sender<notes_app::HubEvent>> hub;
  std::optional<base::Sender<notes_app::WorkerEvent>> worker;
  std::optional<base::Receiver<notes_app::WorkerCommand>> worker_asked;

  explicit Fixture(int notes) {
    char name[] = "/tmp/bench_notes_update.XXXXXX";
    if (::mkdtemp(name) == nullptr) die("mkdtemp");
    dir = name;
    notes_app::ServerProfile p{"s", "Server", dir / "config", dir / "notes.db"};
    app = must(notes_app::notes_app_new({p}, dir / "pass.sock", dir / "notes.pass"), "state");
    app->vault_keyring.emplace(vault::Key{});
    for (int i = 0; i < notes; ++i) {
      notes::Note note;
      note.text = base::SecretString("# Note " + std::to_string(i) + "\nA line or two.");
      note.created = note.modified = 1000 + static_cast<std::uint64_t>(i);
      must(notes_app::insert_item(*app, false, note), "insert");
    }
    must(notes_app::load_notes(*app), "load");
    auto [hub_tx, hub_rx] = base::channel<notes_app::HubEvent>();
    auto [worker_tx, worker_rx] = base::channel<notes_app::WorkerEvent>();
    auto [cmd_tx, cmd_rx] = base::channel<notes_app::WorkerCommand>();
    hub.emplace(std::move(hub_tx));
    app->hub_events.emplace(std::move(hub_rx));
    worker.emplace(std::move(worker_tx));
    app->worker_events.emplace(std::move(worker_rx));
    app->worker_commands.emplace(std::move(cmd_tx));
    worker_asked.emplace(std::move(cmd_rx));
  }
  ~Fixture() {
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_IdleUpdatePass(benchmark::State& s) {
  Fixture f(1000);
  // Every pass finds its timer due, as the 3-second wake-up does.
  for (auto _ : s) {
    f.clock.at += notes_app::kPollEvery;
    const bool changed = notes_app::notes_update(*f.app, f.view, f.ctx, {});
    if (changed) die("an idle pass changed something");
    benchmark::DoNotOptimize(changed);
  }
  if (f.app->loaded_notes.size() != 1000) die("the notes are listed");
}
BENCHMARK(BM_IdleUpdatePass)->Unit(benchmark::kMicrosecond);

// The floor: the same pragma on a second connection to the same file.
void BM_BareDataVersion(benchmark::State& s) {
  Fixture f(1000);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((f.dir / "notes.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK)
    die("open");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &stmt, nullptr) != SQLITE_OK)
    die("prepare");
  for (auto _ : s) {
    if (sqlite3_step(stmt) != SQLITE_ROW) die("step");
    benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}
BENCHMARK(BM_BareDataVersion)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
