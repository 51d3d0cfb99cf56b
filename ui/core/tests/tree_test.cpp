// The widget tree: ids kept from frame to frame, keyed state, faults in a view's build, and what
// the builder tells a backend about changes.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::ui {
namespace {

using testing::Driver;
using testing::Widget;

// A small window: a counter with a button, a list of names each with a keyed field, and a
// keyed section whose key can change.
struct Sample {
  int count = 0;
  std::vector<std::string> names{"ann", "bob", "cid"};
  // Part of the section's key, so a new number makes a new section instead of changing the old
  // one.
  int section = 1;
  // Written by each build and read by sample_update, which matches clicks against it.
  WidgetId add_button;
};

// A key applies to the next widget added and to that one only. The rows are keyed by name, while
// the text and field inside them have no key and are told apart within their row.
void sample_view(Sample& s, Builder& b) {
  WidgetId root = b.column(b.root(), Style{}.pad(8).spacing(4));
  b.text(root, "Count: " + std::to_string(s.count));
  b.key("add");
  s.add_button = b.button(root, "Add", {.look = ButtonLook::Primary});
  WidgetId list = b.column(root);
  for (const auto& name : s.names) {
    b.key(Key("person", name));
    WidgetId row = b.row(list);
    b.text(row, name);
    b.text_field(row, {.placeholder = "Note about " + name});
  }
  b.key(Key("section", static_cast<std::uint64_t>(s.section)));
  WidgetId section = b.column(root);
  b.text_field(section, {.placeholder = "Section note"});
}

void sample_update(Sample& s, WindowState&, std::span<const Event> events) {
  for (const Event& e : events)
    if (e.is_primary_click() && e.widget == s.add_button) ++s.count;
}

// Both callbacks capture this object's address, so it must not be copied or moved. The sample is
// declared before the driver that uses it, and the constructor runs one frame so that a test can
// look up widgets at once.
struct SampleDriver {
  Sample s;
  Driver d{[this](Builder& b) { sample_view(s, b); },
           [this](WindowState& st, std::span<const Event> ev) { sample_update(s, st, ev); }};
  SampleDriver() { d.frame(); }
};

// The new count reaches the text only when the next frame builds the view again, so the test runs
// a frame before it looks.
TEST(Tree, ClickingAButtonFoundByKeyChangesTheState) {
  SampleDriver t;
  t.d.click(t.d.find("add"));
  t.d.frame();
  EXPECT_EQ(t.s.count, 1);
  EXPECT_TRUE(t.d.try_find_text("Count: 1"));
  // A click on a widget inside the button's parent but not on it changes nothing.
  t.d.click(t.d.find_text("Count: 1"));
  t.d.frame();
  EXPECT_EQ(t.s.count, 1);
}

TEST(Tree, KeyedFieldKeepsTextCaretAndFocusAcrossFramesAndReorder) {
  SampleDriver t;
  Widget bob = t.d.field(Key("person", "bob"));
  const WidgetId id = bob.id();
  t.d.type(bob, "likes tea");
  // Position 3 and anchor 5 differ, so a selection has to survive the frames as well, not just a
  // caret.
  t.d.set_caret(bob, 3, 5);
  t.d.frames(100);
  Widget after = t.d.field(Key("person", "bob"));
  EXPECT_EQ(after.id(), id);
  EXPECT_EQ(after.text(), "likes tea");
  EXPECT_EQ(t.d.state().caret(id).position, 3u);
  EXPECT_EQ(t.d.state().caret(id).anchor, 5u);
  EXPECT_EQ(t.d.focused().id(), id);

  // Reverse the siblings and drop one: bob's field is the same widget with the same state.
  t.s.names = {"cid", "bob"};
  t.d.frame();
  after = t.d.field(Key("person", "bob"));
  EXPECT_EQ(after.id(), id);
  EXPECT_EQ(after.text(), "likes tea");
  EXPECT_EQ(t.d.state().caret(id).position, 3u);
  EXPECT_EQ(t.d.focused().id(), id);
  EXPECT_FALSE(t.d.try_find(Key("person", "ann")));
}

// The field itself has no key; its identity hangs on the keyed column above it. When that key goes
// from 1 to 2, the old column and all below it are freed, typed text included.
TEST(Tree, KeyChangeDropsTheSubtreesState) {
  SampleDriver t;
  Widget note = t.d.field(Key("section", 1));
  const WidgetId old = note.id();
  t.d.type(note, "draft");
  t.d.frame();
  t.s.section = 2;
  t.d.frame();
  Widget fresh = t.d.field(Key("section", 2));
  EXPECT_NE(fresh.id(), old);
  EXPECT_EQ(fresh.text(), "");
  EXPECT_FALSE(t.d.state().exists(old));
  EXPECT_FALSE(t.d.focused());  // the focused field went with its subtree
}

TEST(Tree, DuplicateIdFailsTheTestNamingBothPlaces) {
  // Line numbers are part of this test: the first text call must stay exactly three lines below
  // this one and the second two lines after that. Nothing may be inserted between them, not even a
  // comment. The fault names the lines that add the widgets, not those that set the keys.
  const int first_line = __LINE__ + 3;
  auto view = [](Builder& b) {
    b.key("twin");
    b.text(b.root(), "first");
    b.key("twin");
    b.text(b.root(), "second");
  };
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    // The driver reports a view's fault as a test failure, so it is created and run while the
    // reporter above is in place, which collects the failure instead of failing this test.
    Driver d(view);
    d.frame();
  }
  // Checked after the reporter's scope has ended, so that a failure of these checks counts as a
  // real one.
  ASSERT_EQ(results.size(), 1);
  const auto& failure = results.GetTestPartResult(0);
  EXPECT_TRUE(failure.nonfatally_failed());
  std::string message = failure.message();
  EXPECT_NE(message.find("two widgets share the id of key \"twin\" under root"), std::string::npos)
      << message;
  // Only the file's base name is compared, since the compiler may give a longer path. Without a
  // slash, find_last_of returns npos, which wraps to 0 when 1 is added, and the whole name is
  // kept.
  const std::string base =
      std::string(__FILE__).substr(std::string(__FILE__).find_last_of('/') + 1);
  EXPECT_NE(message.find(base + ":" + std::to_string(first_line)), std::string::npos) << message;
  EXPECT_NE(message.find(base + ":" + std::to_string(first_line + 2)), std::string::npos)
      << message;
  // The failure itself is placed at the second widget, the one that made the clash.
  EXPECT_EQ(failure.line_number(), first_line + 2);
}

