// Links between notes: putting one in (from "Link to note" and from the "[[" completion), opening
// activated ones, and the "Linked from" row, over a real notes.db with the headless driver and
// the desktop fakes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "storage_testing.hpp"
#include "tovarn/notes_app/body/choosers.hpp"
#include "tovarn/notes_app/body/links.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/ui/desktop/fakes/desktop.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::notes_app {
namespace {

using namespace testing;
using ui::testing::Driver;

// A stored body that no key opens.
base::SecretBytes junk() {
  return base::SecretBytes{'j', 'u', 'n', 'k'};
}

std::string link_to(std::string_view title, const ItemId& id) {
  return std::string(note::note_link(title, id).view());
}

// An editor with its "[[" completion, as the pane mounts them, with the update's steps 13 and 17
// over each frame's events; `shown` false stands for the pane in Preview (no editor).
struct Editing {
  Notes n;
  std::optional<ui::WidgetId> editor{};
  bool shown = true;
  std::string start_text{};
  Driver d{[this](ui::Builder& b) { view(b); },
           [this](ui::WindowState& state, std::span<const ui::Event> events) {
             ui::WindowContext ctx{n.ctx(), ui::WindowId{1}, state};
             insert_link_events(*n.app, ctx, editor, events);
             completion_events(*n.app, ctx, editor, events);
           }};

