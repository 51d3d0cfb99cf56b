#include "tovarn/notes_app/export_names.hpp"

#include <string>

#include "tovarn/text/text.hpp"

namespace tovarn::notes_app::export_md {
namespace {

bool is_control(char32_t c) {
  return c <= 0x1f || (c >= 0x7f && c <= 0x9f);
}

// Characters that some desktop's file system refuses, or that would read as a path.
bool is_reserved(char32_t c) {
  return std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos;
}

bool trimmed_away(const text::CodePoint& c) {
  return text::is_white_space(c) || (c.valid && c.value == U'.');
}

}  // namespace

base::SecretString safe_file_name(std::string_view input) {
  std::string_view head = text::first_chars(input, kMaxNameChars);
  if (head.size() > kMaxNameBytes) {
    std::size_t cut = 0;
    for (std::string_view rest = head; !rest.empty();) {
      const std::size_t length = text::next(rest).length;
      if (cut + length > kMaxNameBytes) break;
      cut += length;
      rest.remove_prefix(length);
    }
    head = head.substr(0, cut);
  }

  base::SecretString replaced;
  // The start and end of the name once white space and dots at both ends are dropped.
  std::size_t keep_from = std::string_view::npos;
  std::size_t keep_to = 0;
  for (std::string_view rest = head; !rest.empty();) {
    const text::CodePoint c = text::next(rest);
    const std::size_t at = replaced.size();
    // Control characters go before the trimming, so a tab at an end stays as "-".
    const bool reserved = c.valid && (is_control(c.value) || is_reserved(c.value));
    replaced.append(reserved ? std::string_view("-") : rest.substr(0, c.length));
    rest.remove_prefix(c.length);
    if (reserved || !trimmed_away(c)) {
      if (keep_from == std::string_view::npos) keep_from = at;
      keep_to = replaced.size();
    }
  }
  if (keep_from == std::string_view::npos) return base::SecretString(kUntitled);
  return base::SecretString(replaced.view().substr(keep_from, keep_to - keep_from));
}

}  // namespace tovarn::notes_app::export_md
