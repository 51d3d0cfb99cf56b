/*
 * Turns source text into coloured byte ranges for display. A language name is looked up in a
 * static table of rules, and a scanner driven by that entry walks the text once, appending a run
 * for each comment, string, number and keyword. Each branch of the scan returns the index to go on
 * from, so the runs come out in ascending order without overlap, and bytes between them stay
 * uncoloured. Diffs take a separate path that colours whole lines. The colour itself is chosen as
 * a run is stored, from a light or a dark set depending on the background.
 */
#include "tovarn/ui/highlight.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

namespace tovarn::ui {
namespace {

// How one language is scanned. The scanner is one pass over the bytes; what it does not know
// (operators, names) stays uncoloured.
struct Lang {
  std::initializer_list<std::string_view> names;  // names and file extensions, lower case
  std::initializer_list<std::string_view> keywords;
  // Empty means the language has no such comment. These tokens must be tested for emptiness before
  // use, because every text starts with the empty string.
  std::string_view line_comment{};
  std::string_view line_comment2{};
  std::string_view block_open{}, block_close{};
  // Each character in here opens a string that the same character closes. An empty set turns plain
  // quoted strings off.
  std::string_view quotes = "\"'";
  bool triple_quotes = false;    // python's """ and '''
  bool backtick_string = false;  // js template strings, go raw strings
  bool rust_chars = false;       // ' starts a char only when it closes soon: 'a has a lifetime
  bool no_case = false;          // sql keywords in any case
  bool tags = false;             // html: a tag's name is a keyword
  bool diff = false;             // whole lines by their first byte
  bool dollar_vars = false;      // sh: $name is a keyword
};

// Must stand before kLangs, which copies it during start-up. Copying an initializer_list copies no
// words; the table entry refers to this same static array. The # belongs to the word, so
// `#include` is coloured but `# include` is not.
const std::initializer_list<std::string_view> kC = {
    "auto",     "break",  "case",    "char",     "const",    "continue", "default",  "do",
    "double",   "else",   "enum",    "extern",   "float",    "for",      "goto",     "if",
    "inline",   "int",    "long",    "register", "restrict", "return",   "short",    "signed",
    "sizeof",   "static", "struct",  "switch",   "typedef",  "union",    "unsigned", "void",
    "volatile", "while",  "bool",    "true",     "false",    "NULL",     "#include", "#define",
    "#if",      "#ifdef", "#ifndef", "#endif",   "#else",    "#pragma"};

// The first entry with a matching name wins, so a name should appear once. Names must be in lower
// case because find() folds what it is given, and so must the keywords of a no_case language,
// because word() folds the text before comparing. Keywords match whole words exactly, so one that
// word() cannot read in one piece would never be found.
const Lang kLangs[] = {
    {.names = {"c", "h"},
     .keywords = kC,
     .line_comment = "//",
     .block_open = "/*",
     .block_close = "*/"},
    {.names = {"cpp", "c++", "cc", "cxx", "hpp", "hh", "hxx"},
     .keywords = {"alignas",  "auto",        "bool",      "break",    "case",      "catch",
                  "char",     "class",       "concept",   "const",    "consteval", "constexpr",
                  "continue", "co_await",    "co_return", "decltype", "default",   "delete",
                  "do",       "double",      "else",      "enum",     "explicit",  "export",
                  "extern",   "false",       "float",     "for",      "friend",    "if",
                  "inline",   "int",         "long",      "mutable",  "namespace", "new",
                  "noexcept", "nullptr",     "operator",  "override", "private",   "protected",
                  "public",   "requires",    "return",    "short",    "signed",    "sizeof",
                  "static",   "static_cast", "struct",    "switch",   "template",  "this",
                  "throw",    "true",        "try",       "typedef",  "typename",  "union",
                  "unsigned", "using",       "virtual",   "void",     "volatile",  "while",
                  "#include", "#define",     "#if",       "#ifdef",   "#ifndef",   "#endif",
                  "#else",    "#pragma"},
     .line_comment = "//",
     .block_open = "/*",
     .block_close = "*/"},
    {.names = {"rust", "rs"},
     .keywords = {"as",   "async",  "await",  "break", "const",  "continue", "crate",  "dyn",
                  "else", "enum",   "extern", "false", "fn",     "for",      "if",     "impl",
                  "in",   "let",    "loop",   "match", "mod",    "move",     "mut",    "pub",
                  "ref",  "return", "self",   "Self",  "static", "struct",   "super",  "trait",
                  "true", "type",   "unsafe", "use",   "where",  "while",    "u8",     "u16",
                  "u32",  "u64",    "usize",  "i8",    "i16",    "i32",      "i64",    "isize",
                  "f32",  "f64",    "bool",   "str",   "String", "Vec",      "Option", "Result",
                  "Some", "None",   "Ok",     "Err"},
     .line_comment = "//",
     .block_open = "/*",
     .block_close = "*/",
     .quotes = "\"",
     .rust_chars = true},
    {.names = {"python", "py", "python3"},
     .keywords = {"and",      "as",       "assert",  "async", "await",  "break",
                  "class",    "continue", "def",     "del",   "elif",   "else",
                  "except",   "False",    "finally", "for",   "from",   "global",
                  "if",       "import",   "in",      "is",    "lambda", "None",
                  "nonlocal", "not",      "or",      "pass",  "raise",  "return",
                  "True",     "try",      "while",   "with",  "yield",  "self"},
     .line_comment = "#",
     .triple_quotes = true},
    {.names = {"javascript", "js", "mjs", "cjs", "jsx"},
     .keywords = {"async",    "await",      "break",   "case",   "catch",    "class", "const",
                  "continue", "debugger",   "default", "delete", "do",       "else",  "export",
                  "extends",  "false",      "finally", "for",    "function", "if",    "import",
                  "in",       "instanceof", "let",     "new",    "null",     "of",    "return",
                  "static",   "super",      "switch",  "this",   "throw",    "true",  "try",
                  "typeof",   "undefined",  "var",     "void",   "while",    "yield"},
     .line_comment = "//",
     .block_open = "/*",
     .block_close = "*/",
     .backtick_string = true},
    {.names = {"typescript", "ts", "tsx", "mts"},
     .keywords = {"abstract",  "any",     "as",         "async",     "await",     "boolean",
                  "break",     "case",    "catch",      "class",     "const",     "continue",
                  "declare",   "default", "delete",     "do",        "else",      "enum",
                  "export",    "extends", "false",      "finally",   "for",       "from",
                  "function",  "if",      "implements", "import",    "in",        "instanceof",
                  "interface", "keyof",   "let",        "namespace", "never",     "new",
                  "null",      "number",  "of",         "private",   "protected", "public",
                  "readonly",  "return",  "static",     "string",    "super",     "switch",
                  "this",      "throw",   "true",       "try",       "type",      "typeof",
                  "undefined", "unknown", "var",        "void",      "while",     "yield"},
     .line_comment = "//",
     .block_open = "/*",
     .block_close = "*/",
     .backtick_string = true},
    {.names = {"json", "jsonc"}, .keywords = {"true", "false", "null"}, .quotes = "\""},
    {.names = {"sh", "bash", "shell", "zsh", "console"},
     .keywords = {"if",     "then",  "else",   "elif",     "fi",   "for",   "while",
                  "until",  "do",    "done",   "case",     "esac", "in",    "function",
                  "return", "local", "export", "readonly", "set",  "unset", "shift",
                  "exit",   "echo",  "cd",     "source"},
     .line_comment = "#",
     .dollar_vars = true},
    {.names = {"go", "golang"},
     .keywords = {"break", "case",   "chan",        "const",     "continue", "default",
                  "defer", "else",   "fallthrough", "for",       "func",     "go",
                  "goto",  "if",     "import",      "interface", "map",      "package",
                  "range", "return", "select",      "struct",    "switch",   "type",
                  "var",   "nil",    "true",        "false",     "string",   "int",
                  "int64", "uint8",  "byte",        "error",     "bool",     "float64"},
     .line_comment = "//",
     .block_open = "/*",
     .block_close = "*/",
     .backtick_string = true},
    {.names = {"java"},
     .keywords = {"abstract",   "assert",  "boolean",   "break",     "byte",       "case",
                  "catch",      "char",    "class",     "const",     "continue",   "default",
                  "do",         "double",  "else",      "enum",      "extends",    "final",
                  "finally",    "float",   "for",       "if",        "implements", "import",
                  "instanceof", "int",     "interface", "long",      "native",     "new",
                  "null",       "package", "private",   "protected", "public",     "record",
                  "return",     "short",   "static",    "super",     "switch",     "synchronized",
                  "this",       "throw",   "throws",    "true",      "false",      "try",
                  "var",        "void",    "volatile",  "while"},
     .line_comment = "//",
     .block_open = "/*",
     .block_close = "*/"},
    {.names = {"sql", "sqlite", "postgresql", "mysql"},
     .keywords = {"add",         "all",     "alter",  "and",     "as",         "asc",
                  "begin",       "between", "by",     "case",    "check",      "commit",
                  "create",      "default", "delete", "desc",    "distinct",   "drop",
                  "else",        "end",     "exists", "foreign", "from",       "group",
                  "having",      "if",      "in",     "index",   "inner",      "insert",
                  "integer",     "into",    "is",     "join",    "key",        "left",
                  "like",        "limit",   "not",    "null",    "offset",     "on",
                  "or",          "order",   "outer",  "primary", "references", "returning",
                  "rollback",    "select",  "set",    "table",   "text",       "then",
                  "transaction", "union",   "unique", "update",  "values",     "view",
                  "when",        "where",   "with",   "blob",    "real"},
     .line_comment = "--",
     .block_open = "/*",
     .block_close = "*/",
     .no_case = true},
    {.names = {"yaml", "yml"},
     .keywords = {"true", "false", "null", "yes", "no", "on", "off", "True", "False"},
     .line_comment = "#"},
    {.names = {"toml"}, .keywords = {"true", "false"}, .line_comment = "#", .triple_quotes = true},
    {.names = {"html", "htm", "xml", "svg", "xhtml"},
     .keywords = {},
     .block_open = "<!--",
     .block_close = "-->",
     .tags = true},
    {.names = {"css", "scss"},
     .keywords = {"@media", "@import", "@font-face", "@keyframes", "@supports", "!important",
                  "inherit", "initial", "none", "auto"},
     .block_open = "/*",
     .block_close = "*/"},
    {.names = {"diff", "patch", "udiff"}, .keywords = {}, .quotes = "", .diff = true},
};

// Folds ASCII letters only and leaves other bytes as they are, so the result does not depend on
// the locale and UTF-8 sequences are not damaged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The result points into the static table and can be kept. Null means an empty or unknown name.
// Case does not matter: "CPP" and "cpp" find the same entry.
const Lang* find(std::string_view language) {
  if (language.empty()) return nullptr;
  const std::string name = lower(language);
  for (const Lang& l : kLangs)
    for (std::string_view n : l.names)
      if (n == name) return &l;
  return nullptr;
}

// Bytes from 0x80 up count as letters, which keeps UTF-8 names in one piece. Without this `éif`
// would break after the é, and its `if` would be coloured as a keyword.
bool word_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
// Digits continue a word but do not start one; run() relies on this to tell `x1` from `1`.
bool word_char(char c) {
  return word_start(c) || (c >= '0' && c <= '9');
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}

// Holds a reference to the rules and a view of the text, so both must outlive it. An object serves
// for one scan, because run() moves the collected runs out.
class Scanner {
 public:
  Scanner(const Lang& lang, std::string_view code, Color background)
      : lang_(lang), code_(code), background_(background) {}

