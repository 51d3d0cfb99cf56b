/*
 * Runs the text transforms and counters over fixed tables and compares each outcome with an
 * expected text or error. Transforms are called through `transform::apply`, which gives either a
 * text or an error string, so tests check which of the two came back before they read it. Separate
 * tests cover the wording of JSON errors, very deep nesting and a format-then-compact round trip.
 * The last part sends texts to a Python script in a child process and requires both sides to
 * agree, on refusals as well as on results.
 */
#include "tovarn/clips/transform.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lines.hpp"

namespace tovarn::clips::transform {
namespace {

using T = Transform;

// Makes an owned string, because the expected `Result` in the nesting test has `std::string` as
// its error type while the message constants are compared as views elsewhere.
std::string failure(std::string_view text) {
  return std::string(text);
}

// --- Menu

TEST(TransformMenu, NumbersAndLabelsFollowTheMenu) {
  // The position in this list is the number that `from_number` must map to the entry, so the order
  // is part of what is tested: `Trim` is second and must answer to 1. Inserting an entry anywhere
  // but at the end changes the numbers of those after it.
  const std::vector<std::pair<T, std::string_view>> menu = {
      {T::RemoveTracking, "Remove tracking from the link"},
      {T::Trim, "Trim spaces"},
      {T::Upper, "UPPERCASE"},
      {T::Lower, "lowercase"},
      {T::Title, "Title Case"},
      {T::SortLines, "Sort lines"},
      {T::DedupLines, "Remove duplicate lines"},
      {T::EncodeBase64, "Encode as Base64"},
      {T::DecodeBase64, "Decode Base64"},
      {T::EncodeUrl, "Encode for a URL"},
      {T::DecodeUrl, "Decode from a URL"},
      {T::FormatJson, "Format JSON"},
      {T::CompactJson, "Compact JSON"},
  };
  // A transform added without a row here stops the test, so the loop below cannot silently skip
  // it.
  ASSERT_EQ(menu.size(), kTransformCount);
  for (unsigned number = 0; number < menu.size(); ++number) {
    EXPECT_EQ(from_number(number), menu[number].first) << number;
    EXPECT_EQ(label(menu[number].first), menu[number].second) << number;
  }
  // The thirteen entries take the numbers 0 to 12, which makes 13 the first one past the end.
  EXPECT_EQ(from_number(13), std::nullopt);
  EXPECT_EQ(from_number(255), std::nullopt);
}

// --- Transforms, one table for every path

struct Case {
  T transform;
  std::string_view text;
  // In `kCases` this is the output; in `kFailures` it is the whole error message, left empty for
  // JSON rows. Texts with a NUL inside need a view with an explicit length, since a view made from
  // a plain literal ends at the first NUL.
  std::string_view result;
};

// Names a failing row by its transform and input. It does not print the expected value, which the
// assertions show themselves.
std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << label(c.transform) << " of \"" << c.text << '"';
}

const Case kCases[] = {
    // Only tracking parameters: the "?" goes too, the fragment stays.
    {T::RemoveTracking, "https://example.com/p?utm_source=x&utm_medium=y#top",
     "https://example.com/p#top"},
    {T::RemoveTracking, "https://example.com/p?id=5&UTM_Campaign=z&FBCLID=abc&x&y=",
     "https://example.com/p?id=5&x&y="},
    {T::RemoveTracking, "https://example.com/p#frag?utm_source=x",
     "https://example.com/p#frag?utm_source=x"},
    {T::RemoveTracking, "  http://a.example/?gclid \n", "http://a.example/"},
    {T::RemoveTracking, "https://a.example/?a=1&&b=2&", "https://a.example/?a=1&b=2"},
    {T::RemoveTracking, "https://a.example/?=x&a=1", "https://a.example/?a=1"},
    {T::RemoveTracking, "https://a.example/?si=1#", "https://a.example/#"},
    {T::RemoveTracking, "https://a.example/?", "https://a.example/"},
    {T::RemoveTracking, "https://a.example/?utm=2&b=utm_x&c=1=2&mc_eid=3&_hsenc=4&igshid=5",
     "https://a.example/?utm=2&b=utm_x&c=1=2"},
    {T::RemoveTracking, "https://a.example/?si", "https://a.example/"},
    {T::RemoveTracking, "https://a.example/path", "https://a.example/path"},
    // The lower-case mapping is Unicode's: a Kelvin sign is a "k".
    {T::RemoveTracking, "https://a.example/?msclKid=1&q=2", "https://a.example/?q=2"},

    {T::Trim, " \t\u00a0 two words\u3000\r\n", "two words"},
    {T::Trim, "\u2028", ""},

    {T::Upper, "straße", "STRASSE"},
    {T::Lower, "ΟΔΟΣ ΣΑΣ", "οδος σας"},
    {T::Lower, "İ", "i\u0307"},
    {T::Title, "o'neil-smith", "O'neil-Smith"},
    {T::Title, "hello   wORLD\tfoo\nbar", "Hello   World\tFoo\nBar"},
    {T::Title, "(the) 3RD x.y", "(the) 3rd X.y"},
    {T::Title, "ﬀ ß", "FF SS"},
    // A broken byte is no letter and is written as U+FFFD, like the other case transforms.
    {T::Title,
     "a\xff"
     "b",
     "A\uFFFDb"},
    {T::Upper, "a\xff", "A\uFFFD"},

    // Lines that differ only in case keep their order; the last line feed goes.
    {T::SortLines, "b\nA\na\nB\n", "A\na\nb\nB"},
    {T::SortLines, "banana\r\napple\r\n", "apple\nbanana"},
    {T::SortLines, "ab\na\n\n", "\na\nab"},
    // Byte order of the lower-case forms: "é" (0xC3 0xA9) after "z".
    {T::SortLines, "é\nz\nE", "E\nz\né"},
    {T::SortLines, "", ""},
    {T::DedupLines, "a\r\nb\na\nA\n", "a\nb\nA"},
    {T::DedupLines, "x\n\nx\n\n", "x\n"},
    {T::DedupLines, "", ""},

    {T::EncodeBase64, "", ""},
    {T::EncodeBase64, "f", "Zg=="},
    {T::EncodeBase64, "fo", "Zm8="},
    {T::EncodeBase64, " foo ", "IGZvbyA="},
    {T::DecodeBase64, "SGVs\nbG8g\r\nd29y bGQ=\n", "Hello world"},
    {T::DecodeBase64, "Pz8_Pj4-", "\?\?\?>>>"},
    {T::DecodeBase64, "Pz8/Pj4+", "\?\?\?>>>"},
    {T::DecodeBase64, "YWI", "ab"},
    {T::DecodeBase64, "YQ==", "a"},
    // Bits left over in the last group are ignored.
    {T::DecodeBase64, "YR", "a"},
    {T::DecodeBase64, "AA==", std::string_view("\0", 1)},

    {T::EncodeUrl, "a b/c~d-e.f_g", "a%20b%2Fc~d-e.f_g"},
    {T::EncodeUrl, "é+%", "%C3%A9%2B%25"},
    {T::EncodeUrl, "", ""},
    {T::DecodeUrl, "a%20b+c%2b", "a b c+"},
    {T::DecodeUrl, "%e2%82%AC", "€"},
    {T::DecodeUrl, "+", " "},
    {T::DecodeUrl, "", ""},
    {T::DecodeUrl, "é", "é"},

    {T::FormatJson, "[12345678901234567890123]", "[\n  12345678901234567890123\n]"},
    {T::CompactJson, "[ 12345678901234567890123, 1.50, -0, 1E+2 ]",
     "[12345678901234567890123,1.50,-0,1E+2]"},
    {T::FormatJson, " { } ", "{}"},
    {T::FormatJson, "[ [ ] , { } ]", "[\n  [],\n  {}\n]"},
    {T::FormatJson, "{\"b\":1,\"a\":{\"c\":[true,null]},\"b\":2}",
     "{\n  \"b\": 1,\n  \"a\": {\n    \"c\": [\n      true,\n      null\n    ]\n  },\n  \"b\": "
     "2\n}"},
    {T::CompactJson, "{ \"a b\" : \"x, y: [z]\" ,\n \"\\\"\\u00e9\\/\" : [ ] }",
     "{\"a b\":\"x, y: [z]\",\"\\\"\\u00e9\\/\":[]}"},
    {T::FormatJson, "\u00a0\"text\" ", "\"text\""},
    {T::CompactJson, "\n false\n", "false"},
};

TEST(Transform, GivesTheTextOfEachCase) {
  for (const Case& c : kCases) {
    auto result = transform::apply(c.transform, c.text);
    // Guards the dereference below and ends the whole test at the first failing row. `error()` is
    // evaluated only when the assertion fails, so it is not called on a success.
    ASSERT_TRUE(result) << c << ": " << result.error();
    EXPECT_EQ(result->view(), c.result) << c;
  }
}

// Several rows are well formed on one level and refused on the next. `gA==` decodes to the single
// byte 0x80 and `7aCA` to ED A0 80, neither of which is valid UTF-8. `YWJjZ` leaves one symbol
// over, whose six bits cannot fill a byte. `%+1` guards against a number parser that would accept
// a sign, and `1e999` is valid grammar but exceeds the range of a double.
const Case kFailures[] = {
    {T::RemoveTracking, "ftp://a.example/?utm_source=x", kNotWebLink},
    {T::RemoveTracking, "HTTPS://a.example/", kNotWebLink},
    {T::RemoveTracking, "a.example/?utm_source=x", kNotWebLink},
    {T::RemoveTracking, "", kNotWebLink},

    {T::DecodeBase64, "=", kNotBase64},
    {T::DecodeBase64, "", kNotBase64},
    {T::DecodeBase64, " \n ", kNotBase64},
    {T::DecodeBase64, "YWJjZ", kNotBase64},
    {T::DecodeBase64, "YQ===", kNotBase64},
    {T::DecodeBase64, "YQ=a", kNotBase64},
    {T::DecodeBase64, "YW\vJj", kNotBase64},
    {T::DecodeBase64, "YW.j", kNotBase64},
    {T::DecodeBase64, "gA==", kBase64NotText},
    {T::DecodeBase64, "7aCA", kBase64NotText},  // a surrogate

    {T::DecodeUrl, "100%", kNotUrlEncoded},
    {T::DecodeUrl, "%4", kNotUrlEncoded},
    {T::DecodeUrl, "%zz", kNotUrlEncoded},
    {T::DecodeUrl, "%+1", kNotUrlEncoded},
    {T::DecodeUrl, "%FF", kNotUrlEncoded},
    {T::DecodeUrl, "\xc3", kNotUrlEncoded},

    {T::FormatJson, "[1,2", ""},
    {T::CompactJson, "{\"a\":}", ""},
    {T::FormatJson, "[1] [2]", ""},
    {T::FormatJson, "'single'", ""},
    {T::CompactJson, "[1e999]", ""},
    {T::FormatJson, "[\"\xff\"]", ""},
    {T::FormatJson, "", ""},
    {T::FormatJson, std::string_view("7\0", 2), ""},
    {T::FormatJson, std::string_view("\"a\0\"", 4), ""},
};

// Every JSON failure is the reader's message behind the prefix, without the reader's tag.
TEST(Transform, FailsWithTheTextOfEachCase) {
  for (const Case& c : kFailures) {
    auto result = transform::apply(c.transform, c.text);
    ASSERT_FALSE(result) << c << " gives \"" << result->view() << '"';
    // JSON messages come from the parser and vary with the input, so these rows are checked for
    // their shape instead of their exact text.
    if (c.transform == T::FormatJson || c.transform == T::CompactJson) {
      EXPECT_TRUE(result.error().starts_with(kNotJsonPrefix)) << c << ": " << result.error();
      // The margin of ten makes sure that a reason follows the prefix; the bare prefix would pass
      // the check above.
      EXPECT_GT(result.error().size(), kNotJsonPrefix.size() + 10) << c;
      EXPECT_EQ(result.error().find("[json.exception"), std::string::npos) << c;
    } else {
      EXPECT_EQ(result.error(), c.result) << c;
    }
  }
}

TEST(Transform, NotJsonNamesWhereTheReaderStopped) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{\"a\":}",
       "This is not JSON: parse error at line 1, column 6: syntax error while parsing value - "
       "unexpected '}'; expected '[', '{', or a literal"},
      // The reader alone would stop at the NUL and take the text for "[1]".
      {std::string_view("[1]\n \0junk", 10),
       "This is not JSON: parse error at line 2, column 2: syntax error while parsing value - "
       "unexpected NUL character; expected end of input"},
  };
  for (const auto& [text, message] : cases) {
    auto result = transform::apply(T::CompactJson, text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), message);
  }
}

