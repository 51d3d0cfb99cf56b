/*
 * Checks the pieces that turn a query into quick access rows: login_matches decides whether a
 * login is listed, match_rank says where the query was found, match_order sorts by that rank and
 * then by title, and row_label and collect_rows produce the text shown. The expected results stand
 * in tables, with logins built by login_of from plain strings. The tests share no state and can
 * run in any order. short_duration, which writes seconds as short text, is checked here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tovarn/pass/quick.hpp"
#include "tovarn/pass/texts.hpp"

namespace tovarn::pass {
namespace {

// Plain strings in place of secret ones, so that a table row can be written as a braced list. The
// order of the members matters: title, user name, websites, tags.
struct LoginFields {
  std::string title;
  std::string username;
  std::vector<std::string> websites;
  std::vector<std::string> tags;
};

// Builds a fresh login on each call and copies the texts exactly as given. Nothing is lower-cased
// or trimmed here, so a tag written "Work" stays "Work" in the login.
vault::Login login_of(const LoginFields& fields) {
  vault::Login login;
  login.title = base::SecretString(fields.title);
  login.username = base::SecretString(fields.username);
  for (const auto& w : fields.websites) login.websites.emplace_back(w);
  for (const auto& t : fields.tags) login.tags.emplace_back(t);
  return login;
}

TEST(QuickMatch, ShortDuration) {
  // A duration that is a whole number of minutes below an hour, or of hours, gets a single unit.
  // From an hour up, the remaining seconds are dropped, not rounded: 3690 is 1 h 1 min 30 s and
  // gives "1 h 1 min", and 7259 gives "2 h 0 min". There is no unit above hours, so 86400 is "24
  // hours".
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 s"},          {45, "45 s"},        {59, "59 s"},
      {60, "1 minute"},    {90, "1 min 30 s"},  {119, "1 min 59 s"},
      {120, "2 minutes"},  {300, "5 minutes"},  {3599, "59 min 59 s"},
      {3600, "1 hour"},    {3690, "1 h 1 min"}, {7200, "2 hours"},
      {7259, "2 h 0 min"}, {7260, "2 h 1 min"}, {86400, "24 hours"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(short_duration(seconds), text) << seconds;
}

TEST(QuickMatch, LoginMatches) {
  const LoginFields garden{"Garden", "Ann", {"https://plants.example"}, {"home", "work"}};
  // "workplace" contains "work" but is not equal to it, which separates the two kinds of tag
  // search: "work" finds both logins, "#work" only the garden one.
  const LoginFields office{"Office", "bob", {}, {"workplace"}};
  struct Case {
    const char* query;
    bool garden;
    bool office;
  };
  const Case cases[] = {
      {"", true, true},
      {"   ", true, true},
      {"GAR", true, false},     // title, lower-cased
      {"  ann ", true, false},  // user name, trimmed
      {"plants", true, false},  // website
      {"#Work", true, false},   // a tag exactly, after lower-casing the query
      {"work", true, true},     // tag substring without the sign
      {"#", false, false},      // no empty tag
      {"#workplace", false, true},
      {"zzz", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(login_matches(login_of(garden), c.query), c.garden);
    EXPECT_EQ(login_matches(login_of(office), c.query), c.office);
  }
  // Tags are compared as stored: the vault keeps them normalised, the query is lower-cased.
  EXPECT_FALSE(login_matches(login_of({"x", "", {}, {"Work"}}), "#work"));
  // The final sigma rule lower-cases a capital sigma at a word's end to the final form.
  EXPECT_TRUE(login_matches(login_of({"\xCE\x9F\xCE\xA3", "", {}, {}}), "\xCF\x82"));
}

TEST(QuickMatch, MatchRank) {
  // "gar" is in the title and in the user name "gary", and the title wins. The whole of "gary" is
  // not in "my garden", so that query falls to Other.
  const LoginFields login{"My Garden", "gary", {"https://a.example", "https://garden.example"}, {}};
  const std::pair<const char*, QuickRank> cases[] = {
      {"", QuickRank::TitleStart},       {"my", QuickRank::TitleStart},
      {"gar", QuickRank::TitleContains}, {"garden.ex", QuickRank::Website},
      {"a.ex", QuickRank::Website},      {"gary", QuickRank::Other},
  };
  for (const auto& [query, rank] : cases)
    EXPECT_EQ(quick::match_rank(login_of(login), query), rank) << query;
}

TEST(QuickMatch, RowLabel) {
  // The host is lower-cased and loses its scheme, port and path. The middle dot appears only when
  // there is both a user name and a host to separate.
  const std::pair<LoginFields, const char*> cases[] = {
      {{"t", "ann", {"https://Mail.Example.COM:8443/inbox"}, {}}, "ann \xC2\xB7 mail.example.com"},
      {{"t", "ann", {"mail.example.com"}, {}}, "ann"},  // no scheme, no host
      {{"t", "", {"https://mail.example.com", "x"}, {}}, "mail.example.com"},
      {{"t", "ann", {"bad scheme://x"}, {}}, "ann"},
      {{"t", "ann", {"", "https://second.example"}, {}}, "ann"},  // only the first is looked at
      {{"t", "", {}, {}}, ""},
  };
  for (const auto& [fields, label] : cases)
    EXPECT_EQ(quick::row_label(login_of(fields)).view(), label) << fields.websites.size();
}

TEST(QuickMatch, OrderAndRows) {
  using R = QuickRank;
  EXPECT_TRUE(quick::match_order(R::TitleContains, "Alpha", R::TitleContains, "beta"));
  EXPECT_FALSE(quick::match_order(R::TitleContains, "beta", R::TitleContains, "Alpha"));
  // The rank decides before the title does: "zulu" goes ahead of "Alpha" because a match at the
  // title's start beats one inside it.
  EXPECT_TRUE(quick::match_order(R::TitleStart, "zulu", R::TitleContains, "Alpha"));
  EXPECT_TRUE(quick::match_order(R::Other, "Ab", R::Other, "abc"));  // a prefix first
  EXPECT_FALSE(quick::match_order(R::Other, "ab", R::Other, "AB"));  // equal: keeps its place

  // Sized once and not grown afterwards, because the matches below keep pointers to its elements.
  std::vector<vault::LoginEntry> entries(3);
  entries[0].login = login_of({"Mail", "ann", {"https://mail.example"}, {}});
  entries[1].login = login_of({"", "bob", {}, {}});
  entries[1].shared = true;
  // With neither user name nor website the label proper is empty, and only the suffix with its
  // leading space is left, as in " (shared)".
  entries[2].login = login_of({"Bank", "", {}, {}});
  entries[2].shared = true;
  struct Case {
    const char* name;
    std::optional<std::string> vault_label;
    const char* labels[3];
  };
  const Case cases[] = {
      {"one vault", std::nullopt, {"ann \xC2\xB7 mail.example", "bob (shared)", " (shared)"}},
      {"several vaults",
       "Home",
       {"ann \xC2\xB7 mail.example (Home)", "bob (Home, shared)", " (Home, shared)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QuickMatch> matches;
    // The index doubles as the vault number, so the loop below can tell that each row kept its
    // own. The titles "Mail", "" and "Bank" are not in alphabetical order, which shows that
    // collect_rows keeps the order it is given.
    for (std::uint64_t i = 0; i < 3; ++i)
      matches.push_back({c.vault_label, i, QuickRank::TitleStart, &entries[i]});
    auto rows = quick::collect_rows(matches);
    // An assertion that ends the test, since the lines below index three rows.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].title.view(), "Untitled");
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(rows[i].label.view(), c.labels[i]);
      EXPECT_EQ(rows[i].vault, i);
    }
  }
}

}  // namespace
}  // namespace tovarn::pass