  // The order of the branches decides what a byte means. Comments come before strings, so a quote
  // within a comment opens nothing, and triple quotes before single ones, or `"""` would be read
  // as an empty string and a new quote. In C, `int x = 10;` gives a keyword run over bytes 0 to 3
  // and a number run over 8 to 10, the ends not included.
  std::vector<CodeRun> run() {
    if (lang_.diff) return diff();
    std::size_t i = 0;
    const std::size_t n = code_.size();
    while (i < n) {
      const std::string_view rest = code_.substr(i);
      const char c = code_[i];
      if (starts(rest, lang_.line_comment) || starts(rest, lang_.line_comment2)) {
        // The run stops before the line break, which the next turn skips as an ordinary byte.
        i = mark(i, line_end(i), CodeRole::Comment);
      } else if (!lang_.block_open.empty() && rest.starts_with(lang_.block_open)) {
        std::size_t close = code_.find(lang_.block_close, i + lang_.block_open.size());
        i = mark(i, close == std::string_view::npos ? n : close + lang_.block_close.size(),
                 CodeRole::Comment);
      } else if (lang_.triple_quotes && (rest.starts_with("\"\"\"") || rest.starts_with("'''"))) {
        // Looks for the same three quotes that opened the string, so ''' inside a """ string does
        // not end it.
        std::size_t close = code_.find(rest.substr(0, 3), i + 3);
        i = mark(i, close == std::string_view::npos ? n : close + 3, CodeRole::String);
      } else if (lang_.quotes.find(c) != std::string_view::npos) {
        // Ordinary strings end at the line break at the latest, unlike the backtick strings below,
        // which run over several lines.
        i = mark(i, string_end(i, c, false), CodeRole::String);
      } else if (c == '`' && lang_.backtick_string) {
        i = mark(i, string_end(i, c, true), CodeRole::String);
      } else if (c == '\'' && lang_.rust_chars) {
        std::size_t e = rust_char_end(i);
        // When the quote opens no char, only it is skipped and the word after it is read as usual.
        // In `'static` the quote stays plain and `static` is still coloured as a keyword.
        i = e > i ? mark(i, e, CodeRole::String) : word(i + 1);
      } else if (lang_.tags && c == '<') {
        std::size_t s = i + 1;
        // Steps over the mark of a closing tag, declaration or instruction, so `</div>` colours
        // only `div`.
        if (s < n && (code_[s] == '/' || code_[s] == '!' || code_[s] == '?')) ++s;
        std::size_t e = s;
        while (e < n && (word_char(code_[e]) || code_[e] == '-' || code_[e] == ':')) ++e;
        // A < with no name after it, as in `a < b`, is passed over as a plain byte. Marking starts
        // at s, which leaves the bracket uncoloured.
        i = e > s ? mark(s, e, CodeRole::Keyword) : i + 1;
      } else if (lang_.dollar_vars && c == '$' && i + 1 < n &&
                 (word_start(code_[i + 1]) || code_[i + 1] == '{')) {
        std::size_t e = i + 1;
        // `${HOME}` is coloured up to and including its brace, whatever stands between. Without a
        // closing brace, the run goes to the end of the text. `$1` does not come here, since a
        // digit is no word start; its 1 is read as a number.
        if (code_[e] == '{') {
          std::size_t close = code_.find('}', e);
          e = close == std::string_view::npos ? n : close + 1;
        } else {
          while (e < n && word_char(code_[e])) ++e;
        }
        i = mark(i, e, CodeRole::Keyword);
      } else if (digit(c) || (c == '.' && i + 1 < n && digit(code_[i + 1]))) {
        // A leading point counts when a digit follows, so `.5` is one number while the point in
        // `a.b` stays plain.
        i = number(i);
      } else if (word_start(c) ||
                 ((c == '#' || c == '@' || c == '!') && i + 1 < n && word_start(code_[i + 1]))) {
        // #, @ and ! join the word after them, which is how `#define`, `@media` and `!important`
        // can match the keyword lists.
        i = word(i);
      } else {
        ++i;
      }
    }
    return std::move(runs_);
  }

