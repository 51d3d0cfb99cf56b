// The force simulation, after the usual velocity-Verlet scheme of interactive graph layouts:
// each step cools `alpha` towards its target and adds the forces, scaled by it, to the
// velocities, which then decay by a fixed share.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "tovarn/ui/graph.hpp"

namespace tovarn::ui {

namespace {

// Share of the distance to its target that alpha covers in a step. From 1 with target 0, the first
// step gives 1 - 0.0228 = 0.9772.
constexpr double kAlphaDecay = 0.0228;  // 1 - 0.001^(1/300): settles in about 300 steps
// Share of its speed a dot loses per step. With no forces, a speed of 10 falls to 6 and then 3.6.
constexpr double kVelocityDecay = 0.4;
constexpr double kDragAlpha = 0.3;  // kept warm while a dot is held
constexpr double kSettleIn = 0.1;   // new dots among ones put back by hand
// Negative because push() works with the vector towards the other dot, so the sign turns
// attraction into repulsion.
constexpr double kRepulsion = -150;
constexpr double kLinkDistance = 50;
// Pull towards the origin, in proportion to the distance from it. It keeps groups without links
// between them from drifting apart for ever.
constexpr double kCentring = 0.04;
// Square of 0.9. A cell counts as one body once its side is under 0.9 of the distance to it: a
// side of 90 needs more than 100, since 90 * 90 / 0.81 = 10000.
constexpr double kTheta2 = 0.81;
// Stops the splitting of cells. Dots on the same spot would never fall into different quarters, so
// at this depth they share a leaf as a chained list.
constexpr int kMaxDepth = 24;
constexpr std::int32_t kNone = -1;

// The SplitMix64 generator. The state moves on with each call, so the same seed and the same order
// of draws repeat the same numbers.
std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The result
// is at least 0 and below 1.
double unit(std::uint64_t& state) {
  return static_cast<double>(splitmix(state) >> 11) * 0x1.0p-53;
}

}  // namespace

GraphLayout::GraphLayout(std::uint64_t seed)
    : model_(std::make_shared<const GraphModel>()), rng_(seed) {}

// Swaps the model but carries places over by id, because a node's index may differ between the two
// models. Speeds are not carried over, so kept dots start again from rest.
void GraphLayout::set_model(std::shared_ptr<const GraphModel> model) {
  if (!model) model = std::make_shared<const GraphModel>();
  // The old model must live until the end of the call: `was` refers into it and the comparison at
  // the end reads it.
  const std::shared_ptr<const GraphModel> old = std::move(model_);
  model_ = std::move(model);

  std::unordered_map<GraphNodeId, GraphPoint, GraphNodeIdHash> kept;
  const std::vector<GraphNode>& was = old->nodes();
  for (std::size_t i = 0; i < was.size(); ++i)
    if (placed_[i]) kept.emplace(was[i].id, pos_[i]);
  const auto id_at = [&](std::optional<std::size_t> i) -> std::optional<GraphNodeId> {
    if (i && *i < was.size()) return was[*i].id;
    return std::nullopt;
  };
  // Held and focused dots are stored as indices into the old nodes, so they become ids here and
  // indices again once the new tables are built.
  const auto held_id = id_at(held_), focused_id = id_at(focused_);

  const std::vector<GraphNode>& now = nodes();
  index_.clear();
  index_.reserve(now.size());
  pos_.assign(now.size(), {});
  vel_.assign(now.size(), {});
  placed_.assign(now.size(), false);
  unplaced_ = 0;
  for (std::size_t i = 0; i < now.size(); ++i) {
    index_.emplace(now[i].id, static_cast<std::uint32_t>(i));
    if (auto it = kept.find(now[i].id); it != kept.end()) {
      pos_[i] = it->second;
      placed_[i] = true;
    } else {
      ++unplaced_;
    }
  }
  // Needs index_ filled, and itself fills shown_, which remap reads next. A dot that is now gone
  // or hidden is therefore no longer held or focused.
  index_lines();
  const auto remap = [&](const std::optional<GraphNodeId>& id) -> std::optional<std::size_t> {
    if (!id) return std::nullopt;
    auto i = index_of(*id);
    return i && shown_[*i] ? i : std::nullopt;
  };
  held_ = remap(held_id);
  focused_ = remap(focused_id);
  // A waiting announcement is an index into the old nodes and would point at some other dot.
  announce_.reset();

  // Only a change of ids, their order, the edges or the hiding reheats the layout. New weights
  // alone change the radii and leave the dots where they rest.
  const bool moved = old->nodes().size() != now.size() || old->edges() != model_->edges() ||
                     old->hide_unlinked() != model_->hide_unlinked() ||
                     !std::ranges::equal(old->nodes(), now, {}, &GraphNode::id, &GraphNode::id);
  if (kept.empty())
    alpha_ = 1;
  else if (moved)
    warm(kDragAlpha);
}

void GraphLayout::index_lines() {
  const std::size_t n = size();
  degree_.assign(n, 0);
  lines_.clear();
  std::unordered_map<std::uint64_t, std::uint32_t> pairs;
  for (const GraphEdge& e : model_->edges()) {
    auto from = index_of(e.from), to = index_of(e.to);
    // Edges with an unknown end and loops onto the same node are dropped before counting, so a
    // node with nothing but a loop counts as unlinked.
    if (!from || !to || *from == *to) continue;
    const auto a = static_cast<std::uint32_t>(std::min(*from, *to));
    const auto b = static_cast<std::uint32_t>(std::max(*from, *to));
    // The pair packed into 64 bits is the key and the line's place in lines_ the value. A repeated
    // pair finds the line made earlier.
    auto [it, fresh] =
        pairs.try_emplace((std::uint64_t{a} << 32) | b, static_cast<std::uint32_t>(lines_.size()));
    if (fresh) {
      lines_.push_back({.a = a, .b = b});
      ++degree_[a];
      ++degree_[b];
    }
    GraphLine& line = lines_[it->second];
    // An undirected edge shows no direction at either end.
    if (e.directed) (*from == a ? line.a_to_b : line.b_to_a) = true;
  }
  shown_.assign(n, true);
  if (model_->hide_unlinked())
    for (std::size_t i = 0; i < n; ++i) shown_[i] = degree_[i] > 0;
}

std::optional<std::size_t> GraphLayout::index_of(const GraphNodeId& id) const {
  auto it = index_.find(id);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

// Gives a place to dots that have none and leaves the others alone. When unplaced_ is 0 it returns
// before drawing random numbers.
void GraphLayout::lay_out() {
  if (unplaced_ == 0) return;
  const std::size_t n = size();
  // Seeded spots in a disc that grows with the number of dots, so the first steps do not fling
  // dots far apart; a dot with a placed neighbour starts beside it.
  const double spread = 12 * std::sqrt(static_cast<double>(n) + 1);
  // For each new dot, a neighbour that already had a place, or 0xffffffff for none. This is
  // settled before any dot is placed below, so a new dot linked only to new ones starts in the
  // disc.
  std::vector<std::uint32_t> near(n, 0xffffffffu);
  for (const GraphLine& l : lines_) {
    if (placed_[l.a] && !placed_[l.b]) near[l.b] = l.a;
    if (placed_[l.b] && !placed_[l.a]) near[l.a] = l.b;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (placed_[i]) continue;
    const double angle = 2 * std::numbers::pi * unit(rng_);
    if (near[i] != 0xffffffffu) {
      const GraphPoint p = pos_[near[i]];
      // Between half and the whole link distance, 25 to 50, so the spring starts near its rest
      // length.
      const double r = kLinkDistance * (0.5 + 0.5 * unit(rng_));
      pos_[i] = {static_cast<float>(p.x + r * std::cos(angle)),
                 static_cast<float>(p.y + r * std::sin(angle))};
    } else {
      // The square root spreads the dots evenly over the disc's area; without it they would crowd
      // at the centre. With 99 dots the disc has a radius of 12 * 10 = 120.
      const double r = spread * std::sqrt(unit(rng_));
      pos_[i] = {static_cast<float>(r * std::cos(angle)), static_cast<float>(r * std::sin(angle))};
    }
    placed_[i] = true;
  }
  unplaced_ = 0;
}

// Hidden dots are included, so their places are not lost, but dots that lay_out() has not reached
// are left out.
std::vector<GraphPosition> GraphLayout::positions() const {
  std::vector<GraphPosition> out;
  const std::vector<GraphNode>& ns = nodes();
  out.reserve(ns.size());
  for (std::size_t i = 0; i < ns.size(); ++i)
    if (placed_[i]) out.push_back({ns[i].id, pos_[i].x, pos_[i].y});
  return out;
}

// Takes places from outside. Unknown ids and non-finite coordinates are skipped, since one NaN
// would spread through the forces to other dots.
void GraphLayout::put(std::span<const GraphPosition> positions) {
  // Dots missing from the list need a place too, and doing this first lets the given places
  // overwrite the seeded ones.
  lay_out();
  std::size_t put = 0;
  std::vector<bool> got(size(), false);
  for (const GraphPosition& p : positions) {
    auto i = index_of(p.id);
    if (!i || !std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    pos_[*i] = {p.x, p.y};
    vel_[*i] = {};
    // An id listed twice is counted once, with its last place kept. Otherwise a repeat could make
    // an incomplete list look complete.
    if (!got[*i]) ++put;
    got[*i] = true;
  }
  // Every dot back where the user left it: that layout stays. Otherwise the new dots find their
  // places among the others, gently, even on a canvas that was about to start from scratch.
  if (put == size())
    alpha_ = 0;
  else if (put > 0)
    alpha_ = kSettleIn;
}

// Raises the heat but never lowers it, so a drag during the first layout does not slow it down.
void GraphLayout::warm(double alpha) {
  alpha_ = std::max(alpha_, alpha);
}

// Grows with the root of the weight up to a cap: weight 4 gives 4 + 3 * 2 = 10, and from about 54
// on it stays at 26.
float GraphLayout::radius(std::size_t i) const {
  const float w = nodes()[i].weight;
  return std::min(4.0f + 3.0f * std::sqrt(w), 26.0f);
}

// Of the dots whose circle, widened by slack, covers the point, the one with the nearest centre
// wins; on a tie, the lower index. Squared distances save the root.
std::optional<std::size_t> GraphLayout::hit(GraphPoint p, float slack) const {
  std::optional<std::size_t> best;
  float best_d = 0;
  for (std::size_t i = 0; i < size(); ++i) {
    if (!shown_[i] || !placed_[i]) continue;
    const float dx = pos_[i].x - p.x, dy = pos_[i].y - p.y;
    const float d = dx * dx + dy * dy;
    const float r = radius(i) + slack;
    if (d <= r * r && (!best || d < best_d)) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

// Smallest x and y, then largest x and y, with each dot's radius included. Empty when no dot is
// both shown and placed.
std::optional<std::array<float, 4>> GraphLayout::bounds() const {
  std::optional<std::array<float, 4>> b;
  for (std::size_t i = 0; i < size(); ++i) {
    if (!shown_[i] || !placed_[i]) continue;
    const float r = radius(i);
    const std::array<float, 4> box{pos_[i].x - r, pos_[i].y - r, pos_[i].x + r, pos_[i].y + r};
    if (!b)
      b = box;
    else
      *b = {std::min((*b)[0], box[0]), std::min((*b)[1], box[1]), std::max((*b)[2], box[2]),
            std::max((*b)[3], box[3])};
  }
  return b;
}

// Pins a dot at the point and warms the layout so that its neighbours follow. While held_ is set,
// step() leaves the dot's position alone.
void GraphLayout::hold(std::size_t i, GraphPoint p) {
  if (i >= size()) return;
  held_ = i;
  pos_[i] = p;
  vel_[i] = {};
  warm(kDragAlpha);
}

void GraphLayout::release() {
  held_.reset();
}

void GraphLayout::select(std::size_t i) {
  focused_ = i;
  announce_ = i;
}

// Hands out a selection once: the exchange empties announce_, so a second call gets nothing until
// select() runs again.
std::optional<std::size_t> GraphLayout::take_announcement() {
  return std::exchange(announce_, std::nullopt);
}

// Advances the layout by one step and tells whether more are needed. Forces change only
// velocities; positions move in the last loop, so each force sees the same picture.
bool GraphLayout::step() {
  lay_out();
  if (settled() && !held_) return false;
  // With a held dot, alpha heads for 0.3 instead of 0, so the layout cannot cool down in the
  // middle of a drag.
  const double target = held_ ? kDragAlpha : 0;
  alpha_ += (target - alpha_) * kAlphaDecay;
  const double alpha = alpha_;
  const std::size_t n = size();

  // Springs along the lines, stronger for dots with few links, which move more than their
  // better-linked neighbours.
  for (const GraphLine& l : lines_) {
    if (!shown_[l.a] || !shown_[l.b]) continue;
    GraphPoint &s = pos_[l.a], &t = pos_[l.b];
    GraphPoint &sv = vel_[l.a], &tv = vel_[l.b];
    // Measured between the places the ends would reach with their present speeds, which damps
    // swinging.
    double x = t.x + tv.x - s.x - sv.x, y = t.y + tv.y - s.y - sv.y;
    // Two ends on one spot have no direction, and len would be 0 in the division below. A tiny
    // random offset gives them one.
    if (x == 0 && y == 0) x = (unit(rng_) - 0.5) * 1e-6;
    const double len = std::sqrt(x * x + y * y);
    const double da = degree_[l.a], db = degree_[l.b];
    const double strength = 1 / std::min(da, db);
    // Positive when the line is longer than 50, which pulls the ends together, and negative when
    // shorter. With length 100, alpha 1 and strength 1, k is 0.5 and the correction 50.
    const double k = (len - kLinkDistance) / len * alpha * strength;
    x *= k;
    y *= k;
    // Share of the correction that t takes. With three links at s and one at t it is 0.75, so of
    // 50 t moves 37.5 and s 12.5.
    const double bias = da / (da + db);
    tv.x -= static_cast<float>(x * bias);
    tv.y -= static_cast<float>(y * bias);
    sv.x += static_cast<float>(x * (1 - bias));
    sv.y += static_cast<float>(y * (1 - bias));
  }

  repel(alpha);

  for (std::size_t i = 0; i < n; ++i) {
    if (!shown_[i]) continue;
    GraphPoint& v = vel_[i];
    v.x += static_cast<float>(-pos_[i].x * kCentring * alpha);
    v.y += static_cast<float>(-pos_[i].y * kCentring * alpha);
    // The forces still reached the held dot's velocity, so it is cleared here; otherwise the dot
    // would shoot off when released.
    if (held_ == i) {
      v = {};
      continue;
    }
    v.x *= static_cast<float>(1 - kVelocityDecay);
    v.y *= static_cast<float>(1 - kVelocityDecay);
    pos_[i].x += v.x;
    pos_[i].y += v.y;
  }
  return !settled() || held_;
}

// Adds the push of the shown dots on each other to vel_. Small graphs compare each pair; larger
// ones use a quadtree (Barnes-Hut), where a far group is handled as one body.
void GraphLayout::repel(double alpha) {
  const std::size_t n = size();
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += shown_[i];
  const double strength = kRepulsion * alpha;
  // The push falls with the distance: at 10 apart, dx / l is 10 / 100, giving -15 for mass 1 and
  // alpha 1.
  const auto push = [&](std::size_t i, double dx, double dy, double mass) {
    double l = dx * dx + dy * dy;
    if (l < 1) l = std::sqrt(l);  // no blow-up for dots on top of each other
    if (l == 0) {
      dx = (unit(rng_) - 0.5) * 1e-6;
      dy = (unit(rng_) - 0.5) * 1e-6;
      l = 1e-6;
    }
    vel_[i].x += static_cast<float>(dx * strength * mass / l);
    vel_[i].y += static_cast<float>(dy * strength * mass / l);
  };

  if (count < kTreeFrom) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!shown_[i]) continue;
      for (std::size_t j = 0; j < n; ++j)
        if (j != i && shown_[j]) push(i, pos_[j].x - pos_[i].x, pos_[j].y - pos_[i].y, 1);
    }
    return;
  }

  // The tree: a square around the shown dots, split in four where a cell holds two dots.
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (!shown_[i]) continue;
    const GraphPoint p = pos_[i];
    if (first) {
      x0 = x1 = p.x;
      y0 = y1 = p.y;
      first = false;
    }
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  cells_.clear();
  // The side is at least 1, so dots on one spot still get a real square, and slightly enlarged so
  // that the outermost dots lie inside it.
  cells_.push_back({.x0 = x0, .y0 = y0, .size = std::max({x1 - x0, y1 - y0, 1.0f}) * 1.0001f});
  next_in_cell_.assign(n, 0xffffffffu);
  // Bit 0 is the half with greater x, bit 1 the half with greater y; a dot in both gets child 3.
  const auto quadrant = [&](const Cell& c, GraphPoint p) {
    const float h = c.size / 2;
    return (p.x >= c.x0 + h ? 1 : 0) | (p.y >= c.y0 + h ? 2 : 0);
  };
  const auto make_child = [&](std::int32_t parent, int q) {
    const Cell& c = cells_[static_cast<std::size_t>(parent)];
    const float h = c.size / 2;
    Cell child{.x0 = c.x0 + ((q & 1) ? h : 0), .y0 = c.y0 + ((q & 2) ? h : 0), .size = h};
    // This may move the whole vector, so `c` and any other reference into cells_ must not be used
    // afterwards. The parent is looked up again by index.
    cells_.push_back(child);
    const auto at = static_cast<std::int32_t>(cells_.size() - 1);
    cells_[static_cast<std::size_t>(parent)].child[q] = at;
    return at;
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (!shown_[i]) continue;
    const GraphPoint p = pos_[i];
    std::int32_t c = 0;
    // Walks down from the root until the dot finds an empty quarter or an empty leaf, or joins a
    // chain at the depth limit.
    for (int depth = 0;;) {
      Cell& cell = cells_[static_cast<std::size_t>(c)];
      if (cell.internal) {
        const int q = quadrant(cell, p);
        if (cell.child[q] == kNone) {
          const std::int32_t leaf = make_child(c, q);
          cells_[static_cast<std::size_t>(leaf)].body = static_cast<std::int32_t>(i);
          break;
        }
        c = cell.child[q];
        ++depth;
        continue;
      }
      if (cell.body == kNone) {
        cell.body = static_cast<std::int32_t>(i);
        break;
      }
      if (depth >= kMaxDepth) {
        next_in_cell_[i] = static_cast<std::uint32_t>(cell.body);
        cell.body = static_cast<std::int32_t>(i);
        break;
      }
      // The leaf is taken: it becomes an inner cell and its dot moves into a child. The loop then
      // meets the same cell again as an inner one and finds a place for the new dot.
      const auto old = static_cast<std::size_t>(cell.body);
      cell.body = kNone;
      cell.internal = true;
      const int q = quadrant(cell, pos_[old]);
      const std::int32_t leaf = make_child(c, q);
      cells_[static_cast<std::size_t>(leaf)].body = static_cast<std::int32_t>(old);
    }
  }
  // Children are made after their parents: one backward pass sums every cell.
  for (std::size_t k = cells_.size(); k-- > 0;) {
    Cell& c = cells_[k];
    if (c.internal) {
      for (std::int32_t ch : c.child) {
        if (ch == kNone) continue;
        const Cell& d = cells_[static_cast<std::size_t>(ch)];
        c.count += d.count;
        c.sx += d.sx;
        c.sy += d.sy;
      }
    } else {
      // An empty body, -1, turns into 0xffffffff when cast, the same value that ends a chain, so
      // an empty leaf adds nothing.
      for (auto b = static_cast<std::uint32_t>(c.body); b != 0xffffffffu; b = next_in_cell_[b]) {
        c.count += 1;
        c.sx += pos_[b].x;
        c.sy += pos_[b].y;
      }
    }
  }
  std::vector<std::int32_t> stack;
  stack.reserve(64);
  for (std::size_t i = 0; i < n; ++i) {
    if (!shown_[i]) continue;
    const double xi = pos_[i].x, yi = pos_[i].y;
    // The walk starts at the root, cell 0, and opens a cell only when it is too near to stand for
    // its dots.
    stack.assign(1, 0);
    while (!stack.empty()) {
      const Cell& c = cells_[static_cast<std::size_t>(stack.back())];
      stack.pop_back();
      if (c.count == 0) continue;
      if (!c.internal) {
        for (auto b = static_cast<std::uint32_t>(c.body); b != 0xffffffffu; b = next_in_cell_[b])
          if (b != i) push(i, pos_[b].x - xi, pos_[b].y - yi, 1);
        continue;
      }
      const double mx = c.sx / c.count, my = c.sy / c.count;
      const double dx = mx - xi, dy = my - yi;
      const double l = dx * dx + dy * dy;
      // A cell far enough away, compared with its size, pushes as one body at its centre.
      if (double{c.size} * c.size / kTheta2 < l) {
        push(i, dx, dy, c.count);
        continue;
      }
      for (std::int32_t ch : c.child)
        if (ch != kNone) stack.push_back(ch);
    }
  }
}

}  // namespace tovarn::ui
