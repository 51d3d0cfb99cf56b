// One frame of the notes window's note list, `note_list`, over 1 000 and 5 000 notes in 300
// folders (30 at the top, 9 under each), each note a title, three lines of text and one to three
// of 40 tags: unchanged from the last frame, and with the search "#work" (one note in ten). Beside
// it the floor measured in the same run: the toolkit's cost of as many unchanged cached rows, the
// rows of bench_ui_frame (a list row with a title and a muted line) built headless.
//
// Then the main row with the folder column beside the list, 5 000 notes in 300 folders three
// levels deep (12 at the top, 4 under each, 5 under each of those; every fourth top folder and
// what it holds shared, all unfolded), against the same list without the column.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/folders/sidebar.hpp"
#include "tovarn/notes_app/note_list.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovarn;

constexpr int kTopFolders = 30;
constexpr int kSubfolders = 9;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_notes_list: %s\n", what.c_str());
  std::exit(1);
}

proto::ItemId id_of(std::uint32_t n, std::uint8_t kind) {
  proto::ItemId id;
  id.bytes[0] = kind;
  for (int i = 0; i < 4; ++i) id.bytes[static_cast<std::size_t>(i + 1)] = (n >> (8 * i)) & 0xff;
  return id;
}

// The window's state over an empty notes.db, with the notes and folders loaded in memory as
// loading leaves them (newest first).
struct Window {
  fs::path dir;
  std::unique_ptr<notes_app::NotesApp> app;
  std::unique_ptr<ui::WindowState> state = std::make_unique<ui::WindowState>();

