// Site icons. Decoding and scaling a 1024 x 1024 PNG (the largest an icon may be) and a favicon
// ICO of three pictures, each beside QImage's decode of the same picture alone, the floor the
// signature check, the limits and our Lanczos3 add to. And one frame's `icon_of` for 10 000
// logins of 1 000 sites whose icons are shown, beside a bare hash lookup of the same 10 000
// hosts, already taken out of the logins.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "must.hpp"
#include "tovarn/pass/icon_fetch.hpp"
#include "tovarn/pass/siteicons.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovarn;
using bench::die;
using namespace tovarn::pass::siteicons;

// Ten logins fall on each site, and the first kSites logins name every site once. The Frame
// constructor indexes logins and hosts by site number, so kLogins must not drop below kSites.
constexpr int kLogins = 10000;
constexpr int kSites = 1000;

// Fills the picture with a pattern that changes from pixel to pixel, then encodes it in memory.
// The casts keep the low eight bits: at x = 100, y = 30 the bytes are 122, 74 (from 330), 150 and
// an alpha of 219. Alpha stays between 192 and 255.
QByteArray large_png() {
  QImage image(1024, 1024, QImage::Format_RGBA8888);
  for (int y = 0; y < 1024; ++y) {
    auto* row = image.scanLine(y);
    for (int x = 0; x < 1024; ++x) {
      row[x * 4] = static_cast<uchar>(x ^ y);
      row[x * 4 + 1] = static_cast<uchar>(x * 3 + y);
      row[x * 4 + 2] = static_cast<uchar>(y * 5);
      row[x * 4 + 3] = static_cast<uchar>(255 - (x & 63));
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) die("cannot make the PNG");
  return bytes;
}

// Encoded once, on the first call, so both PNG benchmarks decode identical bytes.
const QByteArray& png() {
  static const QByteArray bytes = large_png();
  return bytes;
}

const std::vector<std::uint8_t>& ico() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream in(std::string(TOVARN_ICON_DATA) + "/multi.ico", std::ios::binary);
    std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), {}};
    // A file that cannot be opened also ends up here, since reading from the failed stream yields
    // no bytes.
    if (b.empty()) die("cannot read multi.ico");
    return b;
  }();
  return bytes;
}

// Borrows the array's bytes without copying, so the QByteArray must outlive the span and stay
// unchanged.
std::span<const std::uint8_t> span_of(const QByteArray& b) {
  return {reinterpret_cast<const std::uint8_t*>(b.data()), static_cast<std::size_t>(b.size())};
}

void BM_Png_QImageDecode(benchmark::State& state) {
  for (auto _ : state) {
    QImage image = QImage::fromData(png(), "PNG");
    benchmark::DoNotOptimize(image.constBits());
  }
}

void BM_Png_DecodeIcon(benchmark::State& state) {
  for (auto _ : state) {
    auto icon = decode_icon(span_of(png()));
    // Checked in every round, so that a refused picture cannot pass for a fast decode.
    if (!icon) die("decode_icon failed");
    benchmark::DoNotOptimize(icon->pixels.data());
  }
}

// The picture decode_icon takes from the ICO: its largest, the third.
void BM_Ico_QImageDecode(benchmark::State& state) {
  // Copied into Qt's type once, outside the timed loop.
  const QByteArray bytes(reinterpret_cast<const char*>(ico().data()),
                         static_cast<qsizetype>(ico().size()));
  for (auto _ : state) {
    QBuffer buffer;
    // The data has to be set before the buffer is opened, because QBuffer ignores setData while
    // open. A new buffer each round also starts reading at the first byte.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    // The index counts from zero, so 2 is the third picture.
    reader.jumpToImage(2);
    QImage image = reader.read();
    benchmark::DoNotOptimize(image.constBits());
  }
}

void BM_Ico_DecodeIcon(benchmark::State& state) {
  for (auto _ : state) {
    auto icon = decode_icon(ico());
    if (!icon) die("decode_icon failed on the ICO");
    benchmark::DoNotOptimize(icon->pixels.data());
  }
}

// 10 000 logins of 1 000 sites, every icon answered from a cache filled beforehand (no network)
// and made into images.
struct Frame {
  fs::path folder;
  std::vector<vault::Login> logins;
  std::unique_ptr<SiteIcons> icons;
  std::vector<std::string> hosts;  // the logins' hosts, for the bare lookup
  // Keyed by host, with one entry per site, so ten logins share each entry.
  std::unordered_map<std::string, ui::RgbaImage> images;

