// The links and task boxes the Markdown model finds in a corpus of files equal those in the HTML
// that Debian's cmark-gfm makes of the same files (read by Python's html.parser), both sides
// percent-decoded; and the code blocks' info texts choose the highlighter's language.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tovarn/ui/highlight.hpp"
#include "tovarn/ui/markdown.hpp"

namespace tovarn::ui {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && hex_value(s[i + 1]) >= 0 &&
        hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string hex(std::string_view s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct Found {
  std::vector<std::string> links;  // hex of the decoded destination
  std::vector<std::string> tasks;  // "0" or "1"
};

Found oracle(const fs::path& file) {
  const std::string script = std::string(TOVARN_TEST_DATA) + "/gfm_links_tasks.py";
  std::istringstream lines(run("cmark-gfm -e table -e tasklist '" + file.string() +
                               "' | /usr/bin/python3 '" + script + "'"));
  Found f;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("link ")) f.links.push_back(line.substr(5));
    if (line.starts_with("task ")) f.tasks.push_back(line.substr(5));
  }
  return f;
}

TEST(MarkdownOracle, LinksAndTaskBoxesMatchCmarkGfm) {
  ASSERT_EQ(std::system("command -v cmark-gfm >/dev/null"), 0)
      << "cmark-gfm is missing: scripts/setup.sh installs it";
  const fs::path dir = fs::path(TOVARN_TEST_DATA) / "markdown";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".md") files.push_back(e.path());
  ASSERT_GE(files.size(), 4u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string source = read_file(file);
    const MarkdownDoc doc = parse_markdown(source);
    Found ours;
    for (const MdLink& l : doc.links) ours.links.push_back(hex(percent_decoded(l.destination)));
    for (const MdTask& t : doc.tasks) {
      ours.tasks.push_back(t.checked ? "1" : "0");
      // Each box sits where the model says, so flipping it there is right.
      const std::string box = source.substr(t.offset, 3);
      EXPECT_TRUE(box == "[ ]" || box == "[x]" || box == "[X]") << t.offset << ": " << box;
    }
    const Found theirs = oracle(file);
    EXPECT_FALSE(theirs.links.empty() && theirs.tasks.empty());
    EXPECT_EQ(ours.links, theirs.links);
    EXPECT_EQ(ours.tasks, theirs.tasks);
  }
}

// Debian's cmark-gfm (0.29.0.gfm.6) sees no task boxes in a list inside a block quote, where
// md4c and GitHub's own pages do: a box the preview shows there toggles its source like any other.
TEST(MarkdownOracle, BoxesInAQuoteAreBoxes) {
  const std::string source = "> - [ ] in a quote\n> - [x] also\n";
  const MarkdownDoc doc = parse_markdown(source);
  ASSERT_EQ(doc.tasks.size(), 2u);
  EXPECT_EQ(doc.tasks[0].offset, 4u);
  EXPECT_TRUE(doc.tasks[1].checked);
  EXPECT_EQ(toggle_task(source, doc.tasks[0].offset), "> - [x] in a quote\n> - [x] also\n");
}

TEST(MarkdownOracle, InfoTextBeforeTheCommaChoosesTheLanguage) {
  const MarkdownDoc doc =
      parse_markdown(read_file(fs::path(TOVARN_TEST_DATA) / "markdown/code.md"));
  const Color background = PreviewStyle::from(Theme::light()).code_background;
  std::vector<const MdBlock*> code;
  for (const MdBlock& b : doc.blocks)
    if (b.kind == MdBlockKind::Code) code.push_back(&b);
  ASSERT_EQ(code.size(), 6u);
  auto runs = [&](const MdBlock& b) {
    return highlight_code(code_language(doc.info_of(b)), doc.code_of(b), background);
  };
  EXPECT_EQ(doc.info_of(*code[0]), "rust,ignore");
  EXPECT_EQ(doc.info_of(*code[1]), "rust");
  EXPECT_EQ(doc.code_of(*code[0]), doc.code_of(*code[1]));
  EXPECT_FALSE(runs(*code[1]).empty());
  EXPECT_EQ(runs(*code[0]), runs(*code[1]));
  EXPECT_EQ(doc.info_of(*code[2]), "");
  EXPECT_TRUE(runs(*code[2]).empty());
  EXPECT_EQ(doc.info_of(*code[3]), ",x");
  EXPECT_TRUE(runs(*code[3]).empty());
  // The whole info text is kept; md4c's own language would stop at the space.
  EXPECT_EQ(doc.info_of(*code[4]), "python title=\"x\"");
  EXPECT_EQ(doc.info_of(*code[5]), "");
}

}  // namespace
}  // namespace tovarn::ui
