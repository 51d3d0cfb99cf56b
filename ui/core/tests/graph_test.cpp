// The graph canvas without Qt: its model, the layout kept by id, and the canvas in the widget
// tree as the driver sees it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/graph.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::ui {
namespace {

// Only the first byte varies, so two ids are equal exactly when their n is equal, and tests can
// name nodes by small numbers.
GraphNodeId id(std::uint8_t n) {
  GraphNodeId v{};
  v[0] = n;
  v[15] = 0xee;
  return v;
}

GraphNode node(std::uint8_t n, std::optional<std::uint32_t> group = {}, float weight = 1) {
  return {id(n), "note " + std::to_string(n), weight, group};
}

// Checks with EXPECT because ASSERT needs a function returning void; after a refused list the test
// still gets the model and goes on.
std::shared_ptr<GraphModel> model(std::vector<GraphNode> nodes, std::vector<GraphEdge> edges) {
  auto m = std::make_shared<GraphModel>("Notes graph");
  EXPECT_TRUE(m->set_lists(std::move(nodes), std::move(edges)).has_value());
  return m;
}

// Steps until step() reports no more movement. The limit of 2000 steps turns a layout that never
// comes to rest into a failure rather than a hang. ASSERT here leaves only this helper, so the
// calling test carries on after a failure.
void settle(GraphLayout& l) {
  for (int i = 0; i < 2000 && l.step(); ++i) {
  }
  ASSERT_TRUE(l.settled());
}

TEST(GraphModel, RefusesWeightsThatAreNotPositiveAndFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float bad : {0.0f, -0.0f, -1.0f, nan, inf, -inf}) {
    GraphModel m;
    // A valid one-node list goes in first, so the size and edge checks below can tell a refused
    // call that changes nothing from one that clears or half-applies the lists.
    ASSERT_TRUE(m.set_lists({node(1)}, {}).has_value());
    auto r = m.set_lists({node(1), node(2, {}, bad)}, {{id(1), id(2)}});
    ASSERT_FALSE(r.has_value()) << bad;
    // The error carries the position in the list, not the id: the bad node has id(2) but sits at
    // index 1.
    EXPECT_EQ(r.error(), UiError(UiError::BadWeight{1}));
    EXPECT_EQ(to_string(r.error()), "node 1 has a weight that is not positive and finite");
    EXPECT_EQ(m.nodes().size(), 1u) << "the lists stay as they were";
    EXPECT_TRUE(m.edges().empty());
  }
  GraphModel m;
  EXPECT_TRUE(m.set_lists({node(1, {}, 1e-6f), node(2, {}, 1e6f)}, {}).has_value());
}

TEST(GraphModel, DimMarksFollowThePredicateAndNewLists) {
  GraphModel m;
  // The predicate is set while the model is still empty, so the marks must be worked out again
  // when lists arrive.
  m.set_dim([](const GraphNodeId& n) { return n == id(2); });
  ASSERT_TRUE(m.set_lists({node(1), node(2), node(3)}, {}).has_value());
  EXPECT_EQ(m.dim_marks(), (std::vector<bool>{false, true, false}));
  // id(2) moves from index 1 to index 0 and its mark moves along, which shows that marks follow
  // ids and not places in the list.
  ASSERT_TRUE(m.set_lists({node(2), node(4)}, {}).has_value());
  EXPECT_EQ(m.dim_marks(), (std::vector<bool>{true, false}));
  m.set_dim({});
  EXPECT_FALSE(m.dimmed(0));
}

