/*
 * Finds the logins that fit a query, orders them and turns them into display rows. The query is
 * trimmed and lower-cased once, then each login is filtered and ranked against that form, so the
 * helpers taking a prepared query rely on the caller having lowered it. Results sort by rank, then
 * by lower-cased title. They hold pointers to the vaults' entries, which must stay in place until
 * collect_rows has read them.
 */
#include <algorithm>

#include "tovarn/pass/quick.hpp"
#include "tovarn/pass/sites.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::pass {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// `part` is lower-cased already. An ASCII text lower-cases byte by byte, so it is searched in
// place rather than through a lowered copy.
bool lower_contains(const base::SecretString& text, std::string_view part) {
  const std::string_view v = text.view();
  if (part.empty()) return true;
  // The cast matters where char is signed: bytes from 0x80 up would be negative and pass as ASCII.
  // Text with such bytes takes the slower path through text::to_lower.
  if (std::ranges::all_of(v, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Only the text side is projected, so "GitHub" is found by "hub" but would not be by "Hub".
    return !std::ranges::search(v, part, {}, lower).empty();
  }
  return contains(text::to_lower(v).view(), part);
}

}  // namespace

// For a query as typed; code that checks many logins should lower it once and call
// login_matches_lowered directly.
bool login_matches(const vault::Login& login, std::string_view query) {
  const base::SecretString wanted = text::to_lower(text::trim(query));
  return login_matches_lowered(login, wanted.view());
}

bool login_matches_lowered(const vault::Login& login, std::string_view q) {
  if (q.empty()) return true;
  // A leading # asks for a whole tag: "#work" finds the tag "work" but not "workshop", while plain
  // "work" finds both. Tags are compared as stored, without lowering, here and in the last check
  // below.
  if (q.front() == '#') {
    std::string_view tag = q.substr(1);
    return std::ranges::any_of(login.tags, [&](const auto& t) { return t.view() == tag; });
  }
  if (lower_contains(login.title, q) || lower_contains(login.username, q)) return true;
  if (std::ranges::any_of(login.websites, [&](const auto& w) { return lower_contains(w, q); }))
    return true;
  return std::ranges::any_of(login.tags, [&](const auto& t) { return contains(t.view(), q); });
}

namespace quick {

std::vector<QuickMatch> matches(std::span<const QuickSource> vaults, std::string_view query) {
  base::SecretString lowered = text::to_lower(text::trim(query));
  const std::string_view q = lowered.view();
  struct Ranked {
    QuickMatch match;
    base::SecretString title;  // lower-cased once, for the sort
  };
  std::vector<Ranked> found;
  for (const QuickSource& source : vaults) {
    std::optional<std::string> label;
    // The vault's label is set only when there is more than one source, even if all the hits come
    // from one of them.
    if (vaults.size() > 1) label = std::string(source.label);
    for (const vault::LoginEntry& entry : source.view->logins) {
      if (!login_matches_lowered(entry.login, q)) continue;
      found.push_back({{label, source.vault, match_rank(entry.login, q), &entry},
                       text::to_lower(entry.login.title.view())});
    }
  }
  // Being stable, the sort keeps logins with equal rank and title in vault order, then in their
  // order within the vault.
  std::ranges::stable_sort(found, [](const Ranked& a, const Ranked& b) {
    if (a.match.rank != b.match.rank) return a.match.rank < b.match.rank;
    return a.title.view() < b.title.view();
  });
  std::vector<QuickMatch> out;
  out.reserve(found.size());
  for (Ranked& r : found) out.push_back(std::move(r.match));
  return out;
}

// Sets only the window id; the query, selection and the rest keep their defaults.
QuickAccess unlock_field(ui::WindowId window) {
  QuickAccess state;
  state.window = window;
  return state;
}

// Expects a lowered query. For "git", the title "GitHub" gives TitleStart and "My GitLab" gives
// TitleContains; a hit only in a website gives Website, and one in the username or tags gives
// Other. An empty query ranks all logins alike, which leaves them sorted by title.
QuickRank match_rank(const vault::Login& login, std::string_view query) {
  if (query.empty()) return QuickRank::TitleStart;
  base::SecretString title = text::to_lower(login.title.view());
  if (title.view().starts_with(query)) return QuickRank::TitleStart;
  if (contains(title.view(), query)) return QuickRank::TitleContains;
  if (std::ranges::any_of(login.websites, [&](const auto& w) { return lower_contains(w, query); }))
    return QuickRank::Website;
  return QuickRank::Other;
}

base::SecretString row_label(const vault::Login& login) {
  std::optional<Site> site;
  if (!login.websites.empty()) {
    std::string_view website = login.websites.front().view();
    if (auto at = website.find("://"); at != std::string_view::npos)
      site = browsers::parse_host(website.substr(0, at), website.substr(at + 3));
  }
  std::string_view user = login.username.view();
  base::SecretString label;
  if (!user.empty()) label.append(user);
  if (site) {
    // The bytes are a middle dot in UTF-8, added only between two parts, as in "user ·
    // example.com".
    if (!user.empty()) label.append(" \xC2\xB7 ");
    label.append(site->host);
  }
  return label;
}

// Gives the same order as the sort in matches, but takes titles as written and lowers both on
// every call.
bool match_order(QuickRank rank_a, std::string_view title_a, QuickRank rank_b,
                 std::string_view title_b) {
  if (rank_a != rank_b) return rank_a < rank_b;
  // Byte order of UTF-8 is code-point order, and a prefix sorts first.
  return text::to_lower(title_a).view() < text::to_lower(title_b).view();
}

std::vector<QuickRow> collect_rows(const std::vector<QuickMatch>& matches) {
  std::vector<QuickRow> rows;
  rows.reserve(matches.size());
  for (const QuickMatch& m : matches) {
    const vault::LoginEntry& entry = *m.login;
    QuickRow row;
    row.title = entry.login.title.empty() ? base::SecretString("Untitled") : entry.login.title;
    row.vault = m.vault;
    row.login = entry.id;
    base::SecretString detail = row_label(entry.login);
    // The suffix joins vault and sharing in one pair of brackets, as in "user · example.com (Work,
    // shared)"; with a single vault only " (shared)" can appear.
    if (m.vault_label) {
      row.label.append(detail.view());
      row.label.append(" (");
      row.label.append(*m.vault_label);
      row.label.append(entry.shared ? ", shared)" : ")");
    } else if (entry.shared) {
      row.label.append(detail.view());
      row.label.append(" (shared)");
    } else {
      row.label = std::move(detail);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace quick
}  // namespace tovarn::pass