// A key has to be unique only among the children of one parent, so a search by key alone can find
// several widgets.
TEST(Tree, SameKeyUnderDifferentParentsIsFine) {
  Driver d([](Builder& b) {
    WidgetId a = b.column(b.root());
    WidgetId c = b.column(b.root());
    b.key("x");
    b.text(a, "one");
    b.key("x");
    b.text(c, "two");
  });
  d.frame();
  EXPECT_EQ(d.find_all("x").size(), 2u);
}

// Step 0 builds a text, step 1 builds nothing and so frees its slot, and step 2 builds a button
// that takes the slot. The variable first is set only in step 0 and keeps the stale id.
TEST(Tree, GoneWidgetsStopExistingAndReusedSlotsGetNewGenerations) {
  int step = 0;
  WidgetId first, second;
  Driver d([&](Builder& b) {
    if (step == 0) first = b.text(b.root(), "here");
    if (step == 2) second = b.button(b.root(), "other");
  });
  d.frame();
  ASSERT_TRUE(d.state().exists(first));
  step = 1;
  d.frame();
  EXPECT_FALSE(d.state().exists(first));
  step = 2;
  d.frame();
  EXPECT_TRUE(d.state().exists(second));
  EXPECT_FALSE(d.state().exists(first));
  EXPECT_EQ(second.slot, first.slot);              // the freed slot is used again...
  EXPECT_NE(second.generation, first.generation);  // ...under a new generation
  // The old id reads as empty text and not as the text of the widget now in its slot.
  EXPECT_EQ(d.state().text(first), "");
}

