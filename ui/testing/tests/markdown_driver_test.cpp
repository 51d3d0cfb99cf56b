// The driver plays a Markdown editor and preview back without Qt: typing with the "[["
// completion, a Ctrl+clicked link in the editor, and a link and a task box clicked in the preview.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::ui::testing {
namespace {

// Plays user input against an editor and a preview built in one window, then checks widget state
// and the events the window reported. Input calls only take effect in the update callback at the
// next frame(), so each block acts, runs a frame and then compares.
TEST(MarkdownDriver, EditorAndPreviewPlayBack) {
  auto doc = std::make_shared<const MarkdownDoc>(
      parse_markdown("- [ ] call [Ann](mailto:ann@example.org)\n- [x] done\n"));
  std::vector<Event> seen;
  WidgetId editor, preview;
  Driver d(
      [&](Builder& b) {
        b.key("editor");
        editor = b.markdown_editor(b.root(), {.placeholder = "Write", .trigger = "[["});
        b.key("preview");
        preview = b.markdown_preview(b.root(), doc, PreviewStyle::from(b.theme()));
      },
      [&](WindowState&, std::span<const Event> events) {
        // Replaces the list, so seen holds the latest frame's events alone.
        seen.assign(events.begin(), events.end());
      });
  d.frame();
  auto kinds = [&] {
    std::vector<EventKind> k;
    for (const Event& e : seen) k.push_back(e.kind);
    return k;
  };

  d.type(d.field("editor"), "See [[pl");
  d.frame();
  ASSERT_TRUE(d.state().completion(editor));
  EXPECT_EQ(d.state().completion(editor)->query, "pl");
  // "See " is 4 bytes long, so the trigger starts at offset 4; the query is what follows "[[".
  EXPECT_EQ(d.state().completion(editor)->begin, 4u);
  d.press("Backspace");
  d.press("Backspace");
  d.press("Backspace");
  d.frame();
  EXPECT_FALSE(d.state().completion(editor));
  const auto after_backspaces = kinds();
  // Going from "pl" to "p" to "" changes the query twice; the third Backspace breaks the trigger
  // and ends the completion.
  EXPECT_EQ(
      std::count(after_backspaces.begin(), after_backspaces.end(), EventKind::CompletionChanged),
      3);

  d.type(d.field("editor"), "[x](https://example.org/x)");
  d.activate_link(d.find("editor"), "https://example.org/x");
  d.frame();
  // Typing reports events in this same frame, so just the last one is compared.
  EXPECT_EQ(kinds().back(), EventKind::LinkActivated);
  EXPECT_EQ(d.state().activated_link(editor), "https://example.org/x");

  d.activate_link(d.find("preview"), "mailto:ann@example.org");
  d.click_task(d.find("preview"), 0);
  d.frame();
  EXPECT_EQ(kinds(), (std::vector{EventKind::LinkActivated, EventKind::TaskToggled}));
  EXPECT_EQ(d.state().activated_link(preview), "mailto:ann@example.org");
  // The view passes the same const doc again, so the ticked box lives in the widget's text.
  EXPECT_EQ(d.find("preview").text(), "- [x] call [Ann](mailto:ann@example.org)\n- [x] done\n");
}

}  // namespace
}  // namespace tovarn::ui::testing
