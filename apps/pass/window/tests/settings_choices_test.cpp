// The search rules as the login list and quick access use them, and the settings page's choices,
// duration texts and memory-protection section.

#include "tovarn/pass/settings_choices.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tovarn/pass/quick.hpp"
#include "tovarn/pass/texts.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/ui/testing/driver.hpp"

namespace tovarn::pass {
namespace {

using base::SecretString;

// The idle lock time comes first, then the clipboard time, both in seconds. Pass only values that
// make accepts: the expectation reports a failure but does not stop, and the next line uses the
// result anyway.
vault::Settings settings(std::uint64_t idle, std::uint64_t clear) {
  auto s = vault::Settings::make(std::chrono::seconds(idle), std::chrono::seconds(clear));
  EXPECT_TRUE(s);
  return *s;
}

// The defaults let a case name only the fields it is about; an omitted text is empty and an
// omitted list has no entries.
vault::Login login(std::string_view title, std::string_view user = {},
                   std::vector<std::string_view> websites = {},
                   std::vector<std::string_view> tags = {}) {
  vault::Login l;
  l.title = SecretString(title);
  l.username = SecretString(user);
  for (auto w : websites) l.websites.emplace_back(w);
  for (auto t : tags) l.tags.emplace_back(t);
  return l;
}

TEST(SearchRules, MatchesAndRanks) {
  struct Case {
    vault::Login login;
    std::string_view query;
    bool matches;
    // Not looked at when matches is false; those rows carry Other as a filler.
    QuickRank rank;  // for a matching query, trimmed and lower-cased
  };
  using R = QuickRank;
  // The Greek row needs lower-casing that knows word ends: the last capital sigma must become the
  // final form, or the query would differ from the title in its last letter. In the "Shed" row
  // with two websites only the second contains "gar", so the search has to go past the first. A
  // blank query matches and ranks as a title start.
  const Case cases[] = {
      {login("Mail", {}, {}, {"work"}), "#Work", true, R::Other},
      {login("Mail", {}, {}, {"workplace"}), "#Work", false, R::Other},
      {login("Mail", {}, {}, {"workplace"}), "work", true, R::Other},
      {login("Mail", {}, {}, {"work"}), "#", false, R::Other},
      {login("οδος"), "ΟΔΟΣ", true, R::TitleStart},
      {login("Garden"), "GAR", true, R::TitleStart},
      {login("My garden"), "gar", true, R::TitleContains},
      {login("Shed", {}, {"https://a.example", "https://garage.example"}), "GAR", true, R::Website},
      {login("Shed", "gary"), "gar", true, R::Other},
      {login("Shed"), "   ", true, R::TitleStart},
      {login("Shed"), "", true, R::TitleStart},
      {login("Shed"), "  she ", true, R::TitleStart},
      {login("Shed"), "x", false, R::Other},
  };
  for (const Case& c : cases) {
    // login_matches gets the query as typed and does its own trimming and lower-casing.
    EXPECT_EQ(login_matches(c.login, c.query), c.matches) << c.query;
    if (!c.matches) continue;
    // match_rank is given the prepared query: "  she " becomes "she", which is how "Shed" starts.
    auto q = text::to_lower(text::trim(c.query));
    EXPECT_EQ(quick::match_rank(c.login, q.view()), c.rank) << c.query;
  }
}

TEST(SearchRules, RowLabel) {
  struct Case {
    vault::Login login;
    std::string_view label;
  };
  // Only the first website counts. With "nothing" in front, the good address after it is not used
  // and the label stays empty.
  const Case cases[] = {
      {login("a", "ann", {"https://Mail.Example.COM/x", "https://b.example"}),
       "ann \xC2\xB7 mail.example.com"},
      {login("a", "ann", {"mail.example.com"}), "ann"},
      {login("a", {}, {"https://mail.example.com"}), "mail.example.com"},
      {login("a", {}, {"nothing", "https://b.example"}), ""},
      {login("a"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(quick::row_label(c.login).view(), c.label);
}

TEST(Durations, LabelsAndShortTexts) {
  // The long form keeps whole minutes together when they do not make whole hours: 3660 is "61
  // minutes" and 5400 is "90 minutes". With seconds left over it switches to two units, so 3690 is
  // "1 h 1 min" and its last 30 seconds are dropped.
  const std::pair<std::uint64_t, std::string_view> labels[] = {
      {0, "0 seconds"},     {1, "1 second"},   {45, "45 seconds"},   {60, "1 minute"},
      {90, "1 min 30 s"},   {3600, "1 hour"},  {3660, "61 minutes"}, {3690, "1 h 1 min"},
      {5400, "90 minutes"}, {7200, "2 hours"}, {86400, "24 hours"},
  };
  for (auto [n, text] : labels) EXPECT_EQ(duration_label(n), text) << n;
  // Differs from the long form in "45 s" for "45 seconds", and in splitting whole minutes above an
  // hour: 7260 is 121 minutes but reads "2 h 1 min".
  const std::pair<std::uint64_t, std::string_view> short_texts[] = {
      {45, "45 s"}, {60, "1 minute"}, {90, "1 min 30 s"}, {7260, "2 h 1 min"}, {7200, "2 hours"},
  };
  for (auto [n, text] : short_texts) EXPECT_EQ(short_duration(n), text) << n;
  EXPECT_EQ(duration_labels(kClipboardChoices),
            (std::vector<std::string>{"5 seconds", "10 seconds", "20 seconds", "30 seconds",
                                      "45 seconds", "1 minute", "2 minutes", "5 minutes"}));
}

TEST(SettingsChoices, KeysAndDurationsOffered) {
  // The shortcut is one of the four offered, so nothing is added and the first is selected.
  auto c = settings_dropdowns(settings(90, 25), "Ctrl+Alt+P");
  EXPECT_EQ(c.keys.size(), 4u);
  EXPECT_EQ(c.key_selected, 0u);
  // Shortcuts are compared with case: the lower-case spelling counts as a different one, is added
  // at the end as the fifth entry and selected at index 4.
  auto lower = settings_dropdowns(settings(300, 20), "ctrl+alt+p");
  EXPECT_EQ(lower.keys.size(), 5u);
  EXPECT_EQ(lower.keys.back(), "ctrl+alt+p");
  EXPECT_EQ(lower.key_selected, 4u);

  // 25 is not among the eight standard choices, so it is put in at its sorted place between 20 and
  // 30. That makes nine values with 25 at index 3, and the label at the same index has to match.
  EXPECT_EQ(c.clipboard.values, (std::vector<std::uint64_t>{5, 10, 20, 25, 30, 45, 60, 120, 300}));
  EXPECT_EQ(c.clipboard.selected, 3u);
  EXPECT_EQ(c.clipboard.labels[3], "25 seconds");
  EXPECT_EQ(c.idle_lock.values[1], 90u);
  EXPECT_EQ(c.idle_lock.labels[1], "1 min 30 s");
  EXPECT_EQ(c.idle_lock.selected, 1u);
  EXPECT_EQ(c.idle_lock.values.size(), kIdleLockChoices.size() + 1);
  // 300 is already a standard choice, so the list keeps its length and only the selection moves,
  // to index 2.
  EXPECT_EQ(lower.idle_lock.values.size(), kIdleLockChoices.size());
  EXPECT_EQ(lower.idle_lock.selected, 2u);
}

TEST(SettingsChoices, AChangeFromElsewhereWaitsForAnOpenList) {
  SettingsChoices c = settings_dropdowns(settings(300, 20), "Ctrl+Alt+P");
  // The lambda holds c by reference and reads it on each frame, so a change made by lock_choices
  // reaches the screen with the next frame. It also stores the dropdown's id back in c, which is
  // why a frame has to run before the first call to lock_choices.
  ui::testing::Driver d([&](ui::Builder& b) {
    b.key("lock");
    c.idle_lock.dropdown =
        b.dropdown(b.root(), c.idle_lock.labels, static_cast<int>(c.idle_lock.selected),
                   {.width = DurationChoice::kWidth});
  });
  d.frame();
  // Another device set 90 s while the list is closed: the next frame shows it.
  lock_choices(c, settings(90, 20), d.state());
  EXPECT_EQ(c.idle_lock.values.at(c.idle_lock.selected), 90u);
  d.frame();
  // The standard list has no 90, so it was inserted at index 1, and the widget must select that
  // index too.
  EXPECT_EQ(d.find("lock").chosen_index(), 1);

  // While the user has the list open it stays as it is; once closed it follows.
  d.open_list(d.find("lock"));
  lock_choices(c, settings(3600, 20), d.state());
  // Still the old value: swapping the entries now would change the list under the user's pointer.
  EXPECT_EQ(c.idle_lock.values.at(c.idle_lock.selected), 90u);
  lock_choices(c, settings(3600, 30), d.state());
  // Only the open list waits. The clipboard choice in the same call moves to 30 although the lock
  // list is still open.
  EXPECT_EQ(c.clipboard.values.at(c.clipboard.selected), 30u);
  // The false closes the list again; the call after it, with unchanged settings, is what brings in
  // 3600.
  d.open_list(d.find("lock"), false);
  lock_choices(c, settings(3600, 30), d.state());
  EXPECT_EQ(c.idle_lock.values.at(c.idle_lock.selected), 3600u);
  // The 90 s offered only for the old value is gone again.
  EXPECT_EQ(c.idle_lock.values.size(), kIdleLockChoices.size());
}

// Compares every text widget in order, so a missing, extra or moved line fails as well as a
// changed word.
TEST(MemoryProtection, SectionByStatus) {
  struct Case {
    MemoryProtection status;
    std::vector<std::string_view> texts;
  };
  // The status holds either a ptrace scope or an error text. Only the Classic case shows commands,
  // as the setting can be changed there; without Yama there is none to change. An error is neither
  // on nor off, and its text is appended to the sentence.
  const Case cases[] = {
      {device::PtraceScope(device::PtraceScope::Restricted{1}),
       {"Memory protection",
        "On: other programs you run cannot read the unlocked vault out of tovarn pass's memory, "
        "and no crash dump is written."}},
      {device::PtraceScope(device::PtraceScope::Classic{}),
       {"Memory protection is off: any program you run can read the unlocked vault out of tovarn "
        "pass's memory (the kernel's ptrace_scope is 0).",
        "To turn it on, until the next start:", "sudo sysctl kernel.yama.ptrace_scope=1",
        "To keep it on, this line in a file in /etc/sysctl.d/:", "kernel.yama.ptrace_scope = 1"}},
      {device::PtraceScope(device::PtraceScope::NoYama{}),
       {"Memory protection is off: this kernel has no Yama, so any program you run can read the "
        "unlocked vault out of tovarn pass's memory."}},
      {std::string("reading /proc: denied"),
       {"Could not find out whether other programs can read tovarn pass's memory: reading "
        "/proc: denied"}},
  };
  for (const Case& c : cases) {
    // A new driver for each case, so no widgets are left over from the previous status.
    ui::testing::Driver d([&](ui::Builder& b) { memory_protection_text(b, b.root(), c.status); });
    d.frame();
    std::vector<std::string_view> shown;
    for (auto w : d.all(ui::Kind::Text)) shown.push_back(w.text());
    EXPECT_EQ(shown, c.texts);
  }
}

TEST(SettingsRows, RowAndCheckBox) {
  // Filled in while the frame is built, so they name real widgets only after d.frame() below.
  ui::WidgetId r{}, box{};
  ui::testing::Driver d([&](ui::Builder& b) {
    r = settings::row(b, b.root(), "Title", "Description");
    // The first flag is the box's state and the second whether it can be used: here it is ticked
    // but disabled, and the checks below tell the two apart.
    box = settings::checkbox_row(b, b.root(), true, false, "Start at login", "Why");
  });
  d.frame();
  auto desc = d.find_text("Description");
  EXPECT_EQ(desc.text_style()->size, 12);
  EXPECT_EQ(desc.color_role(), ui::Role::Muted);
  EXPECT_EQ(ui::testing::Widget(&d.state(), r).style().gap, 16);
  ui::testing::Widget check(&d.state(), box);
  EXPECT_TRUE(check.on());
  EXPECT_FALSE(check.enabled());
  // The indent is on the container around the explanation, not on the text itself, hence the step
  // to the parent.
  EXPECT_EQ(d.find_text("Why").parent().style().padding.left, 26);
}

}  // namespace
}  // namespace tovarn::pass