  void view(ui::Builder& b) {
    editor.reset();
    const ui::WidgetId column = b.column(b.root());
    b.key("search");
    b.text_field(column, {});
    if (shown) {
      b.key("editor");
      editor = b.markdown_editor(column, {.text = start_text, .trigger = LinkCompletion::kTrigger});
      n.app->completion.view(b, column, *editor);
    }
    chooser_overlays(*n.app, b, editor);
  }
  ui::testing::Widget field() { return d.field("editor"); }
};

TEST(InsertLink, TheCompletionsChoiceReplacesTheTriggerAndTheQuery) {
  Editing e;
  const ItemId plan = e.n.put(note_of("Plan\nsteps"));
  const ItemId places = e.n.put(note_of("Places to see"));
  e.n.put(note_of("Shopping"));
  ASSERT_TRUE(load_notes(*e.n.app));
  e.d.frame();
  // Two-byte letters before the trigger: the range is in bytes, and no character is cut.
  e.d.type(e.field(), "Übung [[pla");
  e.d.frame();
  ASSERT_TRUE(e.n.app->completion.is_open());
  std::vector<std::string> offered;
  for (const auto& row : e.n.app->completion.rows().popup_rows()) offered.push_back(row.label);
  EXPECT_EQ(offered, (std::vector<std::string>{"Plan", "Places to see"}));
  e.d.press("Enter");
  e.d.frame();
  EXPECT_EQ(e.field().text(), "Übung " + link_to("Plan", plan));
  EXPECT_FALSE(e.n.app->completion.is_open());
  EXPECT_TRUE(e.n.notices().empty());

  // The text after the caret stays; a click on a row chooses it.
  e.d.set_caret(e.field(), 0);
  e.d.type(e.field(), "[[pl ");
  e.d.frame();
  e.d.set_caret(e.field(), 4);
  e.d.frame();
  ASSERT_TRUE(e.n.app->completion.is_open());
  e.d.press("Down");
  e.d.frame();
  const auto popup = e.d.all(ui::Kind::CompletionPopup);
  ASSERT_EQ(popup.size(), 1u);
  e.d.choose(popup[0], 1);
  e.d.frame();
  EXPECT_EQ(e.field().text(), link_to("Places to see", places) + " Übung " + link_to("Plan", plan));
}

TEST(InsertLink, EscapeClosesTheCompletionUntilTheTriggerIsTypedAgain) {
  Editing e;
  e.n.put(note_of("Plan"));
  ASSERT_TRUE(load_notes(*e.n.app));
  e.d.frame();
  e.d.type(e.field(), "[[zz");
  e.d.frame();
  ASSERT_TRUE(e.n.app->completion.is_open());
  EXPECT_TRUE(e.n.app->completion.rows().rows().empty());  // "No note matches"
  e.d.press("Enter");                                      // nothing to choose
  e.d.frame();
  EXPECT_EQ(e.field().text(), "[[zz");
  e.d.press("Escape");
  e.d.frame();
  EXPECT_FALSE(e.n.app->completion.is_open());
  e.d.type(e.field(), "z");
  e.d.frame();
  EXPECT_FALSE(e.n.app->completion.is_open());
  EXPECT_EQ(e.field().text(), "[[zzz");
}

TEST(InsertLink, LinkToNotePlacesTheLinkByTheFocusAtTheChoice) {
  Editing e;
  const ItemId plan = e.n.put(note_of("Plan [b]"));
  ASSERT_TRUE(load_notes(*e.n.app));
  e.start_text = "keep two words here";
  e.d.frame();
  const std::string link = link_to("Plan [b]", plan);
  ASSERT_EQ(link, "[Plan \\[b\\]](note:" + proto::to_string(plan) + ")");

  auto choose_plan = [&] {
    open_insert_link(*e.n.app);
    e.d.frame();
    e.d.type(e.d.focused(), "plan");
    e.d.press("Enter");
    e.d.frame();
  };
  // The editor focused with "two words" selected: the link replaces them.
  e.d.focus(e.field());
  e.d.set_caret(e.field(), 5, 14);
  e.d.frame();
  choose_plan();
  EXPECT_EQ(e.field().text(), "keep " + link + " here");

  // The focus in the search field: the link goes to the very end, without a line break.
  e.d.focus(e.d.field("search"));
  e.d.frame();
  choose_plan();
  EXPECT_EQ(e.field().text(), "keep " + link + " here" + link);
  EXPECT_TRUE(e.n.notices().empty());
}

TEST(InsertLink, RefusalsChangeNothing) {
  Editing e;
  const ItemId plan = e.n.put(note_of("Plan"));
  const ItemId gone = e.n.put(note_of("Gone"));
  ASSERT_TRUE(load_notes(*e.n.app));
  // A note whose body does not open: its reason, as an error.
  const ItemId damaged = new_id();
  must(e.n.other.insert(kPrivateNamespace, damaged, junk()), "insert");
  ASSERT_TRUE(load_notes(*e.n.app));
  must(e.n.other.delete_item(kPrivateNamespace, gone), "delete");
  e.n.app->loaded_notes.erase(std::ranges::find(e.n.app->loaded_notes, gone, &LoadedNote::id));
  e.start_text = "text";
  e.d.frame();
  const auto damaged_reason = [&] {
    auto it = std::ranges::find(e.n.app->loaded_notes, damaged, &LoadedNote::id);
    return notes::to_string(it->content.error());
  }();

  insert_link(*e.n.app, e.n.ctx(), e.d.state(), e.editor, gone, std::nullopt);
  insert_link(*e.n.app, e.n.ctx(), e.d.state(), e.editor, damaged, std::nullopt);
  insert_link(*e.n.app, e.n.ctx(), e.d.state(), std::nullopt, plan, std::nullopt);
  EXPECT_EQ(e.n.notices(), (std::vector<std::string>{
                               "warning: That note was deleted meanwhile.",
                               "error: " + damaged_reason,
                               "warning: Switch to the editor to put a link in.",
                           }));
  EXPECT_EQ(e.field().text(), "text");

  // "Link to note" picked after the view went to Preview.
  open_insert_link(*e.n.app);
  e.d.frame();
  e.shown = false;
  e.d.frame();
  e.d.type(e.d.focused(), "plan");
  e.d.press("Enter");
  e.d.frame();
  EXPECT_EQ(e.n.notices().back(), "warning: Switch to the editor to put a link in.");
}

TEST(InsertLink, ARangeOutsideTheTextOrInsideACharacterCountsAsNone) {
  struct Case {
    TextRange range;
    std::string expected;  // with L for the link
  };
  // "ab€." holds the euro sign in bytes 2..5.
  const std::vector<Case> cases = {
      {{0, 2}, "L€."},    // whole characters
      {{2, 5}, "abL."},   // the euro sign
      {{5, 5}, "ab€L."},  // empty, before the dot
      {{3, 4}, "ab€.L"},  // inside the euro sign: the end of the text
      {{2, 3}, "ab€.L"},  // ends inside it
      {{5, 9}, "ab€.L"},  // beyond the text
      {{4, 1}, "ab€.L"},  // backwards
  };
  for (const Case& c : cases) {
    Editing e;
    const ItemId plan = e.n.put(note_of("P"));
    ASSERT_TRUE(load_notes(*e.n.app));
    e.start_text = "ab\xe2\x82\xac.";  // "ab€."
    e.d.frame();
    insert_link(*e.n.app, e.n.ctx(), e.d.state(), e.editor, plan, c.range);
    std::string expected = c.expected;
    expected.replace(expected.find('L'), 1, link_to("P", plan));
    EXPECT_EQ(e.field().text(), expected) << c.range.begin << ".." << c.range.end;
  }
}

TEST(OpenLink, EachKindOfTarget) {
  Notes n;
  ui::desktop::fakes::FakeDesktop desktop;
  n.app->desktop = &desktop;
  const ItemId plan = n.put(note_of("Plan"));
  const ItemId gone = new_id();
  ASSERT_TRUE(load_notes(*n.app));
  const std::string hex = proto::to_string(plan);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string target;
    std::string notice;  // none: no notice
    bool handed_over = false;
  };
  const std::string refused = "warning: Only web, mail and note links open: ";
  const std::vector<Case> cases = {
      {"https://example.org", "", true},
      {"http://example.org/a b", "", true},
      {"mailto:ann@example.org", "", true},
      {"https://", "", true},  // the opener decides
      {"HTTP://x", refused + "HTTP://x"},
      {"ftp://example.org", refused + "ftp://example.org"},
      {"note:" + hex.substr(1), refused + "note:" + hex.substr(1)},
      {"note:" + hex.substr(2) + "zz", refused + "note:" + hex.substr(2) + "zz"},
      {"note:" + hex + "0", refused + "note:" + hex + "0"},
      {"NOTE:" + hex, refused + "NOTE:" + hex},
      {"", refused},
      {"note:" + proto::to_string(gone), "warning: The linked note was deleted."},
  };
  for (const Case& c : cases) {
    n.app->notices = ui::Notices{};
    const std::size_t before = desktop.opener().opened().size();
    open_link(*n.app, n.ctx(), c.target);
    EXPECT_EQ(n.notices(),
              c.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.notice})
        << c.target;
    EXPECT_EQ(desktop.opener().opened().size(), before + (c.handed_over ? 1 : 0)) << c.target;
    if (c.handed_over) {
      EXPECT_EQ(desktop.opener().opened().back(), c.target);
    }
    EXPECT_EQ(n.app->open.state, OpenNote::State::None) << c.target;
  }

  // A note link in capitals opens the note.
  open_link(*n.app, n.ctx(), "note:" + upper);
  EXPECT_EQ(n.app->open.state, OpenNote::State::Stored);
  EXPECT_EQ(n.app->open.id, plan);

  n.app->notices = ui::Notices{};
  desktop.opener().open_fails.next(ui::desktop::DesktopError::OpenFailed{"no handler"});
  open_link(*n.app, n.ctx(), "https://example.org");
  EXPECT_EQ(n.notices(), (std::vector<std::string>{
                             "error: Could not open the link: the address could not be opened: "
                             "no handler"}));
}