 private:
  static bool starts(std::string_view rest, std::string_view token) {
    return !token.empty() && rest.starts_with(token);
  }
  // Index of the next line break, or the length of the text when the last line has none. The break
  // itself is not part of the line.
  std::size_t line_end(std::size_t i) const {
    std::size_t e = code_.find('\n', i);
    return e == std::string_view::npos ? code_.size() : e;
  }
  // Returns the index just past the closing quote. For the six bytes `"a\"b"` at index 0, the
  // backslash at 2 makes the loop skip the quote at 3, and the one at 5 ends the string, giving 6.
  std::size_t string_end(std::size_t i, char quote, bool multiline) const {
    for (std::size_t j = i + 1; j < code_.size(); ++j) {
      if (code_[j] == '\\') {
        // Skips the escaped byte whatever it is. An escaped line break therefore does not end a
        // one-line string.
        ++j;
        continue;
      }
      if (code_[j] == quote) return j + 1;
      // A string left open ends with its line, so a stray apostrophe cannot colour everything
      // after it.
      if (code_[j] == '\n' && !multiline) return j;
    }
    return code_.size();
  }
  // 'a', '\n', '\u{1F600}': a char; 'a alone: a lifetime or label.
  std::size_t rust_char_end(std::size_t i) const {
    // Returning i itself means that no char starts here. For a plain char the closing quote must
    // follow after one to four bytes: `'é'` takes two bytes, so its quote is at i + 3 and the
    // result is i + 4. A line break right after the quote is no char either.
    std::size_t j = i + 1;
    if (j < code_.size() && code_[j] == '\\') {
      std::size_t close = code_.find('\'', j + 2);
      return close == std::string_view::npos || close > i + 12 ? i : close + 1;
    }
    // One character of up to four bytes, then the quote.
    for (std::size_t len = 1; len <= 4 && j + len < code_.size(); ++len)
      if (code_[j + len] == '\'') return code_[j] == '\n' ? i : j + len + 1;
    return i;
  }
  std::size_t number(std::size_t i) {
    // A digit right after a word byte is part of a name and gets no number colour.
    if (i > 0 && word_char(code_[i - 1])) return word(i);
    std::size_t e = i;
    // Takes letters, digits, underscores and points together, which covers suffixes, hex digits
    // and separators without checking the form. A sign is taken only after an exponent: `1e-5` is
    // one number, but `0xE-1` stops after `0xE`, because there the E is a hex digit.
    while (e < code_.size()) {
      const char c = code_[e];
      const bool exponent_sign =
          (c == '+' || c == '-') && e > i && (code_[e - 1] == 'e' || code_[e - 1] == 'E') &&
          !(code_[i] == '0' && e > i + 1 && (code_[i + 1] == 'x' || code_[i + 1] == 'X'));
      if (word_char(c) || c == '.' || exponent_sign)
        ++e;
      else
        break;
    }
    return mark(i, e, CodeRole::Number);
  }
  // Reads a word, colours it if it is a keyword, and returns its end either way. The first byte is
  // taken unchecked, since it may be one of #, @ and !.
  std::size_t word(std::size_t i) {
    std::size_t e = i + 1;
    while (e < code_.size() && (word_char(code_[e]) || (lang_.tags && code_[e] == '-'))) ++e;
    std::string_view w = code_.substr(i, e - i);
    // A named string, because `key` below is only a view into it and a temporary would be gone by
    // the time of the search. Other languages skip the copy and compare the text directly.
    const std::string folded = lang_.no_case ? lower(w) : std::string();
    const std::string_view key = lang_.no_case ? std::string_view(folded) : w;
    if (std::find(lang_.keywords.begin(), lang_.keywords.end(), key) != lang_.keywords.end())
      mark(i, e, CodeRole::Keyword);
    return e;
  }
  // Looks only at how each line begins. Lines that fit no case, such as unchanged context, get no
  // run.
  std::vector<CodeRun> diff() {
    std::size_t i = 0;
    while (i < code_.size()) {
      const std::size_t e = line_end(i);
      const std::string_view line = code_.substr(i, e - i);
      // The longer prefixes must be tested first. Otherwise the file headers `+++` and `---` would
      // be coloured as an added and a removed line.
      if (line.starts_with("+++") || line.starts_with("---") || line.starts_with("@@") ||
          line.starts_with("diff ") || line.starts_with("index "))
        mark(i, e, CodeRole::Comment);
      else if (line.starts_with("+"))
        mark(i, e, CodeRole::String);
      else if (line.starts_with("-"))
        mark(i, e, CodeRole::Keyword);
      // Steps over the line break. On an empty line e equals i, so this is also what keeps the
      // loop moving.
      i = e + 1;
    }
    return std::move(runs_);
  }
  // Every run is stored here. An empty range is not stored, and the result is at least begin + 1,
  // so a caller that resumes there makes progress. The 32-bit casts lose nothing, because
  // highlight_code() turns away longer texts.
  std::size_t mark(std::size_t begin, std::size_t end, CodeRole role) {
    if (end > begin)
      runs_.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), role,
                       code_color(role, background_)});
    return std::max(end, begin + 1);
  }

  const Lang& lang_;
  std::string_view code_;
  Color background_;
  std::vector<CodeRun> runs_{};
};

}  // namespace

