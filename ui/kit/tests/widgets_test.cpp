// The composite widgets (password fields, dialogs, notices, menus, the palette), driven
// headless.

#include <gtest/gtest.h>

#include <string>

#include "tovarn/ui/kit/dialog.hpp"
#include "tovarn/ui/kit/menus.hpp"
#include "tovarn/ui/kit/notices.hpp"
#include "tovarn/ui/kit/password_field.hpp"
#include "tovarn/ui/kit/widgets.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::ui {
namespace {

using namespace std::chrono_literals;
using testing::Driver;
using testing::Widget;

// ---- password fields

struct Password {
  PasswordField field;
  // False drops the field from the view while its events are still asked for.
  bool build = true;
  std::vector<PasswordEvent> got;
  // Declared last because its callbacks use the members above through `this`.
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

  // The change is reported ahead of the Enter that follows it, so a caller has heard of the new
  // text before it handles the submit.
  p.d.type(input, "abc");  // three changes in one frame: one Changed
  p.d.press("Enter");
  p.d.frame();
  EXPECT_EQ(p.got, (std::vector<PasswordEvent>{PasswordEvent::Changed, PasswordEvent::Submitted}));
  EXPECT_EQ(p.d.focused().id(), input.id());

  // The field hands out its toggle's id, which is wrapped here to get a widget the driver can
  // click.
  Widget eye(&p.d.state(), p.field.toggle());
  p.d.click(eye);
  // Each click flips the state, so two in one frame report Shown, then Hidden, and leave the field
  // masked as before.
  p.d.click(eye, Modifiers::None, 1);  // any mouse button
  p.d.frame();
  EXPECT_EQ(p.got, (std::vector<PasswordEvent>{PasswordEvent::Shown, PasswordEvent::Hidden}));
  EXPECT_TRUE(p.d.field("unlock-password").masked());
  EXPECT_EQ(p.d.focused().id(), input.id());  // the button does not take the focus
  p.d.click(eye);
  p.d.frame();
  EXPECT_FALSE(p.d.field("unlock-password").masked());

