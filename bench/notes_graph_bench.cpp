// The graph of notes worked out anew for 5 000 notes with about three links each in 300 folders:
// lists, groups, link count and dimming, as after any change of the loaded notes; and the frame
// where nothing changed, which only compares the fingerprint. Beside them, the floor: finding
// the links in every text once, which no way of drawing the lines avoids.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/notes_app/notes_graph.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovarn;
using notes_app::NotesApp;
using proto::ItemId;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "bench_notes_graph: %s\n", what);
  std::exit(1);
}

// Writes n into the first four bytes, lowest byte first: 100000 (0x186A0) gives A0 86 01 00.
// Folders take n from 0 to 299 and notes from 100000 up, so the two ranges never share an id.
ItemId id_of(std::uint32_t n) {
  ItemId id;
  for (std::size_t i = 0; i < 4; ++i) id.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
  id.bytes[15] = 0x5a;
  return id;
}

constexpr std::uint32_t kNotes = 5000;

struct Fixture {
  fs::path dir;
  std::unique_ptr<NotesApp> app;

  Fixture() {
    char name[] = "/tmp/bench_notes_graph.XXXXXX";
    if (::mkdtemp(name) == nullptr) die("mkdtemp");
    dir = name;
    notes_app::ServerProfile p{"s", "Server", dir / "config", dir / "notes.db"};
    auto made = notes_app::notes_app_new({p}, dir / "pass.sock", dir / "notes.pass");
    if (!made) die("state");
    app = std::move(*made);
    for (std::uint32_t i = 0; i < 300; ++i) {
      std::optional<ItemId> parent;
      // Multiples of ten stay at the top and the nine after each go under it: folder 37 gets
      // parent 30. That makes 30 top folders, each loaded before its children.
      if (i % 10 != 0) parent = id_of(i - i % 10);
      app->loaded_folders.push_back(
          {.folder = {.name = base::SecretString("Folder " + std::to_string(299 - i)),
                      .parent = parent,
                      .time = 1},
           .id = id_of(i)});
    }
    // A fixed seed, so every run builds the same links and the figures can be compared.
    std::uint64_t r = 38;
    for (std::uint32_t i = 0; i < kNotes; ++i) {
      std::string text = "# Note " + std::to_string(i) + "\n\nSome words about plans and lists.\n";
      for (int k = 0; k < 3; ++k) {
        r = r * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift drops the weak low bits of the generator and leaves 31, which fit the cast;
        // the remainder then picks one of the loaded notes, so no link dangles.
        const ItemId to = id_of(100000 + static_cast<std::uint32_t>((r >> 33) % kNotes));
        text += "See [another note](note:" + proto::to_string(to) + ") for more.\n";
      }
      notes::Note note;
      note.text = base::SecretString(text);
      // Notes 0, 7, 14 and so on stay outside any folder.
      if (i % 7 != 0) note.folder = id_of(i % 300);
      app->loaded_notes.push_back(
          {.device = {}, .content = std::move(note), .id = id_of(100000 + i)});
    }
    // Every note's text holds this word.
    app->search = "plans";
  }
  ~Fixture() {
    // The app goes first, so nothing of it still uses the folder when that is removed. The error
    // code keeps remove_all from throwing out of the destructor.
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_RefreshAfterAChange(benchmark::State& s) {
  Fixture f;
  for (auto _ : s) {
    // Forgetting the fingerprint forces the full work; otherwise each pass after the first would
    // time the unchanged case.
    f.app->graph.built_from.reset();
    notes_app::refresh_graph(*f.app);
    benchmark::DoNotOptimize(f.app->graph.link_count);
  }
  if (!f.app->graph.fresh.lists || f.app->graph.fresh.lists->nodes.size() != kNotes)
    die("every note a dot");
  // The texts hold 15000 links, but a note may draw itself or the same target twice, so the check
  // asks only for 10000.
  if (f.app->graph.link_count < kNotes * 2) die("about three links each");
}
BENCHMARK(BM_RefreshAfterAChange)->Unit(benchmark::kMicrosecond);

void BM_RefreshUnchanged(benchmark::State& s) {
  Fixture f;
  // The first build stays outside the timing and leaves a fingerprint for the loop to match.
  notes_app::refresh_graph(*f.app);
  for (auto _ : s) {
    notes_app::refresh_graph(*f.app);
    benchmark::DoNotOptimize(f.app->graph.fresh.dimmed);
  }
  // Filled results here would mean the loop had timed a rebuild.
  if (f.app->graph.fresh.lists || f.app->graph.fresh.dimmed) die("nothing worked out again");
}
BENCHMARK(BM_RefreshUnchanged)->Unit(benchmark::kMicrosecond);

// The floor: every text's links found once.
void BM_BareLinkedNoteIds(benchmark::State& s) {
  Fixture f;
  for (auto _ : s) {
    std::size_t links = 0;
    for (const notes_app::LoadedNote& n : f.app->loaded_notes)
      links += notes_app::note::linked_note_ids(n.content->text.view()).size();
    benchmark::DoNotOptimize(links);
  }
}
BENCHMARK(BM_BareLinkedNoteIds)->Unit(benchmark::kMicrosecond);

}  // namespace
