// A Markdown export: names, folders, front matter, links, and the files on disk.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tovarn/notes_app/markdown_export.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::notes_app::export_md {
namespace {

using proto::ItemId;
namespace fs = std::filesystem;

// The first byte alone tells ids apart. The last one is the same in all and not zero, so id_of(0)
// is not an all-zero id.
ItemId id_of(std::uint8_t n) {
  ItemId id;
  id.bytes[0] = n;
  id.bytes[15] = 0x42;
  return id;
}

std::string link_to(std::string_view label, const ItemId& id) {
  return std::string(note::note_link(label, id).view());
}

ExportNote note(std::string_view text, std::uint8_t id, std::optional<std::uint8_t> folder = {},
                std::initializer_list<std::string_view> tags = {}) {
  ExportNote n{.text = base::SecretString(text), .id = id_of(id)};
  if (folder) n.folder = id_of(*folder);
  for (auto t : tags) n.tags.emplace_back(t);
  return n;
}

ExportFolder folder(std::string_view name, std::uint8_t id, std::optional<std::uint8_t> parent) {
  ExportFolder f{.name = base::SecretString(name), .id = id_of(id)};
  if (parent) f.parent = id_of(*parent);
  return f;
}

// A repeated path would keep its first file only and lose the order, so tests of names and order
// use paths_of instead.
std::map<std::string, std::string> by_path(const std::vector<ExportFile>& files) {
  std::map<std::string, std::string> out;
  for (const auto& f : files) out.emplace(f.path, std::string(f.content.view()));
  return out;
}

std::vector<std::string> paths_of(const std::vector<ExportFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

// A file that cannot be opened reads as an empty string, just like an empty file; a test for an
// empty file must also check that it exists.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(UniqueName, FirstFreeNameWithoutRegardToCase) {
  UsedNames used;
  // The steps share one set of names, so their order matters. "plan (2)" meets the name given in
  // the second step and gets a second number. Lower case keeps the "ß" of "Straße", so "STRASSE"
  // is a different name, while the two Greek spellings become equal.
  const struct {
    std::string_view base, extension, out;
  } steps[] = {
      {"Plan", ".md", "Plan.md"},
      {"plan", ".md", "plan (2).md"},
      {"PLAN", ".md", "PLAN (3).md"},
      {"Plan.md", "", "Plan.md (2)"},  // a folder
      {"Straße", ".md", "Straße.md"},
      {"STRASSE", ".md", "STRASSE.md"},
      {"ΣΟΦΊΑ", ".md", "ΣΟΦΊΑ.md"},
      {"σοφία", ".md", "σοφία (2).md"},
      {"plan (2)", ".md", "plan (2) (2).md"},
  };
  for (const auto& s : steps) EXPECT_EQ(unique_name(used, s.base, s.extension), s.out) << s.base;
  // The set holds lower-case names: this entry came from "PLAN (3).md".
  EXPECT_TRUE(used.contains("plan (3).md"));
  // After the hint: a name freed of nothing, asked again, still takes the next free one.
  EXPECT_EQ(unique_name(used, "Plan", ".md"), "Plan (4).md");
  // Hints belong to one exact spelling. "Plan" resumed at 2, found 2 and 3 taken and got 4; "plan"
  // resumes at 3, finds 3 and 4 taken and gets 5.
  EXPECT_EQ(unique_name(used, "plan", ".md"), "plan (5).md");
}

TEST(FrontMatter, TagsBareOnlyWhereYamlReadsThemAsThemselves) {
  EXPECT_EQ(with_front_matter({}, "# T\n").view(), "# T\n");
  // Most expected texts are raw strings, so "\x85" there is four characters in the output, while
  // the tag beside it holds the single character U+0085. "nullable" and "v2" stay bare because
  // only whole words and leading digits call for quotes.
  const struct {
    std::string tag, written;
  } cases[] = {
      {"work", "work"},
      {"a/b.c_d-e", "a/b.c_d-e"},
      {"čaj", "čaj"},
      {"日本", "日本"},
      {"-x", R"("-x")"},
      {".hidden", R"(".hidden")"},
      {"two words", R"("two words")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(back\slash)", R"("back\\slash")"},
      {"true", R"("true")"},
      {"Off", R"("Off")"},
      {"y", R"("y")"},
      {"null", R"("null")"},
      {"nullable", "nullable"},
      {"2024", R"("2024")"},
      {"1.5", R"("1.5")"},
      {"0x1f", R"("0x1f")"},
      {"2024-01-01", R"("2024-01-01")"},
      {"1_000", R"("1_000")"},
      {"v2", "v2"},
      {"a:b", R"("a:b")"},
      {"#x", R"("#x")"},
      {"", R"("")"},
      {"a\x01z", R"("a\x01z")"},
      {"a\u0085z", R"("a\x85z")"},
      {"a\u2028z", R"("a\u2028z")"},
      {"a\uffffz", R"("a\uFFFFz")"},
  };
  for (const auto& c : cases) {
    const base::SecretString tags[] = {base::SecretString(c.tag)};
    EXPECT_EQ(with_front_matter(tags, "Body").view(),
              "---\ntags:\n  - " + c.written + "\n---\n\nBody")
        << c.tag;
  }
}

// Every front matter, read by PyYAML, gives back the very tags as strings.
TEST(FrontMatter, PyYamlReadsBackTheStoredTags) {
  // Besides control characters and line breaks, these are texts that YAML would give another
  // meaning if they stood bare: "yes" is a boolean, "~" is null, "&anchor" names a node and "<<"
  // is a merge key.
  const std::vector<std::string> tags = {
      "-x",      R"(say "hi")", R"(back\slash)", "true",  "2024",     "2024-01-01", "1_000",
      "a\x01z",  "a\u0085z",    "a\u2028z",      "yes",   "~",        "0o17",       ".inf",
      "&anchor", "*ref",        "[list]",        "{map}", "a: b",     "a #b",       "'quoted'",
      "@at",     "`tick`",      "%pct",          "!tag",  "|",        ">",          "?",
      "=",       "<<",          "a\tb",          "é",     "x\u00a0y", "a\u2029z",   "a\u007fz"};
  base::SecretString matter;
  {
    std::vector<base::SecretString> secret(tags.begin(), tags.end());
    matter = with_front_matter(std::span<const base::SecretString>(secret), "Text");
  }
  testing::TempDir dir;
  { std::ofstream(dir / "note.md", std::ios::binary) << matter.view(); }
  // The script prints differences only, so no output means that all tags match. It takes the text
  // between the first two "---" lines, and compares the counts separately because zip stops at the
  // shorter list.
  std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                   "import sys, yaml\n"
                                   "text = open(sys.argv[1], encoding='utf-8').read()\n"
                                   "tags = yaml.safe_load(text.split('---\\n')[1])['tags']\n"
                                   "for got, want in zip(tags, sys.argv[2:]):\n"
                                   "    if got != want: print(repr(got), '!=', repr(want))\n"
                                   "if len(tags) != len(sys.argv[2:]): print('count', len(tags))\n",
                                   (dir / "note.md").string()};
  // The expected tags travel as program arguments, which cannot contain a NUL byte, so no tag in
  // the list may have one.
  argv.insert(argv.end(), tags.begin(), tags.end());
  const auto out = testing::run_program(argv);
  // A Python without the yaml module, or front matter that does not parse, ends the script with an
  // error status, and its output is shown here.
  ASSERT_TRUE(out.exited_zero) << out.text;
  EXPECT_EQ(out.text, "") << matter.view();
}

TEST(MarkdownFiles, FoldersBecomeFoldersAndLinksBecomeRelative) {
  // Work(1) > Ideas(2); Home(3); A(4) <-> B(5) loop; C(6) under a folder not given (9).
  const std::vector<ExportFolder> folders = {
      folder("Work", 1, {}), folder("Ideas", 2, 1), folder("Home: old", 3, {}), folder("A", 4, 5),
      folder("B", 5, 4),     folder("C", 6, 9),     folder("Empty", 7, {}),
  };
  // The backslash before the last link of "List" escapes it, so that link has to come through
  // unchanged. The note of blank lines has no title and takes the name for empty notes.
  const std::vector<ExportNote> notes = {
      note("# Plan\nsee " + link_to("List", id_of(13)), 10, 1, {"work", "2024"}),
      note("plan\n" + link_to("Plan", id_of(10)) + " " + link_to("Lost", id_of(99)), 11, 1),
      note("Idea (big)\n" + link_to("Plan", id_of(10)), 12, 2),
      note("List\n" + link_to("Idea", id_of(12)) + " \\" + link_to("not", id_of(10)), 13, 3),
      note("\n  \n", 14, {}),
      note("a/b:c?", 15, 8),  // its folder is not given: at the top
      note("In a loop", 16, 4),
      note("Under a missing folder", 17, 6),
      note("Plan.md", 18, 1),  // collides with nothing: "Plan.md.md"
  };

  // Nine notes give seven files. "In a loop" and "Under a missing folder" drop out because their
  // folders never reach the top, while "a/b:c?" names a folder that is not given at all and lands
  // at the top.
  const auto all = markdown_files(notes, folders, std::nullopt);
  EXPECT_EQ(paths_of(all),
            (std::vector<std::string>{"Work/Plan.md", "Work/plan (2).md",
                                      "Work/Ideas/Idea (big).md", "Home- old/List.md",
                                      "Empty note.md", "a-b-c-.md", "Work/Plan.md.md"}));
  const auto files = by_path(all);
  // The link climbs out of Work and uses the name on disk, where the colon of "Home: old" has
  // become a dash; the space is written as %20.
  EXPECT_EQ(
      files.at("Work/Plan.md"),
      "---\ntags:\n  - work\n  - \"2024\"\n---\n\n# Plan\nsee [List](../Home-%20old/List.md)");
  // Id 99 belongs to no exported note, so only the label "Lost" remains of that link.
  EXPECT_EQ(files.at("Work/plan (2).md"), "plan\n[Plan](Plan.md) Lost");
  EXPECT_EQ(files.at("Work/Ideas/Idea (big).md"), "Idea (big)\n[Plan](../Plan.md)");
  // Parentheses are percent-encoded, as a bare one could end the link's target early in Markdown.
  EXPECT_EQ(files.at("Home- old/List.md"),
            "List\n[Idea](../Work/Ideas/Idea%20%28big%29.md) \\" + link_to("not", id_of(10)));

  // One folder: its notes only, below it; a link out of it is its label alone.
  const auto work = markdown_files(notes, folders, id_of(1));
  // Work itself is now the empty path, so its name disappears while Ideas stays as a subfolder.
  // The notes at the top of the full export are gone, since only what lies below Work has a path.
  EXPECT_EQ(paths_of(work), (std::vector<std::string>{"Plan.md", "plan (2).md",
                                                      "Ideas/Idea (big).md", "Plan.md.md"}));
  EXPECT_EQ(by_path(work).at("Plan.md"),
            "---\ntags:\n  - work\n  - \"2024\"\n---\n\n# Plan\nsee List");
  EXPECT_TRUE(markdown_files(notes, folders, id_of(7)).empty());
  EXPECT_TRUE(markdown_files(notes, folders, id_of(42)).empty());  // a folder gone meanwhile
}

// A note is in the table of paths as well, so a link to itself resolves. Only the file name loses
// the colon; the first line of the text keeps it.
TEST(MarkdownFiles, ASingleNoteLinksToItselfByItsTopName) {
  const std::vector<ExportNote> one = {
      note("Self: ref\n" + link_to("me", id_of(1)) + " " + link_to("other", id_of(2)), 1)};
  const auto files = markdown_files(one, {}, std::nullopt);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "Self- ref.md");
  EXPECT_EQ(files[0].content.view(), "Self: ref\n[me](Self-%20ref.md) other");
}

