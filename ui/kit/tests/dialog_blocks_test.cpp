// The dialog blocks, and the dropdown list's open state that views read before changing a choice.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tovarn/ui/kit/dialog_blocks.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::ui {
namespace {

using testing::Driver;
using testing::Widget;

// A dialog rebuilt on each frame, counting the clicks its confirm button receives. The callbacks
// hold this, so the object must not be moved or copied. The driver is declared last, after the
// fields its callbacks use.
struct Dialog {
  bool disabled = false;
  int clicks = 0;
  WidgetId confirm{};
  Driver d{[this](Builder& b) {
             WidgetId card = dialog_heading(b, b.root(), "Title", 460);
             b.key("wide");
             b.text(card, std::string(400, 'x'));
             hint_text(b, card, "A hint");
             WidgetId row = spacer(b, card);
             b.button(row, "Cancel");
             b.key("confirm");
             confirm = dialog_button(b, row, "Confirm", disabled);
             // Focus is what sends the test's Enter and Space to this button.
             b.focus(confirm);
           },
           [this](WindowState&, std::span<const Event> events) {
             for (const Event& e : events)
               if (e.widget == confirm && e.kind == EventKind::Click) ++clicks;
           }};
};

TEST(DialogBlocksTest, CardTitleHintAndButtonRow) {
  Dialog t;
  t.d.frame();
  Widget title = t.d.find_text("Title");
  Widget card = title.parent();
  EXPECT_EQ(card.style().width, Dim::px(460));
  EXPECT_EQ(card.style().max_width, Dim::px(460));
  EXPECT_EQ(card.style().padding, Edges::all(20));
  // The card was reached through the title's parent, so this adds that the title comes first in
  // it.
  EXPECT_EQ(card.children().front().id(), title.id());
  EXPECT_EQ(title.text_style()->size, 18);
  EXPECT_EQ(title.text_style()->weight, 700);
  EXPECT_EQ(card.parent().style().width, Dim::full());
  EXPECT_EQ(card.parent().style().height, Dim::full());
  EXPECT_EQ(t.d.find_text("A hint").color_role(), Role::Muted);
  Widget row = t.d.find_text("Cancel").parent();
  EXPECT_EQ(row.style().gap, 8);
  EXPECT_EQ(row.style().margin.top, 8);
  EXPECT_EQ(t.d.find("confirm").look(), ButtonLook::Primary);
}

TEST(DialogBlocksTest, DisabledButtonKeepsItsLabelAndIgnoresClicksAndKeys) {
  // The enabled round shows that the same click and keys do reach the button; without it, a count
  // of 0 in the disabled round would prove little.
  for (bool disabled : {false, true}) {
    Dialog t;
    t.disabled = disabled;
    t.d.frames(2);
    Widget confirm = t.d.find_text("Confirm");
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm.enabled(), !disabled);
    t.d.click(confirm);
    t.d.press("Enter");
    t.d.press("Space");
    t.d.frame();
    if (disabled)
      EXPECT_EQ(t.clicks, 0);
    else
      EXPECT_GE(t.clicks, 1);
  }
}

TEST(DropdownTest, ListOpenStateFollowsTheUserAndEndsWithTheWidget) {
  bool build = true;
  std::vector<std::string> labels{"a", "b"};
  Driver d([&](Builder& b) {
    if (!build) return;
    b.key("choice");
    b.dropdown(b.root(), labels, 0);
  });
  d.frame();
  // The key keeps the widget's id the same from frame to frame, so this handle serves until the
  // widget is left out.
  Widget choice = d.find("choice");
  EXPECT_FALSE(d.state().list_open(choice.id()));
  d.open_list(choice);
  EXPECT_TRUE(d.state().list_open(choice.id()));
  // Building the same dropdown again must not close its list.
  d.frame();
  EXPECT_TRUE(d.state().list_open(choice.id()));
  d.open_list(choice, false);
  EXPECT_FALSE(d.state().list_open(choice.id()));
  d.open_list(choice);
  // The list is open when one frame leaves the dropdown out. Built again under the same key, it
  // must start closed and not take up the old open state.
  build = false;
  d.frame();
  build = true;
  d.frame();
  EXPECT_FALSE(d.state().list_open(d.find("choice").id()));
}

}  // namespace
}  // namespace tovarn::ui
