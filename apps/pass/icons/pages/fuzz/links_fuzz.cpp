// Feeds arbitrary bytes to the home-page reading: the first line is the page's final address, the
// rest the page. Whatever comes out must hold what the fetcher relies on.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "tovarn/pass/icon_pages.hpp"
#include "tovarn/text/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovarn::pass::siteicons;
  const std::string page = page_text(std::span(data, size));
  if (!tovarn::text::is_utf8(page)) std::abort();
  const std::string_view text(page);
  const std::size_t newline = text.find('\n');
  const std::string_view base = text.substr(0, newline);
  const auto links = icon_links(text);
  for (const auto& link : links) {
    if (link.empty() || text.find(link) == std::string_view::npos) std::abort();
    if (auto url = join_url(base, link); url && url->find("://") == std::string::npos) std::abort();
  }
  if (icon_candidates(links, base, 3).size() > 3) std::abort();
  (void)attr_value(text, "rel");
  return 0;
}
