// Relative times and key chords.

#include <gtest/gtest.h>

#include "tovarn/ui/event.hpp"
#include "tovarn/ui/time.hpp"

namespace tovarn::ui {
namespace {

// Pairs the last millisecond of one unit with the first of the next, so a rounding or off-by-one
// slip in time_ago shows up. Partial units are dropped: 59'999 ms is still "just now" and 60'000
// ms is "1 min ago". Weeks count 7 days, months 30 and years 365, so 364 days give 364 / 30 = "12
// months ago" and the year begins one day later.
TEST(TimeAgo, UnitsAndTheirBoundaries) {
  struct Case {
    std::uint64_t ms;
    const char* text;
  };
  constexpr std::uint64_t day = 86'400'000;
  const Case cases[] = {
      {0, "just now"},           {59'999, "just now"},        {60'000, "1 min ago"},
      {3'599'999, "59 min ago"}, {3'600'000, "1 h ago"},      {day - 1, "23 h ago"},
      {day, "1 day ago"},        {7 * day - 1, "6 days ago"}, {7 * day, "1 week ago"},
      {29 * day, "4 weeks ago"}, {30 * day, "1 month ago"},   {364 * day, "12 months ago"},
      {365 * day, "1 year ago"}, {730 * day, "2 years ago"},
  };
  const std::uint64_t now = 1'700'000'000'000ULL;
  for (const Case& c : cases) EXPECT_EQ(time_ago(now - c.ms, now), c.text) << c.ms;
  EXPECT_EQ(time_ago(now + 5 * day, now), "just now");  // from another device's future
  // The largest age that fits: 2^64 - 1 ms divided by a 365-day year of 31'536'000'000 ms is
  // 584942417 and a fraction, so the arithmetic must not overflow on the way.
  EXPECT_EQ(time_ago(0, ~std::uint64_t{0}), "584942417 years ago");
}

TEST(Chords, ReadAndWritten) {
  struct Case {
    const char* text;
    Chord chord;
    const char* shown;
  };
  const Case cases[] = {
      {"Ctrl+Alt+P", {key_of('P'), Modifiers::Ctrl | Modifiers::Alt}, "Ctrl+Alt+P"},
      {"ctrl+shift+p", {key_of('P'), Modifiers::Ctrl | Modifiers::Shift}, "Ctrl+Shift+P"},
      {"Shift+Enter", {KeyCode::Enter, Modifiers::Shift}, "Shift+Enter"},
      {"Escape", {KeyCode::Escape, Modifiers::None}, "Esc"},
      {"F5", {static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + 4), Modifiers::None}, "F5"},
      {"Super+1", {key_of('1'), Modifiers::Super}, "Super+1"},
      {"Ctrl+/", {KeyCode::Slash, Modifiers::Ctrl}, "Ctrl+/"},
  };
  // The text read and the text shown may differ: names are read in either case and written in one
  // form, so "ctrl+shift+p" comes back as "Ctrl+Shift+P" and "Escape" as "Esc".
  for (const Case& c : cases) {
    auto parsed = parse_chord(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.chord) << c.text;
    EXPECT_EQ(to_string(*parsed), c.shown);
  }
  // The message depends on where reading stops: "Ctrl+" leaves nothing after the separator, while
  // a lone "+" is taken as a key name that is not known.
  const std::pair<const char*, const char*> bad[] = {
      {"", "an empty part"},
      {"Ctrl+", "an empty part"},
      {"+", "no key is called +"},
      {"Hyper+P", "Hyper is not a modifier"},
      {"Ctrl+Nope", "no key is called Nope"},
      {"F13", "no key is called F13"},
  };
  for (const auto& [text, error] : bad) {
    auto parsed = parse_chord(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(to_string(parsed.error()), error) << text;
  }
}

}  // namespace
}  // namespace tovarn::ui
