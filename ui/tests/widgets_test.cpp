// Action maps, password fields and the toolkit's composite widgets, driven headless.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gallery.hpp"
#include "tovarn/ui/action_map.hpp"
#include "tovarn/ui/dialog.hpp"
#include "tovarn/ui/menus.hpp"
#include "tovarn/ui/notices.hpp"
#include "tovarn/ui/password_field.hpp"
#include "tovarn/ui/testing/driver.hpp"
#include "tovarn/ui/widgets.hpp"

namespace tovarn::ui {
namespace {

using namespace std::chrono_literals;
using testing::Driver;
using testing::Widget;

// Drives action maps, password fields, dialogs, notices, menus, the command palette and the
// gallery without a display. In most tests the view lambda builds the widget and the update lambda
// stores what the widget made of the frame's events, so a check after frame() sees the latest
// frame's results alone. The action map tests pass hand-made events straight to resolve instead,
// using the small helpers here. Bound and Password set up the driver for tests that share a view.
Event click(WidgetId id, std::uint8_t button = 0) {
  return {.kind = EventKind::Click, .detail = button, .widget = id};
}
// detail carries the new state as 0 or 1 here, where a click keeps its mouse button in the same
// field.
Event toggled(WidgetId id, bool on) {
  return {.kind = EventKind::Toggled, .detail = static_cast<std::uint8_t>(on), .widget = id};
}

// ---- action maps

enum class Act { Save, Cancel, Share, Unshare, Search };

// Builds and binds its widgets anew each frame. The driver is declared last because its lambda
// uses the other members through this, and the constructor runs a frame so that the ids are valid
// when a test starts.
struct Bound {
  ActionMap<Act> map;
  WidgetId save, cancel, share, query;
  bool first = true;
  bool show_cancel = true;
  Driver d{[this](Builder& b) {
    // Runs before this frame's widgets are built, so it judges by the previous build. A widget
    // left out now therefore keeps its binding for one more frame.
    map.prune(b.state());
    save = b.button(b.root(), "Save");
    map.bind(save, Binding<Act>::click(Act::Cancel));
    map.bind(save, Binding<Act>::click(Act::Save));  // bound again: the second stays
    if (show_cancel) {
      cancel = b.button(b.root(), "Cancel");
      map.bind(cancel, Binding<Act>::click(Act::Cancel));
    }
    share = b.toggle_switch(b.root(), "Shared", false);
    // Bindings of different kinds live side by side on one widget, unlike the two click bindings
    // on save. Returning nullopt makes an event yield no action, here when the switch goes off.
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
  // Six events give four actions: the click with button 1 does not match a click binding, and
  // switching off maps to nullopt.
  EXPECT_EQ(t.map.resolve(s, events),
            (std::vector<Act>{Act::Save, Act::Cancel, Act::Share, Act::Unshare}));
  EXPECT_TRUE(t.map.resolve(s, {}).empty());
  // A submit binding reads the widget's current text.
  t.d.type(Widget(&t.d.state(), t.query), "mail");
  // The event carries no text of its own, so "mail" can only come from the state.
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
  // An event for the widget that arrives in between still gets its action.
  EXPECT_TRUE(t.map.resolve(t.d.state(), std::vector<Event>{click(cancel)}).size() == 1);
  t.d.frame();
  EXPECT_FALSE(t.map.contains(cancel));
  // A widget that later takes the slot does not inherit the binding.
  t.show_cancel = true;
  WidgetId none;
  t.d.frame();
  // The slot is used again but the ids differ, so a late click with the old id finds no binding
  // and cannot set off the new button.
  EXPECT_EQ(t.cancel.slot, cancel.slot);
  EXPECT_NE(t.cancel, cancel);
  EXPECT_TRUE(t.map.resolve(t.d.state(), std::vector<Event>{click(cancel)}).empty());
  (void)none;
}

// ---- password fields

struct Password {
  PasswordField field;
  bool build = true;
  std::vector<PasswordEvent> got;
  Driver d{
      [this](Builder& b) {
        if (build) field.view(b, b.root(), "unlock-password");
      },
      [this](WindowState& s, std::span<const Event> events) { got = field.events(s, events); }};
  Password() { d.frame(); }
};

TEST(PasswordFieldTest, ShowHideTypingAndEnter) {
  Password p;
  Widget input = p.d.field("unlock-password");
  EXPECT_TRUE(input.masked());
  EXPECT_TRUE(input.secret());
  EXPECT_EQ(input.placeholder(), "Master password");
  p.d.frame();
  EXPECT_TRUE(p.got.empty());  // a new field has not changed

  p.d.type(input, "abc");  // three changes in one frame: one Changed
  p.d.press("Enter");
  p.d.frame();
  EXPECT_EQ(p.got, (std::vector<PasswordEvent>{PasswordEvent::Changed, PasswordEvent::Submitted}));
  EXPECT_EQ(p.d.focused().id(), input.id());

  Widget eye(&p.d.state(), p.field.toggle());
  p.d.click(eye);
  p.d.click(eye, Modifiers::None, 1);  // any mouse button
  p.d.frame();
  // Both clicks fall in one frame and each gets its own event, in order; the field ends hidden, so
  // it is masked again.
  EXPECT_EQ(p.got, (std::vector<PasswordEvent>{PasswordEvent::Shown, PasswordEvent::Hidden}));
  EXPECT_TRUE(p.d.field("unlock-password").masked());
  EXPECT_EQ(p.d.focused().id(), input.id());  // the button does not take the focus
  p.d.click(eye);
  p.d.frame();
  EXPECT_FALSE(p.d.field("unlock-password").masked());

  // take() hands the text over and empties the field, even while it is shown.
  base::SecretString typed = p.field.take(p.d.state());
  EXPECT_EQ(typed.view(), "abc");
  p.d.frame();  // emptied from code: a change without an event
  EXPECT_EQ(p.got, std::vector<PasswordEvent>{PasswordEvent::Changed});
}

TEST(PasswordFieldTest, ReportsNothingWhenNotBuiltInTheLastFrame) {
  Password p;
  // Saved before the field disappears, so that input can still be sent to the old ids below.
  WidgetId input = p.field.input(), eye = p.field.toggle();
  p.build = false;
  p.d.frame();
  // Goes straight to the state, because the widgets are no longer in the tree for the driver to
  // find.
  p.d.state().user_click(eye, 0, Modifiers::None);
  p.d.state().user_key(input, {KeyCode::Enter, Modifiers::None});
  p.d.frame();
  EXPECT_TRUE(p.got.empty());
  EXPECT_FALSE(p.field.shown());
}

// ---- banner and icon button

TEST(Widgets, BannerAndIconButtonAreBuiltAsTheyLook) {
  WidgetId column, button;
  Driver d([&](Builder& b) {
    // banner() returns the inner column, where a caller can add more; the coloured row around it
    // is reached as its parent.
    column = banner(b, b.root(), BannerKind::Warning, icons::warning(), "Careful");
    button =
        icon_button(b, b.root(), icons::search(), "Find", Color::rgb(0x112233), Style{}.pad(4));
  });
  d.frame();
  Widget col(&d.state(), column);
  Widget row = col.parent();
  const Style& rs = row.style();
  EXPECT_EQ(row.kind(), Kind::Row);
  EXPECT_EQ(rs.padding, Edges::all(12));
  EXPECT_EQ(rs.gap, 10);
  EXPECT_EQ(rs.radius, 6);
  // Background and border take the same role at different strengths, so the kind alone sets the
  // banner's colour.
  EXPECT_EQ(rs.background, Paint::of(Role::Warning, 0.12f));
  EXPECT_EQ(rs.border, Paint::of(Role::Warning, 0.35f));
  Widget icon = d.find(Key("banner-icon", icons::warning().id()));
  EXPECT_EQ(icon.parent().id(), row.id());
  EXPECT_EQ(icon.color_role(), Role::Warning);
  EXPECT_EQ(std::get<IconProps>(icon.node()->props).size, 20);
  EXPECT_EQ(col.style().grow, 1);
  EXPECT_EQ(col.style().gap, 8);
  EXPECT_EQ(d.find_text("Careful").color_role(), Role::Warning);
  EXPECT_EQ(d.find_text("Careful").parent().id(), column);

  Widget btn(&d.state(), button);
  // The button has no text itself: icon and label are its two children, so a search by text finds
  // the label.
  EXPECT_EQ(btn.text(), "");
  EXPECT_EQ(btn.style().gap, 6);
  EXPECT_EQ(btn.style().shrink, 0);
  // Padding comes from the style passed in, while the gap of 6 and the shrink of 0 are the
  // button's own and survive the merge.
  EXPECT_EQ(btn.style().padding, Edges::all(4));
  auto kids = btn.children();
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(std::get<IconProps>(kids[0].node()->props).size, 18);
  EXPECT_EQ(std::get<IconProps>(kids[0].node()->props).tint, Paint::of(Color::rgb(0x112233)));
  EXPECT_EQ(kids[1].text(), "Find");
}

// ---- dialogs, notices, menus, palette

TEST(Dialogs, AnsweredByButtonIndexOrDismissed) {
  std::optional<MessageDialog> dialog;
  // The last argument is the index of the default button, so 1 means "Delete".
  dialog.emplace("Delete this login?", "It goes everywhere.",
                 std::vector<std::string>{"Cancel", "Delete"}, 1);
  std::vector<DialogAnswer> answers;
  Driver d(
      [&](Builder& b) {
        if (dialog) dialog->view(b, b.root());
      },
      [&](WindowState& s, std::span<const Event> e) {
        if (dialog) answers = dialog->answers(s, e);
      });
  d.frame();
  EXPECT_EQ(d.focused().text(), "Delete");  // the default button takes the focus
  EXPECT_EQ(d.find_text("Delete").look(), ButtonLook::Primary);
  d.click(d.find_text("Cancel"));
  d.frame();
  // Answers carry the position in the label list: "Cancel" is 0.
  EXPECT_EQ(answers, std::vector<DialogAnswer>{DialogAnswer::button(0)});
  d.press("Escape");
  d.frame();
  EXPECT_EQ(answers, std::vector<DialogAnswer>{DialogAnswer::dismissed()});
  d.focus(d.find_text("Delete"));
  d.press("Enter");  // on the focused button
  d.frame();
  EXPECT_EQ(answers, std::vector<DialogAnswer>{DialogAnswer::button(1)});
}

TEST(Dialogs, APasswordFieldTakesTheFocusAndEnterAnswersWithTheDefault) {
  MessageDialog dialog("Unlock", "", {"Cancel", "Unlock"}, 1);
  // Called before the first frame, so the field is there when the focus is first given.
  dialog.with_password();
  std::vector<DialogAnswer> answers;
  Driver d([&](Builder& b) { dialog.view(b, b.root()); },
           [&](WindowState& s, std::span<const Event> e) { answers = dialog.answers(s, e); });
  d.frame();
  // The field wins the focus over the default button. From there Enter answers with button 1, just
  // as a click on "Unlock" would.
  ASSERT_EQ(d.focused().id(), dialog.password()->input());
  d.type(d.focused(), "pw");
  d.press("Enter");
  d.frame();
  EXPECT_EQ(answers, std::vector<DialogAnswer>{DialogAnswer::button(1)});
  // Answering does not empty the field; the text stays until it is taken.
  EXPECT_EQ(dialog.password()->take(d.state()).view(), "pw");
}

TEST(NoticesTest, RunOutOrAreClosedAndAskForAWakeUp) {
  Notices notices;
  std::vector<NoticeEvent> got;
  // The update lambda needs the driver's clock, but d cannot be used while it is being
  // constructed. The pointer is set before the first frame, and so before the lambda first runs.
  Driver* dp = nullptr;
  Driver d(
      [&](Builder& b) { notices.view(b, b.root()); },
      [&](WindowState& s, std::span<const Event> e) { got = notices.events(s, e, dp->now()); });
  dp = &d;
  // Without a duration the notice lasts 4 s, as the wake-up below shows; the second asks for 10 s.
  const auto first = notices.show(NoticeKind::Success, "Saved.", d.now());
  const auto second = notices.show(NoticeKind::Error, "Could not save: disk full", d.now(), 10s);
  d.frame();
  ASSERT_FALSE(d.wake_requests().empty());
  // The wake-up is for the notice that ends first: 4 s, not 10 s.
  EXPECT_EQ(d.wake_requests().back(), d.now() + 4s);
  EXPECT_EQ(d.find_text("Saved.").color_role(), Role::Success);
  EXPECT_EQ(d.find_text("Could not save: disk full").color_role(), Role::Error);
  d.advance(4s);
  d.frame();
  // The second notice has 6 s left, so one event is reported.
  EXPECT_EQ(got, (std::vector<NoticeEvent>{{NoticeEvent::Kind::RanOut, first}}));
  // The key holds the id that show() returned, which picks the right notice; its button closes it.
  d.click(d.find(Key("notice", second)).descendant(Kind::Button));
  d.frame();
  EXPECT_EQ(got, (std::vector<NoticeEvent>{{NoticeEvent::Kind::Closed, second}}));
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(d.all(Kind::Overlay).empty());
}

// The ids have gaps, so a test that mixed up id and position would fail: "Lock" is third in the
// set but has id 7. parse_chord's result is dereferenced unchecked, so each chord here must parse.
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
  // The order is that of the key presses, not of the set, where 7 comes before 9.
  EXPECT_EQ(got, (std::vector<std::uint32_t>{9, 7}));
  d.focus(Widget(&d.state(), field));
  d.press("Ctrl+C");  // the field copies; the disabled action would not run anyway
  d.press("Ctrl+N");
  d.frame();
  // A focused field takes just the chords it uses itself: Ctrl+N passes through it to the action.
  EXPECT_EQ(got, std::vector<std::uint32_t>{0});
  // An invoked id the set does not hold, or another set's, yields nothing.
  std::vector<Event> foreign{
      {.kind = EventKind::ActionInvoked, .number = 4, .action_set = set->set_id()},
      {.kind = EventKind::ActionInvoked, .number = 9, .action_set = set->set_id() + 1000}};
  EXPECT_TRUE(set->triggered(foreign).empty());
  // The revision moves only on a real change, so equal revisions mean that nothing needs
  // rebuilding.
  const auto rev = set->revision();
  set->set_enabled(7, true);  // unchanged
  EXPECT_EQ(set->revision(), rev);
  set->set_enabled(7, false);
  EXPECT_GT(set->revision(), rev);
}

TEST(Menus, WindowMenuListsTheActionsAndReturnsTheChosenOne) {
  auto set = sample_actions();
  // The list picks actions by id and sets their order; nullopt becomes a separator. Id 9 is left
  // out, so "Quit" has no entry.
  WindowMenu menu(set, {0, std::nullopt, 1, 7});
  std::vector<std::uint32_t> got;
  Driver d([&](Builder& b) { menu.view(b, b.root()); },
           [&](WindowState& s, std::span<const Event> e) { got = menu.events(s, e); });
  d.frame();
  d.click(d.all(Kind::Button).at(0));
  // The first frame hands the click to the menu, the second builds the entries it opened.
  d.frame();
  d.frame();
  auto menus = d.all(Kind::Menu);
  ASSERT_EQ(menus.size(), 1u);
  const auto& entries = std::get<MenuProps>(menus[0].node()->props).entries;
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].label, "New login");
  EXPECT_EQ(entries[0].shortcut, "Ctrl+N");
  EXPECT_EQ(entries[1].type, MenuEntry::Type::Separator);
  EXPECT_FALSE(entries[2].enabled);
  // Choosing a disabled entry returns no action, yet the menu still closes, so it has to be opened
  // again below.
  d.choose(menus[0], 1);  // disabled: nothing
  d.frame();
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(menu.is_open());
  d.click(d.all(Kind::Button).at(0));
  d.frame();
  d.frame();
  d.choose(d.all(Kind::Menu).at(0), 7);
  d.frame();
  EXPECT_EQ(got, std::vector<std::uint32_t>{7});
  // The choice closed the menu in the last update; this frame builds the window without it.
  d.frame();
  EXPECT_TRUE(d.all(Kind::Menu).empty());
}

TEST(Menus, ReopeningAContextMenuMakesANewWidget) {
  PopupMenu menu;
  Driver d([&](Builder& b) { menu.view(b, b.root()); });
  menu.open({MenuEntry::item(1, "Rename...")}, MenuAnchor::point(10, 10));
  d.frame();
  WidgetId first = d.all(Kind::Menu).at(0).id();
  menu.open({MenuEntry::item(1, "Rename...")}, MenuAnchor::point(50, 50));
  d.frame();
  // A new id means the second menu does not carry on as the first at another point, and the count
  // of one shows that the first is gone.
  EXPECT_NE(d.all(Kind::Menu).at(0).id(), first);
  EXPECT_EQ(d.all(Kind::Menu).size(), 1u);
}

TEST(Palette, FiltersPicksAndCloses) {
  auto set = sample_actions();
  CommandPalette palette(set);
  std::vector<PaletteEvent> got;
  Driver d([&](Builder& b) { palette.view(b, b.root()); },
           [&](WindowState& s, std::span<const Event> e) { got = palette.events(s, e); });
  palette.open();
  d.frame();
  Widget filter = d.focused();
  ASSERT_EQ(filter.kind(), Kind::TextField);
  // With an empty filter each action has a row, the disabled one included.
  EXPECT_EQ(d.all(Kind::Button).size(), 4u);
  d.type(filter, "lo");
  // One frame takes in the typed text, the next shows the filtered rows.
  d.frame();
  d.frame();
  auto rows = palette.rows();
  // "lo" is found in "Lock" and "New login"; "Copy password" and "Quit" have no l at all.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].action, 7u);  // "Lock" before "New login"
  EXPECT_EQ(palette.highlighted(), 7u);
  d.press("Down");
  d.frame();
  // This is an action id, not a row number: Down moved from "Lock" (7) to "New login" (0).
  EXPECT_EQ(palette.highlighted(), 0u);
  d.press("Enter");
  d.frame();
  EXPECT_EQ(got.back(), (PaletteEvent{PaletteEvent::Kind::Picked, 0}));
  EXPECT_FALSE(palette.is_open());

  palette.open();
  d.frame();
  d.type(d.focused(), "copy");
  d.frame();
  d.press("Enter");  // the only match is disabled
  d.frame();
  EXPECT_TRUE(palette.is_open());
  d.press("Escape");
  d.frame();
  EXPECT_FALSE(palette.is_open());
  // Escape closes the palette in the update, so it takes one more build for the overlay to go.
  d.frame();
  EXPECT_TRUE(d.all(Kind::Overlay).empty());
}

TEST(Gallery, BuildsEveryWidgetKindWithoutFaults) {
  gallery::Gallery g;
  Driver d([&](Builder& b) { gallery::view(g, b); },
           [&](WindowState& s, std::span<const Event> e) {
             gallery::update(g, s, e, BootClock::now());
           });
  std::set<Kind> kinds;
  // Page 0 comes last so that its site rows are on screen for the clicks below. The kinds of both
  // pages go into one set, which has to reach kKindCount, so a new widget kind fails here until
  // the gallery shows it.
  for (int page : {1, 0}) {
    gallery::stage(g, page, d.now());
    d.frames(2);
    for (const Node& n : d.tree().nodes) kinds.insert(n.kind);
  }
  EXPECT_EQ(kinds.size(), kKindCount);
  // Ctrl adds a row to the selection, a plain click selects one.
  d.click(d.find(Key("site", 4)), Modifiers::Ctrl);
  d.frame();
  // Rows 1 and 2 were selected already; the Ctrl click adds 4 and keeps them.
  EXPECT_EQ(g.selection.selected, (std::vector<int>{1, 2, 4}));
  d.click(d.find(Key("site", 0)));
  // The plain click on row 0 drops the old selection and sets the start of the range, so Shift on
  // row 3 selects 0 to 3.
  d.click(d.find(Key("site", 3)), Modifiers::Shift);
  d.frame();
  EXPECT_EQ(g.selection.selected, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace tovarn::ui
