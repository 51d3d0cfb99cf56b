/*
 * Checks and compares graph models and ties a graph canvas to the layout kept in its slot. A view
 * passes its model in each frame; Builder::graph hands it to the slot's GraphLayout, which stays
 * as long as the widget is matched from one frame to the next. The free functions reach that
 * layout by widget id and do nothing or return an empty result when there is none.
 */
#include "tovarn/ui/graph.hpp"

#include <fmt/format.h>
#include <cmath>
#include <cstring>

#include "tovarn/ui/builder.hpp"
#include "tree_internal.hpp"

namespace tovarn::ui {

std::size_t GraphNodeIdHash::operator()(const GraphNodeId& id) const noexcept {
  // Ids are random bytes already; folding two halves is enough.
  std::uint64_t a = 0, b = 0;
  std::memcpy(&a, id.data(), 8);
  std::memcpy(&b, id.data() + 8, 8);
  // Without the multiplication, ids with two equal halves would all hash to 0.
  std::uint64_t v = a ^ (b * 0x9e3779b97f4a7c15ULL);
  v ^= v >> 32;
  return static_cast<std::size_t>(v);
}

// ---- the model

GraphModel::GraphModel(std::string label) : label_(std::move(label)) {}

// Checks all weights before it stores anything, so a failure leaves the old lists in place.
// Weights 1 and NaN give BadWeight with index 1.
Result<void> GraphModel::set_lists(std::vector<GraphNode> nodes, std::vector<GraphEdge> edges) {
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (!(std::isfinite(nodes[i].weight) && nodes[i].weight > 0))
      return std::unexpected(UiError::BadWeight{i});
  nodes_ = std::move(nodes);
  edges_ = std::move(edges);
  mark_dims();
  return {};
}

void GraphModel::set_groups(std::vector<GraphGroup> groups) {
  groups_ = std::move(groups);
}

void GraphModel::set_dim(GraphDimPredicate dimmed) {
  dim_predicate_ = std::move(dimmed);
  mark_dims();
}

void GraphModel::mark_dims() {
  // Either empty or one flag for each node. The predicate runs here and its answers are stored, so
  // a change in what it reads shows only after set_dim() or set_lists().
  dim_.assign(dim_predicate_ ? nodes_.size() : 0, false);
  if (!dim_predicate_) return;
  for (std::size_t i = 0; i < nodes_.size(); ++i) dim_[i] = dim_predicate_(nodes_[i].id);
}

const GraphGroup* GraphModel::group(std::optional<std::uint32_t> index) const {
  if (!index) return nullptr;
  for (const GraphGroup& g : groups_)
    if (g.index == *index) return &g;
  return nullptr;
}

// The predicate cannot be compared, so its stored answers in dim_ stand in for it.
bool operator==(const GraphModel& a, const GraphModel& b) {
  return a.label_ == b.label_ && a.hide_unlinked_ == b.hide_unlinked_ && a.dim_ == b.dim_ &&
         a.groups_ == b.groups_ && a.nodes_ == b.nodes_ && a.edges_ == b.edges_;
}

bool operator==(const GraphProps& a, const GraphProps& b) {
  // The same model object needs no comparison of its lists; add() runs this for each matched
  // canvas.
  if (a.model == b.model) return true;
  return a.model && b.model && *a.model == *b.model;
}

std::string describe_graph_node(const GraphLayout& layout, std::size_t i) {
  const std::size_t n = layout.links(i);
  std::string text = n == 1 ? std::string("1 link") : fmt::format("{} links", n);
  if (const GraphGroup* g = layout.model().group(layout.model().nodes()[i].group))
    text += ", " + g->name;
  return text;
}

// ---- the canvas in the widget tree

WidgetId Builder::graph(WidgetId parent, std::shared_ptr<const GraphModel> model,
                        const Style& style, Where w) {
  if (!model) model = std::make_shared<const GraphModel>();
  const WidgetId id = add(parent, Kind::Graph, GraphProps{model}, &style, w);
  if (WindowState::Slot* slot = state_.live_slot(id)) {
    if (!slot->graph) slot->graph = std::make_shared<GraphLayout>();
    // Compares the pointers, so a new model object is handed to the layout even if its contents
    // are equal.
    if (slot->graph->shared_model() != model) slot->graph->set_model(std::move(model));
  }
  return id;
}

std::shared_ptr<GraphLayout> WindowState::graph_layout(WidgetId canvas) const {
  const Slot* slot = live_slot(canvas);
  return slot ? slot->graph : nullptr;
}

void WindowState::user_graph(WidgetId canvas, EventKind kind, const GraphNodeId& node,
                             std::uint8_t detail) {
  push({.kind = kind, .detail = detail, .widget = canvas, .node = node});
}

GraphLayout* graph_layout(WindowState& state, WidgetId canvas) {
  return state.graph_layout(canvas).get();
}

const GraphLayout* graph_layout(const WindowState& state, WidgetId canvas) {
  return state.graph_layout(canvas).get();
}

std::shared_ptr<GraphLayout> shared_graph_layout(WindowState& state, WidgetId canvas) {
  return state.graph_layout(canvas);
}

std::vector<GraphPosition> graph_positions(const WindowState& state, WidgetId canvas) {
  const GraphLayout* layout = graph_layout(state, canvas);
  return layout ? layout->positions() : std::vector<GraphPosition>{};
}

void put_graph_positions(WindowState& state, WidgetId canvas,
                         std::span<const GraphPosition> positions) {
  if (GraphLayout* layout = graph_layout(state, canvas)) layout->put(positions);
}

bool select_graph_node(WindowState& state, WidgetId canvas, const GraphNodeId& id) {
  GraphLayout* layout = graph_layout(state, canvas);
  if (!layout) return false;
  const auto i = layout->index_of(id);
  // An unknown or hidden node leaves both selection and focus as they were.
  if (!i || !layout->shown(*i)) return false;
  layout->select(*i);
  state.request_focus(canvas);
  return true;
}

}  // namespace tovarn::ui