// A broken string in a long text would otherwise put the whole text into the message.
TEST(Transform, NotJsonQuotesLittleOfTheText) {
  // The raw control character is not allowed inside a JSON string, and it stands at the end so
  // that the parser has already taken in all 100000 letters when it fails.
  const std::string text = "[\"" + std::string(100000, 'a') + "\x01\"]";
  auto result = transform::apply(T::FormatJson, text);
  ASSERT_FALSE(result);
  EXPECT_LT(result.error().size(), 400u) << result.error();
  // The excerpt begins at the string's opening quote and ends in an ellipsis, which shows that it
  // was cut and not dropped.
  EXPECT_NE(result.error().find("last read: '\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa…'"),
            std::string::npos)
      << result.error();
}

// Nesting takes no stack, in the reader or in the writer (a million levels overflow any stack
// one frame per level); indenting them would take terabytes, so it is refused.
TEST(Transform, DeepNestingIsSafe) {
  constexpr std::size_t kDepth = 1 << 20;
  const std::string nested = std::string(kDepth, '[') + std::string(kDepth, ']');
  auto compact = transform::apply(T::CompactJson, nested);
  ASSERT_TRUE(compact);
  // Compared inside `EXPECT_TRUE` so that a failure does not print two texts of two million
  // characters each.
  EXPECT_TRUE(compact->view() == nested);
  // With two spaces per level, the indentation before the opening and closing brackets adds up to
  // about 2 * kDepth², or 2^41 bytes. The extra parentheses around the expected value keep the
  // comma between its template arguments from splitting the macro's arguments.
  EXPECT_EQ(
      transform::apply(T::FormatJson, nested),
      (base::Result<base::SecretString, std::string>(std::unexpected(failure(kJsonTooLarge)))));

  // Nothing is ever closed here, so the parser reaches the end of the input at full depth. The
  // answer must be the syntax error, not the refusal for size.
  auto unclosed = transform::apply(T::FormatJson, std::string(2 * kDepth, '['));
  ASSERT_FALSE(unclosed);
  EXPECT_TRUE(unclosed.error().starts_with(kNotJsonPrefix)) << unclosed.error();
}