  Frame() {
    folder = fs::temp_directory_path() / ("bench_pass_icons." + std::to_string(::getpid()));
    // Four bytes make one RGBA pixel. Every site is stored with this same icon.
    const Icon icon = fit_icon(1, 1, std::vector<std::uint8_t>{40, 90, 200, 255});
    for (int s = 0; s < kSites; ++s)
      if (!store(folder, "site" + std::to_string(s) + ".example", icon))
        die("cannot fill the cache");
    for (int i = 0; i < kLogins; ++i) {
      vault::Login login;
      const std::string host = "site" + std::to_string(i % kSites) + ".example";
      login.websites.emplace_back("https://" + host + "/login?from=" + std::to_string(i));
      logins.push_back(std::move(login));
      hosts.push_back(host);
    }
    icons = std::make_unique<SiteIcons>(folder);
    auto shared = std::make_shared<ui::detail::LoopShared>();
    const ui::Waker waker(shared);
    // The answers are ignored in this first pass; the loop below polls until they are there.
    for (const auto& login : logins) (void)icons->icon_of(true, login);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      (void)update_icons(*icons, ui::WindowId{1}, waker, rgba_images(), true);
      int shown = 0;
      // Logins 0 to 999 belong to 1 000 different sites, so this counts sites without asking for a
      // host twice.
      for (int s = 0; s < kSites; ++s)
        shown += icons->icon_of(true, logins[static_cast<std::size_t>(s)]).has_value();
      // Tested before the deadline, so a round that finds every icon succeeds even if it ends
      // late.
      if (shown == kSites) break;
      if (std::chrono::steady_clock::now() > deadline) die("the icons did not arrive");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int s = 0; s < kSites; ++s)
      images.emplace(hosts[static_cast<std::size_t>(s)],
                     *icons->icon_of(true, logins[static_cast<std::size_t>(s)]));
  }
  // Lets go of the icons before their folder is deleted. The error_code overload keeps a failed
  // removal from throwing out of the destructor.
  ~Frame() {
    icons.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

// Built on first use. Both callers fetch it before their timed loop, so filling the cache and
// waiting for the icons are not measured.
Frame& frame() {
  static Frame f;
  return f;
}

void BM_Frame_BareLookup(benchmark::State& state) {
  auto& f = frame();
  for (auto _ : state) {
    std::size_t found = 0;
    for (const auto& host : f.hosts) found += f.images.find(host) != f.images.end();
    // Every host was put in the map, so a full count shows that only successful lookups were
    // timed.
    if (found != static_cast<std::size_t>(kLogins)) die("bare lookup missed");
    benchmark::DoNotOptimize(found);
  }
}

void BM_Frame_IconOf(benchmark::State& state) {
  auto& f = frame();
  for (auto _ : state) {
    std::size_t found = 0;
    for (const auto& login : f.logins) found += f.icons->icon_of(true, login).has_value();
    if (found != static_cast<std::size_t>(kLogins)) die("icon_of missed");
    benchmark::DoNotOptimize(found);
  }
}

}  // namespace

// The repetitions are what produce the median that RatioReporter collects. A benchmark and its
// floor must also keep the same unit, because their times are divided as reported.
BENCHMARK(BM_Png_QImageDecode)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(5);
BENCHMARK(BM_Png_DecodeIcon)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(5);
BENCHMARK(BM_Ico_QImageDecode)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(5);
BENCHMARK(BM_Ico_DecodeIcon)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(5);
BENCHMARK(BM_Frame_BareLookup)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(5);
BENCHMARK(BM_Frame_IconOf)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(5);

namespace {

// After the usual table, each operation's median time over its floor's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps only the median aggregates and passes over single repetitions, means and failed runs.
  // The key is the bare function name, without the suffixes that settings such as MinTime add to
  // the printed name.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
          !run.error_occurred)
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
  }
  // Runs after the last benchmark, when both times of each pair have been collected.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n");
    ratio("decode_icon of a 1024 x 1024 PNG / QImage's decode alone", "BM_Png_DecodeIcon",
          "BM_Png_QImageDecode");
    ratio("decode_icon of a 3-picture ICO / QImage's decode of its 48 x 48 picture",
          "BM_Ico_DecodeIcon", "BM_Ico_QImageDecode");
    ratio("icon_of for 10 000 logins / a bare hash lookup of their 10 000 hosts", "BM_Frame_IconOf",
          "BM_Frame_BareLookup");
  }

 private:
  void ratio(const char* what, const char* op, const char* floor) {
    // A name that was never recorded, for instance one left out by a filter, reads as 0 here and
    // its line is dropped. Medians of 30 and 20 print as 1.50.
    const double a = times_[op], b = times_[floor];
    if (a > 0 && b > 0) std::printf("%s: %.2f\n", what, a / b);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags, such as the filter, out of argv, and must come before the run
  // for them to count.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
