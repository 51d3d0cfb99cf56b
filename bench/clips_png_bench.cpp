// A copied 3840 x 2160 screenshot turned into PNG and back, each beside its floor measured in the
// same run: PNG encoding is row filtering plus deflate, so its floor is zlib's deflate at the
// default level over the same pixel bytes; decoding's is inflating that deflate stream again.
// The counter `ratio` is the subject's time over its floor's; the byte counters show how much
// the filtering buys.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "must.hpp"
#include "tovarn/clips/image.hpp"

namespace {

using namespace tovarn;
using bench::die;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kWidth = 3840, kHeight = 2160;

struct Rgb {
  std::uint8_t r, g, b;
};

// A desktop: a flat background, a few windows with title bars and borders, and lines of
// text-like glyphs with grey edges inside them. Large flat areas, some noise; opaque.
Bytes screenshot() {
  Bytes rgba(std::size_t{kWidth} * kHeight * 4);
  auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, Rgb c) {
    for (std::uint32_t y = y0; y < y0 + h && y < kHeight; ++y)
      for (std::uint32_t x = x0; x < x0 + w && x < kWidth; ++x) {
        auto* p = &rgba[(std::size_t{y} * kWidth + x) * 4];
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
      }
  };
  std::uint32_t seed = 0x9e3779b9;
  auto random = [&] {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    return seed;
  };
  fill(0, 0, kWidth, kHeight, {43, 47, 58});
  fill(0, kHeight - 48, kWidth, 48, {30, 32, 40});  // the panel
  const struct {
    std::uint32_t x, y, w, h;
  } windows[] = {{120, 90, 1700, 1300}, {1500, 400, 2100, 1500}, {300, 1450, 1000, 600}};
  for (const auto& win : windows) {
    fill(win.x - 1, win.y - 1, win.w + 2, win.h + 2, {90, 90, 100});
    fill(win.x, win.y, win.w, 36, {220, 222, 226});
    fill(win.x, win.y + 36, win.w, win.h - 36, {252, 252, 252});
    // Lines of 8 x 14 glyph cells, words of 2 to 9 glyphs, each glyph a random dark pattern.
    for (std::uint32_t line = win.y + 60; line + 14 < win.y + win.h - 20; line += 22) {
      std::uint32_t x = win.x + 24, end = win.x + 24 + (random() % (win.w - 48));
      while (x + 8 < end) {
        std::uint32_t glyphs = 2 + random() % 8;
        for (std::uint32_t g = 0; g < glyphs && x + 8 < end; ++g, x += 8)
          for (std::uint32_t dy = 2; dy < 14; ++dy)
            for (std::uint32_t dx = 1; dx < 7; ++dx) {
              std::uint32_t roll = random() % 8;
              if (roll < 5) continue;
              std::uint8_t ink = roll == 7 ? 40 : roll == 6 ? 120 : 190;
              fill(x + dx, line + dy, 1, 1, {ink, ink, ink});
            }
        x += 8;
      }
    }
  }
  return rgba;
}

const Bytes& pixels() {
  static const Bytes made = screenshot();
  return made;
}

Bytes deflated(const Bytes& in) {
  uLongf size = compressBound(in.size());
  Bytes out(size);
  if (compress2(out.data(), &size, in.data(), in.size(), Z_DEFAULT_COMPRESSION) != Z_OK)
    die("deflate");
  out.resize(size);
  return out;
}

std::atomic<double> deflate_floor_ns{0}, inflate_floor_ns{0};

double ns_per_iteration(const benchmark::State& state, std::chrono::steady_clock::duration total) {
  return std::chrono::duration<double, std::nano>(total).count() /
         static_cast<double>(state.iterations());
}

void BM_Floor_Deflate(benchmark::State& state) {
  const Bytes& in = pixels();
  Bytes out;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    out = deflated(in);
    benchmark::DoNotOptimize(out.data());
  }
  deflate_floor_ns = ns_per_iteration(state, std::chrono::steady_clock::now() - start);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
  state.counters["out_kb"] = static_cast<double>(out.size()) / 1024;
}

void BM_EncodePng(benchmark::State& state) {
  const Bytes& in = pixels();
  std::size_t size = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto png = clips::image::encode_png(kWidth, kHeight, in);
    if (!png) die(png.error().c_str());
    size = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  auto ns = ns_per_iteration(state, std::chrono::steady_clock::now() - start);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
  state.counters["out_kb"] = static_cast<double>(size) / 1024;
  if (deflate_floor_ns > 0) state.counters["ratio"] = ns / deflate_floor_ns;
}

void BM_Floor_Inflate(benchmark::State& state) {
  const Bytes& plain = pixels();
  const Bytes in = deflated(plain);
  Bytes out(plain.size());
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    uLongf size = out.size();
    if (uncompress(out.data(), &size, in.data(), in.size()) != Z_OK || size != plain.size())
      die("inflate");
    benchmark::DoNotOptimize(out.data());
  }
  inflate_floor_ns = ns_per_iteration(state, std::chrono::steady_clock::now() - start);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(plain.size()));
}

void BM_DecodePng(benchmark::State& state) {
  const Bytes& plain = pixels();
  auto png = clips::image::encode_png(kWidth, kHeight, plain);
  if (!png) die(png.error().c_str());
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto picture = clips::image::decode_png(*png);
    if (!picture || picture->pixels.size() != plain.size()) die("decode");
    benchmark::DoNotOptimize(picture->pixels.data());
  }
  auto ns = ns_per_iteration(state, std::chrono::steady_clock::now() - start);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(plain.size()));
  if (inflate_floor_ns > 0) state.counters["ratio"] = ns / inflate_floor_ns;
}

// Floors first, so each subject can report its ratio.
BENCHMARK(BM_Floor_Deflate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor_Inflate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
