// One step of the graph canvas's force simulation at 500 and 2 000 dots with about one and a
// half lines per dot, beside the floor it must beat once dots are many: the naive repulsion
// between every two of the same dots, without springs, centring or the tree.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "tovarn/ui/graph.hpp"

namespace {

using namespace tovarn::ui;

GraphNodeId node_id(std::uint32_t n) {
  GraphNodeId id{};
  for (int b = 0; b < 4; ++b)
    id[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(n >> (8 * b));
  return id;
}

// A layout of `n` dots laid out and run for a while, so the steps measured are mid-layout.
std::unique_ptr<GraphLayout> layout(std::uint32_t n) {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  std::uint64_t r = 12345;
  for (std::uint32_t i = 0; i < n; ++i) {
    nodes.push_back({node_id(i), "note", 1, i % 4});
    if (i == 0) continue;
    r = r * 6364136223846793005ULL + 1442695040888963407ULL;
    edges.push_back({node_id(i), node_id(static_cast<std::uint32_t>((r >> 33) % i))});
    if (i % 2 == 0)
      edges.push_back({node_id(i), node_id(static_cast<std::uint32_t>((r >> 13) % n))});
  }
  auto m = std::make_shared<GraphModel>("bench");
  if (!m->set_lists(std::move(nodes), std::move(edges))) std::abort();
  auto l = std::make_unique<GraphLayout>();
  l->set_model(m);
  for (int i = 0; i < 30; ++i) l->step();
  return l;
}

void BM_GraphStep(benchmark::State& state) {
  auto l = layout(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    l->warm(0.5);  // kept moving: a settled layout's step does nothing
    benchmark::DoNotOptimize(l->step());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GraphStep)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The floor: repulsion between every two dots, nothing else.
void BM_NaiveRepulsion(benchmark::State& state) {
  auto l = layout(static_cast<std::uint32_t>(state.range(0)));
  const std::size_t n = l->size();
  std::vector<double> x(n), y(n), vx(n), vy(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = l->at(i).x;
    y[i] = l->at(i).y;
  }
  for (auto _ : state) {
    const double strength = -150 * 0.5;
    for (std::size_t i = 0; i < n; ++i) {
      double ax = 0, ay = 0;
      for (std::size_t j = 0; j < n; ++j) {
        if (j == i) continue;
        const double dx = x[j] - x[i], dy = y[j] - y[i];
        double d2 = dx * dx + dy * dy;
        if (d2 < 1) d2 = std::sqrt(d2) + 1e-9;
        ax += dx * strength / d2;
        ay += dy * strength / d2;
      }
      vx[i] += ax;
      vy[i] += ay;
    }
    benchmark::DoNotOptimize(vx.data());
    benchmark::DoNotOptimize(vy.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NaiveRepulsion)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
