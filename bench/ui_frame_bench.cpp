// Cost of one frame of a list of rows: build the tree and bring the real Qt widgets in line,
// when nothing changed and when one row changed, with and without cached rows. The floor is
// Qt's own cost of the same update done by hand: setting every label's text (nothing changed)
// or one label's text (one changed). Qt's deferred layout and painting run between the timed
// parts on both sides. Each benchmark reports its time per frame, the floor's, and the ratio.

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <string>
#include <vector>

#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/kit/widgets.hpp"
#include "tovarn/ui/qt/surface.hpp"

namespace {

using tovarn::ui::Builder;
using tovarn::ui::Key;
using tovarn::ui::Style;
using tovarn::ui::TextStyle;
using tovarn::ui::WidgetId;

// Feeds the same made-up row texts to two sides and compares their times. The frame benchmarks
// draw one untimed frame through a Surface, time further frames with their own clock while view()
// rebuilds the tree, then replay the same change on a Floor of plain labels and hand both averages
// to report(). BM_FrameParts has no floor and splits the frame into building and reconciling
// instead. Titles and details are parallel vectors, so index i means the same row in both, and
// main() must create the QApplication before any benchmark makes a widget.
struct Rows {
  std::vector<std::string> titles;
  std::vector<std::string> details;
  explicit Rows(int n) {
    for (int i = 0; i < n; ++i) {
      titles.push_back("login number " + std::to_string(i));
      details.push_back("someone@example.org · example" + std::to_string(i) + ".org");
    }
  }
};

// Makes four widgets per row: the row, its column and two texts. The cached branch of view()
// repeats these calls, so the two must stay in step, or the cached and uncached runs would compare
// different trees.
void build_row(Builder& b, WidgetId list, const Rows& r, std::size_t i) {
  WidgetId row = tovarn::ui::list_row(b, list, false);
  WidgetId texts = b.column(row, Style{}.grow_by(1));
  b.text(texts, r.titles[i], TextStyle{}.bold());
  b.text(texts, r.details[i], TextStyle{}.sized(12).role(tovarn::ui::Role::Muted));
}

void view(Builder& b, const Rows& r, bool cached) {
  WidgetId list = b.scroll(b.root(), Style{}.grow_by(1));
  for (std::size_t i = 0; i < r.titles.size(); ++i) {
    Key key("row", i);
    if (cached) {
      // The fingerprint covers just the title and the detail; whatever else a row comes to show
      // must be mixed in too, or a change to it would leave the fingerprint as it was. The shift
      // keeps equal title and detail hashes from cancelling to zero, and the | 1 below keeps the
      // value nonzero.
      std::uint64_t fp =
          std::hash<std::string>{}(r.titles[i]) ^ (std::hash<std::string>{}(r.details[i]) << 1);
      // The callback has to return the row's id, which build_row() does not give, so the calls are
      // written out here.
      b.cached(list, key, fp | 1, [&](Builder& bb) {
        WidgetId row = tovarn::ui::list_row(bb, list, false);
        WidgetId texts = bb.column(row, Style{}.grow_by(1));
        bb.text(texts, r.titles[i], TextStyle{}.bold());
        bb.text(texts, r.details[i], TextStyle{}.sized(12).role(tovarn::ui::Role::Muted));
        return row;
      });
    } else {
      b.key(key);
      build_row(b, list, r, i);
    }
  }
}

// Qt's floor: the same labels, set by hand.
struct Floor {
  // The labels are children of this window once the layout takes them, so it deletes them; the
  // vector only borrows the pointers.
  QWidget window;
  // Flat list, two labels per row: row 3 has its title at index 6 and its detail at 7.
  std::vector<QLabel*> labels;
  explicit Floor(const Rows& r) {
    auto* layout = new QVBoxLayout(&window);
    for (std::size_t i = 0; i < r.titles.size(); ++i) {
      labels.push_back(new QLabel(QString::fromStdString(r.titles[i])));
      labels.push_back(new QLabel(QString::fromStdString(r.details[i])));
      layout->addWidget(labels[labels.size() - 2]);
      layout->addWidget(labels.back());
    }
    window.resize(900, 700);
    window.show();
  }
  // Nothing changed: every label told its (same) text again.
  void all(const Rows& r) {
    for (std::size_t i = 0; i < r.titles.size(); ++i) {
      labels[2 * i]->setText(QString::fromStdString(r.titles[i]));
      labels[2 * i + 1]->setText(QString::fromStdString(r.details[i]));
    }
  }
  // Touches the title alone, as only a title changes in BM_FrameOneRowChanged.
  void one(const Rows& r, std::size_t i) {
    labels[2 * i]->setText(QString::fromStdString(r.titles[i]));
  }
};

// Times `f` alone, letting Qt run its posted work (layout, painting) after each call.
template <class F>
double seconds_per_call(F&& f, std::int64_t n) {
  // The sum leaves out the event processing, which runs after the clock has been read. The count n
  // must be above zero, since the average divides by it.
  double total = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f(i);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    QCoreApplication::processEvents();
  }
  return total / static_cast<double>(n);
}

