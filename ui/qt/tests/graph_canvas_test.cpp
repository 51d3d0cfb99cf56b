// The graph canvas with real widgets: dots where the program put them, a double click and Enter
// reported with the dot's id, selection announced to assistive technology, and how it looks.

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "graph_canvas.hpp"
#include "main_env.hpp"
#include "surface_impl.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/graph.hpp"

namespace tovarn::ui::qt {
namespace {

using test::settle;

GraphNodeId id(std::uint8_t n) {
  GraphNodeId v{};
  v[0] = n;
  v[1] = 0x5a;
  return v;
}

// Three dots: A and B link both ways, C to A; A and B in "Work", C in no group.
std::shared_ptr<GraphModel> small_model() {
  auto m = std::make_shared<GraphModel>("Notes graph");
  EXPECT_TRUE(m->set_lists({{id(1), "Alpha", 3, 0}, {id(2), "Beta", 2, 0}, {id(3), "Gamma", 2, {}}},
                           {{id(1), id(2)}, {id(2), id(1)}, {id(3), id(1)}})
                  .has_value());
  m->set_groups({{0, "Work"}});
  return m;
}

struct Harness {
  bool app = (test::application(), true);  // before the window
  Surface s{{.title = "graph", .width = 640, .height = 480}};
  std::shared_ptr<const GraphModel> model = small_model();
  std::vector<GraphPosition> put;
  std::optional<GraphNodeId> select;
  WidgetId canvas;
  std::vector<Event> seen;

