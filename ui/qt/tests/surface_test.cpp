// The reconciler with real widgets: what it creates, keeps and changes, and how the user's input
// on real widgets comes back as the frame's events.

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>

#include <algorithm>
#include <set>

#include "main_env.hpp"
#include "surface_impl.hpp"
#include "tovarn/ui/actions.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/gallery/gallery.hpp"
#include "tovarn/ui/kit/menus.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::ui::qt {
namespace {

using test::application;
using test::settle;

// Packs a pixel as 0xRRGGBB and drops its fourth byte. Rows have no padding, so in an image 200
// wide the pixel (190, 90) starts at byte (90 * 200 + 190) * 4 = 72760. There is no bounds check:
// x and y must lie inside the image.
std::uint32_t pixel(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.pixels->data() + (std::size_t{y} * img.width + x) * 4;
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

QWidget* top(Surface& s) {
  return s.impl().top();
}

// Returns the first match among all descendants of the top widget, at any depth, or null. The top
// widget itself is not searched, and the pointer stays owned by the surface's widget tree.
template <class W>
W* find_widget(Surface& s, auto&& pred) {
  for (W* w : top(s)->findChildren<W*>())
    if (pred(w)) return w;
  return nullptr;
}

// Counts the events Qt sends when a widget's properties or layout change.
class ChangeCounter : public QObject {
 public:
  // Installed on the application object, the filter sees the events of all its objects for as long
  // as the counter lives. The application must therefore exist before a counter is made.
  ChangeCounter() { qApp->installEventFilter(this); }
  ~ChangeCounter() override { qApp->removeEventFilter(this); }
  int count = 0;
  // The class name and event number of each counted event, printed when the count is not what a
  // test expects.
  std::vector<std::string> seen;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    switch (e->type()) {
      case QEvent::FontChange:
      case QEvent::PaletteChange:
      case QEvent::ToolTipChange:
      case QEvent::EnabledChange:
      case QEvent::StyleChange:
      case QEvent::LayoutRequest:
      case QEvent::ChildAdded:
      case QEvent::ChildRemoved:
      case QEvent::Show:
      case QEvent::Hide:
        // Layouts and other objects that are not widgets pass through uncounted.
        if (o->isWidgetType()) {
          ++count;
          seen.push_back(std::string(o->metaObject()->className()) + " " +
                         std::to_string(e->type()));
        }
        break;
      default:
        break;
    }
    // False lets the event go on to its receiver, so counting does not alter the behaviour being
    // measured.
    return false;
  }
};

TEST(Surface, WindowIsDrawnOnTheThemesBackground) {
  application();
  Surface s({.title = "t", .width = 200, .height = 100});
  s.show();
  s.frame([](Builder& b) { b.text(b.root(), "hello"); });
  settle();
  RgbaImage shot = s.snapshot();
  // The sampled point is given in image pixels, so a shot of another width would put it somewhere
  // else.
  ASSERT_EQ(shot.width, 200u);
  // A point near the bottom right corner, away from the short text, so that only the background is
  // sampled.
  EXPECT_EQ(pixel(shot, 190, 90), 0xf1f3f5u);
}

TEST(Surface, AThousandUnchangedFramesCreateEachWidgetOnceAndChangeNothing) {
  application();
  gallery::Gallery g;
  Surface s({.title = "gallery", .width = 1120, .height = 780});
  s.show();
  auto view = [&](Builder& b) { gallery::view(g, b); };
  s.frame(view);
  // Showing a window sets off layout and style events of its own. They are let out here, before
  // the counter exists, so they are not blamed on the unchanged frames.
  for (int i = 0; i < 5; ++i) settle();
  const std::size_t nodes = s.state().frame().nodes.size();
  EXPECT_EQ(s.stats().created, nodes - 1);  // every node but the window's root
  const auto widgets = top(s)->findChildren<QWidget*>().size();

  s.reset_stats();
  // Two measures run side by side: the surface's own statistics, and the events Qt delivers. The
  // second catches a property set to no purpose that the first might not count.
  ChangeCounter changes;
  for (int i = 0; i < 1000; ++i) s.frame(view);
  // Layout requests are posted, not sent at once, so they have to be delivered before the count is
  // read.
  settle();
  EXPECT_EQ(s.stats().frames, 1000u);
  EXPECT_EQ(s.stats().created, 0u);
  EXPECT_EQ(s.stats().updated, 0u);
  EXPECT_EQ(s.stats().relayouts, 0u);
  EXPECT_EQ(s.stats().destroyed, 0u);
  EXPECT_EQ(changes.count, 0) << ::testing::PrintToString(changes.seen);
  EXPECT_EQ(top(s)->findChildren<QWidget*>().size(), widgets);
}

TEST(Surface, ChangesReachOnlyTheWidgetsTheyConcern) {
  application();
  std::vector<std::string> names{"ann", "bob", "cid"};
  std::string title = "People";
  Surface s({.width = 300, .height = 300});
  auto view = [&](Builder& b) {
    b.text(b.root(), title);
    WidgetId list = b.column(b.root());
    for (const auto& n : names) {
      // The key ties a button to the person's name and not to its place in the list, which is what
      // lets it survive the reordering below.
      b.key(Key("person", n));
      b.button(list, n);
    }
  };
  s.frame(view);
  // A button's caption is a child label, so the button is found through that label's text.
  QAbstractButton* bob = find_widget<QAbstractButton>(s, [](QAbstractButton* b) {
    auto* l = b->findChild<QLabel*>();
    return l && l->text() == "bob";
  });
  ASSERT_NE(bob, nullptr);
  // Becomes null if the widget is deleted, so the comparison after the reordering cannot be fooled
  // by a stale address.
  QPointer<QAbstractButton> kept(bob);

  s.reset_stats();
  title = "Everyone";
  s.frame(view);
  // Only the title's label differs. The three buttons have the same keys and captions as before.
  EXPECT_EQ(s.stats().updated, 1u);
  EXPECT_EQ(s.stats().created, 0u);
  EXPECT_TRUE(find_widget<QLabel>(s, [](QLabel* l) { return l->text() == "Everyone"; }));

  s.reset_stats();
  // From ann, bob, cid to cid, dee, bob: ann goes and dee comes, which gives one destroyed and one
  // created. The other two only change places.
  names = {"cid", "dee", "bob"};
  s.frame(view);
  EXPECT_EQ(s.stats().created, 1u);
  EXPECT_EQ(s.stats().destroyed, 1u);
  EXPECT_EQ(kept.data(), bob);  // the same Qt widget, moved
  // The order is read from the layout's items and not from positions on screen, since this window
  // is never shown or settled.
  auto* layout = bob->parentWidget()->layout();
  std::vector<QString> order;
  for (int i = 0; i < layout->count(); ++i)
    if (auto* w = layout->itemAt(i)->widget()) order.push_back(w->findChild<QLabel*>()->text());
  EXPECT_EQ(order, (std::vector<QString>{"cid", "dee", "bob"}));
}

TEST(Surface, CachedRowsKeepTheirWidgetsAndFollowTheOrder) {
  application();
  std::vector<int> order{1, 2, 3, 4};
  int built = 0;
  Surface s({.width = 300, .height = 300});
  auto view = [&](Builder& b) {
    WidgetId list = b.column(b.root());
    // The key names the row and 100 + i is the value stored with it. Both depend on i alone, so a
    // row carries the same pair wherever it stands in the list.
    for (int i : order)
      b.cached(list, Key("row", static_cast<std::uint64_t>(i)), 100 + static_cast<std::uint64_t>(i),
               [&](Builder& bb) {
                 // Counts how often a row's content is really built, which is how the test tells a
                 // cached row from a rebuilt one.
                 ++built;
                 return bb.button(list, "row " + std::to_string(i));
               });
  };
  s.frame(view);
  auto labels = [&] {
    std::vector<QString> out;
    auto* three =
        find_widget<QAbstractButton>(s, [](QAbstractButton* b) { return b->findChild<QLabel*>(); });
    // The rows share one parent, so any of the buttons leads to the layout that holds them all.
    auto* layout = three->parentWidget()->layout();
    for (int i = 0; i < layout->count(); ++i)
      if (auto* w = layout->itemAt(i)->widget()) out.push_back(w->findChild<QLabel*>()->text());
    return out;
  };
  s.reset_stats();
  order = {4, 3, 2, 1};
  s.frame(view);
  // Still the four builds of the first frame: the reversed list was put together from cached rows.
  EXPECT_EQ(built, 4);
  EXPECT_EQ(s.stats().created, 0u);
  EXPECT_EQ(s.stats().updated, 0u);
  EXPECT_EQ(labels(), (std::vector<QString>{"row 4", "row 3", "row 2", "row 1"}));
}

TEST(Surface, AThemeChangeRecoloursTheWindow) {
  application();
  Surface s({.width = 120, .height = 80});
  s.show();
  auto view = [](Builder& b) { b.text(b.root(), "x"); };
  s.frame(view);
  // The view stays the same, so the new colour can come only from the theme. It is checked after
  // another frame has run.
  s.state().set_theme(Theme::dark_scheme());
  s.frame(view);
  settle();
  EXPECT_EQ(pixel(s.snapshot(), 110, 70), 0x16191du);
}

TEST(Surface, TypingClickingAndShortcutsBecomeTheNextFramesEvents) {
  application();
  auto actions = std::make_shared<ActionSet>();
  actions->add({.id = 7, .label = "Copy code", .shortcut = *parse_chord("Ctrl+T")});
  // Filled in by the view on each frame, so that the checks can compare an event's widget with the
  // field or the button.
  WidgetId field, button;
  std::vector<Event> seen;
  Surface s({.width = 300, .height = 200});
  auto view = [&](Builder& b) {
    b.install(actions);
    b.key("query");
    field = b.text_field(b.root(), {.placeholder = "Find"});
    button = b.button(b.root(), "Go");
  };
  auto update = [&](WindowState&, std::span<const Event> events) {
    // Replaces the list each time, so the counts below cover the latest frame only.
    seen.assign(events.begin(), events.end());
  };
  s.show();
  s.frame(view, update);
  // Key focus and shortcuts need an active window.
  top(s)->activateWindow();
  settle();

  auto* edit = find_widget<QLineEdit>(s, [](QLineEdit*) { return true; });
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  QTest::keyClicks(edit, "tea");
  QTest::keyClick(edit, Qt::Key_Return);
  // Input given to the widgets between two frames reaches update in the next one, so each group of
  // clicks or keys is followed by a frame before it is checked.
  s.frame(view, update);
  EXPECT_EQ(s.state().text(field), "tea");
  EXPECT_EQ(s.state().caret(field).position, 3u);
  EXPECT_EQ(s.state().focused(), field);
  auto count = [&](EventKind k) {
    return std::count_if(seen.begin(), seen.end(), [&](const Event& e) { return e.kind == k; });
  };
  // One change for each letter of "tea"; Return changes no text.
  EXPECT_EQ(count(EventKind::TextChanged), 3);
  EXPECT_EQ(count(EventKind::Submitted), 1);
  // Three letters and Return make four presses at the least.
  EXPECT_GE(count(EventKind::KeyPressed), 4);

  auto* go =
      find_widget<QAbstractButton>(s, [](QAbstractButton* b) { return b->findChild<QLabel*>(); });
  QTest::mouseClick(go, Qt::LeftButton, Qt::ControlModifier);
  s.frame(view, update);
  ASSERT_EQ(count(EventKind::Click), 1);
  // Refers into the list of events, so it holds only until the next frame replaces them.
  const Event& click = *std::find_if(seen.begin(), seen.end(),
                                     [](const Event& e) { return e.kind == EventKind::Click; });
  EXPECT_EQ(click.widget, button);
  EXPECT_EQ(click.mods, Modifiers::Ctrl);

  // Sent to the top widget and not to the field, so it arrives as a window shortcut. The action
  // set then turns the frame's events into action ids.
  QTest::keyClick(top(s), Qt::Key_T, Qt::ControlModifier);
  s.frame(view, update);
  EXPECT_EQ(actions->triggered(seen), std::vector<std::uint32_t>{7});

  // Ctrl+Enter submits a multi-line field without adding a line.
  WidgetId area;
  // Calls the first view before adding the area, so the field and the button are declared just as
  // before and keep their widgets.
  auto with_area = [&](Builder& b) {
    view(b);
    area = b.text_area(b.root(), {.height = 60});
  };
  s.frame(with_area, update);
  auto* notes = find_widget<QPlainTextEdit>(s, [](QPlainTextEdit*) { return true; });
  ASSERT_NE(notes, nullptr);
  notes->setFocus();
  QTest::keyClicks(notes, "a");
  QTest::keyClick(notes, Qt::Key_Return);
  QTest::keyClicks(notes, "b");
  QTest::keyClick(notes, Qt::Key_Return, Qt::ControlModifier);
  s.frame(with_area, update);
  // The plain Return between the letters made the line break. The one with Ctrl left nothing after
  // the "b".
  EXPECT_EQ(s.state().text(area), "a\nb");
  EXPECT_EQ(count(EventKind::Submitted), 1);

  // The field keeps its text and widget over frames that rebuild it.
  QPointer<QLineEdit> same(edit);
  // Goes back to the view without the area, so the field must also outlast the removal of a
  // sibling.
  for (int i = 0; i < 10; ++i) s.frame(view, update);
  EXPECT_EQ(same.data(), edit);
  EXPECT_EQ(edit->text(), "tea");
}

TEST(Surface, ShortcutsAreBoundAgainOnlyWhenTheSetChanges) {
  application();
  auto actions = std::make_shared<ActionSet>();
  actions->add({.id = 1, .label = "Print", .shortcut = *parse_chord("Ctrl+P")});
  actions->add({.id = 2, .label = "Lock", .shortcut = *parse_chord("Ctrl+L")});
  actions->add({.id = 3, .label = "Sync now"});
  std::vector<Event> seen;
  Surface s({.width = 200, .height = 100});
  auto view = [&](Builder& b) {
    b.install(actions);
    b.button(b.root(), "Go");
  };
  auto update = [&](WindowState&, std::span<const Event> events) {
    seen.assign(events.begin(), events.end());
  };
  // Collects the window's actions that have a shortcut. "Sync now" has none, so two are expected
  // out of three. Comparing the lists compares pointers, which shows whether the same QAction
  // objects are still there.
  auto bound = [&] {
    QList<QAction*> out;
    for (QAction* a : top(s)->actions())
      if (!a->shortcut().isEmpty()) out.push_back(a);
    return out;
  };
  s.show();
  s.frame(view, update);
  top(s)->activateWindow();
  settle();
  const QList<QAction*> first = bound();
  ASSERT_EQ(first.size(), 2);
  s.frame(view, update);
  EXPECT_EQ(bound(), first);  // the same revision: nothing is bound again
  actions->set_enabled(1, true);
  s.frame(view, update);
  EXPECT_EQ(bound(), first);  // no change of value, no new revision

  actions->set_enabled(1, false);
  s.frame(view, update);
  const QList<QAction*> second = bound();
  // Disabling an action does not remove its shortcut from the window: Print and Lock are both
  // still bound.
  ASSERT_EQ(second.size(), 2);  // the old ones are gone, not kept beside the new
  QTest::keyClick(top(s), Qt::Key_P, Qt::ControlModifier);
  s.frame(view, update);
  // The key of the disabled action yields no id, though its shortcut is bound.
  EXPECT_TRUE(actions->triggered(seen).empty());
  QTest::keyClick(top(s), Qt::Key_L, Qt::ControlModifier);
  s.frame(view, update);
  EXPECT_EQ(actions->triggered(seen), std::vector<std::uint32_t>{2});
}

TEST(Surface, AFieldWithSelectedTextKeepsCtrlC) {
  application();
  auto actions = std::make_shared<ActionSet>();
  actions->add({.id = 3, .label = "Copy password", .shortcut = *parse_chord("Ctrl+C")});
  std::vector<Event> seen;
  Surface s({.width = 300, .height = 200});
  auto view = [&](Builder& b) {
    b.install(actions);
    b.key("query");
    b.text_field(b.root(), {.placeholder = "Find"});
    b.key("notes");
    b.text_area(b.root(), {.height = 60});
  };
  auto update = [&](WindowState&, std::span<const Event> events) {
    seen.assign(events.begin(), events.end());
  };
  s.show();
  s.frame(view, update);
  top(s)->activateWindow();
  settle();
  auto* edit = find_widget<QLineEdit>(s, [](QLineEdit*) { return true; });
  auto* notes = find_widget<QPlainTextEdit>(s, [](QPlainTextEdit*) { return true; });
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(notes, nullptr);

  // Each case types into one field, selects the text or leaves it unselected, presses Ctrl+C and
  // lists the action ids that should result.
  struct Case {
    const char* name;
    QWidget* field;
    bool select;
    std::vector<std::uint32_t> triggered;
  };
  const Case cases[] = {
      {"one-line field, text selected", edit, true, {}},
      {"one-line field, nothing selected", edit, false, {3}},
      {"multi-line field, text selected", notes, true, {}},
      {"multi-line field, nothing selected", notes, false, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.field->setFocus();
    QTest::keyClicks(c.field, "tea");
    if (c.select) QTest::keyClick(c.field, Qt::Key_A, Qt::ControlModifier);
    // Takes up the typing and selecting first, so the events checked next come from Ctrl+C alone.
    s.frame(view, update);
    QTest::keyClick(c.field, Qt::Key_C, Qt::ControlModifier);
    s.frame(view, update);
    EXPECT_EQ(actions->triggered(seen), c.triggered);
    // Drops any selection before the next case. The text stays, so the second round in a field
    // makes "teatea", which does not matter here because only the selection decides.
    QTest::keyClick(c.field, Qt::Key_End);
  }
}

TEST(Surface, SecretFieldsKeepTheirTextInZeroingBuffersAndWipeQtsCopy) {
  application();
  WidgetId field;
  Surface s({.width = 300, .height = 100});
  auto view = [&](Builder& b) { field = b.text_field(b.root(), {.secret = true, .masked = true}); };
  s.show();
  s.frame(view);
  auto* edit = find_widget<QLineEdit>(s, [](QLineEdit*) { return true; });
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  QTest::keyClicks(edit, "hunter2");
  s.frame(view);
  // The ordinary text accessor stays empty for a secret field; the typed text is found only
  // through secret_text.
  EXPECT_EQ(s.state().text(field), "");
  ASSERT_NE(s.state().secret_text(field), nullptr);
  EXPECT_EQ(s.state().secret_text(field)->view(), "hunter2");

  // QString shares its data until one side changes it. This copy therefore shows whether the
  // buffer was overwritten in place: a wipe that detached first would leave "hunter2" here.
  QString shared = edit->text();  // shares the line edit's buffer
  base::SecretString taken = s.state().take_secret(field);
  // The widget is emptied by the frame that follows the taking, and the taken string must keep its
  // value through it.
  s.frame(view);
  EXPECT_EQ(taken.view(), "hunter2");
  EXPECT_TRUE(edit->text().isEmpty());
  // The copy keeps its own length of 7 after the line edit is cleared, so all seven characters can
  // still be read and must be zero.
  ASSERT_EQ(shared.size(), 7);
  EXPECT_TRUE(std::all_of(shared.constData(), shared.constData() + shared.size(),
                          [](QChar c) { return c.unicode() == 0; }));
}

TEST(Surface, MenusReportTheChosenEntryOrTheirDismissal) {
  application();
  PopupMenu menu;
  std::vector<MenuResult> results;
  Surface s({.width = 300, .height = 200});
  auto view = [&](Builder& b) {
    b.text(b.root(), "list");
    menu.view(b, b.root());
  };
  auto update = [&](WindowState& st, std::span<const Event> events) {
    auto r = menu.events(st, events);
    // Adds to the results of earlier frames, so an extra report in any frame would show up in the
    // size checks.
    results.insert(results.end(), r.begin(), r.end());
  };
  s.show();
  s.frame(view, update);
  menu.open(
      {MenuEntry::item(11, "Rename..."), MenuEntry::separator(), MenuEntry::item(12, "Delete...")},
      MenuAnchor::point(20, 20));
  s.frame(view, update);
  settle();
  // The popup is a child of the window's top widget, which is how it is found here and how its
  // removal is checked later.
  auto* qmenu = top(s)->findChild<QMenu*>();
  ASSERT_NE(qmenu, nullptr);
  EXPECT_TRUE(qmenu->isVisible());
  // Triggering an action from code does not close the menu as a click does, so it is hidden by
  // hand. The last entry is "Delete...", hence id 12.
  qmenu->actions().back()->trigger();
  qmenu->hide();
  settle();
  s.frame(view, update);
  // One result although the menu was both chosen from and hidden: the hiding must not add a
  // dismissal of its own.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], (MenuResult{MenuResult::Kind::Chosen, 12}));
  EXPECT_FALSE(menu.is_open());
  // The choice closed the menu during the previous frame's update, and one more frame is run
  // before its widget must be gone.
  s.frame(view, update);
  EXPECT_EQ(top(s)->findChild<QMenu*>(), nullptr);

  menu.open({MenuEntry::item(1, "Only")}, MenuAnchor::point(5, 5));
  s.frame(view, update);
  settle();
  // Hidden with nothing triggered, which is how a dismissal by the user looks to the surface.
  top(s)->findChild<QMenu*>()->hide();
  settle();
  s.frame(view, update);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].kind, MenuResult::Kind::Closed);
}