// Without a key, a widget is matched among siblings of its own kind. The text put in front makes
// the field the second child, but it is still the first text field, so its id and typed text stay.
TEST(Tree, UnkeyedWidgetsKeepIdsWhenASiblingOfAnotherKindAppears) {
  bool banner = false;
  WidgetId field;
  Driver d([&](Builder& b) {
    WidgetId col = b.column(b.root());
    if (banner) b.text(col, "A warning");
    field = b.text_field(col, {});
  });
  d.frame();
  WidgetId before = field;
  d.type(Widget(&d.state(), field), "kept");
  banner = true;
  d.frame();
  EXPECT_EQ(field, before);
  EXPECT_EQ(d.state().text(field), "kept");
}

TEST(Tree, ParentChainAnswersUpToTheRoot) {
  WidgetId label, row, col;
  Driver d([&](Builder& b) {
    col = b.column(b.root());
    row = b.button(col, "");
    label = b.text(row, "name");
  });
  d.frame();
  const WindowState& s = d.state();
  EXPECT_EQ(s.parent(label), row);
  EXPECT_EQ(s.parent(row), col);
  EXPECT_EQ(s.parent(col), s.root());
  // The root has no parent and answers with an invalid id, which ends a walk up the chain. An id
  // that names no widget answers the same way.
  EXPECT_FALSE(s.parent(s.root()).valid());
  EXPECT_FALSE(s.parent(WidgetId{99, 99}).valid());
}

TEST(Tree, AWidgetAddedUnderAGoneOrLeafParentIsReported) {
  WidgetId stale;
  bool first = true;
  Driver d([&](Builder& b) {
    // The second frame does not add the column again, so the id kept from the first frame names a
    // widget that is not in the frame being built.
    if (first) {
      stale = b.column(b.root());
      first = false;
      return;
    }
    b.text(stale, "orphan");
  });
  d.frame();
  EXPECT_NONFATAL_FAILURE(d.frame(), "not a container of this frame");
}

// Unlike a view's faults, these would corrupt the widget table: the program stops.
TEST(Tree, BuildingAfterTheFinishOrTwoFramesAtOnceStopsTheProgram) {
  // A death test runs its statement in a child process and matches what that writes to stderr
  // against the pattern, so the state is made inside the statement and this process goes on.
  EXPECT_DEATH(
      {
        WindowState s;
        Builder b(s, BootClock::now());
        b.finish();
        b.text(b.root(), "late");
      },
      "caller fault at .*tree_test.cpp.*added after its frame was finished");
  // Here the second builder's constructor stops the program, because the first has not finished
  // its frame on the same state.
  EXPECT_DEATH(
      {
        WindowState s;
        Builder one(s, BootClock::now());
        Builder two(s, BootClock::now());
      },
      "one frame at a time");
}

TEST(Tree, SecretFieldsNeverShowTheirTextAsPlainText) {
  WidgetId field;
  Driver d([&](Builder& b) { field = b.text_field(b.root(), {.secret = true, .masked = true}); });
  d.frame();
  d.type(Widget(&d.state(), field), "hunter2");
  // For a secret field the plain accessor gives an empty string, and the typed text is reached
  // only through the secret calls below.
  EXPECT_EQ(d.state().text(field), "");
  ASSERT_NE(d.state().secret_text(field), nullptr);
  EXPECT_EQ(d.state().secret_text(field)->view(), "hunter2");
  // Taking the secret hands the text over and leaves the field empty.
  base::SecretString taken = d.state().take_secret(field);
  EXPECT_EQ(taken.view(), "hunter2");
  EXPECT_TRUE(d.state().secret_text(field)->empty());
}