  Harness() { s.show(); }
  void frame() {
    s.frame(
        [&](Builder& b) {
          b.key("notes-graph");
          canvas = b.graph(b.root(), model, Style{}.grow_by(1));
          if (!put.empty()) put_graph_positions(b.state(), canvas, std::exchange(put, {}));
          if (select) (void)select_graph_node(b.state(), canvas, *std::exchange(select, {}));
        },
        [&](WindowState&, std::span<const Event> e) { seen.assign(e.begin(), e.end()); });
    settle();
  }
  GraphCanvas* widget() {
    for (QWidget* w : s.impl().top()->findChildren<QWidget*>())
      if (auto* c = dynamic_cast<GraphCanvas*>(w)) return c;
    return nullptr;
  }
  std::vector<GraphNodeId> reported(EventKind kind) const {
    std::vector<GraphNodeId> out;
    for (const Event& e : seen)
      if (e.kind == kind && e.widget == canvas) out.push_back(e.node);
    return out;
  }
};

TEST(GraphCanvasQt, DotsStandWhereTheyWerePutAndADoubleClickActivatesOne) {
  Harness h;
  h.put = {{id(1), -60, 0}, {id(2), 60, 0}, {id(3), 0, 80}};
  h.frame();
  GraphCanvas* c = h.widget();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(graph_positions(h.s.state(), h.canvas).size(), 3u);
  const std::vector<GraphPosition> expected{{id(1), -60, 0}, {id(2), 60, 0}, {id(3), 0, 80}};
  for (std::size_t i = 0; i < 3; ++i) {
    const GraphPosition got = graph_positions(h.s.state(), h.canvas)[i];
    EXPECT_EQ(got.id, expected[i].id);
    EXPECT_LE(std::hypot(got.x - expected[i].x, got.y - expected[i].y), 0.5f);
  }
  // All put back: nothing moves them afterwards either.
  for (int i = 0; i < 5; ++i) QTest::qWait(20);
  EXPECT_EQ(graph_positions(h.s.state(), h.canvas), expected);

  const QPointF beta = c->to_screen({60, 0});
  QTest::mouseDClick(c, Qt::LeftButton, {}, beta.toPoint());
  h.frame();
  EXPECT_EQ(h.reported(EventKind::GraphActivated), std::vector<GraphNodeId>{id(2)});
  // Empty space activates nothing.
  QTest::mouseDClick(c, Qt::LeftButton, {}, c->to_screen({0, -150}).toPoint());
  h.frame();
  EXPECT_TRUE(h.reported(EventKind::GraphActivated).empty());
}

TEST(GraphCanvasQt, SelectionTakesTheFocusAndIsAnnouncedAndEnterActivates) {
  Harness h;
  h.frame();
  h.s.impl().top()->activateWindow();
  settle();
  GraphCanvas* c = h.widget();
  ASSERT_NE(c, nullptr);
  h.select = id(2);
  h.frame();
  EXPECT_EQ(QApplication::focusWidget(), c);

  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Notes graph"));
  ASSERT_EQ(iface->childCount(), 3);
  const QString descriptions[] = {"2 links, Work", "1 link, Work", "1 link"};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(iface->child(i)->text(QAccessible::Description), descriptions[i]) << i;
  // What a screen reader reads on the focus event the selection sends (Qt delivers those only
  // to a running accessibility bridge, which the offscreen platform has not).
  auto focused_name = [&] {
    QAccessibleInterface* f = iface->focusChild();
    return f && f->state().focused ? f->text(QAccessible::Name) : QString();
  };
  EXPECT_EQ(focused_name(), QStringLiteral("Beta"));

  QTest::keyClick(c, Qt::Key_Return);
  h.frame();
  EXPECT_EQ(h.reported(EventKind::GraphActivated), std::vector<GraphNodeId>{id(2)});
  // The arrows move the focus on to the next dot, announced in turn.
  QTest::keyClick(c, Qt::Key_Right);
  h.frame();
  EXPECT_EQ(h.reported(EventKind::GraphFocusMoved), std::vector<GraphNodeId>{id(3)});
  EXPECT_EQ(focused_name(), QStringLiteral("Gamma"));

  // Hidden and unknown ids select nothing.
  auto hiding = std::make_shared<GraphModel>(*small_model());
  ASSERT_TRUE(hiding->set_lists({{id(1), "Alpha", 1, 0}, {id(4), "Delta", 1, 0}}, {}).has_value());
  hiding->set_hide_unlinked(true);
  h.model = hiding;
  h.frame();
  for (std::uint8_t n : {1, 9}) {
    h.select = id(n);
    h.frame();
    EXPECT_EQ(graph_layout(h.s.state(), h.canvas)->focused_dot(), std::nullopt) << int{n};
  }
  EXPECT_EQ(iface->childCount(), 0);
  EXPECT_EQ(focused_name(), QString());
}

TEST(GraphCanvasQt, DragsDotsPansAndZooms) {
  Harness h;
  h.put = {{id(1), -60, 0}, {id(2), 60, 0}, {id(3), 0, 80}};
  h.frame();
  GraphCanvas* c = h.widget();
  ASSERT_NE(c, nullptr);
  // A dot dragged follows the pointer and is reported when let go.
  const QPoint from = c->to_screen({60, 0}).toPoint();
  const QPoint to = from + QPoint(40, 30);
  QTest::mousePress(c, Qt::LeftButton, {}, from);
  for (int i = 1; i <= 4; ++i) {
    QMouseEvent move(QEvent::MouseMove, QPointF(from + (to - from) * i / 4),
                     c->mapToGlobal(QPointF(from + (to - from) * i / 4)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(c, &move);
  }
  const GraphPoint held = graph_layout(h.s.state(), h.canvas)->at(1);
  const GraphPoint want = c->to_model(QPointF(to));
  EXPECT_NEAR(held.x, want.x, 0.5);
  EXPECT_NEAR(held.y, want.y, 0.5);
  QTest::mouseRelease(c, Qt::LeftButton, {}, to);
  h.frame();
  EXPECT_EQ(h.reported(EventKind::GraphDragEnded), std::vector<GraphNodeId>{id(2)});
  EXPECT_FALSE(graph_layout(h.s.state(), h.canvas)->held());

  // Zooming keeps the point under the pointer; panning moves everything by the pointer's path.
  const QPointF at(100, 100);
  const GraphPoint under = c->to_model(at);
  QWheelEvent wheel(at, c->mapToGlobal(at), {}, {0, 240}, Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(c, &wheel);
  EXPECT_NEAR(c->to_model(at).x, under.x, 0.01);
  EXPECT_NEAR(c->to_model(at).y, under.y, 0.01);
  const QPointF before = c->to_screen({0, 0});
  const QPoint empty(5, c->height() - 5);
  QTest::mousePress(c, Qt::LeftButton, {}, empty);
  QMouseEvent pan(QEvent::MouseMove, QPointF(empty + QPoint(25, -10)),
                  c->mapToGlobal(QPointF(empty + QPoint(25, -10))), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
  QApplication::sendEvent(c, &pan);
  QTest::mouseRelease(c, Qt::LeftButton, {}, empty + QPoint(25, -10));
  EXPECT_EQ(c->to_screen({0, 0}) - before, QPointF(25, -10));
  // Home fits the view to the dots again.
  QTest::keyClick(c, Qt::Key_Home);
  const auto box = graph_layout(h.s.state(), h.canvas)->bounds();
  ASSERT_TRUE(box);
  const QPointF centre = c->to_screen({((*box)[0] + (*box)[2]) / 2, ((*box)[1] + (*box)[3]) / 2});
  EXPECT_NEAR(centre.x(), c->width() / 2.0, 0.5);
  EXPECT_NEAR(centre.y(), c->height() / 2.0, 0.5);
}

// About sixty notes in four folders, linked within and across them, a third of them dimmed as a
// search would, for a person to look at.
TEST(GraphCanvasQt, Screenshot) {
  static const char* const kFolders[] = {"Work", "Home", "Travel", "Reading"};
  static const char* const kWords[] = {"Plan",  "Budget", "Ideas", "Meeting", "Trip",
                                       "Books", "Garden", "Notes", "Review",  "Draft"};
  auto m = std::make_shared<GraphModel>("Notes graph");
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  for (std::uint8_t n = 0; n < 60; ++n) {
    const std::uint32_t group = n % 4;
    nodes.push_back({id(n), std::string(kWords[n % 10]) + " " + std::to_string(n / 10 + 1), 1,
                     n == 59 ? std::nullopt : std::optional<std::uint32_t>(group)});
    if (n >= 4) edges.push_back({id(n), id(static_cast<std::uint8_t>(n - 4))});  // same folder
    if (n % 7 == 0 && n > 0) edges.push_back({id(static_cast<std::uint8_t>(n - 1)), id(n)});
    if (n % 9 == 0 && n >= 9) edges.push_back({id(static_cast<std::uint8_t>(n - 9)), id(n)});
  }
  edges.push_back({id(8), id(4)});  // both ways with the spring above
  for (GraphNode& nd : nodes) {
    int links = 0;
    for (const GraphEdge& e : edges) links += e.from == nd.id || e.to == nd.id;
    nd.weight = 1 + static_cast<float>(links);
  }
  ASSERT_TRUE(m->set_lists(nodes, edges).has_value());
  m->set_groups({{0, kFolders[0]}, {1, kFolders[1]}, {2, kFolders[2]}, {3, kFolders[3]}});
  m->set_dim([](const GraphNodeId& n) { return n[0] % 3 == 1; });

  Harness h;
  h.s.resize(1000, 700);
  h.model = m;
  h.frame();
  GraphLayout* layout = graph_layout(h.s.state(), h.canvas);
  ASSERT_NE(layout, nullptr);
  for (int i = 0; i < 2000 && layout->step(); ++i) {
  }
  EXPECT_TRUE(layout->settled());
  h.frame();
  GraphCanvas* c = h.widget();
  ASSERT_NE(c, nullptr);

  const RgbaImage shot = h.s.snapshot();
  const QPoint origin = c->mapTo(h.s.impl().top(), QPoint(0, 0));
  auto brightness = [&](std::size_t node) {
    const QPointF at = c->to_screen(layout->at(node)) + QPointF(origin);
    const std::size_t x = static_cast<std::size_t>(at.x()), y = static_cast<std::size_t>(at.y());
    const std::uint8_t* p = shot.pixels->data() + (y * shot.width + x) * 4;
    return p[0] + p[1] + p[2];
  };
  // Node 3 (Reading) against node 7 (Reading, dimmed): the dimmed one is much nearer the
  // canvas's white.
  EXPECT_GT(brightness(7) - brightness(3), 250);

  const char* dir = std::getenv("TOVARN_SHOT_DIR");
  const std::string path = std::string(dir ? dir : ".") + "/graph_canvas.png";
  ASSERT_TRUE(h.s.save_png(path).has_value());
  std::printf("graph canvas screenshot: %s\n", path.c_str());
}

}  // namespace
}  // namespace tovarn::ui::qt
