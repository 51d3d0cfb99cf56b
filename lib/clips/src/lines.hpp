#pragma once
// The lines of a copied text: the pieces between line feeds, where a carriage return right before
// a line feed belongs to the break and a final line feed starts no empty last line. So an empty
// text has no lines.

#include <string_view>
#include <vector>

namespace tovarn::clips::detail {

// Calls `f` with each line in turn; nothing is allocated, however many lines a copy has.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      f(text.substr(start));
      break;
    }
    std::size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    f(text.substr(start, stop - start));
    start = end + 1;
  }
}

inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  return lines;
}

}  // namespace tovarn::clips::detail