TEST(Tree, TextSetFromCodeMovesTheCaretAndCountsTheRevision) {
  WidgetId field;
  Driver d([&](Builder& b) { field = b.text_field(b.root(), {}); });
  d.frame();
  d.type(Widget(&d.state(), field), "ab");
  // Read after the typing, so that the difference below counts only the change made by set_text.
  std::uint64_t rev = d.state().text_revision(field);
  d.state().set_text(field, "hello");
  EXPECT_EQ(d.state().text(field), "hello");
  EXPECT_EQ(d.state().caret(field).position, 5u);
  // Both ends go behind the fifth and last byte of "hello", so nothing is selected.
  EXPECT_EQ(d.state().caret(field).anchor, 5u);
  EXPECT_EQ(d.state().text_revision(field), rev + 1);
  auto pushes = d.state().take_text_pushes();
  EXPECT_EQ(pushes, std::vector<WidgetId>{field});
}

// ---- what a backend is told

struct Flags {
  std::size_t created = 0, updated = 0, relaid = 0, reused = 0;
};
// One node can carry several flags and is then counted under each, so the numbers may add up to
// more than the nodes in the frame.
Flags count(const Frame& f) {
  Flags c;
  for (const Node& n : f.nodes) {
    if (n.changes & kCreated) ++c.created;
    if (n.changes & kUpdated) ++c.updated;
    if (n.changes & kRelayout) ++c.relaid;
    if (n.changes & kReused) ++c.reused;
  }
  return c;
}

// The driver's constructor has already built the first frame, in which the widgets were created;
// this second one has the same content.
TEST(Changes, AnUnchangedFrameReportsNothing) {
  SampleDriver t;
  t.d.frame();
  EXPECT_FALSE(t.d.tree().changed);
  Flags c = count(t.d.tree());
  EXPECT_EQ(c.created + c.updated + c.relaid, 0u);
  EXPECT_TRUE(t.d.tree().freed.empty());
}

// Only the "Count:" text depends on this number, so one node is updated and no parent has to lay
// out its children again.
TEST(Changes, OneChangedTextUpdatesOneNode) {
  SampleDriver t;
  t.s.count = 5;
  t.d.frame();
  Flags c = count(t.d.tree());
  EXPECT_EQ(c.updated, 1u);
  EXPECT_EQ(c.created, 0u);
  EXPECT_EQ(c.relaid, 0u);
}

TEST(Changes, InsertedAndRemovedChildrenRelayTheirParentOnly) {
  SampleDriver t;
  t.s.names = {"ann", "dee", "bob", "cid"};
  t.d.frame();
  Flags c = count(t.d.tree());
  EXPECT_EQ(c.created, 3u);  // row, text, field
  std::size_t relaid_old = 0;
  // A new row is flagged for layout too, because its own children are new, so created nodes are
  // left out to count only the widgets that were there before.
  for (const Node& n : t.d.tree().nodes)
    if ((n.changes & kRelayout) && !(n.changes & kCreated)) ++relaid_old;
  EXPECT_EQ(relaid_old, 1u);  // the list; the new row lays out its own new children
  t.s.names = {"ann", "bob", "cid"};
  t.d.frame();
  EXPECT_EQ(t.d.tree().freed.size(), 3u);
  EXPECT_EQ(count(t.d.tree()).relaid, 1u);
}

// The view passes false in both frames, so comparing its values alone would find no change and
// leave the user's tick on the screen. The node must be marked updated all the same.
TEST(Changes, UserToggleRepushesEvenWhenThePropsStayTheSame) {
  WidgetId box;
  Driver d([&](Builder& b) { box = b.check_box(b.root(), "Remember", false); });
  d.frame();
  d.toggle(Widget(&d.state(), box));
  d.frame();  // the update ignored it; the widget must be set back to off
  EXPECT_EQ(count(d.tree()).updated, 1u);
}

