// File names of an export from whatever a title or folder name holds.
#include <gtest/gtest.h>

#include <string>

#include "tovarn/notes_app/export_names.hpp"

namespace tovarn::notes_app::export_md {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SafeFileName, TurnsTitlesIntoOnePathComponent) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Shopping list", "Shopping list"},
      {"Plan: 2025/26", "Plan- 2025-26"},
      {R"(a\b*c?d"e<f>g|h)", "a-b-c-d-e-f-g-h"},
      {"../../etc/passwd", "-..-etc-passwd"},
      {"..", "Untitled"},
      {"  . \u3000", "Untitled"},
      {"", "Untitled"},
      {". Notes .", "Notes"},
      {"\tTabbed\n", "-Tabbed-"},                      // control characters go before the trimming
      {"x\u0085y\u007f\u009fz", "x-y--z"},             // C1 controls and DEL
      {"\u00a0Žluťoučký kůň\u2003", "Žluťoučký kůň"},  // non-ASCII letters stay
      {"a\xff b", "a\xff b"},                          // a broken byte stays
      {std::string(1, '\0') + "nul", "-nul"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_file_name(c.in).view(), c.out) << c.in;
  }
}

TEST(SafeFileName, CutsToAHundredCharactersBeforeTrimming) {
  // 100 two-byte letters stay whole; the 101st goes.
  EXPECT_EQ(safe_file_name(repeat("é", 101)).view(), repeat("é", 100));
  // The cut comes first, so spaces that end up at the end are trimmed after it.
  EXPECT_EQ(safe_file_name(repeat("a", 98) + "   tail").view(), repeat("a", 98));
  EXPECT_EQ(safe_file_name(repeat(" ", 100) + "late").view(), kUntitled);
}

TEST(SafeFileName, StaysWithinTwoHundredBytesAtACharactersStart) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {repeat("a", 150), repeat("a", 100)},            // ASCII: the character limit alone
      {repeat("計", 100), repeat("計", 66)},           // 3 bytes each: 198 bytes
      {repeat("😀", 100), repeat("😀", 50)},             // 4 bytes each: 200 bytes exactly
      {"x" + repeat("😀", 60), "x" + repeat("😀", 49)},  // 197 bytes; the next would make 201
      {repeat("計", 66) + " 計", repeat("計", 66)},    // the cut leaves a space, then trimmed
  };
  for (const auto& c : cases) {
    const auto name = safe_file_name(c.in);
    EXPECT_EQ(name.view(), c.out) << c.in;
    EXPECT_LE(name.size(), kMaxNameBytes);
  }
}

}  // namespace
}  // namespace tovarn::notes_app::export_md
