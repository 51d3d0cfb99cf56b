#pragma once
// The lines of a copied text: the pieces between line feeds, where a carriage return right before
// a line feed belongs to the break and a final line feed starts no empty last line. So an empty
// text has no lines.

#include <string_view>
#include <vector>

namespace tovarn::clips::detail {

inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace tovarn::clips::detail