TEST(LinkedFrom, ListsTheNotesLinkingToTheOpenOneOnce) {
  Notes n;
  const ItemId open = new_id();
  const std::string to_open = link_to("Open", open);
  // Loaded order: the row follows it; a note linking twice is listed once; the open note's own
  // link to itself and notes that do not open never count.
  const ItemId twice = n.put(note_of("a]b\n" + to_open + " and " + to_open));
  n.put(note_of("Unrelated [x](note:00000000000000000000000000000000)"));
  must(n.other.insert(
           kPrivateNamespace, open,
           must(note::seal_item(note_of("Open\n" + to_open), n.keys(false), open), "seal")),
       "insert");
  // Its title is its first line read as a title: the link's text.
  const ItemId second = n.put(note_of("\n\n" + to_open));
  const ItemId damaged = new_id();
  must(n.other.insert(kPrivateNamespace, damaged, junk()), "insert");
  ASSERT_TRUE(load_notes(*n.app));

  const std::vector<Backlink> links = backlinks(*n.app, open);
  std::vector<std::pair<ItemId, std::string>> got;
  for (const Backlink& b : links) got.emplace_back(b.id, std::string(b.title.view()));
  // Loaded newest first with equal times in store order; compare as sets of the loaded order.
  std::vector<std::pair<ItemId, std::string>> expected;
  for (const LoadedNote& l : n.app->loaded_notes) {
    if (l.id == twice) expected.emplace_back(twice, "a]b");
    if (l.id == second) expected.emplace_back(second, "Open");
  }
  EXPECT_EQ(got, expected);

  // The row: nothing with no stored note open; chips that open their notes.
  Driver d([&](ui::Builder& b) { linked_from_row(*n.app, b, b.root()); });
  d.frame();
  EXPECT_FALSE(d.try_find("linked-from"));
  open_note(*n.app, n.ctx(), open);
  ASSERT_EQ(n.app->open.id, open);
  d.frame();
  ASSERT_TRUE(d.try_find("linked-from"));
  EXPECT_TRUE(d.try_find_text("Linked from"));
  const auto chip = d.find(ui::Key("linked-from", proto::to_string(twice)));
  const NotesMsg* msg = click_message(*n.app, chip.id());
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(*msg, NotesMsg(NotesMsg::OpenNote{twice}));
  EXPECT_TRUE(d.try_find_text("a]b"));
  EXPECT_TRUE(d.try_find_text("Open"));

  // A note with no backlinks shows no row.
  open_note(*n.app, n.ctx(), twice);
  d.frame();
  EXPECT_FALSE(d.try_find("linked-from"));
}

}  // namespace
}  // namespace tovarn::notes_app