TEST(GraphLayout, LinesOncePerPairWithTheirDirectionsAndDescriptions) {
  // 1 links to 2 twice and 2 to 1; 3 only to itself and to an unknown id; 4 to 1.
  auto m = model({node(1, 0), node(2, 1), node(3), node(4, 7)}, {{id(1), id(2)},
                                                                 {id(1), id(2)},
                                                                 {id(2), id(1)},
                                                                 {id(3), id(3)},
                                                                 {id(3), id(9)},
                                                                 {id(4), id(1)}});
  m->set_groups({{0, "Work"}, {1, "Home"}});
  GraphLayout l;
  l.set_model(m);
  // Six edges shrink to two lines: the three between 1 and 2 merge, the self-link and the link to
  // the unknown id are dropped, and 4 to 1 remains.
  ASSERT_EQ(l.lines().size(), 2u);
  EXPECT_EQ(l.lines()[0].a, 0u);
  EXPECT_EQ(l.lines()[0].b, 1u);
  EXPECT_TRUE(l.lines()[0].a_to_b && l.lines()[0].b_to_a);
  EXPECT_EQ(l.lines()[1].a, 0u);
  EXPECT_EQ(l.lines()[1].b, 3u);
  // The lower index is stored as a, whichever way the edge points. The edge from 4 (index 3) to 1
  // (index 0) therefore becomes a = 0, b = 3 with only b_to_a set.
  EXPECT_TRUE(!l.lines()[1].a_to_b && l.lines()[1].b_to_a);
  const struct {
    std::size_t node;
    const char* text;
  } cases[] = {
      {0, "2 links, Work"}, {1, "1 link, Home"}, {2, "0 links"}, {3, "1 link"}  // group 7: none
  };
  // Links are counted by line, not by edge: node 0 has four edges but reads "2 links", one to node
  // 1 and one to node 3.
  for (const auto& c : cases) EXPECT_EQ(describe_graph_node(l, c.node), c.text);
}

TEST(GraphLayout, StartsFromTheSeedAndSettles) {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  for (std::uint8_t n = 0; n < 100; ++n) {
    nodes.push_back(node(n, n % 4));
    // Links each node to an earlier one, n / 3, so 1 and 2 hang on 0, and 3 to 5 on 1. The 99
    // edges join the 100 nodes into one tree with no self-links.
    if (n > 0) edges.push_back({id(n), id(static_cast<std::uint8_t>(n / 3))});
  }
  auto m = model(nodes, edges);
  GraphLayout a, b, c(7);
  for (GraphLayout* l : {&a, &b, &c}) {
    l->set_model(m);
    EXPECT_TRUE(l->positions().empty()) << "not laid out yet";
    settle(*l);
  }
  // Exact equality is meant: the same model and the same default seed must give identical floats,
  // while seed 7 must end up elsewhere.
  EXPECT_EQ(a.positions(), b.positions());
  EXPECT_NE(a.positions(), c.positions());
  // Settled means spread out: no two dots on top of each other, all near the centre.
  const auto box = a.bounds();
  ASSERT_TRUE(box);
  // The box is ordered left, top, right, bottom, so this is its width.
  EXPECT_LT((*box)[2] - (*box)[0], 2000);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = i + 1; j < a.size(); ++j)
      EXPECT_GT(std::hypot(a.at(i).x - a.at(j).x, a.at(i).y - a.at(j).y), 2.0f) << i << " " << j;
  EXPECT_FALSE(a.step()) << "a settled layout stays still";
}

TEST(GraphLayout, ReplacingTheListsKeepsThePlacesOfIdsThatStay) {
  GraphLayout l;
  l.set_model(model({node(1), node(2), node(3)}, {{id(1), id(2)}, {id(2), id(3)}}));
  settle(l);
  const auto before = l.positions();
  // 2 goes, 4 comes, 3 and 1 swap places in the list.
  l.set_model(model({node(3), node(4), node(1)}, {{id(4), id(1)}}));
  // Node 4 has no place yet, so the layout counts as not laid out, and positions() returns two
  // entries for three nodes, in the order of the new list.
  EXPECT_FALSE(l.laid_out());
  EXPECT_FALSE(l.settled()) << "the new lines set it moving";
  const auto kept = l.positions();
  ASSERT_EQ(kept.size(), 2u);
  // kept[0] is node 3, formerly at index 2, and kept[1] is node 1, formerly at index 0; matching
  // by index would swap their places.
  EXPECT_EQ(kept[0], before[2]);
  EXPECT_EQ(kept[1], before[0]);
  l.lay_out();
  ASSERT_EQ(l.positions().size(), 3u);
  EXPECT_EQ(l.positions()[1].id, id(4));
  // A new model that changes only the dimming leaves the layout at rest.
  settle(l);
  // Copies the model, so nodes and edges stay equal and only the dimming differs. The settle just
  // before matters, since otherwise a layout still moving would hide whether set_model disturbed
  // it.
  auto dimmed = std::make_shared<GraphModel>(l.model());
  dimmed->set_dim([](const GraphNodeId& n) { return n == id(1); });
  l.set_model(dimmed);
  EXPECT_TRUE(l.settled());
}