TEST(Surface, ARightClickNamesTheInnermostWidgetUnderThePointer) {
  application();
  WidgetId row, label;
  std::vector<Event> seen;
  Surface s({.width = 300, .height = 100});
  auto view = [&](Builder& b) {
    // The padding sets the label inside the row, so both lie under the pointer and the answer has
    // to pick between them.
    row = b.row(b.root(), Style{}.pad(10));
    label = b.text(row, "A collection name");
  };
  s.show();
  s.frame(view);
  settle();
  auto* text = find_widget<QLabel>(s, [](QLabel* l) { return l->text() == "A collection name"; });
  QTest::mouseClick(text, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  s.frame(view, [&](WindowState&, std::span<const Event> events) {
    seen.assign(events.begin(), events.end());
  });
  auto it = std::find_if(seen.begin(), seen.end(),
                         [](const Event& e) { return e.kind == EventKind::ContextRequest; });
  ASSERT_NE(it, seen.end());
  EXPECT_EQ(it->widget, label);
  // Code that wants the row can climb from the label that was reported to its parent.
  EXPECT_EQ(s.state().parent(it->widget), row);
  EXPECT_TRUE(s.state().last_input().has_value());
}

// A wrapped text inside nested boxes (a numbered step: a row of the number and a column of the
// text and a button) gets all its lines, and the button below it keeps its height.
TEST(Surface, WrappedTextsInNestedBoxesGetAllTheirLines) {
  application();
  struct Case {
    const char* name;
    int window_width;
    float card_width;  // a fixed-width column around the step, in another column; 0 = none
    float max_width;   // the text's widest line; 0 = the column's width
    Align align;       // how the column places its children across
  };
  // In a width of 260 the step's text has at most 260 - 18 - 10 = 232 left beside the number and
  // the gap, so a limit of 150 really is narrower than the column.
  const Case cases[] = {
      {"fills its column", 260, 0, 0, Align::Auto},
      {"narrower than its column", 260, 0, 150, Align::Auto},
      {"placed at the column's start", 260, 0, 0, Align::Start},
      {"narrower and at the start", 260, 0, 150, Align::Start},
      // The text takes its preferred width, narrower than the column, and wraps at it.
      {"at the start of a wide column", 1200, 0, 0, Align::Start},
      // A dialog's card: the step's row is narrower than the window.
      {"in a fixed-width card", 560, 260, 0, Align::Auto},
  };
  const std::string words =
      "Open the extensions page, paste the address into the address bar and turn on the "
      "switch at the top right:";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Surface s({.width = c.window_width, .height = 500});
    auto view = [&](Builder& b) {
      // As a dialog's: a backdrop column, then the card.
      WidgetId card = c.card_width > 0
                          ? b.column(b.column(b.root()), Style{}.fixed_width(c.card_width))
                          : b.root();
      WidgetId row = b.row(card, Style{}.spacing(10));
      b.text(b.column(row, Style{}.fixed_width(18)), "1.");
      WidgetId body = b.column(row, Style{}.spacing(6).grow_by(1).align_items(c.align));
      b.text(body, words, TextStyle{}.wrapped(c.max_width));
      b.button(body, "Set up again", {}, Style{}.align_self(Align::Start));
    };
    s.show();
    s.frame(view);
    settle();
    // Only the long text wraps, so this cannot pick the "1." or the button's caption.
    auto* text = find_widget<QLabel>(s, [](QLabel* l) { return l->wordWrap(); });
    auto* button = find_widget<QAbstractButton>(s, [](QAbstractButton*) { return true; });
    ASSERT_TRUE(text && button);
    // Measures the height the words need at the label's actual width. The 10,000 is merely a
    // height too large to limit the result.
    QRect lines = text->fontMetrics().boundingRect(0, 0, text->contentsRect().width(), 10'000,
                                                   Qt::TextWordWrap, text->text());
    EXPECT_GT(lines.height(), text->fontMetrics().height());  // the case wraps at all
    EXPECT_GE(text->contentsRect().height(), lines.height());
    // A column short of room could squeeze the button instead of the text, so its height is
    // checked too.
    EXPECT_EQ(button->height(), button->sizeHint().height());
    // Both are children of the same column, so their geometries share one coordinate system.
    EXPECT_GE(button->geometry().top(), text->geometry().bottom());
  }
}

