// Action maps and action sets: what a frame's events mean, and shortcuts that invoke actions.

#include <gtest/gtest.h>

#include <memory>

#include "tovarn/ui/action_map.hpp"
#include "tovarn/ui/actions.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::ui {
namespace {

using testing::Driver;
using testing::Widget;

Event click(WidgetId id, std::uint8_t button = 0) {
  return {.kind = EventKind::Click, .detail = button, .widget = id};
}
Event toggled(WidgetId id, bool on) {
  return {.kind = EventKind::Toggled, .detail = static_cast<std::uint8_t>(on), .widget = id};
}

// ---- action maps

enum class Act { Save, Cancel, Share, Unshare, Search };

struct Bound {
  ActionMap<Act> map;
  WidgetId save, cancel, share, query;
  bool first = true;
  bool show_cancel = true;
  Driver d{[this](Builder& b) {
    map.prune(b.state());
    save = b.button(b.root(), "Save");
    map.bind(save, Binding<Act>::click(Act::Cancel));
    map.bind(save, Binding<Act>::click(Act::Save));  // bound again: the second stays
    if (show_cancel) {
      cancel = b.button(b.root(), "Cancel");
      map.bind(cancel, Binding<Act>::click(Act::Cancel));
    }
    share = b.toggle_switch(b.root(), "Shared", false);
    map.bind(share, Binding<Act>::toggle(
                        [](bool on) { return on ? std::optional(Act::Share) : std::nullopt; }));
    map.bind(share, Binding<Act>::click(Act::Unshare));
    query = b.text_field(b.root(), {});
    map.bind(query, Binding<Act>::submit([](std::string_view text) {
               return text.empty() ? std::nullopt : std::optional(Act::Search);
             }));
  }};
  Bound() { d.frame(); }
};

TEST(ActionMap, ResolvesEventsInOrderOneActionPerEvent) {
  Bound t;
  const WindowState& s = t.d.state();
  std::vector<Event> events{click(t.save),          click(t.cancel),         click(t.save, 1),
                            toggled(t.share, true), toggled(t.share, false), click(t.share)};
  EXPECT_EQ(t.map.resolve(s, events),
            (std::vector<Act>{Act::Save, Act::Cancel, Act::Share, Act::Unshare}));
  EXPECT_TRUE(t.map.resolve(s, {}).empty());
  // A submit binding reads the widget's current text.
  t.d.type(Widget(&t.d.state(), t.query), "mail");
  std::vector<Event> submit{{.kind = EventKind::Submitted, .widget = t.query}};
  EXPECT_EQ(t.map.resolve(s, submit), std::vector<Act>{Act::Search});
  // Events of other kinds and of unbound widgets yield nothing.
  std::vector<Event> other{{.kind = EventKind::TextChanged, .widget = t.query},
                           click(WidgetId{9, 99})};
  EXPECT_TRUE(t.map.resolve(s, other).empty());
}

TEST(ActionMap, BindingsOfGoneWidgetsStayUntilTheNextBuild) {
  Bound t;
  const WidgetId cancel = t.cancel;
  t.show_cancel = false;
  t.d.frame();  // cancel was pruned before this build and is gone after it
  EXPECT_TRUE(t.map.contains(cancel));
  EXPECT_TRUE(t.map.resolve(t.d.state(), std::vector<Event>{click(cancel)}).size() == 1);
  t.d.frame();
  EXPECT_FALSE(t.map.contains(cancel));
  // A widget that later takes the slot does not inherit the binding.
  t.show_cancel = true;
  WidgetId none;
  t.d.frame();
  EXPECT_EQ(t.cancel.slot, cancel.slot);
  EXPECT_NE(t.cancel, cancel);
  EXPECT_TRUE(t.map.resolve(t.d.state(), std::vector<Event>{click(cancel)}).empty());
  (void)none;
}

std::shared_ptr<ActionSet> sample_actions() {
  auto set = std::make_shared<ActionSet>();
  set->add({.id = 0, .label = "New login", .shortcut = *parse_chord("Ctrl+N")});
  set->add(
      {.id = 1, .label = "Copy password", .shortcut = *parse_chord("Ctrl+C"), .enabled = false});
  set->add({.id = 7, .label = "Lock", .shortcut = *parse_chord("Ctrl+L")});
  set->add({.id = 9, .label = "Quit", .shortcut = *parse_chord("Ctrl+Q")});
  return set;
}

TEST(Actions, ShortcutsInvokeEnabledActionsUnlessAFieldTakesTheChord) {
  auto set = sample_actions();
  std::vector<std::uint32_t> got;
  WidgetId field;
  Driver d(
      [&](Builder& b) {
        b.install(set);
        field = b.text_field(b.root(), {});
      },
      [&](WindowState&, std::span<const Event> e) { got = set->triggered(e); });
  d.frame();
  d.press("Ctrl+Q");
  d.press("Ctrl+L");
  d.frame();
  EXPECT_EQ(got, (std::vector<std::uint32_t>{9, 7}));
  d.focus(Widget(&d.state(), field));
  d.press("Ctrl+C");  // the field copies; the disabled action would not run anyway
  d.press("Ctrl+N");
  d.frame();
  EXPECT_EQ(got, std::vector<std::uint32_t>{0});
  // An invoked id the set does not hold, or another set's, yields nothing.
  std::vector<Event> foreign{
      {.kind = EventKind::ActionInvoked, .number = 4, .action_set = set->set_id()},
      {.kind = EventKind::ActionInvoked, .number = 9, .action_set = set->set_id() + 1000}};
  EXPECT_TRUE(set->triggered(foreign).empty());
  const auto rev = set->revision();
  set->set_enabled(7, true);  // unchanged
  EXPECT_EQ(set->revision(), rev);
  set->set_enabled(7, false);
  EXPECT_GT(set->revision(), rev);
}

}  // namespace
}  // namespace tovarn::ui
