// The clip picker's window and its actions on real clip stores: what it shows, how keys, clicks
// and the menu become actions, and what each action leaves in the stores and on the clipboard.

#include <gtest/gtest.h>

#include "picker_testing.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/clips/image.hpp"
#include "tovarn/clips/store.hpp"
#include "tovarn/clips/transform.hpp"

namespace tovarn::hub::clips::test {
namespace {

namespace k = tc::kind;
using Board = ui::desktop::fakes::FakeClipboard;
// Clips are dated backwards from this fixed time, so their order does not depend on when the tests
// run.
constexpr std::uint64_t kNow = 1'760'000'000'000;

// "row 1" newest ... "row n" oldest, in store 0.
void add_rows(PickerHub& h, int n) {
  // Each row is a second older than the one before it, which fixes the order the picker must show.
  for (int i = 1; i <= n; ++i)
    h.add(0, text("row " + std::to_string(i)), kNow - static_cast<std::uint64_t>(i) * 1000);
}

// The prefix tells how the text was written, so comparing with a bare "row 15" also proves that it
// went out as plain text without the secret mark. An empty call list is caught first because
// back() needs an element.
std::string last_written_text(const Board& board) {
  if (board.calls().empty()) return "(nothing)";
  return std::visit(
      base::Overloaded{
          [](const Board::WroteText& t) { return t.text; },
          [](const Board::WroteSecret& t) { return "secret:" + std::string(t.text.view()); },
          [](const Board::WroteHtml& t) { return "html:" + t.text; },
          [](const auto&) { return std::string("(other)"); },
      },
      board.calls().back());
}

// Covers the sliding window. From index 0, fourteen Downs reach index 14; eight rows ending there
// start at index 7, which is "row 8".
TEST(Picker, TwentyClipsWithTheFifteenthSelectedShowRowsEightToFifteen) {
  PickerHub h({"a"});
  add_rows(h, 20);
  PickerWindow w(h);
  // The search field has the focus from the first frame, so the user can type at once.
  EXPECT_EQ(w.driver.focused().id(), w.picker().search_field);
  for (int i = 0; i < 14; ++i) w.press("Down");
  EXPECT_EQ(w.picker().selected, 14u);
  // Depends on shows comparing whole texts: "row 1" must count as absent while "row 10" is on
  // screen.
  for (int i = 1; i <= 20; ++i)
    EXPECT_EQ(w.shows("row " + std::to_string(i)), i >= 8 && i <= 15) << i;
  // 20 clips less the 8 drawn, although some of the hidden ones are above the window.
  EXPECT_TRUE(w.shows("12 more; type to narrow them down."));
  // The last drawn row is the selected one, in the accent colour.
  ASSERT_EQ(w.picker().rows.size(), 8u);
  EXPECT_EQ(w.picker().rows.back().second, w.picker().entries[14].id);

  // Copying closes the window and brings the clip to the front of the store's history.
  w.press("Enter");
  EXPECT_TRUE(w.closed);
  EXPECT_EQ(last_written_text(h.hub.board), "row 15");
  EXPECT_EQ(h.hub.texts(0).front(), "row 15");
}

// Covers the edges of the selection: no clip at all, then the first and the last of three.
TEST(Picker, UpDownStopAtTheEndsAndEnterOnNothingDoesNothing) {
  PickerHub h({"a"});
  PickerWindow w(h);
  EXPECT_TRUE(w.shows("No clips yet. What you copy shows here, on all your devices."));
  // These three keys need a selected clip. Without one no action comes out, so the window stays
  // open and the clipboard is not written.
  w.press("Enter");
  w.press("Shift+Enter");
  w.press("Ctrl+P");
  EXPECT_FALSE(w.closed);
  EXPECT_TRUE(h.hub.board.calls().empty());

  // Added while the window is open; the next frame has to pick them up.
  add_rows(h, 3);
  w.frame();
  w.press("Up");
  EXPECT_EQ(w.picker().selected, 0u);
  // Five presses for three clips: the index stops at 2 instead of running past the end.
  for (int i = 0; i < 5; ++i) w.press("Down");
  EXPECT_EQ(w.picker().selected, 2u);
  w.press("Escape");
  EXPECT_TRUE(w.closed);
}

// Covers what a change in the search field resets: the selection, the error and with it the bottom
// line.
TEST(Picker, TypingNarrowsTheListSelectsTheFirstAndClearsTheErrorLine) {
  PickerHub h({"a"});
  add_rows(h, 12);
  PickerWindow w(h);
  w.press("Down");
  // Two modifiers and a letter the picker does not use, so neither the key table nor the switch
  // reacts.
  w.press("Ctrl+Shift+X");  // nothing
  // Set by hand, since only the display and the clearing matter here, not how an error arises.
  w.picker().error = "Could not copy the clip: no";
  w.frame();
  EXPECT_EQ(w.bottom_line(), "Could not copy the clip: no");
  // The leading space and the capitals show that the search ignores both.
  w.driver.type(w.driver.field("clips-search"), " ROW 1");
  w.frame();
  EXPECT_EQ(w.picker().selected, 0u);
  EXPECT_FALSE(w.picker().error);
  // "row 1", "row 10", "row 11", "row 12"
  EXPECT_EQ(w.picker().entries.size(), 4u);
  // No row holds an x, so nothing is left. With a search text present the list says that nothing
  // matches, not that there are no clips yet.
  w.driver.type(w.driver.field("clips-search"), "x");
  w.frame();
  EXPECT_TRUE(w.shows("No clip matches."));
}

// Runs each recording state through a real window and checks the status line at the top against
// the key help at the bottom.
TEST(Picker, StatusLineAndKeyHelpFollowRecording) {
  struct Case {
    bool paused, off, not_recorded, collecting;
    std::string status;
    std::string help_tail;
  };
  // This part of the help is the same in every state; only the tail differs.
  const std::string base = "Enter: copy   Shift+Enter: as plain text   Ctrl+K: more   Ctrl+P: pin";
  // The second case has both flags set to fix the priority of off over paused. In the fifth,
  // recording itself is on, so Ctrl+S and Ctrl+L are both offered.
  const std::vector<Case> cases = {
      {false, false, false, false, "", "   Ctrl+L: collect copies"},
      {true, true, false, false, "Recording is off: turn it on in tovarn hub, This device.",
       "   Ctrl+S: keep the clipboard"},
      {true, false, false, false, "Recording is paused.", "   Ctrl+S: keep the clipboard"},
      {false, true, false, false, "Recording is off: turn it on in tovarn hub, This device.",
       "   Ctrl+S: keep the clipboard"},
      {false, false, true, false, "Copies are not recorded here: Ctrl+S keeps one.",
       "   Ctrl+S: keep the clipboard   Ctrl+L: collect copies"},
      {false, false, false, true, "Collecting copies: 3 so far.", "   Ctrl+L: stop collecting"},
  };
  for (const Case& c : cases) {
    PickerHub h({"a"});
    add_rows(h, 1);
    h.hub.host.clip_settings.clips = !c.off;
    // A pause is a point in time, so it has to lie ahead of the test context's own clock.
    if (c.paused) h.hub.history.paused_until = h.hub.ctx.now() + std::chrono::minutes(5);
    if (c.not_recorded) h.hub.history.not_recorded = "no";
    if (c.collecting)
      h.hub.history.collecting = history::Collecting{.locations = {}, .text = {}, .count = 3};
    PickerWindow w(h);
    // Collects the texts in the order they are drawn, which is what makes index 1 the place of a
    // status line.
    const std::vector<std::string> all = [&] {
      std::vector<std::string> out;
      for (const auto& t : w.driver.all(ui::Kind::Text)) out.emplace_back(t.text());
      return out;
    }();
    // Guards the access to all[1] that follows.
    ASSERT_GE(all.size(), 2u);
    // The header's "Clips", then the status line when there is one.
    EXPECT_EQ(all[1] == c.status, !c.status.empty()) << c.status << " / " << all[1];
    // The help is the last text of the window when there is neither an error nor a notice.
    EXPECT_EQ(w.bottom_line(), base + c.help_tail) << c.status;
  }
}

// Covers the two forms without a list, and the step from locked to unlocked in an open window.
TEST(Picker, LockedAndNoVaultForms) {
  PickerHub h({"a", "b"});
  h.hub.vault(0).unlocked = false;
  h.hub.vault(1).unlocked = false;
  // Vaults are numbered from 1 here, while vault() and add() count from 0: label 1 belongs to
  // vault(0).
  h.labels[1] = "Home";
  h.locked_vault.notice = "Wrong master password.";
  PickerWindow w(h);
  // With both vaults locked the form asks for the first one and uses its label.
  EXPECT_TRUE(w.shows("Home is locked. Unlock it to see your clips."));
  EXPECT_TRUE(w.shows("Wrong master password."));
  const auto field = w.driver.field("clips-unlock");
  // The focus request is served by the password field when there is no search field.
  EXPECT_EQ(w.driver.focused().id(), field.id());
  w.driver.type(field, "hunter2");
  // Enter submits the password for vault 1 and does nothing else: no copy, and the window stays
  // open for the result.
  w.press("Enter");
  EXPECT_FALSE(w.closed);
  EXPECT_EQ(h.unlocks, (std::vector<std::pair<std::uint64_t, std::string>>{{1, "hunter2"}}));
  EXPECT_TRUE(h.hub.board.calls().empty());
  // Taking the password empties the field, so it does not stay in the window.
  EXPECT_EQ(w.driver.field("clips-unlock").text(), "");

  // While an attempt runs the field is disabled and a second password cannot be entered.
  h.locked_vault.unlocking = true;
  w.frame();
  EXPECT_FALSE(w.driver.field("clips-unlock").enabled());

  // The vault opens: the next frames show the list.
  h.hub.vault(0).unlocked = true;
  w.frame();
  // One open vault is enough for the list, although the second is still locked.
  EXPECT_TRUE(w.driver.try_find("clips-search"));

  // Without a label the form falls back to the general sentence.
  PickerHub one({"a"});
  one.hub.vault(0).unlocked = false;
  PickerWindow locked(one);
  EXPECT_TRUE(locked.shows("The vault is locked. Unlock it to see your clips."));

  PickerHub none({"a"});
  // No vault at all is a different model from a locked one, and it offers no password field.
  none.hub.host.vaults.clear();
  PickerWindow empty(none);
  EXPECT_TRUE(empty.shows(
      "There is no vault on this device yet: tovarn clips seals your clips with it. Create or "
      "open it in tovarn pass."));
}

// Five clips of different kinds in one list. The expected order is the secret, the pinned red, the
// JSON, the half-transparent colour and the two-line text.
TEST(Picker, RowsAndDetailsByKind) {
  PickerHub h({"a"});
  h.add(0, text("  {\"a\": [1, 2]}  "), kNow - 1000);
  h.add(0, text("rgba(0, 128, 255, 0.5)"), kNow - 2000);
  // The last argument pins the clip, which lifts it above the two newer ones.
  h.add(0, text("#FF0000"), kNow - 3000, true);
  // A Windows line ending, to show that no carriage return gets into the joined preview.
  h.add(0, text("first line\r\nsecond line"), kNow - 4000);
  // Secrets are put straight into the history's own list, since they are not kept in a store.
  h.hub.history.secrets.push_front({.text = base::SecretString(kToken),
                                    .expires = h.hub.ctx.now() + std::chrono::seconds(60),
                                    .id = *proto::ItemId::random(),
                                    .copied_at = proto::unix_time_ms()});
  PickerWindow w(h);
  // The secret first, masked, then the pinned colour, then newest first.
  EXPECT_TRUE(
      w.shows("ghp_\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"));
  EXPECT_TRUE(w.shows("just now, on this device only"));
  // The first entry is selected from the start, so its details are already shown.
  EXPECT_TRUE(w.shows("Looks like a secret: kept on this device for a minute, not synced."));
  EXPECT_TRUE(w.shows("first line \u21b5 second line"));
  // The preview has lost the spaces around the JSON and uses the fixed-width font.
  EXPECT_TRUE(w.driver.find_text("{\"a\": [1, 2]}").text_style()->mono);
  // Four clips from the store and one secret.
  ASSERT_EQ(w.picker().entries.size(), 5u);
  EXPECT_TRUE(w.picker().entries[1].pinned);

  w.press("Down");  // the red pinned colour
  EXPECT_TRUE(w.shows("#FF0000"));
  EXPECT_TRUE(w.shows("rgb(255, 0, 0)"));
  // Only the pinned row carries the pin icon, and its tooltip is how the test tells it from the
  // kind icons.
  const auto icons = w.driver.all(ui::Kind::Icon);
  EXPECT_EQ(std::ranges::count_if(icons, [](const auto& i) { return i.tooltip() == "Pinned"; }), 1);
  w.press("Down");
  w.press("Down");  // the semi-transparent one, older than the JSON
  // The details print the alpha with two decimals, whatever the copied text had.
  EXPECT_TRUE(w.shows("rgba(0, 128, 255, 0.50)")) << w.picker().selected;
}

TEST(Picker, ColourTextsRoundHalfAwayFromZero) {
  // 0.5 × 255 is 127.5, which must become 128.
  EXPECT_EQ(rgb_text({1.0f, 0.0f, 0.5f, 1.0f}), "rgb(255, 0, 128)");
  EXPECT_EQ(rgb_text({0.0f, 0.0f, 0.0f, 0.25f}), "rgba(0, 0, 0, 0.25)");
  // 1.5 and -0.2 lie outside the range and are clamped to 255 and 0. An alpha just below 1 keeps
  // the rgba form even though it prints as 1.00.
  EXPECT_EQ(rgb_text({1.5f, -0.2f, 0.0f, 0.999f}), "rgba(255, 0, 0, 1.00)");
}

// Compares the full lists, so the order in the menu is fixed along with the choice. Pictures are
// left out because their menu has no transforms.
TEST(Picker, TransformItemsByKind) {
  auto labels = [](const tc::ClipKind& kind) {
    std::vector<std::string> out;
    for (const auto& t : transform_items(kind)) out.emplace_back(t.label);
    return out;
  };
  // Offered for every kind, together with the encodings below.
  const std::vector<std::string> common = {"Trim spaces", "UPPERCASE", "lowercase"};
  const std::vector<std::string> codes = {"Encode as Base64", "Decode Base64", "Encode for a URL",
                                          "Decode from a URL"};
  // Flattens the groups into one list, so each expectation reads as the groups in menu order.
  auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  EXPECT_EQ(labels(k::Link{}), join({{"Remove tracking from the link"}, common, codes}));
  EXPECT_EQ(labels(k::Text{}),
            join({common, {"Title Case", "Sort lines", "Remove duplicate lines"}, codes}));
  EXPECT_EQ(labels(k::Code{}), join({common, {"Sort lines", "Remove duplicate lines"}, codes}));
  // JSON gets no line tools: sorting its lines would break it.
  EXPECT_EQ(labels(k::Json{}), join({common, codes, {"Format JSON", "Compact JSON"}}));
  EXPECT_EQ(labels(k::Color{}), join({common, codes}));
  EXPECT_EQ(labels(k::EmailAddress{}), join({common, codes}));
  // Checks the numbers too, since the menu adds them to 100 to form its entry ids: these two
  // become 101 and 110.
  const auto numbers = transform_items(k::RichText{});
  EXPECT_EQ(numbers.front().transform, 1u);
  EXPECT_EQ(numbers.back().transform, 10u);
}

// The menu of the selected row, its entries' labels (a submenu as "Change and copy").
std::vector<std::string> menu_labels(PickerWindow& w) {
  // Takes the menu drawn last and gives an empty list when none is open. Entries inside a submenu
  // are not listed.
  std::vector<std::string> out;
  auto menus = w.driver.all(ui::Kind::Menu);
  if (menus.empty()) return out;
  for (const auto& e : std::get<ui::MenuProps>(menus.back().node()->props).entries)
    out.push_back(e.type == ui::MenuEntry::Type::Separator ? "-" : e.label);
  return out;
}

// Follows one menu from the keyboard and one from the mouse, then checks that dismissing a menu
// leaves the window alone.
TEST(Picker, CtrlKOpensTheMenuBelowTheRowAndItsItemsAct) {
  PickerHub h({"a"});
  h.add(0, text("https://example.com/a"), kNow - 1000);
  h.add(0, text("bm90IGJhc2U2NA=="), kNow - 2000);
  PickerWindow w(h);
  w.press("Ctrl+K");
  auto menus = w.driver.all(ui::Kind::Menu);
  ASSERT_EQ(menus.size(), 1u);
  // Refers into the menu's node, so everything is read from it before the choice and the next
  // frame replace the tree.
  const auto& props = std::get<ui::MenuProps>(menus[0].node()->props);
  EXPECT_EQ(props.anchor, ui::MenuAnchor::below(w.picker().rows[0].first, 40));
  // A link gets the browser entry as its second item, and the transforms count as one item.
  EXPECT_EQ(menu_labels(w),
            (std::vector<std::string>{"Copy", "Open in the browser", "Save to tovarn notes",
                                      "Change and copy", "-", "Pin", "Delete"}));
  EXPECT_EQ(props.entries[0].shortcut, "Enter");
  // The menu ids are private to the picker's source, so the number is written out; it must follow
  // kMenuOpen.
  w.driver.choose(menus[0], 3);  // Open in the browser
  w.frame();
  EXPECT_TRUE(w.closed);
  EXPECT_EQ(h.open.opened(), std::vector<std::string>{"https://example.com/a"});
  // The menu is gone after a choice, not only hidden behind the closed window.
  EXPECT_TRUE(w.driver.all(ui::Kind::Menu).empty());

  // A right click on the second row selects it; "Decode Base64" copies the decoded text.
  w.closed = false;
  // The click lands on the text inside the row, so this also covers the climb from a widget to its
  // row.
  w.driver.right_click(w.driver.find_text("bm90IGJhc2U2NA=="));
  w.frame();
  EXPECT_EQ(w.picker().selected, 1u);
  const auto menu = w.driver.all(ui::Kind::Menu).back();
  // 100 is the base of the transform ids in the picker's source and has to change with it.
  w.driver.choose(menu, 100 + static_cast<unsigned>(tc::transform::Transform::DecodeBase64));
  w.frame();
  EXPECT_TRUE(w.closed);
  EXPECT_EQ(last_written_text(h.hub.board), "not base64");
  // Escape closes an open menu only.
  w.closed = false;
  // The window object is still usable after a close, since the test only resets its flag.
  w.press("Ctrl+K");
  ASSERT_EQ(w.driver.all(ui::Kind::Menu).size(), 1u);
  // A dismissed menu gives a result without a choice, which must produce no action.
  w.driver.dismiss(w.driver.all(ui::Kind::Menu).back());
  w.frame();
  EXPECT_FALSE(w.closed);
  EXPECT_TRUE(w.driver.all(ui::Kind::Menu).empty());
}

// One clip of each sort that changes the menu, listed from top to bottom as the picker orders
// them: secret, pinned rich text, email address, picture.
TEST(Picker, MenusBySortOfClip) {
  PickerHub h({"a"});
  h.add(0, text("a@example.com"), kNow - 1000);
  h.add(0, rich("bold", "<b>bold</b>"), kNow - 2000, true);
  tc::content::Picture picture{.width = 2, .height = 1, .png = {}};
  // Two pixels of four bytes each make the 8 bytes.
  auto png = tc::image::encode_png(2, 1, base::SecretBytes(8, 200));
  ASSERT_TRUE(png);
  picture.png = std::move(*png);
  h.add(0, picture, kNow - 3000);
  h.hub.history.secrets.push_front({.text = base::SecretString(kToken),
                                    .expires = h.hub.ctx.now() + std::chrono::seconds(60),
                                    .id = *proto::ItemId::random(),
                                    .copied_at = proto::unix_time_ms()});
  PickerWindow w(h);
  // The secret can only be copied or deleted, the pinned clip offers Unpin, and the picture has
  // neither notes nor transforms.
  const std::vector<std::vector<std::string>> expected = {
      {"Copy", "-", "Delete"},
      {"Copy", "Copy as plain text", "Save to tovarn notes", "Change and copy", "-", "Unpin",
       "Delete"},
      {"Copy", "Write an email", "Save to tovarn notes", "Change and copy", "-", "Pin", "Delete"},
      {"Copy", "-", "Pin", "Delete"},
  };
  // The menu is dismissed before Down, because an open menu would take the key and the selection
  // would not move.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    w.press("Ctrl+K");
    EXPECT_EQ(menu_labels(w), expected[i]) << i;
    w.driver.dismiss(w.driver.all(ui::Kind::Menu).back());
    w.frame();
    w.press("Down");
  }
}

// Drives each failing action by keys alone and checks that its message reaches the bottom line
// while the window stays open.
TEST(Picker, EveryActionsFailureText) {
  struct Case {
    std::string name;
    std::function<void(PickerHub&)> arrange;
    std::string keys;  // pressed on the first row
    std::string error;
    bool closes = false;
  };
  // A token that is recognised as a secret, valid for another minute, so it is the first row.
  auto secret = [](PickerHub& h) {
    h.hub.history.secrets.push_front({.text = base::SecretString(kToken),
                                      .expires = h.hub.ctx.now() + std::chrono::seconds(60),
                                      .id = *proto::ItemId::random(),
                                      .copied_at = proto::unix_time_ms()});
  };
  auto plain = [](PickerHub& h) { h.add(0, text("plain words"), kNow); };
  // One pixel is enough, since no case looks at the picture itself.
  auto picture = [](PickerHub& h) {
    auto png = tc::image::encode_png(1, 1, base::SecretBytes(4, 9));
    h.add(0, tc::content::Picture{.width = 1, .height = 1, .png = std::move(*png)}, kNow);
  };
  // The first cases press keys for things the menu does not offer for that clip. They still become
  // actions, so each must be refused with a text of its own.
  const std::vector<Case> cases = {
      {"secret to notes", secret, "Ctrl+N", "A secret is not saved to tovarn notes."},
      {"secret pinned", secret, "Ctrl+P", "A secret is not pinned: it is kept for a minute only."},
      {"picture to notes", picture, "Ctrl+N", "A picture cannot be saved as a note yet."},
      {"picture as plain text", picture, "Shift+Enter", "A picture has no text to copy."},
      {"no clipboard",
       [&](PickerHub& h) {
         plain(h);
         // The history's clipboard state holds the reason, which is repeated in the message.
         h.hub.history.clipboard = std::string("the desktop has no clipboard");
       },
       "Enter", "The clipboard cannot be written: the desktop has no clipboard"},
      {"write refused",
       [&](PickerHub& h) {
         plain(h);
         // Here the clipboard exists but refuses each write, which gives a different message from
         // having none.
         h.hub.board.write_fails.always(ui::desktop::ClipboardError::NotOwner{});
       },
       "Enter", "Could not copy the clip: another program holds the clipboard"},
      {"plain write refused",
       [&](PickerHub& h) {
         plain(h);
         h.hub.board.write_fails.always(ui::desktop::ClipboardError::NotOwner{});
       },
       "Shift+Enter", "Could not copy the text: another program holds the clipboard"},
      {"note not saved",
       [&](PickerHub& h) {
         plain(h);
         // The text of a failed save is shown as it comes, without a prefix.
         h.save_fails = "Could not save the note: disk full";
       },
       "Ctrl+N", "Could not save the note: disk full"},
      {"nothing on the clipboard", plain, "Ctrl+S", "The clipboard holds nothing to keep."},
      {"close with a failure", [&](PickerHub& h) { picture(h); }, "Shift+Enter Escape",
       "A picture has no text to copy.", true},
  };
  for (const Case& c : cases) {
    PickerHub h({"a"});
    c.arrange(h);
    PickerWindow w(h);
    // Splits the keys at single spaces, so one case can press several in turn. Without a further
    // space, substr takes the rest and the loop ends.
    std::string_view keys = c.keys;
    while (!keys.empty()) {
      const auto space = keys.find(' ');
      w.driver.press(keys.substr(0, space));
      keys = space == std::string_view::npos ? std::string_view() : keys.substr(space + 1);
    }
    // One more frame, so that the bottom line shows what the last key left behind.
    w.frame();
    EXPECT_EQ(w.picker().error.value_or("(none)"), c.error) << c.name;
    EXPECT_EQ(w.closed, c.closes) << c.name;
    // Skipped for the case that closes, as its error is checked in the picker state only.
    if (!c.closes) {
      EXPECT_EQ(w.bottom_line(), c.error) << c.name;
    }
  }
}

// The transform has to succeed before anything is written, so a failure changes neither side.
TEST(Picker, ATransformThatFailsLeavesClipboardAndHistoryAlone) {
  PickerHub h({"a"});
  // The exclamation mark is not in the Base64 alphabet.
  h.add(0, text("not base64!"), kNow);
  PickerWindow w(h);
  w.press("Ctrl+K");
  w.driver.choose(w.driver.all(ui::Kind::Menu).back(),
                  100 + static_cast<unsigned>(tc::transform::Transform::DecodeBase64));
  w.frame();
  EXPECT_EQ(w.picker().error, "This is not Base64.");
  EXPECT_FALSE(w.closed);
  EXPECT_TRUE(h.hub.board.calls().empty());
  // The source clip is still the only one.
  EXPECT_EQ(h.hub.texts(0), std::vector<std::string>{"not base64!"});
}

// Whether a result is secret is decided on the new text, not on the clip it came from: the encoded
// form lies in the store as ordinary text.
TEST(Picker, ResultsThatLookSecretAreWrittenWithTheSecretMark) {
  PickerHub h({"a"});
  // The Base64 of a token: a plain copy of the decoded text would reach other histories.
  auto encoded = tc::transform::apply(tc::transform::Transform::EncodeBase64, kToken);
  ASSERT_TRUE(encoded);
  h.add(0, text(encoded->view()), kNow);
  PickerWindow w(h);
  // The counterpart: a harmless text goes through the same history code and is written without the
  // mark.
  ASSERT_TRUE(history::copy_text(h, h.hub.ctx, "ordinary words"));
  EXPECT_EQ(last_written_text(h.hub.board), "ordinary words");
  w.press("Ctrl+K");
  w.driver.choose(w.driver.all(ui::Kind::Menu).back(),
                  100 + static_cast<unsigned>(tc::transform::Transform::DecodeBase64));
  w.frame();
  EXPECT_TRUE(w.closed);
  EXPECT_EQ(last_written_text(h.hub.board), "secret:" + kToken);
  // Kept as a secret clip, never in the store.
  EXPECT_EQ(h.hub.secret_texts(), std::vector<std::string>{kToken});
  for (const auto& t : h.hub.texts(0)) EXPECT_NE(t, kToken);
}

// Three windows in turn: a text held by two stores, a rich clip reduced to its text, and a secret.
TEST(Picker, CopiesBySortAndWhereTheyAreKept) {
  PickerHub h({"a", "b"});
  // One text in both stores: one entry, refreshed in the unlocked store only.
  h.add(0, text("shared"), kNow - 5000);
  h.add(1, text("shared"), kNow - 6000);
  h.add(1, text("newer in b"), kNow - 1000);
  h.add(0, rich("Rich words", "<i>Rich</i> words"), kNow - 7000);
  PickerWindow w(h);
  // Four stored clips make three entries, because the shared text is merged.
  ASSERT_EQ(w.picker().entries.size(), 3u);
  w.press("Down");  // "shared"
  // Locked after the list was built, so the entry still stands for copies in both stores when
  // Enter comes.
  h.hub.vault(1).unlocked = false;
  w.press("Enter");
  EXPECT_TRUE(w.closed);
  EXPECT_EQ(last_written_text(h.hub.board), "shared");
  EXPECT_EQ(h.hub.texts(0).front(), "shared");
  h.hub.vault(1).unlocked = true;
  // The shared text was not moved to the front of the store that was locked at the time.
  EXPECT_EQ(h.hub.texts(1).front(), "newer in b");

  // A rich clip as plain text: only the text, and a Text clip in the history.
  PickerWindow again(h);
  const auto& entries = again.picker().entries;
  const auto at = std::ranges::find_if(
      entries, [](const ShownEntry& e) { return std::holds_alternative<k::RichText>(e.kind); });
  ASSERT_NE(at, entries.end());
  // The distance is worked out once, before the first press, as each press can rebuild the entries
  // and leave the iterator dangling.
  for (auto i = at - entries.begin(); i > 0; --i) again.driver.press("Down");
  again.press("Shift+Enter");
  EXPECT_TRUE(again.closed);
  EXPECT_EQ(last_written_text(h.hub.board), "Rich words");
  EXPECT_EQ(h.hub.texts(0).front(), "Rich words");
  // The new clip is of the plain sort, although it came from a rich one.
  EXPECT_TRUE(std::holds_alternative<tc::content::Text>(h.hub.clips(0).front().clip.content));

  // A secret clip: the secret mark, and the secret itself unchanged.
  PickerHub s({"a"});
  const auto id = *proto::ItemId::random();
  s.hub.history.secrets.push_front({.text = base::SecretString(kToken),
                                    .expires = s.hub.ctx.now() + std::chrono::seconds(60),
                                    .id = id,
                                    .copied_at = 5});
  PickerWindow secret(s);
  secret.press("Enter");
  EXPECT_EQ(last_written_text(s.hub.board), "secret:" + kToken);
  // The odd time of copying is still there, so copying a secret again neither renews nor replaces
  // it.
  EXPECT_EQ(s.hub.history.secrets.entries().front().copied_at, 5);
}

// Uses one window throughout, so each step also relies on the list being right after the one
// before.
TEST(Picker, PinDeleteAndSaveToNotes) {
  PickerHub h({"a", "b"});
  // Vault 2 is the second store, the one that add() calls 1.
  h.labels[2] = "Work";
  // Pinned here but not in the second store, so the merged entry counts as pinned.
  h.add(0, text("in both"), kNow - 1000, true);
  h.add(1, text("in both"), kNow - 2000);
  h.add(0, text("{\"k\": 1}\n\n"), kNow - 3000);
  PickerWindow w(h);
  // Merged from a pinned and an unpinned copy: Ctrl+P unpins both.
  w.press("Ctrl+P");
  EXPECT_FALSE(h.hub.clips(0).front().clip.pinned);
  for (const auto& c : h.hub.clips(1)) EXPECT_FALSE(c.clip.pinned);

  // Names the second store as the place for notes; the first note must therefore go to vault 2.
  h.hub.host.clip_settings.quick_note_server = h.hub.history.stores[1].name;
  w.press("Ctrl+N");
  ASSERT_EQ(h.saved.size(), 1u);
  EXPECT_EQ(h.saved[0].vault, 2u);
  EXPECT_EQ(h.saved[0].text, "in both");
  EXPECT_EQ(h.saved[0].tags, std::vector<std::string>{"clip"});
  EXPECT_EQ(w.picker().notice, "Saved to tovarn notes on Work, tagged \"clip\".");
  EXPECT_EQ(w.bottom_line(), "Saved to tovarn notes on Work, tagged \"clip\".");
  // Saving leaves the window open, unlike copying, which is why its success needs a notice.
  EXPECT_FALSE(w.closed);

  // A JSON clip only in store a goes there, fenced.
  w.press("Down");
  w.press("Ctrl+N");
  ASSERT_EQ(h.saved.size(), 2u);
  // The setting still names the second store, but the clip is not kept there, so its own store is
  // used.
  EXPECT_EQ(h.saved[1].vault, 1u);
  // A heading, then the fenced JSON, with the two newlines at the end of the clip trimmed away.
  EXPECT_EQ(h.saved[1].text, "JSON clip\n\n```json\n{\"k\": 1}\n```\n");

  // Delete takes every copy; one deleted elsewhere meanwhile counts as gone.
  w.press("Up");
  const auto gone = h.hub.clips(1).front().id;
  // Removes one of the two copies behind the picker's back.
  ASSERT_TRUE(tc::delete_clip(h.hub.store(1), gone));
  w.press("Ctrl+D");
  // The message after the sign is evaluated only on failure, so the empty error is not
  // dereferenced when the check passes.
  EXPECT_FALSE(w.picker().error) << *w.picker().error;
  EXPECT_EQ(h.hub.texts(0), std::vector<std::string>{"{\"k\": 1}\n\n"});
  EXPECT_TRUE(h.hub.texts(1).empty());
}

// Checks the helpers directly: the text a clip gives as a note, and what opening it leads to.
TEST(Picker, NoteTexts) {
  EXPECT_EQ(history::note_text(text("  words \n")), "words");
  // Code is fenced without a language name, and the blanks after the last brace are dropped.
  EXPECT_EQ(history::note_text(text("fn a() {\n  return 1;\n}\n  ")),
            "Code clip\n\n```\nfn a() {\n  return 1;\n}\n```\n");
  // No text means no note, told apart from an empty one.
  EXPECT_EQ(history::note_text(tc::content::Picture{}), std::nullopt);
  // Spaces around a link are ignored, and an address gets the mailto scheme.
  EXPECT_EQ(history::link_target(text(" https://a.example/x ")), "https://a.example/x");
  EXPECT_EQ(history::link_target(text("a@example.com")), "mailto:a@example.com");
  // Rich text has no target even if its words are a link, in line with the menu, which offers
  // opening only for links and addresses.
  EXPECT_EQ(history::link_target(rich("https://a.example", "<a>x</a>")), std::nullopt);
  EXPECT_EQ(history::link_target(text("hello")), std::nullopt);
}

// Covers the two keys that need no selected clip, and the focus events.
TEST(Picker, KeepCollectAndTheWindowLosingTheFocus) {
  PickerHub h({"a"});
  h.add(0, text("old"), kNow);
  h.hub.host.clip_settings.clips = false;  // recording off: Ctrl+S still keeps
  PickerWindow w(h);
  // Arrives as a copy by another program while recording is off, so only Ctrl+S can bring it into
  // the store.
  h.hub.board.other_copies_text("from another program");
  w.press("Ctrl+S");
  EXPECT_FALSE(w.picker().error);
  EXPECT_EQ(h.hub.texts(0).front(), "from another program");

  h.hub.host.clip_settings.clips = true;
  w.press("Ctrl+L");
  EXPECT_EQ(w.picker().notice, "Collecting: each text you copy now goes into one clip.");
  // The same key stops the collection. Nothing was copied in between, so the notice says so.
  w.press("Ctrl+L");
  EXPECT_EQ(w.picker().notice, "Stopped collecting: nothing was copied meanwhile.");

  // Gaining the focus must not close the picker; only losing it does.
  w.driver.window_focus(true);
  w.frame();
  EXPECT_FALSE(w.closed);
  w.driver.window_focus(false);
  w.frame();
  EXPECT_TRUE(w.closed);
}

// Looks at both caches, the small pictures for the tiles and the larger ones for the details pane.
TEST(Picker, PicturesAreDecodedOnceAndShownShrunk) {
  PickerHub h({"a"});
  // Four bytes for each of the 45,000 pixels.
  auto png = tc::image::encode_png(300, 150, base::SecretBytes(300 * 150 * 4, 120));
  ASSERT_TRUE(png);
  h.add(0, tc::content::Picture{.width = 300, .height = 150, .png = std::move(*png)}, kNow);
  PickerWindow w(h);
  w.frame();
  const auto key = w.picker().entries[0].id;
  ASSERT_TRUE(h.hub.history.thumbnails.contains(key));
  // The longer side is brought down to 72 and the other follows: 300 × 150 becomes 72 × 36.
  EXPECT_EQ(h.hub.history.thumbnails.at(key).width, 72u);
  EXPECT_EQ(h.hub.history.thumbnails.at(key).height, 36u);
  ASSERT_TRUE(h.hub.history.previews.contains(key));
  // The preview is kept at full width, as the picture is small enough for the details pane.
  EXPECT_EQ(h.hub.history.previews.at(key).width, 300u);
  EXPECT_TRUE(w.shows("Picture, 300 × 150"));
  // Warm caches: nothing more to make.
  EXPECT_FALSE(refresh_pictures(h, h.hub.ctx));
  EXPECT_FALSE(w.driver.all(ui::Kind::Image).empty());

  // A picture that could not be read passes its error through instead of being scaled.
  auto bad = host::thumbnail(std::unexpected(std::string("the picture does not read: x")), 72);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "the picture does not read: x");
}

}  // namespace
}  // namespace tovarn::hub::clips::test