TEST(GraphLayout, PutsPositionsByIdLayingOutFirst) {
  GraphLayout l;
  l.set_model(model({node(1), node(2), node(3)}, {{id(1), id(2)}}));
  const GraphPosition put[] = {{id(2), 10.5f, -4}, {id(9), 1, 1}, {id(1), 0.25f, 7}};
  // The layout has no positions yet, so put lays it out first and then overwrites by id. The given
  // order does not matter, the unknown id(9) is ignored, and node 3 keeps the place it was laid
  // out at.
  l.put(put);
  ASSERT_TRUE(l.laid_out());
  const auto got = l.positions();
  ASSERT_EQ(got.size(), 3u) << "the dot not given a place was laid out";
  EXPECT_EQ(got[0], (GraphPosition{id(1), 0.25f, 7}));
  EXPECT_EQ(got[1], (GraphPosition{id(2), 10.5f, -4}));
  EXPECT_FALSE(l.settled()) << "the new dot finds its place";
  EXPECT_LT(l.alpha(), 0.5) << "without shaking up the dots put back";
  // Every dot put back: the layout stays exactly as the user left it.
  l.put(got);
  // With a place given for each of the three dots, nothing is left to find, so the layout is at
  // rest at once and no later step shifts the dots.
  EXPECT_TRUE(l.settled());
  EXPECT_EQ(l.positions(), got);
}

TEST(GraphLayout, HiddenDotsAreNotLaidOutOrHit) {
  auto m = model({node(1), node(2), node(3)}, {{id(1), id(2)}});
  m->set_hide_unlinked(true);
  GraphLayout l;
  l.set_model(m);
  l.lay_out();
  EXPECT_TRUE(l.shown(0) && l.shown(1));
  EXPECT_FALSE(l.shown(2));
  // at() still answers for a hidden dot, which lets the test probe that spot with hit() and
  // compare it again after settling.
  const GraphPoint lonely = l.at(2);
  EXPECT_EQ(l.hit(lonely), std::nullopt);
  settle(l);
  EXPECT_EQ(l.at(2), lonely) << "a hidden dot does not move";
  const auto box = l.bounds();
  ASSERT_TRUE(box);
  EXPECT_TRUE(lonely.x < (*box)[0] || lonely.x > (*box)[2] || lonely.y < (*box)[1] ||
              lonely.y > (*box)[3] || l.hit(lonely) == std::nullopt);
  EXPECT_EQ(l.hit(l.at(0)), std::optional<std::size_t>(0));
}

// ---- the canvas in the widget tree

struct CanvasView {
  std::shared_ptr<const GraphModel> model;
  // Requests for the next build: a test fills put or select, runs a frame, and view() consumes
  // them.
  std::vector<GraphPosition> put;
  std::optional<GraphNodeId> select;
  bool selected = false;
  WidgetId canvas;
  std::vector<Event> events;

  void view(Builder& b) {
    // Without a model no canvas is built in that frame, which is how a test removes it from the
    // tree.
    if (!model) return;
    // The key gives the canvas a fixed identity, so find() can name it and its id and layout carry
    // over when the model is replaced.
    b.key("notes-graph");
    canvas = b.graph(b.root(), model, Style{}.grow_by(1));
    // Runs after b.graph because it needs the canvas id from this build. The exchange empties the
    // list, so the positions are applied once and later frames do not put the dots back.
    if (!put.empty()) put_graph_positions(b.state(), canvas, std::exchange(put, {}));
    // selected keeps the answer of the last request; frames without a request leave it alone.
    if (select) selected = select_graph_node(b.state(), canvas, *std::exchange(select, {}));
  }
};

