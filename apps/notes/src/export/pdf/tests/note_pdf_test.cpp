// A note's PDF read back by poppler's tools and checked by qpdf.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tovarn/notes_app/note_pdf.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/qt/run.hpp"

namespace tovarn::notes_app::export_md {
namespace {

namespace fs = std::filesystem;
using tovarn::testing::run_program;

// One Qt application serves the whole suite, because note_pdf needs it to exist before the first
// call; dir_ is a fixture member, so each test has its own.
class NotePdf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = ui::qt::ensure_application({.app_name = "tovarn-notes-test"});
    ASSERT_TRUE(made);
    app_ = new ui::qt::Application(std::move(*made));
  }
  static void TearDownTestSuite() { delete app_; }

  // A failed export is recorded but does not stop the test: the path then names an empty file.
  fs::path write(std::string_view text, const std::string& name) {
    auto pdf = note_pdf(text);
    EXPECT_TRUE(pdf) << (pdf ? "" : pdf.error());
    const fs::path path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    if (pdf) out.write(reinterpret_cast<const char*>(pdf->data()), std::ssize(*pdf));
    return path;
  }

  // A non-zero exit counts as a failure, yet the output is still returned.
  static std::string tool(std::vector<std::string> argv) {
    const auto out = run_program(argv);
    EXPECT_TRUE(out.exited_zero) << argv[0] << ": " << out.text;
    return out.text;
  }

  static inline ui::qt::Application* app_ = nullptr;
  tovarn::testing::TempDir dir_;
};

// The value after "name:" at the start of a line, so "Pages:   12" gives "12"; empty when there is
// no such line. The name goes into the pattern unescaped, and group 1 is only the line start.
std::string field(const std::string& info, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(info, m, std::regex("(^|\n)" + name + ": *([^\n]*)"))) return "";
  return m[2];
}

// Every word's box on every page, as pdftotext -bbox gives them.
struct Word {
  int page;
  double x_min, y_min, x_max, y_max;
  std::string text;
};
// Pages are numbered from 1 by counting "<page " lines, and at most one word is taken from a line.
std::vector<Word> words(const std::string& bbox) {
  std::vector<Word> out;
  int page = 0;
  const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  std::istringstream lines(bbox);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("<page ") != std::string::npos) ++page;
    std::smatch m;
    if (std::regex_search(line, m, word))
      out.push_back(
          {page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
  }
  return out;
}