// Takes seconds and shows microseconds; a floor of zero gives a ratio of 0 instead of a division
// by zero.
void report(benchmark::State& state, double per_frame, double floor) {
  state.counters["frame_us"] = per_frame * 1e6;
  state.counters["floor_us"] = floor * 1e6;
  state.counters["ratio"] = floor > 0 ? per_frame / floor : 0;
}

void BM_FrameUnchanged(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool cached = state.range(1) != 0;
  Rows rows(n);
  tovarn::ui::qt::Surface surface({.title = "bench", .width = 900, .height = 700});
  surface.show();
  // The first frame creates the widgets, so it stays outside the timed loop.
  surface.frame([&](Builder& b) { view(b, rows, cached); });
  QCoreApplication::processEvents();
  // Summed by hand around frame() alone, so the cost of pausing and resuming the benchmark's timer
  // stays out of frame_us.
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    surface.frame([&](Builder& b) { view(b, rows, cached); });
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  double per_frame = total / static_cast<double>(state.iterations());
  // The counters are read once, after the last frame, and still have to show the first frame's
  // work: four widgets per row and one scroll area, so 200 rows make 801. More than that means a
  // later frame made widgets again.
  if (surface.stats().updated != 0 ||
      surface.stats().created != static_cast<std::uint64_t>(4 * n + 1))
    state.SkipWithError("an unchanged frame changed widgets");
  Floor floor(rows);
  // At least 10 calls, so that a run of very few iterations still averages its floor over several.
  double f = seconds_per_call([&](std::int64_t) { floor.all(rows); },
                              std::max<std::int64_t>(state.iterations(), 10));
  report(state, per_frame, f);
}

void BM_FrameOneRowChanged(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool cached = state.range(1) != 0;
  Rows rows(n);
  tovarn::ui::qt::Surface surface({.title = "bench", .width = 900, .height = 700});
  surface.show();
  surface.frame([&](Builder& b) { view(b, rows, cached); });
  QCoreApplication::processEvents();
  const std::size_t row = static_cast<std::size_t>(n / 2);
  // Copies, because the loop overwrites the title they come from.
  const std::string a = rows.titles[row], b2 = a + " (renamed)";
  std::int64_t k = 0;
  double total = 0;
  for (auto _ : state) {
    // The first pass (k = 0) picks the renamed title, which differs from the one already drawn,
    // and later passes alternate, so each timed frame has a real change. The assignment comes
    // before the clock starts.
    rows.titles[row] = (k++ % 2) ? a : b2;
    auto t0 = std::chrono::steady_clock::now();
    surface.frame([&](Builder& b) { view(b, rows, cached); });
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  double per_frame = total / static_cast<double>(state.iterations());
  Floor floor(rows);
  double f = seconds_per_call(
      [&](std::int64_t i) {
        rows.titles[row] = (i % 2) ? a : b2;
        floor.one(rows, row);
      },
      std::max<std::int64_t>(state.iterations(), 10));
  report(state, per_frame, f);
}

// Four runs: 200 and 2 000 rows, each without and with cached rows.
BENCHMARK(BM_FrameUnchanged)
    ->ArgsProduct({{200, 2000}, {0, 1}})
    ->ArgNames({"rows", "cached"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameOneRowChanged)
    ->ArgsProduct({{200, 2000}, {0, 1}})
    ->ArgNames({"rows", "cached"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {
// Where a frame's time goes when one of 2 000 cached rows changed: building the tree, and
// bringing the widgets in line.
void BM_FrameParts(benchmark::State& state) {
  const int n = 2000;
  Rows rows(n);
  tovarn::ui::qt::Surface surface({.title = "bench", .width = 900, .height = 700});
  surface.show();
  surface.frame([&](Builder& b) { view(b, rows, true); });
  QCoreApplication::processEvents();
  const std::size_t row = static_cast<std::size_t>(n / 2);
  const std::string a = rows.titles[row], b2 = a + " (renamed)";
  std::int64_t k = 0;
  double build = 0, rec = 0;
  for (auto _ : state) {
    rows.titles[row] = (k++ % 2) ? a : b2;
    auto t0 = std::chrono::steady_clock::now();
    {
      // The inner scope ends the Builder before t1 is read, so its destructor counts as building
      // and has run before reconcile() starts.
      Builder b(surface.state(), tovarn::ui::BootClock::now());
      view(b, rows, true);
    }
    auto t1 = std::chrono::steady_clock::now();
    surface.reconcile();
    auto t2 = std::chrono::steady_clock::now();
    build += std::chrono::duration<double>(t1 - t0).count();
    rec += std::chrono::duration<double>(t2 - t1).count();
    state.PauseTiming();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  // Averages per iteration, in microseconds; together they cover the span from t0 to t2.
  state.counters["build_us"] = build * 1e6 / static_cast<double>(state.iterations());
  state.counters["reconcile_us"] = rec * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FrameParts)->Unit(benchmark::kMicrosecond);
}  // namespace

int main(int argc, char** argv) {
  // Has to come before the QApplication, which picks its platform plugin when constructed. A value
  // already set in the environment is kept; unset or empty means no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt removes the arguments it knows from argc and argv, so the benchmark library then parses
  // what is left.
  QApplication app(argc, argv);
  tovarn::ui::qt::prepare_application();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