TEST(Transform, CompactOfFormattedIsCompact) {
  // Each input is already in compact form, which is why the round trip must give back the same
  // bytes. The string `c\"]` holds an escaped quote and a bracket that must not be taken for
  // structure.
  for (std::string_view json :
       {"{\"a\":[1,{\"b\":[]},\"c\\\"]\"],\"d\":{}}", "[[[1]],[[2,3]]]", "\"x\"", "-1.5e3"}) {
    auto formatted = transform::apply(T::FormatJson, json);
    ASSERT_TRUE(formatted) << json;
    auto again = transform::apply(T::CompactJson, formatted->view());
    ASSERT_TRUE(again) << formatted->view();
    EXPECT_EQ(again->view(), json);
  }
}

// --- Counts

TEST(TransformCount, CountsCharactersLinesAndWords) {
  struct CountCase {
    std::string_view text;
    std::string_view words;  // count_words, which ends in count_text
  };
  // Characters are code points, not bytes: ` ß😀 ` has 4, a broken byte counts as one, and `\r\n`
  // counts as two. A final line feed ends its line without starting another, so `a\nb\n` has 2
  // lines. U+2028 separates words but does not begin a new line.
  const CountCase cases[] = {
      {"", "0 words, 0 characters, 1 line"},
      {"a", "1 word, 1 character, 1 line"},
      {"hello world", "2 words, 11 characters, 1 line"},
      {"twelve chars", "2 words, 12 characters, 1 line"},
      {"a\nb\n", "2 words, 4 characters, 2 lines"},
      {"a\r\nb", "2 words, 4 characters, 2 lines"},
      {"\n", "0 words, 1 character, 1 line"},
      {"\n\n", "0 words, 2 characters, 2 lines"},
      {" ß😀 ", "1 word, 4 characters, 1 line"},
      {"a\xff"
       "b",
       "1 word, 3 characters, 1 line"},
      {"  one\u00a0two\u3000three\u2028", "3 words, 16 characters, 1 line"},
  };
  for (const CountCase& c : cases) {
    EXPECT_EQ(count_words(c.text), c.words) << c.text;
    // Cuts off the word count: `2 words, 11 characters, 1 line` leaves `11 characters, 1 line`,
    // the expected answer of `count_text`.
    const std::string_view tail = std::string_view(c.words).substr(c.words.find(", ") + 2);
    EXPECT_EQ(count_text(c.text), tail) << c.text;
    // The same lines as the transforms that work on lines.
    const std::size_t lines = std::max<std::size_t>(1, detail::split_lines(c.text).size());
    // The leading space makes the whole number match; without it, a search for `2 lines` would
    // also succeed in `12 lines`. The lower bound of 1 covers a split that yields no lines, as an
    // empty text still counts as one.
    EXPECT_NE(tail.find(lines == 1 ? " 1 line" : fmt::format(" {} lines", lines)),
              std::string_view::npos)
        << c.text;
  }
}