TEST_F(NotePdf, A4WithTheTitleAndTheWordsInsideTheMargins) {
  std::string text = "# Plan\n\nFirst paragraph with **bold** and a [link](https://example.com).\n";
  // Enough paragraphs to run over many pages, so that the margin checks below also cover page
  // breaks.
  for (int i = 0; i < 400; ++i) text += "Line " + std::to_string(i) + " of a long note.\n\n";
  text += "```python\ndef hello():\n    return 42\n```\n\nlastword\n";
  const fs::path pdf = write(text, "plan.pdf");

  const std::string info = tool({"pdfinfo", pdf.string()});
  EXPECT_EQ(field(info, "Title"), "Plan");
  std::smatch size;
  ASSERT_TRUE(
      std::regex_search(info, size, std::regex(R"(Page size: *([0-9.]+) x ([0-9.]+) pts \(A4\))")))
      << info;
  // A4 is 210 x 297 mm, which at 72 points to 25.4 mm is 595.276 x 841.89.
  EXPECT_NEAR(std::stod(size[1]), 595.276, 1.0);
  EXPECT_NEAR(std::stod(size[2]), 841.89, 1.0);
  const int pages = std::stoi(field(info, "Pages"));
  EXPECT_GT(pages, 5);

  const std::string plain = tool({"pdftotext", pdf.string(), "-"});
  for (const char* w : {"Plan", "First paragraph", "bold", "Line 0 of a long note", "Line 399",
                        "def hello", "return 42", "lastword"})
    EXPECT_NE(plain.find(w), std::string::npos) << w;

  // No word within 56 pt of an edge; each page starts at the top left corner of its margins; no
  // page numbers (a page's last word is the note's).
  const auto all = words(tool({"pdftotext", "-bbox", pdf.string(), "-"}));
  ASSERT_FALSE(all.empty());
  // Indexed by page number, so slot 0 stays unused.
  std::vector<const Word*> first(pages + 1, nullptr);
  for (const Word& w : all) {
    // 2 cm is 56.69 pt, so a bound of 56 leaves about 0.7 pt for rounding.
    EXPECT_GE(w.x_min, 56.0) << w.text;
    EXPECT_GE(w.y_min, 56.0) << w.text;
    EXPECT_LE(w.x_max, 595.276 - 56.0) << w.text;
    EXPECT_LE(w.y_max, 841.89 - 56.0) << w.text;
    if (!first[w.page]) first[w.page] = &w;
  }
  for (int p = 1; p <= pages; ++p) {
    ASSERT_NE(first[p], nullptr) << "page " << p;
    // The margin plus about 13 pt, since a glyph box need not begin exactly on the margin.
    EXPECT_LE(first[p]->y_min, 70.0) << "page " << p << ": " << first[p]->text;
    EXPECT_LE(first[p]->x_min, 70.0) << "page " << p << ": " << first[p]->text;
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    // True for the last word of a page: the next one is on another page, or there is none.
    if (i + 1 == all.size() || all[i + 1].page != all[i].page) {
      EXPECT_NE(all[i].text, std::to_string(all[i].page)) << "a page number on " << all[i].page;
    }
  }

  // Every font embedded; the file sound.
  const std::string fonts = tool({"pdffonts", pdf.string()});
  std::istringstream rows(fonts);
  int listed = 0;
  for (std::string row; std::getline(rows, row);) {
    // The two heading rows are not fonts and must not count towards listed.
    if (row.starts_with("name") || row.starts_with("----")) continue;
    ++listed;
    EXPECT_NE(row.find(" yes "), std::string::npos) << row;  // the "emb" column
  }
  EXPECT_GT(listed, 0);
  // The output is not needed; the check is the exit status, tested in tool().
  tool({"qpdf", "--check", pdf.string()});
}

TEST_F(NotePdf, AnEmptyNoteIsTitledEmptyNote) {
  EXPECT_EQ(field(tool({"pdfinfo", write("", "empty.pdf").string()}), "Title"), "Empty note");
  // White space and an empty code block hold no title text, so the fallback applies here too.
  EXPECT_EQ(field(tool({"pdfinfo", write("\n  \n```\n```\n", "blank.pdf").string()}), "Title"),
            "Empty note");
  // The list marker, checkbox and emphasis are dropped from the title, and the second line plays
  // no part.
  EXPECT_EQ(field(tool({"pdfinfo", write("- [ ] *Shop*\nmilk", "list.pdf").string()}), "Title"),
            "Shop");
}

// The page is white and the text dark, whatever the window's style.
TEST_F(NotePdf, DarkTextOnAWhitePage) {
  const fs::path pdf = write("# Heading\n\n" + std::string(200, 'W') + "\n", "dark.pdf");
  // With -singlefile no page number is added to the name, and -gray gives the .pgm extension.
  tool({"pdftoppm", "-r", "20", "-gray", "-singlefile", pdf.string(), (dir_ / "page").string()});
  std::ifstream in(dir_ / "page.pgm", std::ios::binary);
  std::string magic;
  int width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  // One white space byte separates the header from the pixels; >> leaves it unread, and keeping it
  // would shift every pixel by one.
  in.get();
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
  in.read(reinterpret_cast<char*>(pixels.data()), std::ssize(pixels));
  ASSERT_EQ(magic, "P5");
  std::size_t white = 0, dark = 0;
  for (unsigned char p : pixels) {
    // 0 is black and 255 white; greys from 100 to 240 count as neither.
    if (p > 240) ++white;
    if (p < 100) ++dark;
  }
  EXPECT_GT(white, pixels.size() * 9 / 10);
  EXPECT_GT(dark, 0u);
}

}  // namespace
}  // namespace tovarn::notes_app::export_md