// Folder i has parent i - 1, and folder 0 has parent 199, so 200 folders form a ring. The climb
// from 100 is back at 100 at depth 200 and gives up at depth 201.
TEST(MarkdownFiles, ADeepChainIsNamedWithoutRecursingPastTheFolders) {
  std::vector<ExportFolder> chain;
  for (std::uint8_t i = 1; i < 200; ++i) chain.push_back(folder("f", i, i - 1));
  chain.push_back(folder("f", 0, 199));  // the chain closes into a loop
  const std::vector<ExportNote> notes = {note("deep", 100, 100)};
  EXPECT_TRUE(markdown_files(notes, chain, std::nullopt).empty());
  // With 90 as the root, the climb ends at a stored path before it can go round. Folders 91 to 100
  // give ten levels, each "f" without a number because every one has a different parent.
  const auto below = markdown_files(notes, chain, id_of(90));
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(below[0].path, "f/f/f/f/f/f/f/f/f/f/deep.md");
}

TEST(WriteFolder, TakesTheNextFreeNameAndWritesTheTree) {
  testing::TempDir dir;
  fs::create_directory(dir / "tovarn notes");
  fs::create_directory(dir / "tovarn notes (2)");
  fs::create_symlink(dir / "nowhere", dir / "tovarn notes (3)");  // dangling: taken all the same
  // The second file needs two folder levels that do not exist yet, and the third has no content
  // but must still be created.
  const std::vector<ExportFile> files = {
      {"Plan.md", base::SecretString("# Plan\n")},
      {"Work/Ideas/Idea.md", base::SecretString("idea")},
      {"Empty note.md", base::SecretString("")},
  };
  auto made = write_folder(dir.path(), "tovarn notes", files);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(*made, dir / "tovarn notes (4)");
  EXPECT_EQ(read(*made / "Plan.md"), "# Plan\n");
  EXPECT_EQ(read(*made / "Work/Ideas/Idea.md"), "idea");
  EXPECT_TRUE(fs::is_regular_file(*made / "Empty note.md"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // A name that leaves nothing, into a folder that does not exist yet.
  auto untitled = write_folder(dir / "new/deeper", " .. ", {});
  ASSERT_TRUE(untitled) << untitled.error().text;
  EXPECT_EQ(*untitled, dir / "new/deeper/Untitled");
  EXPECT_TRUE(fs::is_empty(*untitled));
}

// The chosen folder is a regular file, so the export fails before it tries to make "out", and the
// message names the chosen path. The expected wording is the system's English error text.
TEST(WriteFolder, AFolderUnderAFileFailsNamingIt) {
  testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  auto made = write_folder(dir / "file", "out", {});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code, std::errc::not_a_directory);
  EXPECT_EQ(made.error().text, "creating " + (dir / "file").string() + ": Not a directory");
  EXPECT_EQ(write_file(dir / "file/x.md", "text"), std::errc::not_a_directory);
}

// With a file-size limit, the fourth file stops the export and the three before it stay.
TEST(WriteFolder, AFullDiskStopsAtTheFileItHit) {
  testing::TempDir dir;
  std::vector<ExportFile> files;
  // Only the fourth file, with 9000 bytes, exceeds the limit of 8192 set in the child; the others
  // have 100.
  for (int i = 1; i <= 10; ++i)
    files.push_back({"n" + std::to_string(i) + ".md",
                     base::SecretString(std::string(i == 4 ? 9000 : 100, 'x'))});
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The limit applies to a whole process, and its lowered hard value cannot normally be raised
  // again, so a child process takes it and the other tests run without it.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // By default this signal ends the process. When it is ignored, write reports an error instead:
    // the first call stores 8192 bytes of n4.md, and the next one, for the remaining 808, fails.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{8192, 8192};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto made = write_folder(dir.path(), "out", files);
    // An export that succeeds sends "written", which cannot match the expected failure. The child
    // leaves through _exit, so the destructors of its copied objects, dir among them, do not run.
    const std::string said = made ? std::string("written") : made.error().text;
    (void)!::write(pipe_fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string said;
  char buffer[512];
  // Reading ends once no write end of the pipe is open. The parent has closed its own just above;
  // otherwise this loop would wait forever.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(said, "writing " + (dir / "out/n4.md").string() + ": File too large");
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(read(dir / ("out/n" + std::to_string(i) + ".md")).size(), 100u);
  EXPECT_FALSE(fs::exists(dir / "out/n5.md"));
}

TEST(ExportTexts, CountsAndPathsAsShown) {
  EXPECT_EQ(count_text(0), "0 notes");
  EXPECT_EQ(count_text(1), "1 note");
  EXPECT_EQ(count_text(12), "12 notes");
  EXPECT_EQ(path_text("/tmp/ok/é"), "/tmp/ok/é");
  // The literal is in two parts because a hex escape takes in every hex digit that follows, and
  // "ad" would become part of \xff. The final \xc3 starts a two-byte character that never ends,
  // and gives one replacement character.
  EXPECT_EQ(path_text("/tmp/b\xff"
                      "ad/x\xc3"),
            "/tmp/b\uFFFDad/x\uFFFD");
}

}  // namespace
}  // namespace tovarn::notes_app::export_md