// ---- cached subtrees

struct Rows {
  std::vector<std::pair<std::uint64_t, std::string>> rows;
  int built = 0;
};

// Each row is cached under its key with a fingerprint of its title. While the fingerprint stays
// the same the inner function is not run and the old subtree is taken over, which the built
// counter shows. Whatever a row displays must go into the fingerprint, or the row would go stale.
void rows_view(Rows& r, Builder& b) {
  WidgetId list = b.column(b.root());
  for (const auto& [id, title] : r.rows) {
    // Setting the lowest bit keeps the fingerprint from ever being 0, at the price that two hashes
    // differing only in that bit count as equal.
    std::uint64_t fp = std::hash<std::string>{}(title) | 1;
    b.cached(list, Key("row", id), fp, [&](Builder& bb) {
      ++r.built;
      WidgetId row = bb.row(list);
      bb.text(row, title);
      bb.text(row, "detail");
      return row;
    });
  }
}

TEST(Cached, UnchangedRowsAreTakenOverWithoutBuilding) {
  Rows r;
  for (std::uint64_t i = 0; i < 50; ++i) r.rows.emplace_back(i, "title " + std::to_string(i));
  Driver d([&](Builder& b) { rows_view(r, b); });
  d.frame();
  EXPECT_EQ(r.built, 50);
  Widget row7 = d.find(Key("row", 7));
  d.frames(3);
  EXPECT_EQ(r.built, 50);
  EXPECT_EQ(d.find(Key("row", 7)).id(), row7.id());
  EXPECT_TRUE(d.try_find_text("title 7"));
  EXPECT_FALSE(d.tree().changed);

  // The new title changes one fingerprint, so one row is built again, 50 + 1 = 51. Its key is
  // unchanged and so is its id.
  r.rows[7].second = "renamed";
  d.frame();
  EXPECT_EQ(r.built, 51);
  EXPECT_EQ(d.find(Key("row", 7)).id(), row7.id());
  EXPECT_TRUE(d.try_find_text("renamed"));
  Flags c = count(d.tree());
  EXPECT_EQ(c.updated, 1u);
  // Each of the other 49 rows is taken over with its three nodes, the row and two texts: 147 in
  // all.
  EXPECT_EQ(c.reused, 49u * 3);
}

TEST(Cached, ReorderedCachedRowsKeepTheirIds) {
  Rows r;
  for (std::uint64_t i = 0; i < 5; ++i) r.rows.emplace_back(i, "t" + std::to_string(i));
  Driver d([&](Builder& b) { rows_view(r, b); });
  d.frame();
  WidgetId three = d.find(Key("row", 3)).id();
  std::reverse(r.rows.begin(), r.rows.end());
  d.frame();
  // The order is not part of a fingerprint, so the count remains at the five builds of the first
  // frame.
  EXPECT_EQ(r.built, 5);
  EXPECT_EQ(d.find(Key("row", 3)).id(), three);
  std::vector<Widget> children = Widget(&d.state(), d.state().parent(three)).children();
  ASSERT_EQ(children.size(), 5u);
  // Reversed, the rows run 4, 3, 2, 1, 0, which puts row 3 at index 1.
  EXPECT_EQ(children[1].id(), three);
  EXPECT_EQ(d.state().parent(d.find_text("t3").id()), three);
}

TEST(Cached, ASubtreeBuiltUnderAnotherParentIsRefused) {
  Driver d([](Builder& b) {
    WidgetId list = b.column(b.root());
    WidgetId other = b.column(b.root());
    // The function returns a row that it added under the other column, while cached was told to
    // place it under the list, so the subtree is refused with a failure.
    b.cached(list, Key("row", 1), 42, [&](Builder& bb) { return bb.row(other); });
  });
  EXPECT_NONFATAL_FAILURE(d.frame(), "was not built directly under its parent");
}

}  // namespace
}  // namespace tovarn::ui
