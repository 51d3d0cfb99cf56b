// What the notes window asks of the folder rules on every frame: the children map in sibling
// order, the note counts and the sidebar's tree entries, over 300 folders (30 at the top, each
// with 9 below) and 1 000 or 5 000 notes. Beside it, the floor: indexing the folders by id,
// lower-casing every name and looking every note's folder up once, which no way of answering
// the same questions avoids.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/folders/nav.hpp"
#include "tovarn/notes_app/places.hpp"
#include "tovarn/text/text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovarn;
using notes_app::NotesApp;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "bench_notes_folders: %s\n", what);
  std::exit(1);
}
using proto::ItemId;

ItemId id_of(std::uint32_t n) {
  ItemId id;
  for (std::size_t i = 0; i < 4; ++i) id.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
  id.bytes[15] = 0x5a;
  return id;
}

struct Fixture {
  fs::path dir;
  std::unique_ptr<NotesApp> app;

  explicit Fixture(int notes) {
    char name[] = "/tmp/bench_notes_folders.XXXXXX";
    if (::mkdtemp(name) == nullptr) die("mkdtemp");
    dir = name;
    notes_app::ServerProfile p{"s", "Server", dir / "config", dir / "notes.db"};
    auto made = notes_app::notes_app_new({p}, dir / "pass.sock", dir / "notes.pass");
    if (!made) die("state");
    app = std::move(*made);
    for (std::uint32_t i = 0; i < 300; ++i) {
      std::optional<ItemId> parent;
      if (i % 10 != 0) parent = id_of(i - i % 10);
      app->loaded_folders.push_back(
          {.folder = {.name = base::SecretString("Folder " + std::to_string(299 - i)),
                      .parent = parent,
                      .time = 1},
           .id = id_of(i),
           .shared = i >= 150});
    }
    for (int i = 0; i < notes; ++i) {
      notes_app::LoadedNote n{.device = {}, .content = notes::Note{}, .id = id_of(100000 + i)};
      if (i % 7 != 0) n.content->folder = id_of(static_cast<std::uint32_t>(i % 300));
      n.shared = i % 300 >= 150;
      app->loaded_notes.push_back(std::move(n));
    }
  }
  ~Fixture() {
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_FolderRulesOfAFrame(benchmark::State& s) {
  Fixture f(static_cast<int>(s.range(0)));
  std::size_t rows = 0;
  for (auto _ : s) {
    const notes_app::FolderChildren children = notes_app::folder_children(*f.app);
    const notes_app::NoteCounts counts = notes_app::note_counts(*f.app);
    const std::vector<ui::TreeItem> items =
        notes_app::folder_tree_items(f.app->nav, children, std::nullopt);
    rows = items.size();
    benchmark::DoNotOptimize(counts.total);
  }
  if (rows != 30) die("30 folders at the top");
}
BENCHMARK(BM_FolderRulesOfAFrame)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

struct IdHash {
  std::size_t operator()(const ItemId& id) const noexcept {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()));
  }
};

// The floor: every folder indexed and its name lower-cased, every note's folder looked up.
void BM_BareLookups(benchmark::State& s) {
  Fixture f(static_cast<int>(s.range(0)));
  for (auto _ : s) {
    std::unordered_map<ItemId, std::size_t, IdHash> index;
    index.reserve(f.app->loaded_folders.size());
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < f.app->loaded_folders.size(); ++i) {
      const notes_app::LoadedFolder& folder = f.app->loaded_folders[i];
      index.emplace(folder.id, i);
      bytes += text::to_lower(folder.folder.name.view()).size();
    }
    std::size_t filed = 0;
    for (const notes_app::LoadedNote& n : f.app->loaded_notes)
      if (n.content && n.content->folder && index.contains(*n.content->folder)) ++filed;
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(filed);
  }
}
BENCHMARK(BM_BareLookups)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
