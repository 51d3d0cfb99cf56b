#pragma once
// A small syntax highlighter for the code blocks of Markdown views: keywords, strings, comments
// and numbers of a few common languages, coloured for the block's background.
//
// Languages are known by name and by file extension, in any letter case: c (h), cpp (c++, cc,
// cxx, hpp, hh), rust (rs), python (py), javascript (js, mjs, jsx), typescript (ts, tsx), json,
// sh (bash, shell, zsh), go (golang), java, sql, yaml (yml), toml, html (htm, xml), css, diff
// (patch). An empty or unknown language gives no runs.

#include <cstdint>
#include <string_view>
#include <vector>

#include "tovarn/ui/style.hpp"

namespace tovarn::ui {

enum class CodeRole : std::uint8_t { Keyword, String, Comment, Number };

struct CodeRun {
  std::uint32_t begin = 0, end = 0;  // byte offsets into the code
  CodeRole role = CodeRole::Keyword;
  Color color{};
  friend bool operator==(const CodeRun&, const CodeRun&) = default;
};

// 0.2126 R + 0.7152 G + 0.0722 B, each channel 0 to 1.
float luminance(Color c);
// The colours for a background: the dark set when its luminance is below 0.5.
Color code_color(CodeRole role, Color background);

bool knows_language(std::string_view language);

// The coloured runs of `code` in `language`, in order and not overlapping.
std::vector<CodeRun> highlight_code(std::string_view language, std::string_view code,
                                    Color background);

}  // namespace tovarn::ui