// --- Against implementations written apart from ours

// Runs the oracle script over the texts; an answer is nothing where the oracle refused.
std::vector<std::optional<std::string>> oracle(std::string_view mode,
                                               const std::vector<std::string>& texts) {
  int to_child[2];
  int from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return {};
  const pid_t pid = ::fork();
  // The child takes the pipes as its standard input and output and becomes the script. It closes
  // its copy of the input's write end, because end of file arrives only once every copy is closed.
  // If `execl` returns, `_exit` ends the child at once, so it does not go on to run tests as a
  // second copy of this process.
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    const std::string script = std::string(TOVARN_TEST_DIR) + "/transform_oracle.py";
    const std::string mode_arg(mode);
    ::execl("/usr/bin/python3", "python3", script.c_str(), mode_arg.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // The oracle reads all of its input before it answers.
  const std::string input = nlohmann::json(texts).dump();
  // A single `write` may take only part of the input, so the loop continues from what was
  // accepted. Closing the pipe afterwards is what tells the script that its input is complete.
  for (std::size_t done = 0; done < input.size();) {
    const ssize_t n = ::write(to_child[1], input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(to_child[1]);
  std::string output;
  char buffer[4096];
  // The output is drained before `waitpid`; a child blocked on a full pipe would never exit, and
  // both processes would wait for each other.
  for (ssize_t n; (n = ::read(from_child[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(n));
  ::close(from_child[0]);
  // Starts at a value that does not read as a normal exit, so a failed `waitpid` is not mistaken
  // for success.
  int status = -1;
  ::waitpid(pid, &status, 0);
  // An empty vector means that the run as a whole failed. Each oracle case has at least one text,
  // so the caller's size comparison catches it.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::vector<std::optional<std::string>> answers;
  for (const auto& answer : nlohmann::json::parse(output)) {
    if (answer.is_null())
      answers.emplace_back();
    else
      answers.push_back(answer.get<std::string>());
  }
  return answers;
}

struct OracleCase {
  T transform;
  std::string_view mode;
  // Must be valid UTF-8, because `dump()` throws on broken bytes when the texts are sent as JSON.
  std::vector<std::string> texts;
};

// Latin with ß and ligatures, Greek with final sigmas and a letter that upper-cases to three,
// Cyrillic, Turkish dotted and dotless i, Armenian ligatures, a titlecase digraph, a combining
// mark that is a letter, digits of two scripts, number forms.
const std::string kMixedScripts =
    "Straße ǆemal ΟΔΟΣ ΣΑΣ. Σίσυφος-οδός ΐ Москва ЁЖИК İstanbul ıiIİ ﬀ ﬁ և ﬓ ŉ a\u0345b "
    "o'neil-smith (the) 3rd ٣٤ ½ Ⅻ x² 😀";

// Canonical JSON texts: written as Python writes them, so that reading and writing again gives
// the same tokens.
const std::vector<std::string> kCanonicalJson = {
    "{\"a\": [1, 2.5, -3, true, false, null, \"x\\ny\\t\\\"\\\\\", \"é ΟΔΟΣ 😀\"], "
    "\"b\": {}, \"c\": [], \"d\": {\"e\": [[], [{}]]}}",
    "[12345678901234567890123, -0.001, 1e+100, \"\\u0001\\u001f\"]",
    "[[[[[1]]]], {\"z\": {\"y\": {\"x\": \"w\"}}}]",
    "{\"\": \"\", \"long key with spaces\": \"/path/to?x=1&y=2\"}",
    "\"a string\"",
    "42",
    "null",
    "{}",
};

// This table copies `kMixedScripts` and `kCanonicalJson` during static initialisation, which
// follows the order of definition within a source file, so it must stay below them. Among the
// Base64 rows, `8J-YgD8-` and `8J+YgD8+` spell the same bytes in the two alphabets, and `//4=`
// decodes to FF FE, which is not UTF-8.
const OracleCase kOracleCases[] = {
    {T::Upper, "upper", {kMixedScripts, "ΐ", ""}},
    {T::Lower, "lower", {kMixedScripts, "ΣΑΣ.Σ Σ", ""}},
    {T::Title, "title", {kMixedScripts, "ΣΑΣ-σας σ"}},
    {T::EncodeUrl, "quote", {kMixedScripts, "a b/c?d=e&f#g~h", std::string(1, '\x7f')}},
    {T::EncodeBase64, "b64encode", {kMixedScripts, "", "a", "ab", "abc"}},
    {T::DecodeBase64,
     "b64decode",
     {"U3RyYcOfZSDOn86Uzp/Oow==", " U3RyYcOfZSDOn86U\r\nzp/Oow\n", "8J-YgD8-", "8J+YgD8+", "YWJj",
      "YW;j", "//4="}},
    {T::DecodeUrl, "unquote", {"%C3%A9+a%2Bb%20%e2%82%ac", "plain", "%F0%9F%98%80"}},
    {T::FormatJson, "json_format", kCanonicalJson},
    {T::CompactJson, "json_compact", kCanonicalJson},
};

TEST(TransformOracle, AgreesWithIcuAndPython) {
  for (const OracleCase& c : kOracleCases) {
    const auto answers = oracle(c.mode, c.texts);
    // Also keeps `answers[i]` in range in the loop below.
    ASSERT_EQ(answers.size(), c.texts.size()) << "the oracle " << c.mode << " failed";
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      auto ours = transform::apply(c.transform, c.texts[i]);
      if (answers[i]) {
        ASSERT_TRUE(ours) << c.mode << " of \"" << c.texts[i] << "\": " << ours.error();
        EXPECT_EQ(ours->view(), *answers[i]) << c.mode << " of \"" << c.texts[i] << '"';
      } else {
        // Only the fact of the refusal is compared; the wording of our errors is checked by the
        // failure tables above.
        EXPECT_FALSE(ours) << c.mode << " of \"" << c.texts[i] << '"';
      }
    }
  }
}

}  // namespace
}  // namespace tovarn::clips::transform
