#pragma once
// A force-directed graph canvas: dots named by 16-byte ids, lines between them, coloured groups
// with a legend, dimmed dots, and a layout the user can move by hand.
//
// The program describes the graph in a `GraphModel` and mounts it with `Builder::graph`; the
// canvas keeps the dots' positions in the window state, by widget, across frames and across new
// models: replacing the lists keeps the place of every id that stays. The simulation
// (`GraphLayout`) runs on the window's thread in timed steps while it moves and stops when it has
// settled.
//
//   auto model = std::make_shared<ui::GraphModel>("Notes graph");
//   TOVARN_TRY(model->set_lists(std::move(nodes), std::move(edges)));
//   model->set_dim([&](const ui::GraphNodeId& id) { return dimmed.contains(id); });
//   b.key("notes-graph");
//   WidgetId canvas = b.graph(parent, model, {.grow = 1});
//   ui::put_graph_positions(b.state(), canvas, saved);      // back where the user left them
//   ui::select_graph_node(b.state(), canvas, open_note_id);  // focus and announce it
//
// Reports come as events on the canvas naming the dot in `Event::node`: GraphActivated (a double
// click on a dot, or Enter on the focused dot), GraphHovered, GraphFocusMoved, GraphDragEnded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tovarn/ui/error.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/id.hpp"

namespace tovarn::ui {

class WindowState;

struct GraphNodeIdHash {
  std::size_t operator()(const GraphNodeId& id) const noexcept;
};

struct GraphNode {
  GraphNodeId id{};
  std::string label{};
  float weight = 1;                    // the dot's size grows with it; positive and finite
  std::optional<std::uint32_t> group;  // a `GraphGroup::index`
  friend bool operator==(const GraphNode&, const GraphNode&) = default;
};

// A line from one dot to another. Edges between the same two dots are drawn as one line, marked
// at each end whose direction is present.
struct GraphEdge {
  GraphNodeId from{}, to{};
  bool directed = true;
  friend bool operator==(const GraphEdge&, const GraphEdge&) = default;
};

// Dots of one group share a colour, the canvas's own for that index; the legend lists the names.
struct GraphGroup {
  std::uint32_t index = 0;
  std::string name{};
  friend bool operator==(const GraphGroup&, const GraphGroup&) = default;
};

// True dims the dot and its lines.
using GraphDimPredicate = std::function<bool(const GraphNodeId&)>;

// What a canvas shows. Edges naming an id that is not a node, and edges from a dot to itself,
// are not drawn.
class GraphModel {
 public:
  explicit GraphModel(std::string label = {});

  // Replaces the node and edge lists; refused whole (BadWeight, the lists unchanged) when a
  // weight is not positive and finite. The dim marks are worked out anew for the new nodes.
  Result<void> set_lists(std::vector<GraphNode> nodes, std::vector<GraphEdge> edges);
  void set_groups(std::vector<GraphGroup> groups);
  // One mark per node from `dimmed`, now and whenever the nodes are replaced; none: no dimming.
  void set_dim(GraphDimPredicate dimmed);
  // When on, a dot with no line in either direction is not drawn, laid out or hit.
  void set_hide_unlinked(bool on) { hide_unlinked_ = on; }

  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] const std::vector<GraphNode>& nodes() const { return nodes_; }
  [[nodiscard]] const std::vector<GraphEdge>& edges() const { return edges_; }
  [[nodiscard]] const std::vector<GraphGroup>& groups() const { return groups_; }
  [[nodiscard]] bool dimmed(std::size_t node) const { return node < dim_.size() && dim_[node]; }
  [[nodiscard]] const std::vector<bool>& dim_marks() const { return dim_; }
  [[nodiscard]] bool hide_unlinked() const { return hide_unlinked_; }
  // The group named by a node's index, if the list has it.
  [[nodiscard]] const GraphGroup* group(std::optional<std::uint32_t> index) const;

  // The predicate is not compared; its marks are.
  friend bool operator==(const GraphModel& a, const GraphModel& b);

 private:
  void mark_dims();

  std::string label_;
  std::vector<GraphNode> nodes_;
  std::vector<GraphEdge> edges_;
  std::vector<GraphGroup> groups_;
  GraphDimPredicate dim_predicate_;
  std::vector<bool> dim_;
  bool hide_unlinked_ = false;
};

struct GraphPoint {
  float x = 0, y = 0;
  friend bool operator==(const GraphPoint&, const GraphPoint&) = default;
};

struct GraphPosition {
  GraphNodeId id{};
  float x = 0, y = 0;
  friend bool operator==(const GraphPosition&, const GraphPosition&) = default;
};

// One line drawn between two dots (node indices), with the directions present.
struct GraphLine {
  std::uint32_t a = 0, b = 0;
  bool a_to_b = false, b_to_a = false;
};

// The dots' places and the force simulation that moves them: repulsion between every two dots
// (a Barnes–Hut tree once there are many), springs along the lines, a pull to the centre, and
// cooling until the layout has settled. Coordinates are the canvas's own, centred on 0, 0.
class GraphLayout {
 public:
  static constexpr std::uint64_t kDefaultSeed = 0x746f7661726eULL;
  // From this many shown dots on, repulsion is approximated by a Barnes–Hut tree.
  static constexpr std::size_t kTreeFrom = 64;