TEST(Surface, ARowThatStartsOrStopsWrappingKeepsItsChildrenInOrder) {
  application();
  bool wrap = false;
  Surface s({.width = 220, .height = 200});
  auto view = [&](Builder& b) {
    Style row = Style{}.spacing(6);
    row.wrap = wrap;
    WidgetId r = b.row(b.root(), row);
    for (const char* label : {"one", "two", "three", "four", "five", "six"}) b.button(r, label);
  };
  s.show();
  auto buttons = [&] {
    std::vector<QAbstractButton*> out;
    for (const char* label : {"one", "two", "three", "four", "five", "six"})
      out.push_back(find_widget<QAbstractButton>(s, [&](QAbstractButton* b) {
        auto* l = b->findChild<QLabel*>();
        return l && l->text() == QLatin1String(label);
      }));
    return out;
  };
  // Goes through the change in both directions, and into wrapping a second time, so that leftovers
  // of an earlier layout would show.
  for (bool w : {false, true, false, true}) {
    SCOPED_TRACE(w ? "wrapping" : "one line");
    wrap = w;
    s.frame(view);
    settle();
    // One line of them widens the window to its minimum; narrow it again.
    s.resize(220, 200);
    settle();
    // Distinct vertical positions stand for lines: one for the plain row, more than one when it
    // wraps.
    std::set<int> lines;
    // Starts above and left of any position in the row, so the first button passes the order
    // check.
    QPoint last(-1, -1);
    for (QAbstractButton* b : buttons()) {
      ASSERT_NE(b, nullptr);
      EXPECT_TRUE(b->isVisible());
      // Reading order: right of the one before on its line, or on a lower line.
      EXPECT_TRUE(b->y() > last.y() || (b->y() == last.y() && b->x() > last.x()));
      last = b->pos();
      lines.insert(b->y());
      if (w) {
        EXPECT_LE(b->geometry().right(), b->parentWidget()->width());
      }
    }
    EXPECT_EQ(lines.size() > 1, w);
  }
}

}  // namespace
}  // namespace tovarn::ui::qt

