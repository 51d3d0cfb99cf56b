#include "json_rewrite.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>

#include "tovarn/clips/transform.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::clips::detail {
namespace {

using Json = nlohmann::json;

// A quote of the text in the reader's message is cut to this many characters: a broken
// 10 MiB string would otherwise become a 10 MiB error line, and a secret clip would be copied
// whole into a failure text that nothing wipes.
constexpr std::size_t kQuoteLength = 32;

// The reader's message without its "[json.exception.parse_error.101] " tag, with its quote of
// the last token read shortened.
std::string reader_message(std::string_view what, const std::string& last_read) {
  if (what.starts_with("[json.exception.")) {
    std::size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  std::string message(what);
  if (last_read.size() > kQuoteLength) {
    std::size_t at = message.find(last_read);
    if (at != std::string::npos)
      message.replace(at, last_read.size(),
                      fmt::format("{}…", text::first_chars(last_read, kQuoteLength)));
  }
  return message;
}

// Checks the text without keeping any of it. The reader's SAX parse keeps its own stack of open
// values on the heap, so deep nesting is safe. The strings and names it hands over are wiped at
// once; the rest of its token buffers is beyond reach.
class Checker {
 public:
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t& value) { return wiped(value); }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(Json::string_t& name) { return wiped(name); }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string& last_read, const Json::exception& error) {
    message_ = reader_message(error.what(), last_read);
    return false;
  }

  [[nodiscard]] const std::string& message() const { return message_; }

 private:
  static bool wiped(std::string& s) {
    base::wipe(std::span<char>(s.data(), s.size()));
    return true;
  }

  std::string message_;
};

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where the output goes: first a count of its size, then the text itself.
class SizeCount {
 public:
  void put(char) { ++size_; }
  void put(std::string_view s) { size_ += s.size(); }
  void spaces(std::size_t n) { size_ += n; }
  [[nodiscard]] bool full() const { return size_ > transform::kMaxFormattedJson; }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

// Gathers small pieces in a chunk of its own, wiped when done, since one call of the text's
// append per bracket would dominate the time.
class TextOut {
 public:
  explicit TextOut(std::size_t size) { text_.reserve(size); }
  ~TextOut() { base::wipe(std::span<char>(chunk_)); }
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;

  void put(char c) {
    if (used_ == chunk_.size()) flush();
    chunk_[used_++] = c;
  }
  void put(std::string_view s) {
    if (s.size() > chunk_.size() - used_) {
      flush();
      if (s.size() > chunk_.size()) {
        text_.append(s);
        return;
      }
    }
    std::ranges::copy(s, chunk_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += s.size();
  }
  void spaces(std::size_t n) {
    static constexpr std::string_view kSpaces = "                                ";
    for (; n > kSpaces.size(); n -= kSpaces.size()) put(kSpaces);
    put(kSpaces.substr(0, n));
  }
  [[nodiscard]] bool full() const { return false; }
  [[nodiscard]] base::SecretString take() {
    flush();
    return std::move(text_);
  }

 private:
  void flush() {
    text_.append(std::string_view(chunk_.data(), used_));
    used_ = 0;
  }

  base::SecretString text_;
  std::array<char, 4096> chunk_{};
  std::size_t used_ = 0;
};

// Copies the tokens of a text that the reader accepted. Only the depth is needed: the reader
// has already matched every bracket, so a closing one needs no record of what it closes.
template <class Out>
void rewrite(std::string_view json, JsonLayout layout, Out& out) {
  const bool indented = layout == JsonLayout::Indented;
  const std::size_t n = json.size();
  std::size_t depth = 0;
  auto new_line = [&] {
    if (!indented) return;
    out.put('\n');
    out.spaces(2 * depth);
  };
  auto skip_space = [&](std::size_t i) {
    while (i < n && is_json_space(json[i])) ++i;
    return i;
  };
  for (std::size_t i = skip_space(0); i < n && !out.full(); i = skip_space(i)) {
    const char c = json[i];
    switch (c) {
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        const std::size_t next = skip_space(i + 1);
        out.put(c);
        if (json[next] == close) {
          out.put(close);
          i = next + 1;
        } else {
          ++depth;
          new_line();
          i = next;
        }
        break;
      }
      case '}':
      case ']':
        --depth;
        new_line();
        out.put(c);
        ++i;
        break;
      case ',':
        out.put(',');
        new_line();
        ++i;
        break;
      case ':':
        out.put(indented ? std::string_view(": ") : std::string_view(":"));
        ++i;
        break;
      case '"': {
        std::size_t end = i + 1;
        while (json[end] != '"') end += json[end] == '\\' ? std::size_t{2} : std::size_t{1};
        out.put(json.substr(i, end + 1 - i));
        i = end + 1;
        break;
      }
      default: {
        // A number, true, false or null: up to the next space or punctuation.
        std::size_t end = i;
        while (end < n && !is_json_space(json[end]) && json[end] != ',' && json[end] != ']' &&
               json[end] != '}')
          ++end;
        out.put(json.substr(i, end - i));
        i = end;
        break;
      }
    }
  }
}

}  // namespace

base::Result<base::SecretString, std::string> rewrite_json(std::string_view text,
                                                           JsonLayout layout) {
  const std::string_view json = text::trim(text);
  Checker checker;
  if (!Json::sax_parse(json.data(), json.data() + json.size(), &checker,
                       nlohmann::detail::input_format_t::json, /*strict=*/true,
                       /*ignore_comments=*/false))
    return std::unexpected(fmt::format("{}{}", transform::kNotJsonPrefix, checker.message()));
  // The reader takes a NUL byte for the end of its input, so "[1]\0junk" passes it. A NUL inside
  // a value fails there; one that passed stands after the value.
  if (const std::size_t nul = json.find('\0'); nul != std::string_view::npos) {
    const std::string_view before = json.substr(0, nul);
    const std::size_t line_start = before.rfind('\n') + 1;  // 0 when there is none
    return std::unexpected(fmt::format(
        "{}parse error at line {}, column {}: syntax error while parsing value - unexpected NUL "
        "character; expected end of input",
        transform::kNotJsonPrefix, std::ranges::count(before, '\n') + 1, nul - line_start + 1));
  }

  // Compacting never grows the text; indenting may, with the square of the depth.
  std::size_t size = json.size();
  if (layout == JsonLayout::Indented) {
    SizeCount count;
    rewrite(json, layout, count);
    if (count.full()) return std::unexpected(std::string(transform::kJsonTooLarge));
    size = count.size();
  }
  TextOut out(size);
  rewrite(json, layout, out);
  return out.take();
}

}  // namespace tovarn::clips::detail
