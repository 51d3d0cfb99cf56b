// The vault pages' small building blocks, as tables: the list's selection, letter tiles, the
// editor's start, the edited line, the key found among imported notes, the places a login can go
// and who knew a shared password.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tovarn/pass/changes.hpp"
#include "tovarn/pass/editor_fields.hpp"
#include "tovarn/pass/selection.hpp"
#include "tovarn/pass/tiles.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::pass {
namespace {

using base::SecretString;
using ui::Modifiers;

// Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one.
vault::Keyring random_keyring() {
  auto k = vault::Keyring::new_random();
  EXPECT_TRUE(k);
  return std::move(*k);
}

// A page over an empty vault with a fresh random keyring; each test adds just the lists and flags
// it needs.
UnlockedView page() {
  return UnlockedView(vault::UnlockedVault{random_keyring(), {}, {}, {}, {8192, 1, 1}}, 0);
}

// Only the first byte is set and the rest stay zero, so two ids are equal exactly when their
// numbers are.
proto::ItemId id(std::uint8_t n) {
  proto::ItemId i{};
  i.bytes[0] = n;
  return i;
}

vault::LoginEntry entry(std::uint8_t n, std::string_view title, bool shared = false) {
  vault::LoginEntry e;
  e.id = id(n);
  e.login.title = SecretString(title);
  e.shared = shared;
  return e;
}

// ---- selection

// Rows 1 to 5 are visible; a script of clicks, each with what is selected and opened after it.
TEST(Selection, ClickScript) {
  // A single chosen login is held in opened with an empty selection; two or more are held in
  // selection with nothing opened. That is why a step never has both filled.
  struct Step {
    std::uint8_t row;
    Modifiers mods;
    std::vector<std::uint8_t> selected;
    int opened;  // 0: none
    int anchor;
  };
  const Modifiers shift = Modifiers::Shift, ctrl = Modifiers::Ctrl;
  // State carries over from step to step, so a step only makes sense after the ones before it. For
  // example the third step gives 1, 2, 3 because the anchor is still 3 from the first, and the new
  // range replaces 3, 4, 5.
  const std::vector<Step> script = {
      // Shift without an anchor is a plain click.
      {3, shift, {}, 3, 3},
      {5, shift, {3, 4, 5}, 0, 3},
      // The range runs in list order whichever way it is clicked; the anchor stays.
      {1, shift, {1, 2, 3}, 0, 3},
      // Ctrl takes one out of the selection and adds one at its end.
      {2, ctrl, {1, 3}, 0, 2},
      {5, ctrl, {1, 3, 5}, 0, 5},
      // Ctrl with Alt (or Super) is a plain click.
      {4, ctrl | Modifiers::Alt, {}, 4, 4},
      {2, ctrl | Modifiers::Super, {}, 2, 2},
      // Ctrl on the opened login alone closes it; then Ctrl starts from nothing.
      {2, ctrl, {}, 0, 2},
      {1, ctrl, {}, 1, 1},
      // Ctrl on a second login selects both and closes the pane; one left is opened.
      {4, ctrl, {1, 4}, 0, 4},
      {1, ctrl, {}, 4, 1},
      {3, Modifiers::None, {}, 3, 3},
  };
  UnlockedView v = page();
  // Shift ranges are cut from this list, so it must be filled before the first click.
  v.shown_ids = {id(1), id(2), id(3), id(4), id(5)};
  for (std::size_t i = 0; i < script.size(); ++i) {
    const Step& s = script[i];
    v.click_select(id(s.row), s.mods);
    std::vector<proto::ItemId> want;
    for (auto n : s.selected) want.push_back(id(n));
    EXPECT_EQ(v.selection, want) << "step " << i;
    EXPECT_EQ(v.opened,
              s.opened ? std::optional(id(static_cast<std::uint8_t>(s.opened))) : std::nullopt)
        << "step " << i;
    // The anchor is the last row clicked without a working Shift range, even when Ctrl has just
    // taken that row out of the selection.
    EXPECT_EQ(v.anchor, std::optional(id(static_cast<std::uint8_t>(s.anchor)))) << "step " << i;
  }
}

TEST(Selection, AnchorGoneFromViewAndEditorOpen) {
  UnlockedView v = page();
  v.shown_ids = {id(1), id(2), id(3)};
  v.click_select(id(1), Modifiers::None);
  // Row 1 is the anchor but no longer visible, so there is no range to build: the Shift click on 3
  // acts as a plain click and makes 3 the new anchor.
  v.shown_ids = {id(2), id(3)};
  v.click_select(id(3), Modifiers::Shift);
  EXPECT_TRUE(v.selection.empty());
  EXPECT_EQ(v.opened, id(3));
  EXPECT_EQ(v.anchor, id(3));

  // While an editor is open every kind of click is ignored, so the login being worked on cannot
  // change underneath it.
  v.editor.emplace();
  for (Modifiers m : {Modifiers::None, Modifiers::Shift, Modifiers::Ctrl}) v.click_select(id(2), m);
  EXPECT_EQ(v.opened, id(3));
  EXPECT_TRUE(v.selection.empty());
}

TEST(Selection, SetSelectionKeepsOrHidesThePassword) {
  UnlockedView v = page();
  v.set_selection({id(1)});
  v.password_shown = true;
  // Choosing the same login again must not hide a password the user has just revealed; choosing
  // another one must.
  v.set_selection({id(1)});
  EXPECT_TRUE(v.password_shown);
  v.set_selection({id(2)});
  EXPECT_FALSE(v.password_shown);
  EXPECT_EQ(v.opened, id(2));
  // Several: nothing opened, the move-to choice stays; one again drops it.
  v.move_to.emplace();
  // The ids are kept in the order given, 3 before 1, and are not sorted into list order.
  v.set_selection({id(3), id(1)});
  EXPECT_EQ(v.selection, (std::vector{id(3), id(1)}));
  EXPECT_FALSE(v.opened);
  EXPECT_TRUE(v.move_to);
  // An empty selection closes the opened login too and drops the move-to choice, as a single login
  // would.
  v.set_selection({});
  EXPECT_TRUE(v.selection.empty());
  EXPECT_FALSE(v.opened);
  EXPECT_FALSE(v.move_to);
}

TEST(Selection, HelpPaneAndFieldText) {
  // The widget id is known only once the field is drawn, so the build function stores it here for
  // set_field_text and the checks.
  ui::WidgetId field{};
  ui::testing::Driver d([&](ui::Builder& b) {
    empty_selection_help(b, b.root());
    b.key("search");
    field = b.text_field(b.root(), {});
  });
  d.frame();
  auto title = d.find_text("No login open");
  EXPECT_EQ(title.text_style()->size, 18);
  EXPECT_EQ(title.text_style()->weight, 700);
  EXPECT_EQ(d.find_text("Pick one on the left, or press New login (Ctrl+N).").color_role(),
            ui::Role::Muted);
  EXPECT_EQ(title.parent().style().gap, 8);

  d.type(d.field("search"), "typed");
  // Selects characters 1 to 3 first, so that the later comparison of caret position and anchor
  // proves the selection was collapsed.
  d.set_caret(d.field("search"), 1, 3);
  d.frame();
  // Setting the text from code must raise the revision as well, so that anyone comparing revisions
  // notices the change.
  auto before = d.state().text_revision(field);
  widget::set_field_text(d.state(), field, "#work");
  EXPECT_EQ(d.state().text(field), "#work");
  EXPECT_EQ(d.state().caret(field).position, d.state().caret(field).anchor);
  EXPECT_GT(d.state().text_revision(field), before);
}

// ---- letter tiles

TEST(LetterTile, ColourAndLetter) {
  // Pins the hash to 32-bit FNV-1a. A title's automatic colour is this hash modulo 8, so another
  // hash would recolour existing tiles.
  EXPECT_EQ(fnv1a("foobar"), 0xbf9cf968u);
  EXPECT_EQ(fnv1a(""), 0x811c9dc5u);
  // Colours 9 and 255 lie outside the stored range 1 to 8, so the tile falls back to the title's
  // colour. Letter and colour are judged separately: "Q" is still used with a bad colour, while an
  // empty letter falls back to the title's.
  vault::LoginIcon odd{SecretString("Q"), 9, false};
  vault::LoginIcon odd2{SecretString(""), 255, false};
  vault::LoginIcon teal{SecretString(""), 5, false};
  struct Case {
    std::string_view title;
    const vault::LoginIcon* icon;
    std::string_view colour;
    std::string_view letter;
  };
  // The expected colour comes from the lower-case title, which is why "GarDen" below shares it.
  const std::string_view garden = kTilePalette[fnv1a("garden") % 8].name;
  // The letter is the first letter or digit in upper case, which can grow to two characters as
  // with "SS", or "?" if there is none. The hash, in contrast, takes the title with its leading
  // spaces and punctuation.
  const Case cases[] = {
      {"", nullptr, "Blue", "?"},
      {"garden", nullptr, garden, "G"},
      {"GarDen", nullptr, garden, "G"},
      {"  (work) mail", nullptr, kTilePalette[fnv1a("  (work) mail") % 8].name, "W"},
      {"...!", nullptr, kTilePalette[fnv1a("...!") % 8].name, "?"},
      {"ßeta", nullptr, kTilePalette[fnv1a("ßeta") % 8].name, "SS"},
      {"éclair", nullptr, kTilePalette[fnv1a("éclair") % 8].name, "É"},
      {"_2fa", nullptr, kTilePalette[fnv1a("_2fa") % 8].name, "2"},
      {"garden", &odd, garden, "Q"},
      {"garden", &odd2, garden, "G"},
      {"garden", &teal, "Teal", "G"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kTilePalette[tile_colour(c.title, c.icon)].name, c.colour) << c.title;
    EXPECT_EQ(tile_letter(c.title, c.icon).view(), c.letter) << c.title;
  }
}

TEST(LetterTile, DrawnTileAndImage) {
  // Four bytes for each of the 16 by 16 pixels, 1024 in all.
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(16 * 16 * 4, 0);
  ui::RgbaImage image{16, 16, pixels};
  ui::testing::Driver d([&](ui::Builder& b) {
    b.key("letter");
    open::letter_tile(b, b.root(), "", nullptr, 36);
    b.key("image");
    open::letter_tile(b, b.root(), "x", nullptr, 22, &image);
  });
  d.frame();
  auto letter = d.find("letter");
  // The sizes follow the tile's: at 36 px the corner radius is a quarter, 9, and the letter half,
  // 18.
  EXPECT_EQ(letter.style().width, ui::Dim::px(36));
  EXPECT_EQ(letter.style().radius, 9);
  // An empty title hashes to 0x811c9dc5, and that modulo 8 is 5, the zero-based place of Blue in
  // the palette.
  EXPECT_EQ(letter.style().background, ui::Paint::of(kTilePalette[5].color));
  auto q = d.find_text("?");
  EXPECT_EQ(q.text_style()->size, 18);
  EXPECT_EQ(q.text_style()->weight, 700);
  auto framed = d.find("image");
  // With an image the tile's ground is a fixed near-white, not the title's colour.
  EXPECT_EQ(framed.style().background, ui::Paint::of(ui::Color{0.97f, 0.97f, 0.97f, 1}));
  EXPECT_EQ(framed.descendant(ui::Kind::Image).kind(), ui::Kind::Image);
}

TEST(LetterTile, ColourChoices) {
  // The position in this list is the stored colour: 0 is automatic and 5 is Teal, one more than
  // the zero-based palette place.
  EXPECT_EQ(colour_choices(),
            (std::vector<std::string>{"Automatic", "Red", "Orange", "Gold", "Green", "Teal", "Blue",
                                      "Purple", "Pink"}));
}

// ---- imported notes

TEST(ImportedFields, KeyLineAndHeading) {
  const std::string key = "JBFHX9CSUMMI2IFV";
  const std::string link = "otpauth://totp/?secret=JBFHX9CSUMMI2IFV";
  struct Case {
    std::string notes;
    std::optional<std::string> key;  // the link the vault makes of it
    std::string rest;
  };
  // The key's label must be exactly "TOTP:" in capitals with no space before the colon; a space
  // after it is allowed. The key's line is taken out of the notes, and the "Imported fields:"
  // heading goes with it only when no other field is left below.
  const Case cases[] = {
      {"Imported fields:\nTOTP:" + key, link, ""},
      {"Imported fields:\nTOTP:" + key + "\n\n", link, ""},
      {"Paragraph\n\nImported fields:\nPIN: 1234\nTOTP:" + key, link,
       "Paragraph\n\nImported fields:\nPIN: 1234"},
      {"Paragraph\n\nImported fields:\nTOTP: " + key + "\nPIN: 1234", link,
       "Paragraph\n\nImported fields:\nPIN: 1234"},
      {"TOTP:" + link + "\nafter", link, "after"},
      {"totp:" + key, std::nullopt, ""},
      {"TOTP :" + key, std::nullopt, ""},
      {"TOTP:", std::nullopt, ""},
      // A refused key is passed over for a later usable one.
      {"TOTP:not a key!\nTOTP:" + key, link, "TOTP:not a key!"},
      {"no key here", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto got = imported_fields_view(c.notes);
    // Both sides must agree on having a key before either is dereferenced; cases without one end
    // at the next line.
    ASSERT_EQ(got.has_value(), c.key.has_value()) << c.notes;
    if (!got) continue;
    EXPECT_EQ(got->key.view(), *c.key) << c.notes;
    EXPECT_EQ(got->notes.view(), c.rest) << c.notes;
  }
}

TEST(UnixNow, WholeSecondsAndNoneBefore1970) {
  // Milliseconds are cut down to whole seconds, so the trailing 999 is dropped; times before 1970
  // give 0 instead of a negative number.
  EXPECT_EQ(unix_now(1'700'000'000'999), 1'700'000'000u);
  EXPECT_EQ(unix_now(999), 0u);
  EXPECT_EQ(unix_now(-1500), 0u);
}

// ---- the page's lists

struct Page {
  UnlockedView v = page();
  // Adds the collection to the page and also returns a copy; changing the copy does not touch the
  // page.
  vault::CollectionEntry collection(std::uint8_t n, std::string_view name, bool shared) {
    vault::CollectionEntry c;
    c.id = id(n);
    c.name = SecretString(name);
    c.shared = shared;
    v.collections.push_back(c);
    return c;
  }
};

TEST(EditedLine, OwnAndSharedWithAndWithoutCollection) {
  Page p;
  p.v.account_name = "me";
  p.collection(10, "Work", false);
  p.collection(11, "Team", true);
  // Each case is edited at this very moment, so the time part is always "just now" and only the
  // rest of the line varies.
  const std::uint64_t now = 10'000'000;
  struct Case {
    bool shared;
    std::optional<std::uint8_t> collection;
    std::string device;
    bool dirty;
    std::string line;
  };
  // The editor's name is the part of the device before the slash. It reads "you" when it equals
  // the account name, when it is empty, or when the entry is dirty, whatever the device says. A
  // login of one's own never names an editor.
  const Case cases[] = {
      {false, std::nullopt, "", false, "Edited just now"},
      {false, 10, "", false, "In Work, edited just now"},
      {false, 11, "", false, "Edited just now"},  // the collection lives in the other keyring
      {false, 99, "", false, "Edited just now"},  // gone
      {true, 11, "ann/laptop", false, "Shared, in Team, edited by ann just now"},
      {true, std::nullopt, "ann/laptop", false, "Shared, edited by ann just now"},
      {true, std::nullopt, "ann", false, "Shared, edited by ann just now"},
      {true, std::nullopt, "ann/laptop", true, "Shared, edited by you just now"},
      {true, std::nullopt, "me/desk", false, "Shared, edited by you just now"},
      {true, std::nullopt, "", false, "Shared, edited by you just now"},
      {true, std::nullopt, "/laptop", false, "Shared, edited by you just now"},
  };
  for (const Case& c : cases) {
    vault::LoginEntry e = entry(1, "x", c.shared);
    if (c.collection) e.login.collection = id(*c.collection);
    e.device = c.device;
    e.dirty = c.dirty;
    e.modified = now;
    EXPECT_EQ(edited_line(p.v, e, now), c.line);
  }
  vault::LoginEntry old = entry(1, "x");
  old.modified = now - 3 * 86'400'000ull;
  EXPECT_EQ(edited_line(p.v, old, now), "Edited " + ui::time_ago(old.modified, now));
}

TEST(Places, KeyringChoicesAndTheEditorsPlace) {
  Page p;
  p.collection(10, "Work", false);
  p.collection(11, "Team", true);
  p.collection(12, "Home", false);
  auto labels = [](const std::vector<KeyringChoice>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.push_back(c.label);
    return out;
  };
  // Without a shared keyring the shared collection "Team" is not offered, although it is in the
  // page's list.
  EXPECT_EQ(labels(vault_kind_choice(p.v)),
            (std::vector<std::string>{"Private", "Private / Work", "Private / Home"}));
  p.v.shared_keyring = random_keyring();
  auto choices = vault_kind_choice(p.v);
  EXPECT_EQ(labels(choices),
            (std::vector<std::string>{"Private", "Private / Work", "Private / Home", "Shared",
                                      "Shared / Team"}));
  // The expected value is an index into the choices just built. Place {0, true, id(12)} is
  // "Private / Home", index 2; {1, true, id(10)} matches nothing, since collection 10 belongs to
  // the private keyring, and falls back to 0.
  struct Case {
    Place place;
    std::size_t chosen;
  };
  const Case cases[] = {
      {{0, false, {}}, 0},    {{0, true, id(12)}, 2}, {{1, false, {}}, 3},
      {{1, true, id(11)}, 4}, {{1, true, id(10)}, 0},  // no such shared collection
  };
  for (const Case& c : cases)
    EXPECT_EQ(editor_fields_view(std::nullopt, {}, 1, {}, choices, c.place).place, c.chosen);
  // Without the shared vault a shared place falls back to "Private".
  EXPECT_EQ(editor_fields_view(std::nullopt, {}, 1, {}, {choices.begin(), choices.begin() + 3},
                               {1, false, {}})
                .place,
            0u);
}

TEST(EditorFields, StartingState) {
  vault::Login record;
  record.password = SecretString("pw");
  record.tags = {SecretString("a")};
  record.icon = vault::LoginIcon{SecretString("Z"), 7, true};
  // The record has a password but no key, so only the password is marked to be filled in. The
  // single tag is the login's own; the two passed in are suggestions.
  auto f = editor_fields_view(id(1), record, 4, {SecretString("a"), SecretString("b")},
                              {KeyringChoice{0, false, {}, "Private"}}, {});
  EXPECT_EQ(f.edited, id(1));
  EXPECT_EQ(f.generation, 4u);
  EXPECT_EQ(f.tile_colour, 7u);
  EXPECT_TRUE(f.letter_only);
  EXPECT_TRUE(f.fill_password_once);
  EXPECT_FALSE(f.fill_key_once);
  EXPECT_TRUE(f.focus_once);
  EXPECT_EQ(f.tags.tags.size(), 1u);
  EXPECT_EQ(f.tags.suggestions.size(), 2u);
  // A stored colour outside the palette, like a missing icon below, starts the editor on 0, the
  // automatic colour.
  record.icon->colour = 200;
  EXPECT_EQ(editor_fields_view(std::nullopt, record, 1, {}, {}, {}).tile_colour, 0u);
  record.icon.reset();
  EXPECT_EQ(editor_fields_view(std::nullopt, record, 1, {}, {}, {}).tile_colour, 0u);
}

TEST(EditorFields, PutPasswordOnlyIntoADrawnField) {
  UnlockedView v = page();
  ui::WidgetId field{};
  bool draw = false;
  ui::testing::Driver d([&](ui::Builder& b) {
    if (!draw) return;
    b.key("password");
    field = b.text_field(b.root(), {.secret = true, .masked = true});
    // Dereferences the editor, so draw may be set only after the editor was emplaced.
    v.editor->fields.password_field = field;
  });
  d.frame();
  // No editor, then an editor whose field was never drawn: nothing happens.
  editor::put_password(v, d.state(), SecretString("gen"));
  v.editor.emplace();
  editor::put_password(v, d.state(), SecretString("gen"));
  draw = true;
  d.frame();
  ASSERT_NE(d.state().secret_text(field), nullptr);
  // The field starts empty, which shows that the earlier calls did not keep "gen" for later.
  EXPECT_TRUE(d.state().secret_text(field)->empty());
  editor::put_password(v, d.state(), SecretString("generated-1"));
  EXPECT_EQ(d.state().secret_text(field)->view(), "generated-1");
}

// The first list follows the logins' order and repeats "work"; the suggestions are sorted and name
// each tag once.
TEST(Tags, AllTagsKeepRepeatsSuggestionsDoNot) {
  Page p;
  EXPECT_TRUE(all_tags(p.v.logins).empty());
  auto a = entry(1, "a");
  a.login.tags = {SecretString("work"), SecretString("email")};
  auto b = entry(2, "b");
  b.login.tags = {SecretString("bank"), SecretString("work")};
  p.v.logins = {a, entry(3, "c"), b};
  std::vector<std::string> all, suggested;
  for (const auto& t : all_tags(p.v.logins)) all.emplace_back(t.view());
  for (const auto& t : open::tag_suggestions(p.v)) suggested.emplace_back(t.view());
  EXPECT_EQ(all, (std::vector<std::string>{"work", "email", "bank", "work"}));
  EXPECT_EQ(suggested, (std::vector<std::string>{"bank", "email", "work"}));
}

TEST(Departed, WhoKnewASharedPassword) {
  Page p;
  // Counted are those whose second number is at least the time of the password change, 1000, and
  // whose third is not 0: zoe with 500 and bob with 999 are too early, ann and cat at exactly 1000
  // count, and eve is out because of her 0.
  p.v.departed = {{"zoe", 500, 1},  {"ann", 1000, 7}, {"bob", 999, 1},
                  {"eve", 2000, 0}, {"ann", 3000, 1}, {"cat", 1000, 1}};
  auto login = entry(1, "x", true);
  login.password_changed = 1000;
  EXPECT_EQ(departed_names(p.v.departed, login), (std::vector<std::string>{"ann", "ann", "cat"}));
  // The same people with the repeated "ann" merged; the unshared login below has nobody to name.
  EXPECT_EQ(open::former_members_who_knew(p.v, login), (std::vector<std::string>{"ann", "cat"}));
  login.shared = false;
  EXPECT_TRUE(open::former_members_who_knew(p.v, login).empty());
}

}  // namespace
}  // namespace tovarn::pass