// Brightness with the Rec. 709 weights, applied to the channels as they are. The weights add up to
// 1, so a grey with all channels at 0.3 gives 0.3, and green counts most.
float luminance(Color c) {
  return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
}

// The role's numeric value is the index, so both tables must follow the order of CodeRole, and a
// new role needs an entry in each.
Color code_color(CodeRole role, Color background) {
  static constexpr std::array<std::uint32_t, 4> light{0xcf222e, 0x0a3069, 0x6e7781, 0x0550ae};
  static constexpr std::array<std::uint32_t, 4> dark{0xff7b72, 0xa5d6ff, 0x8b949e, 0x79c0ff};
  // The names tell the background, not the colours: `dark` holds the brighter tones that can be
  // read on a dark one. A brightness of exactly 0.5 takes the light set.
  const auto& set = luminance(background) < 0.5f ? dark : light;
  return Color::rgb(set[static_cast<std::size_t>(role)]);
}

// Uses the same lookup as highlight_code(), so the two agree on which names are known.
bool knows_language(std::string_view language) {
  return find(language) != nullptr;
}

// An empty result can mean an unknown language, a text that is too long, or simply nothing to
// colour; knows_language() tells the first case apart.
std::vector<CodeRun> highlight_code(std::string_view language, std::string_view code,
                                    Color background) {
  const Lang* lang = find(language);
  // Runs store their offsets in 32 bits, so a text whose end would not fit is left uncoloured
  // rather than cut.
  if (!lang || code.size() >= 0xffffffffu) return {};
  return Scanner(*lang, code, background).run();
}

}  // namespace tovarn::ui