namespace tovarn::ui::qt {
namespace {

TEST(Surface, AMenuBelowARowOpensAtItsBottomThatFarRight) {
  application();
  PopupMenu menu;
  WidgetId row;
  Surface s({.width = 300, .height = 200});
  auto view = [&](Builder& b) {
    b.text(b.root(), "above");
    row = b.button(b.root(), "A row", {.look = ButtonLook::Row});
    menu.view(b, b.root());
  };
  s.show();
  s.frame(view, {});
  // The row where the user sees it: the window laid out before the keys open the menu.
  settle();
  // The row's id and place are settled by now, and the menu opened next is anchored to them.
  s.frame(view, {});
  settle();
  menu.open({MenuEntry::item(1, "Copy")}, MenuAnchor::below(row, 40));
  s.frame(view, {});
  settle();
  auto* qmenu = top(s)->findChild<QMenu*>();
  ASSERT_NE(qmenu, nullptr);
  QWidget* button = find_widget<QAbstractButton>(s, [](QAbstractButton*) { return true; });
  ASSERT_NE(button, nullptr);
  // The menu's corner is 40 to the right of the row's left edge and one row height below its top,
  // compared in screen coordinates because a popup is a window of its own.
  EXPECT_EQ(qmenu->pos(), button->mapToGlobal(QPoint(40, button->height())));
  qmenu->hide();
}

TEST(Surface, AOneLineFieldLetsArrowsAndEnterThroughAndTheWindowTellsItsFocus) {
  application();
  std::vector<Event> seen;
  WidgetId field;
  Surface s({.width = 300, .height = 200});
  auto view = [&](Builder& b) { field = b.text_field(b.root(), {.placeholder = "Find"}); };
  auto update = [&](WindowState&, std::span<const Event> events) {
    // Adds the events instead of replacing them, because the window's activation may be reported
    // in an earlier frame than the one being checked.
    seen.insert(seen.end(), events.begin(), events.end());
  };
  s.show();
  s.frame(view, update);
  top(s)->activateWindow();
  settle();
  auto* edit = find_widget<QLineEdit>(s, [](QLineEdit*) { return true; });
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Down);
  QTest::keyClick(edit, Qt::Key_Up);
  QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
  s.frame(view, update);
  std::vector<Chord> keys;
  for (const Event& e : seen)
    if (e.kind == EventKind::KeyPressed && e.widget == field) keys.push_back(e.chord());
  // Order matters as well as content, and Qt's Return comes out as Enter with its Shift kept.
  EXPECT_EQ(keys, (std::vector<Chord>{{KeyCode::Down, Modifiers::None},
                                      {KeyCode::Up, Modifiers::None},
                                      {KeyCode::Enter, Modifiers::Shift}}));
  // The user's picking stays with the window: the field took none of them as text.
  EXPECT_EQ(s.state().text(field), "");

  // Counts the focus events addressed to the window's root whose detail is the given value: 1 for
  // active, 0 for no longer active.
  auto told = [&](std::uint8_t active) {
    return std::count_if(seen.begin(), seen.end(), [&](const Event& e) {
      return e.kind == EventKind::WindowFocus && e.detail == active && e.widget == s.state().root();
    });
  };
  // The counts mean something only if the window really became active, so the test stops here
  // otherwise.
  ASSERT_TRUE(top(s)->isActiveWindow());
  EXPECT_EQ(told(1), 1);
  // A second window takes the activation away, which is what makes the first one report its loss.
  QWidget other;
  other.show();
  other.activateWindow();
  settle();
  s.frame(view, update);
  EXPECT_EQ(told(0), 1);
}

}  // namespace
}  // namespace tovarn::ui::qt