  // Taking the text moves it out and leaves the input empty, which is why the next frame reports a
  // change.
  base::SecretString typed = p.field.take(p.d.state());
  EXPECT_EQ(typed.view(), "abc");
  p.d.frame();  // emptied from code: a change without an event
  EXPECT_EQ(p.got, std::vector<PasswordEvent>{PasswordEvent::Changed});
}

TEST(PasswordFieldTest, ReportsNothingWhenNotBuiltInTheLastFrame) {
  Password p;
  // The ids are kept from the frame that had the field, to act as input arriving late for widgets
  // no longer in the view.
  WidgetId input = p.field.input(), eye = p.field.toggle();
  p.build = false;
  p.d.frame();
  // Goes to the window state directly, with the ids of widgets that the last frame did not build.
  p.d.state().user_click(eye, 0, Modifiers::None);
  p.d.state().user_key(input, {KeyCode::Enter, Modifiers::None});
  p.d.frame();
  EXPECT_TRUE(p.got.empty());
  // The stale click must not flip the state silently either, or the password would be readable
  // when the field is built again.
  EXPECT_FALSE(p.field.shown());
}

// ---- banner and icon button

TEST(Widgets, BannerAndIconButtonAreBuiltAsTheyLook) {
  WidgetId column, button;
  Driver d([&](Builder& b) {
    // The banner returns its inner column, where a caller can add more content; the coloured row
    // around it is the column's parent.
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
  EXPECT_EQ(rs.background, Paint::of(Role::Warning, 0.12f));
  EXPECT_EQ(rs.border, Paint::of(Role::Warning, 0.35f));
  // The key combines a name with the icon's id, so the lookup also proves which icon was used.
  Widget icon = d.find(Key("banner-icon", icons::warning().id()));
  EXPECT_EQ(icon.parent().id(), row.id());
  EXPECT_EQ(icon.color_role(), Role::Warning);
  EXPECT_EQ(std::get<IconProps>(icon.node()->props).size, 20);
  EXPECT_EQ(col.style().grow, 1);
  EXPECT_EQ(col.style().gap, 8);
  EXPECT_EQ(d.find_text("Careful").color_role(), Role::Warning);
  EXPECT_EQ(d.find_text("Careful").parent().id(), column);

  Widget btn(&d.state(), button);
  // The label is a text child after the icon, not the button's own text, which stays empty.
  EXPECT_EQ(btn.text(), "");
  EXPECT_EQ(btn.style().gap, 6);
  EXPECT_EQ(btn.style().shrink, 0);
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
  // The last argument is the index of the default button, here Delete.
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
  // Answering does not remove the dialog: it stays until its owner drops it, so this one can be
  // answered three times in a row.
  EXPECT_EQ(answers, std::vector<DialogAnswer>{DialogAnswer::button(0)});
  d.press("Escape");
  d.frame();
  EXPECT_EQ(answers, std::vector<DialogAnswer>{DialogAnswer::dismissed()});
  // Focus is set explicitly because the earlier click and key press are not what this step is
  // about.
  d.focus(d.find_text("Delete"));
  d.press("Enter");  // on the focused button
  d.frame();
  EXPECT_EQ(answers, std::vector<DialogAnswer>{DialogAnswer::button(1)});
}

TEST(Dialogs, APasswordFieldTakesTheFocusAndEnterAnswersWithTheDefault) {
  MessageDialog dialog("Unlock", "", {"Cancel", "Unlock"}, 1);
  // With a password field the initial focus goes there instead of to the default button.
  dialog.with_password();
  std::vector<DialogAnswer> answers;
  Driver d([&](Builder& b) { dialog.view(b, b.root()); },
           [&](WindowState& s, std::span<const Event> e) { answers = dialog.answers(s, e); });
  d.frame();
  ASSERT_EQ(d.focused().id(), dialog.password()->input());
  d.type(d.focused(), "pw");
  d.press("Enter");
  d.frame();
  // Enter in the field counts as the default button, index 1. The answer carries no text; the
  // password is taken from the field separately.
  EXPECT_EQ(answers, std::vector<DialogAnswer>{DialogAnswer::button(1)});
  EXPECT_EQ(dialog.password()->take(d.state()).view(), "pw");
}

TEST(NoticesTest, RunOutOrAreClosedAndAskForAWakeUp) {
  Notices notices;
  std::vector<NoticeEvent> got;
  // The update callback needs the driver's clock, but the driver does not exist yet when the
  // callback is made. The pointer must be set before the first frame, since the callback
  // dereferences it unchecked.
  Driver* dp = nullptr;
  Driver d(
      [&](Builder& b) { notices.view(b, b.root()); },
      [&](WindowState& s, std::span<const Event> e) { got = notices.events(s, e, dp->now()); });
  dp = &d;
  // No duration is given, so the default applies: 4 s, as the wake-up below shows.
  const auto first = notices.show(NoticeKind::Success, "Saved.", d.now());
  const auto second = notices.show(NoticeKind::Error, "Could not save: disk full", d.now(), 10s);
  d.frame();
  ASSERT_FALSE(d.wake_requests().empty());
  // The wake-up is for the earliest end, 4 s, not the 10 s of the second notice.
  EXPECT_EQ(d.wake_requests().back(), d.now() + 4s);
  EXPECT_EQ(d.find_text("Saved.").color_role(), Role::Success);
  EXPECT_EQ(d.find_text("Could not save: disk full").color_role(), Role::Error);
  // Exactly the duration is enough to run out. The second notice still has 6 s left and stays.
  d.advance(4s);
  d.frame();
  EXPECT_EQ(got, (std::vector<NoticeEvent>{{NoticeEvent::Kind::RanOut, first}}));
  d.click(d.find(Key("notice", second)).descendant(Kind::Button));
  d.frame();
  EXPECT_EQ(got, (std::vector<NoticeEvent>{{NoticeEvent::Kind::Closed, second}}));
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(d.all(Kind::Overlay).empty());
}

std::shared_ptr<ActionSet> sample_actions() {
  auto set = std::make_shared<ActionSet>();
  // The ids have gaps and do not match positions, so a test that mixed up id and index would fail.
  set->add({.id = 0, .label = "New login", .shortcut = *parse_chord("Ctrl+N")});
  set->add(
      {.id = 1, .label = "Copy password", .shortcut = *parse_chord("Ctrl+C"), .enabled = false});
  set->add({.id = 7, .label = "Lock", .shortcut = *parse_chord("Ctrl+L")});
  set->add({.id = 9, .label = "Quit", .shortcut = *parse_chord("Ctrl+Q")});
  return set;
}

TEST(Menus, WindowMenuListsTheActionsAndReturnsTheChosenOne) {
  auto set = sample_actions();
  // `std::nullopt` becomes a separator, and Quit (9) is left out because the list does not name
  // it.
  WindowMenu menu(set, {0, std::nullopt, 1, 7});
  std::vector<std::uint32_t> got;
  Driver d([&](Builder& b) { menu.view(b, b.root()); },
           [&](WindowState& s, std::span<const Event> e) { got = menu.events(s, e); });
  d.frame();
  d.click(d.all(Kind::Button).at(0));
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
  // Chosen by action id, not by position: id 1 is Copy password, the third entry, while entry 1 is
  // the separator.
  d.choose(menus[0], 1);  // disabled: nothing
  d.frame();
  EXPECT_TRUE(got.empty());
  // The menu closes even though nothing was reported, so it has to be opened again for the next
  // choice.
  EXPECT_FALSE(menu.is_open());
  d.click(d.all(Kind::Button).at(0));
  d.frame();
  d.frame();
  d.choose(d.all(Kind::Menu).at(0), 7);
  d.frame();
  EXPECT_EQ(got, std::vector<std::uint32_t>{7});
  d.frame();
  EXPECT_TRUE(d.all(Kind::Menu).empty());
}

TEST(Menus, ReopeningAContextMenuMakesANewWidget) {
  PopupMenu menu;
  Driver d([&](Builder& b) { menu.view(b, b.root()); });
  menu.open({MenuEntry::item(1, "Rename...")}, MenuAnchor::point(10, 10));
  d.frame();
  WidgetId first = d.all(Kind::Menu).at(0).id();
  // Opened again while the first is still up: the old menu is replaced, not joined by a second
  // one.
  menu.open({MenuEntry::item(1, "Rename...")}, MenuAnchor::point(50, 50));
  d.frame();
  EXPECT_NE(d.all(Kind::Menu).at(0).id(), first);
  EXPECT_EQ(d.all(Kind::Menu).size(), 1u);
}

TEST(Fuzzy, MatchesInOrderAndMarksTheLetters) {
  auto lock = fuzzy_match("lo", "Lock");
  ASSERT_TRUE(lock);
  ASSERT_EQ(lock->marks.size(), 1u);
  // Marks are byte ranges with the end excluded, and neighbouring letters share one mark: "Lo" is
  // bytes 0 and 1. Case is ignored.
  EXPECT_EQ(lock->marks[0], (TextMark{0, 2}));
  auto login = fuzzy_match("lo", "New login");
  ASSERT_TRUE(login);
  // The l is at byte 4 and the o at byte 5, after "New ".
  EXPECT_EQ(login->marks[0], (TextMark{4, 6}));
  EXPECT_GT(lock->score, login->score);  // a match at the very start wins
  auto spread = fuzzy_match("cp", "Copy password");
  ASSERT_TRUE(spread);
  // The matched letters are not neighbours, so each gets its own mark.
  EXPECT_EQ(spread->marks.size(), 2u);
  EXPECT_FALSE(fuzzy_match("xyz", "Lock"));
  // Each typed letter needs its own place in the text, and "Lock" has only one k.
  EXPECT_FALSE(fuzzy_match("lockk", "Lock"));
  auto empty = fuzzy_match("", "Anything");
  // An empty pattern matches everything, so an unfiltered palette can list all its actions.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->marks.empty());
  // Letters beyond ASCII compare exactly and are marked whole.
  auto umlaut = fuzzy_match("ö", "Schlöss");
  ASSERT_TRUE(umlaut);
  // "Schl" takes bytes 0 to 3 and the ö two bytes in UTF-8, 4 and 5; a mark must not split them.
  EXPECT_EQ(umlaut->marks[0], (TextMark{4, 6}));
  // A broken lead byte is one character and does not hide the letter after it.
  auto broken = fuzzy_match("a",
                            "\xC3"
                            "a");
  ASSERT_TRUE(broken);
  // The lone byte 0xC3 announces a second byte, but "a" cannot continue it. It counts as one
  // character at 0, which leaves "a" at 1.
  EXPECT_EQ(broken->marks[0], (TextMark{1, 2}));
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
  // With an empty filter every action has a row, the disabled one included.
  EXPECT_EQ(d.all(Kind::Button).size(), 4u);
  d.type(filter, "lo");
  d.frame();
  d.frame();
  auto rows = palette.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].action, 7u);  // "Lock" before "New login"
  // The best match is highlighted without any key press, so Enter could pick it at once.
  EXPECT_EQ(palette.highlighted(), 7u);
  d.press("Down");
  d.frame();
  EXPECT_EQ(palette.highlighted(), 0u);
  d.press("Enter");
  d.frame();
  // Only the last event is compared, so others in the same frame would not matter. The 0 is the
  // action id of "New login", not a row number.
  EXPECT_EQ(got.back(), (PaletteEvent{PaletteEvent::Kind::Picked, 0}));
  EXPECT_FALSE(palette.is_open());

  palette.open();
  d.frame();
  d.type(d.focused(), "copy");
  d.frame();
  d.press("Enter");  // the only match is disabled
  d.frame();
  // Unlike the window menu, which closes on a disabled choice, the palette stays open.
  EXPECT_TRUE(palette.is_open());
  d.press("Escape");
  d.frame();
  EXPECT_FALSE(palette.is_open());
  d.frame();
  EXPECT_TRUE(d.all(Kind::Overlay).empty());
}

}  // namespace
}  // namespace tovarn::ui
