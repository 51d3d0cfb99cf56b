// The notes window's exports. A tree export of 10 000 notes in 100 folders (names, links,
// front matter, the files written), and of 1 000 notes that all have one title in one folder
// (every name a collision), beside the floor: writing the same files with plain open and write
// calls. The PDF of a 200-page note, beside QTextDocument drawing the same text (set as Markdown,
// unstyled, no highlighter) into a QPdfWriter.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tovarn/notes_app/markdown_export.hpp"
#include "tovarn/notes_app/note_pdf.hpp"
#include "tovarn/notes_app/note_texts.hpp"

namespace {

using namespace tovarn;
namespace ex = notes_app::export_md;
namespace fs = std::filesystem;

proto::ItemId id_of(std::uint32_t n) {
  proto::ItemId id;
  for (int i = 0; i < 4; ++i) id.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
  id.bytes[15] = 0x42;
  return id;
}

struct Store {
  std::vector<ex::ExportNote> notes;
  std::vector<ex::ExportFolder> folders;
};

// `count` notes of about 600 bytes with two links and two tags each, in 100 folders two deep; or
// all titled "Plan" in one folder.
Store store(std::uint32_t count, bool one_title) {
  Store s;
  if (!one_title) {
    for (std::uint32_t f = 0; f < 100; ++f) {
      ex::ExportFolder folder{.name = base::SecretString("Folder " + std::to_string(f)),
                              .id = id_of(1'000'000 + f)};
      if (f >= 10) folder.parent = id_of(1'000'000 + f % 10);
      s.folders.push_back(std::move(folder));
    }
  }
  for (std::uint32_t n = 0; n < count; ++n) {
    std::string text = one_title ? "# Plan\n" : "# Note number " + std::to_string(n) + "\n";
    text += std::string(500, 'x') + "\nSee " +
            std::string(notes_app::note::note_link("next", id_of((n + 1) % count)).view()) +
            " and " +
            std::string(notes_app::note::note_link("far", id_of((n * 7) % count)).view()) + "\n";
    ex::ExportNote note{.text = base::SecretString(text), .id = id_of(n)};
    note.tags.emplace_back("work");
    note.tags.emplace_back("2024");
    if (!one_title) note.folder = id_of(1'000'000 + n % 100);
    s.notes.push_back(std::move(note));
  }
  return s;
}

class Scratch {
 public:
  Scratch() {
    char path[] = "/tmp/bench-notes-export-XXXXXX";
    if (::mkdtemp(path) == nullptr) std::abort();
    root_ = path;
  }
  ~Scratch() { fs::remove_all(root_); }
  [[nodiscard]] const fs::path& root() const { return root_; }
  void empty() {
    for (const auto& e : fs::directory_iterator(root_)) fs::remove_all(e.path());
  }

 private:
  fs::path root_;
};

void tree_export(benchmark::State& state, bool one_title) {
  const Store s = store(static_cast<std::uint32_t>(state.range(0)), one_title);
  Scratch scratch;
  for (auto _ : state) {
    const auto files = ex::markdown_files(s.notes, s.folders, std::nullopt);
    auto made = ex::write_folder(scratch.root(), "tovarn notes", files);
    if (!made) std::abort();
    state.PauseTiming();
    scratch.empty();
    state.ResumeTiming();
  }
}

void BM_TreeExport(benchmark::State& state) {
  tree_export(state, false);
}
void BM_TreeExportOneTitle(benchmark::State& state) {
  tree_export(state, true);
}

// The floor: the same files and folders, made with mkdir, open, write and close.
void plain_writes(benchmark::State& state, bool one_title) {
  const Store s = store(static_cast<std::uint32_t>(state.range(0)), one_title);
  const auto files = ex::markdown_files(s.notes, s.folders, std::nullopt);
  std::set<fs::path> folders;
  for (const auto& f : files) folders.insert(fs::path(f.path).parent_path());
  Scratch scratch;
  for (auto _ : state) {
    const fs::path top = scratch.root() / "tovarn notes";
    ::mkdir(top.c_str(), 0777);
    for (const auto& folder : folders)
      if (!folder.empty()) fs::create_directories(top / folder);
    for (const auto& f : files) {
      const int fd = ::open((top / f.path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0 || ::write(fd, f.content.view().data(), f.content.size()) < 0) std::abort();
      ::close(fd);
    }
    state.PauseTiming();
    scratch.empty();
    state.ResumeTiming();
  }
}

void BM_PlainWrites(benchmark::State& state) {
  plain_writes(state, false);
}
void BM_PlainWritesOneTitle(benchmark::State& state) {
  plain_writes(state, true);
}

// About 200 A4 pages: headings, paragraphs, lists and a code block every few pages.
const std::string& long_note() {
  static const std::string text = [] {
    std::string t = "# A long note\n\n";
    for (int section = 0; section < 470; ++section) {
      t += "## Section " + std::to_string(section) + "\n\n";
      for (int p = 0; p < 6; ++p)
        t += "Some **words** of paragraph " + std::to_string(p) +
             ", with a [link](https://example.com) and `code`, long enough to wrap over a line or "
             "two on the page as a real note would.\n\n";
      t += "- one\n- two\n- [ ] three\n\n";
      if (section % 3 == 0) t += "```cpp\nint main() {\n  return 42;  // answer\n}\n```\n\n";
    }
    return t;
  }();
  return text;
}

QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "bench_notes_export";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

void BM_NotePdf(benchmark::State& state) {
  application();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto pdf = ex::note_pdf(long_note());
    if (!pdf) std::abort();
    bytes = pdf->size();
  }
  state.counters["pdf_bytes"] = static_cast<double>(bytes);
}

// The floor: Qt's own Markdown, unstyled, printed into a QPdfWriter on A4 with 2 cm margins.
void BM_BareQtPdf(benchmark::State& state) {
  application();
  const QString text = QString::fromStdString(long_note());
  std::size_t bytes = 0;
  int pages = 0;
  for (auto _ : state) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter));
    QTextDocument doc;
    doc.setMarkdown(text);
    doc.setPageSize(QSizeF(481.9, 728.5));
    doc.print(&writer);
    pages = doc.pageCount();
    bytes = static_cast<std::size_t>(out.size());
  }
  state.counters["pdf_bytes"] = static_cast<double>(bytes);
  state.counters["pages"] = pages;
}

}  // namespace

BENCHMARK(BM_TreeExport)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainWrites)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TreeExportOneTitle)->Arg(1'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainWritesOneTitle)->Arg(1'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NotePdf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareQtPdf)->Unit(benchmark::kMillisecond)->Iterations(3);