  explicit GraphLayout(std::uint64_t seed = kDefaultSeed);

  // Takes a new model. Dots whose id stays keep their place; new ones are placed when the
  // layout next runs, and the simulation warms up again when the lines or shown dots changed.
  void set_model(std::shared_ptr<const GraphModel> model);
  [[nodiscard]] const GraphModel& model() const { return *model_; }
  [[nodiscard]] const std::shared_ptr<const GraphModel>& shared_model() const { return model_; }

  // Whether every dot has a place.
  [[nodiscard]] bool laid_out() const { return unplaced_ == 0; }
  // Gives every dot without a place one: near a placed neighbour, else at a seeded spot.
  void lay_out();
  // Every dot's place, in node order; empty until the layout has run.
  [[nodiscard]] std::vector<GraphPosition> positions() const;
  // Puts dots where given, by id; ids that are not nodes are skipped. Lays out first if needed.
  void put(std::span<const GraphPosition> positions);

  // One step of the simulation; false once it has settled (nothing then moves until something
  // warms it again: new lists, a drag).
  bool step();
  [[nodiscard]] bool settled() const { return alpha_ < kAlphaMin; }
  [[nodiscard]] double alpha() const { return alpha_; }
  void warm(double alpha);

  [[nodiscard]] std::size_t size() const { return nodes().size(); }
  [[nodiscard]] bool shown(std::size_t i) const { return shown_[i]; }
  [[nodiscard]] GraphPoint at(std::size_t i) const { return pos_[i]; }
  [[nodiscard]] float radius(std::size_t i) const;
  // The number of other dots linked with it in either direction.
  [[nodiscard]] std::size_t links(std::size_t i) const { return degree_[i]; }
  [[nodiscard]] const std::vector<GraphLine>& lines() const { return lines_; }
  [[nodiscard]] std::optional<std::size_t> index_of(const GraphNodeId& id) const;
  // The shown dot under a point (the nearest, when several overlap).
  [[nodiscard]] std::optional<std::size_t> hit(GraphPoint p, float slack = 0) const;
  // The box around the shown dots (with their radii): left, top, right, bottom.
  [[nodiscard]] std::optional<std::array<float, 4>> bounds() const;

  // A dot held by the pointer stays where it is put until released.
  void hold(std::size_t i, GraphPoint p);
  void release();
  [[nodiscard]] std::optional<std::size_t> held() const { return held_; }

  // The dot with the canvas's keyboard focus; selecting one also asks the backend to announce it.
  [[nodiscard]] std::optional<std::size_t> focused_dot() const { return focused_; }
  void set_focused_dot(std::optional<std::size_t> i) { focused_ = i; }
  void select(std::size_t i);
  // The dot selected since the backend last asked, to be announced.
  std::optional<std::size_t> take_announcement();

 private:
  static constexpr double kAlphaMin = 0.001;
  const std::vector<GraphNode>& nodes() const { return model_->nodes(); }
  void index_lines();
  void repel(double alpha);

  std::shared_ptr<const GraphModel> model_;
  std::uint64_t rng_;
  std::unordered_map<GraphNodeId, std::uint32_t, GraphNodeIdHash> index_;
  std::vector<GraphPoint> pos_;
  std::vector<GraphPoint> vel_;
  std::vector<bool> placed_;
  std::vector<bool> shown_;
  std::vector<std::uint32_t> degree_;
  std::vector<GraphLine> lines_;
  std::size_t unplaced_ = 0;
  double alpha_ = 1;
  std::optional<std::size_t> held_, focused_, announce_;
  // Scratch for the Barnes–Hut tree, kept between steps. A leaf holds its first body, the rest
  // (past the depth limit) chained by next_in_cell_.
  struct Cell {
    float x0 = 0, y0 = 0, size = 0;
    std::int32_t child[4] = {-1, -1, -1, -1};
    std::int32_t body = -1;
    bool internal = false;
    double count = 0, sx = 0, sy = 0;  // bodies below, and the sum of their positions
  };
  std::vector<Cell> cells_;
  std::vector<std::uint32_t> next_in_cell_;
};

// Every dot's position of the canvas `canvas` in node order; empty when no such canvas is mounted
// or it has not laid out its dots yet.
std::vector<GraphPosition> graph_positions(const WindowState& state, WidgetId canvas);
// Puts dots of the canvas at positions by id (see GraphLayout::put); nothing for no canvas.
void put_graph_positions(WindowState& state, WidgetId canvas,
                         std::span<const GraphPosition> positions);
// Makes the dot with `id` the focused one, focuses the canvas and announces the dot's label to
// assistive technology. A hidden or unknown id selects nothing (false).
bool select_graph_node(WindowState& state, WidgetId canvas, const GraphNodeId& id);
// The canvas's layout, none when `canvas` is not a mounted canvas.
GraphLayout* graph_layout(WindowState& state, WidgetId canvas);
const GraphLayout* graph_layout(const WindowState& state, WidgetId canvas);
std::shared_ptr<GraphLayout> shared_graph_layout(WindowState& state, WidgetId canvas);

// How assistive technology describes a dot: "1 link" or "{} links", then ", " and its group's
// name when it has one.
std::string describe_graph_node(const GraphLayout& layout, std::size_t i);

}  // namespace tovarn::ui