  // `deep`: the folders three levels deep, a quarter of them shared.
  explicit Window(int notes, bool deep = false) {
    dir = fs::temp_directory_path() / ("bench-notes-list-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto store = sync::LocalStore::open(dir / "notes.db");
    if (!store) die("notes.db does not open");
    notes_app::ServerProfile profile{"s", "Server", dir / "config", dir / "notes.db"};
    app = std::make_unique<notes_app::NotesApp>(std::vector{profile}, std::move(*store),
                                                dir / "pass.sock", dir / "notes.pass");
    std::uint32_t n = 0;
    if (deep) add_deep_folders();
    for (int top = 0; top < (deep ? 0 : kTopFolders); ++top) {
      const proto::ItemId parent = id_of(n++, 1);
      app->loaded_folders.push_back(
          {notes::Folder{base::SecretString("Area " + std::to_string(top)), std::nullopt, 1},
           std::nullopt, parent});
      for (int sub = 0; sub < kSubfolders; ++sub)
        app->loaded_folders.push_back(
            {notes::Folder{base::SecretString("Project " + std::to_string(sub)), parent, 1},
             std::nullopt, id_of(n++, 1)});
    }
    const std::uint64_t now = notes_app::now_ms();
    for (int i = 0; i < notes; ++i) {
      notes::Note note;
      note.text = base::SecretString(
          "# Meeting notes " + std::to_string(i) +
          "\nWe talked about the **plan** for the next quarter and who does what.\n"
          "- [ ] write the summary\n- [x] book the room\nSee the other notes for details.");
      note.tags.emplace_back(i % 10 == 0 ? "work" : "tag" + std::to_string(i % 40));
      if (i % 3 == 0) note.tags.emplace_back("later");
      if (i % 7 == 0) note.tags.emplace_back("q" + std::to_string(i % 4));
      if (i % 4 != 0) note.folder = app->loaded_folders[static_cast<std::size_t>(i % 300)].id;
      note.modified = now - static_cast<std::uint64_t>(i) * 60'000;
      notes_app::LoadedNote loaded;
      loaded.content = std::move(note);
      loaded.id = id_of(static_cast<std::uint32_t>(i), 2);
      loaded.modified = loaded.content->modified;
      loaded.shared = i % 5 == 0;
      loaded.dirty = i % 50 == 0;
      app->loaded_notes.push_back(std::move(loaded));
    }
    app->vault_keyring.emplace(vault::Key{});
  }
  void add_deep_folders() {
    std::uint32_t n = 0;
    auto add = [&](std::string name, std::optional<proto::ItemId> parent, bool shared) {
      const proto::ItemId id = id_of(n++, 1);
      notes_app::LoadedFolder f{notes::Folder{base::SecretString(name), parent, 1}, std::nullopt,
                                id};
      f.shared = shared;
      app->loaded_folders.push_back(std::move(f));
      return id;
    };
    for (int top = 0; top < 12; ++top) {
      const bool shared = top % 4 == 0;
      const proto::ItemId area = add("Area " + std::to_string(top), std::nullopt, shared);
      for (int mid = 0; mid < 4; ++mid) {
        const proto::ItemId project = add("Project " + std::to_string(mid), area, shared);
        for (int low = 0; low < 5; ++low) add("Part " + std::to_string(low), project, shared);
      }
    }
  }
  ~Window() {
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  template <class F>
  void frame(F build) {
    ui::Builder b(*state, ui::Instant{});
    build(b);
    b.finish();
  }
};

// Arg 0: the notes; arg 1: 0 unchanged, 1 the search "#work".
void BM_NoteListFrame(benchmark::State& state) {
  Window w(static_cast<int>(state.range(0)));
  if (state.range(1) == 1) w.app->search = "#work";
  auto build = [&](ui::Builder& b) {
    notes_app::clear_frame_tables(w.app->nav);
    notes_app::note_list(*w.app, b, b.root(), true);
  };
  w.frame(build);
  for (auto _ : state) w.frame(build);
  state.counters["rows"] =
      static_cast<double>(notes_app::collect_rows(*w.app, notes_app::now_ms()).size());
  // Rows taken over whole from the frame before; an unchanged list takes over all of them.
  std::size_t reused = 0;
  for (const ui::Node& node : w.state->frame().nodes)
    if ((node.changes & ui::kReused) != 0 && node.keyed()) ++reused;
  state.counters["reused"] = static_cast<double>(reused);
  state.counters["nodes"] = static_cast<double>(w.state->frame().nodes.size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The floor: as many unchanged cached rows as the list shows without a search, each a list row
// with a bold title and a muted line, as bench_ui_frame builds them.
void BM_CachedToolkitRows(benchmark::State& state) {
  Window w(static_cast<int>(state.range(0)));
  std::vector<std::string> titles, details;
  for (const notes_app::LoadedNote& n : w.app->loaded_notes) {
    titles.push_back(proto::to_string(n.id));
    details.push_back("someone@example.org · example.org");
  }
  auto build = [&](ui::Builder& b) {
    const ui::WidgetId list = b.scroll(b.root(), ui::Style{}.grow_by(1));
    for (std::size_t i = 0; i < titles.size(); ++i) {
      const std::uint64_t print = std::hash<std::string>{}(titles[i]) | 1;
      b.cached(list, ui::Key("row", i), print, [&](ui::Builder& bb) {
        const ui::WidgetId row = ui::list_row(bb, list, false);
        const ui::WidgetId texts = bb.column(row, ui::Style{}.grow_by(1));
        bb.text(texts, titles[i], ui::TextStyle{}.bold());
        bb.text(texts, details[i], ui::TextStyle{}.sized(12).role(ui::Role::Muted));
        return row;
      });
    }
  };
  w.frame(build);
  for (auto _ : state) w.frame(build);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Arg: 0 the list alone, 1 the folder column beside it, 2 the folder column alone.
void BM_MainRowFrame(benchmark::State& state) {
  Window w(5000, true);
  w.app->shared_keyring.emplace(vault::Key{});
  const bool column = state.range(0) >= 1;
  const bool list = state.range(0) <= 1;
  auto build = [&](ui::Builder& b) {
    const ui::WidgetId main = b.row(b.root(), ui::Style{}.grow_by(1));
    notes_app::clear_frame_tables(w.app->nav);
    if (column) notes_app::sidebar(*w.app, b, main);
    // Told the column is shown either way, so the list's own part is the same frame.
    if (list) notes_app::note_list(*w.app, b, main, true);
  };
  w.frame(build);
  for (auto _ : state) w.frame(build);
  state.counters["folders"] = static_cast<double>(w.app->loaded_folders.size());
  std::size_t reused = 0;
  for (const ui::Node& node : w.state->frame().nodes)
    if ((node.changes & ui::kReused) != 0 && node.keyed()) ++reused;
  state.counters["reused"] = static_cast<double>(reused);
  state.counters["nodes"] = static_cast<double>(w.state->frame().nodes.size());
}

BENCHMARK(BM_NoteListFrame)->ArgsProduct({{1000, 5000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedToolkitRows)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainRowFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
