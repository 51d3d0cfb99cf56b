/*
 * Turns a home page's raw bytes into the ordered addresses of its icons. page_text makes the bytes
 * valid UTF-8, icon_links picks the hrefs out of that text using attr_value, and icon_candidates
 * joins them to the page's address through join_url. Searches run on a lowered copy of the text
 * while values are cut from the original at the same positions, so letter case survives. No state
 * is kept between calls.
 */
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovarn/pass/icon_pages.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::pass::siteicons {
namespace {

// HTML's white space: no vertical tab.
bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Bytes outside A to Z, those of multi-byte UTF-8 characters included, pass through unchanged,
// whatever the locale.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Same length as the input, so positions found in it hold in the original.
std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

// Compares whole words and is case-sensitive, so the caller lowers `text` first. "shortcut icon"
// has the word "icon"; "mask-icon" is a single word and does not.
bool has_word(std::string_view text, std::string_view word) {
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_html_space(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !is_html_space(text[end])) ++end;
    // Trailing white space leaves an empty last word, which must not count as a match.
    if (end > at && text.substr(at, end - at) == word) return true;
    at = end;
  }
  return false;
}

// The order matters: icon_links sorts by this value, so Icon has to come before TouchIcon.
enum class LinkKind { Icon, TouchIcon };

}  // namespace

std::string page_text(std::span<const std::uint8_t> body) {
  std::string_view rest(reinterpret_cast<const char*>(body.data()), body.size());
  std::string out;
  // Just a first estimate: one bad byte becomes three, so the result can outgrow it.
  out.reserve(body.size());
  while (!rest.empty()) {
    const auto c = text::next(rest);
    if (c.valid)
      out.append(rest.substr(0, c.length));
    else
      out.append("\xEF\xBF\xBD");
    // Relies on the length being at least 1 for an invalid sequence too, or the loop would not
    // end.
    rest.remove_prefix(c.length);
  }
  return out;
}

std::optional<std::string> attr_value(std::string_view tag, std::string_view name) {
  const std::string lower = ascii_lowered(tag);
  std::size_t from = 0;
  while (true) {
    const std::size_t at = lower.find(name, from);
    // An empty name would be found at the same place for ever, so it ends the search here.
    if (at == std::string::npos || name.empty()) return std::nullopt;
    from = at + name.size();
    // A hit inside another word, such as the "rel" of "data-rel", is passed over and the search
    // goes on behind it.
    if (at == 0 || !is_html_space(lower[at - 1])) continue;
    std::size_t eq = from;
    while (eq < lower.size() && is_html_space(lower[eq])) ++eq;
    if (eq == lower.size() || lower[eq] != '=') continue;

    std::size_t start = eq + 1;
    while (start < tag.size() && is_html_space(tag[start])) ++start;
    // `rel=` with nothing after it counts as no attribute, while `rel=""` gives an empty value.
    if (start == tag.size()) return std::nullopt;
    std::size_t end;
    if (tag[start] == '"' || tag[start] == '\'') {
      const char quote = tag[start];
      ++start;
      end = tag.find(quote, start);
      if (end == std::string_view::npos) end = tag.size();
    } else {
      end = start;
      while (end < tag.size() && !is_html_space(tag[end]) && tag[end] != '>') ++end;
    }
    return std::string(text::trim(tag.substr(start, end - start)));
  }
}

std::vector<std::string> icon_links(std::string_view page) {
  const std::string lower = ascii_lowered(page);
  std::vector<std::pair<LinkKind, std::string>> kept;
  std::size_t from = 0;
  while (true) {
    const std::size_t open = lower.find("<link", from);
    if (open == std::string::npos) break;
    const std::size_t close = lower.find('>', open);
    // With no ">" left in the page, no later "<link" could be closed either.
    if (close == std::string::npos) break;
    // Moved on before the checks below, so that each `continue` resumes after this tag.
    from = close + 1;
    const std::string_view tag = page.substr(open, close - open);

    auto rel = attr_value(tag, "rel");
    auto href = attr_value(tag, "href");
    if (!rel || !href) continue;
    const std::string rel_lower = ascii_lowered(*rel);
    LinkKind kind;
    // Tested first, so a `rel` that has both the word "icon" and "apple-touch-icon" ranks as Icon.
    if (has_word(rel_lower, "icon"))
      kind = LinkKind::Icon;
    else if (rel_lower.find("apple-touch-icon") != std::string::npos)
      kind = LinkKind::TouchIcon;
    else
      continue;

    if (href->empty()) continue;
    std::string href_lower = ascii_lowered(*href);
    // Without a "?" find gives npos and min keeps the full length. "/a.svg?v=2" is cut to "/a.svg"
    // and dropped; "/a.svg#x" stays.
    href_lower.resize(std::min(href_lower.size(), href_lower.find('?')));
    if (href_lower.ends_with(".svg")) continue;
    kept.emplace_back(kind, std::move(*href));
  }
  // Must be stable to keep page order within a kind: touch /t, icon /1, icon /2 becomes /1, /2,
  // /t.
  std::ranges::stable_sort(kept, {}, &std::pair<LinkKind, std::string>::first);
  std::vector<std::string> out;
  out.reserve(kept.size());
  for (auto& [kind, href] : kept) out.push_back(std::move(href));
  return out;
}

std::optional<std::string> join_url(std::string_view base, std::string_view href) {
  const std::size_t sep = base.find("://");
  // Comes before the look at `href`, so even an absolute `href` gives nothing when the base is
  // unusable.
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = base.substr(0, sep);
  const std::string_view rest = base.substr(sep + 3);
  const std::size_t authority_end = std::min(rest.size(), rest.find_first_of("/?#"));
  const std::string_view authority = rest.substr(0, authority_end);

  if (href.find("://") != std::string_view::npos) return std::string(href);
  if (href.starts_with("//")) return std::string(scheme) + "://" + std::string(href.substr(2));
  if (href.starts_with("/"))
    return std::string(scheme) + "://" + std::string(authority) + std::string(href);

  std::string_view path = rest.substr(authority_end);
  path = path.substr(0, std::min(path.size(), path.find_first_of("?#")));
  const std::size_t last_slash = path.rfind('/');
  const std::string_view folder =
      last_slash == std::string_view::npos ? std::string_view("/") : path.substr(0, last_slash + 1);
  return std::string(scheme) + "://" + std::string(authority) + std::string(folder) +
         std::string(href);
}

std::vector<std::string> icon_candidates(std::span<const std::string> links,
                                         std::string_view page_address, std::size_t limit) {
  std::vector<std::string> out;
  for (const auto& link : links) {
    // Links that fail to join do not use up the limit; a limit of 0 gives an empty list.
    if (out.size() >= limit) break;
    if (auto url = join_url(page_address, link)) out.push_back(std::move(*url));
  }
  return out;
}

}  // namespace tovarn::pass::siteicons