TEST(GraphCanvas, CarriesItsModelAndKeepsItsLayoutAcrossFrames) {
  CanvasView v;
  auto m = model({node(1, 0), node(2, 0), node(3)}, {{id(1), id(2)}});
  m->set_groups({{0, "Work"}});
  m->set_dim([](const GraphNodeId& n) { return n == id(3); });
  m->set_hide_unlinked(true);
  v.model = m;
  testing::Driver d([&](Builder& b) { v.view(b); },
                    [&](WindowState&, std::span<const Event> e) {
                      v.events.insert(v.events.end(), e.begin(), e.end());
                    });
  d.frame();
  const testing::Widget canvas = d.find("notes-graph");
  ASSERT_EQ(canvas.kind(), Kind::Graph);
  const GraphModel* seen = canvas.graph_model();
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->label(), "Notes graph");
  EXPECT_EQ(seen->nodes().size(), 3u);
  EXPECT_EQ(seen->groups(), (std::vector<GraphGroup>{{0, "Work"}}));
  EXPECT_EQ(seen->dim_marks(), (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(seen->hide_unlinked());
  EXPECT_TRUE(graph_positions(d.state(), canvas.id()).empty()) << "nothing laid out yet";

  v.put = {{id(1), 5, 6}, {id(2), -5, 6}, {id(3), 0, 0}};
  d.frame();
  EXPECT_EQ(graph_positions(d.state(), canvas.id()),
            (std::vector<GraphPosition>{{id(1), 5, 6}, {id(2), -5, 6}, {id(3), 0, 0}}));
  // A new model with one more note: the others stay where they were.
  v.model = model({node(1, 0), node(2, 0), node(3), node(4)}, {{id(1), id(2)}, {id(4), id(1)}});
  // Node 4 has no position until something lays the canvas out, so three positions come back for
  // four nodes, and the three known notes keep theirs.
  d.frame();
  EXPECT_EQ(d.find("notes-graph").id(), canvas.id());
  const auto after = graph_positions(d.state(), canvas.id());
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], (GraphPosition{id(1), 5, 6}));
  // Gone from the tree, the layout goes with it.
  v.model.reset();
  d.frame();
  EXPECT_FALSE(d.try_find("notes-graph"));
  EXPECT_TRUE(graph_positions(d.state(), canvas.id()).empty());
  EXPECT_EQ(graph_layout(d.state(), canvas.id()), nullptr);
}

TEST(GraphCanvas, SelectsShownDotsAndActivatesThem) {
  CanvasView v;
  auto m = model({node(1), node(2), node(3)}, {{id(1), id(2)}});
  m->set_hide_unlinked(true);
  v.model = m;
  testing::Driver d([&](Builder& b) { v.view(b); },
                    [&](WindowState&, std::span<const Event> e) {
                      v.events.insert(v.events.end(), e.begin(), e.end());
                    });
  d.frame();
  // The id that can be selected comes last, so its selection is the one still in force for the
  // focus checks after the loop.
  const struct {
    GraphNodeId id;
    bool selects;
  } cases[] = {{id(3), false} /* hidden */, {id(8), false} /* unknown */, {id(2), true}};
  for (const auto& c : cases) {
    v.select = c.id;
    d.frame();
    EXPECT_EQ(v.selected, c.selects);
  }
  d.frame();
  EXPECT_EQ(d.focused().id(), d.find("notes-graph").id()) << "selecting focuses the canvas";
  // The focused dot is an index into the node list: id(2) is at index 1.
  EXPECT_EQ(graph_layout(d.state(), d.focused().id())->focused_dot(), 1u);

  // Drops what the earlier frames reported, so the list below holds only activations caused by the
  // next two calls.
  v.events.clear();
  // Enter acts on the focused dot, id(2), while activate_dot names its dot directly. The handler
  // sees both by the next frame, in the order they were made.
  d.press("Enter");
  d.activate_dot(d.find("notes-graph"), id(1));
  d.frame();
  std::vector<GraphNodeId> activated;
  for (const Event& e : v.events)
    if (e.kind == EventKind::GraphActivated) {
      EXPECT_EQ(e.widget, d.find("notes-graph").id());
      activated.push_back(e.node);
    }
  EXPECT_EQ(activated, (std::vector<GraphNodeId>{id(2), id(1)}));
}

}  // namespace
}  // namespace tovarn::ui
