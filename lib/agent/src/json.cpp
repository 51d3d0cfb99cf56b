/*
 * Checks JSON text in one forward walk, turns the checked pieces into C++ values, and writes
 * compact JSON. Reader::value and Reader::container call each other for nested values and hand
 * back views into the text, so the text has to outlive them. members(), elements(), decode() and
 * the number functions take such views and lean on the check already made. In the reader, pos_
 * counts the bytes consumed and a fault is placed there, so code that meets a bad byte usually
 * steps over it before building the fault.
 */
#include "json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "tovarn/base/check.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::agent::json {
namespace {

// The four bytes JSON allows as space. std::isspace would also take \v and \f and would depend on
// the locale.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `text`, which holds at least four bytes; -1 when one is no hex digit.
long hex4(std::string_view text) {
  long v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int d = hex_digit(text[i]);
    if (d < 0) return -1;
    // Each digit shifts the earlier ones up by four bits: "00e9" goes 0, 0, 14, 233, which is
    // 0xE9.
    v = v * 16 + d;
  }
  return v;
}

// UTF-16 writes code points above U+FFFF as a pair, one unit from this range and then one from the
// trailing range; neither half is a character by itself.
bool is_leading_surrogate(long u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool is_trailing_surrogate(long u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// Gives a code point's UTF-8 bytes to `put`.
template <class Put>
void put_utf8(Put& put_char, char32_t c) {
  auto put = [&](unsigned v) { put_char(static_cast<char>(v)); };
  if (c < 0x80) {
    put(static_cast<unsigned>(c));
  } else if (c < 0x800) {
    // Two bytes: U+00E9 gives C3 (0xC0 | 3) and A9 (0x80 | 0x29).
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Three bytes, with 4, 6 and 6 bits: U+20AC gives E2 82 AC.
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    // Four bytes, with 3, 6, 6 and 6 bits: U+1F600 gives F0 9F 98 80.
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

// Bytes that end a plain run inside a string: controls, the quote, the backslash, non-ASCII.
constexpr std::array<bool, 256> kStringStops = [] {
  std::array<bool, 256> t{};
  // Non-ASCII is a stop so that string() can check it as UTF-8. DEL (0x7F) is not: JSON allows it
  // unescaped.
  for (std::size_t c = 0; c < 256; ++c) t[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return t;
}();

bool stops(char c) {
  // The cast matters where char is signed: a byte such as 0xE9 would be negative and index far
  // outside the table.
  return kStringStops[static_cast<unsigned char>(c)];
}

// Eight bytes at a time, by bit tricks on one 64-bit word.
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHigh = 0x8080808080808080;
// Needs eight readable bytes at `p`, at any alignment. The byte order makes no difference, as
// callers only ask whether some byte matches, not which one.
std::uint64_t word_at(const char* p) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  return w;
}
// Subtracting 1 turns a zero byte into 0xFF and so sets its high bit; `~v` drops bytes that had
// that bit already. A borrow can also mark a 0x01 just above a real zero, so a nonzero result says
// that there is a zero but not where.
std::uint64_t has_zero(std::uint64_t v) {
  return (v - kOnes) & ~v & kHigh;
}
bool any_backslash(const char* p) {
  // Multiplying by kOnes repeats the backslash (0x5C) in all eight bytes, and the XOR makes a
  // matching byte zero.
  return has_zero(word_at(p) ^ (kOnes * '\\')) != 0;
}
// Whether any of eight bytes would stop a plain run.
bool any_stops(const char* p) {
  std::uint64_t w = word_at(p);
  // A byte of 0x1F minus 0x20 wraps to 0xFF and is marked; 0x20 gives 0 and passes. Bytes from
  // 0x80 up are masked out here and caught by `w & kHigh` instead.
  std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return ((w & kHigh) | below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) !=
         0;
}

// Decodes a checked string's raw text (quotes included) into `out`, through a small buffer that
// is wiped afterwards, since the text may be a secret.
template <class Out>
void decode_into(std::string_view raw, Out& out) {
  // The loop below reads escapes without bounds or syntax checks, so it must be given text that
  // Reader::string has passed.
  base::expects(raw.size() >= 2 && raw.front() == '"' && raw.back() == '"',
                "a checked JSON string");
  std::string_view s = raw.substr(1, raw.size() - 2);
  std::array<char, 512> buf;
  std::size_t used = 0;
  // Once the buffer has been emptied, `used` no longer tells how far it was ever filled, so the
  // wipe at the end then covers all of it and not just the first `used` bytes.
  bool flushed = false;
  auto flush = [&] {
    out.append(std::string_view(buf.data(), used));
    flushed = flushed || used > 0;
    used = 0;
  };
  auto put = [&](char c) {
    if (used == buf.size()) flush();
    buf[used++] = c;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    // Finds the next backslash, or the end: first in steps of eight bytes without one, then byte
    // by byte to the exact place.
    std::size_t escape = i;
    while (s.size() - escape >= 8 && !any_backslash(s.data() + escape)) escape += 8;
    while (escape < s.size() && s[escape] != '\\') ++escape;
    // A long run goes in whole; short ones gather in the buffer between escapes.
    if (escape - i > buf.size() - used) {
      // What the buffer holds comes earlier in the string, so it has to go out first.
      flush();
      out.append(s.substr(i, escape - i));
    } else {
      std::memcpy(buf.data() + used, s.data() + i, escape - i);
      used += escape - i;
    }
    i = escape;
    if (i == s.size()) break;
    // There is always a byte after the backslash, since the reader refuses a string that ends in
    // the middle of an escape.
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        put('\b');
        break;
      case 'f':
        put('\f');
        break;
      case 'n':
        put('\n');
        break;
      case 'r':
        put('\r');
        break;
      case 't':
        put('\t');
        break;
      case 'u': {
        long u = hex4(s.substr(i));
        i += 4;
        if (is_leading_surrogate(u)) {
          long low = hex4(s.substr(i + 2));
          i += 6;
          u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        }
        put_utf8(put, static_cast<char32_t>(u));
        break;
      }
      default:
        put(e);
        break;  // " \ /
    }
  }
  out.append(std::string_view(buf.data(), used));
  base::wipe(std::span<char>(buf.data(), flushed ? buf.size() : used));
}

// A std::string with the append the decoder uses.
struct PlainOut {
  std::string& s;
  void append(std::string_view t) { s.append(t); }
};

// Goes by the spelling and not the value: 1e3 and 2.0 do not count as whole.
bool is_whole(std::string_view raw) {
  return raw.find_first_of(".eE") == std::string_view::npos;
}

}  // namespace

void Reader::skip_space() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

message_error::Malformed Reader::fault_at(std::string text, std::size_t pos) const {
  std::string_view read = text_.substr(0, pos);
  std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  std::size_t last = read.rfind('\n');
  std::size_t column = last == std::string_view::npos ? pos : pos - last - 1;
  return {std::move(text), line, column};
}

message_error::Malformed Reader::fault(std::string text) const {
  return fault_at(std::move(text), pos_);
}

// Picks the kind from the first byte, lets that kind's checker move pos_ to the end of the value,
// and cuts out what lies between. Space around the value stays out: for " 12 ," the raw text is
// "12". What follows the value is left for the caller to judge.
Read<Value> Reader::value(std::size_t depth) {
  skip_space();
  if (at_end()) return std::unexpected(fault("EOF while parsing a value"));
  std::size_t start = pos_;
  Kind kind;
  Read<void> r;
  switch (text_[pos_]) {
    case '"':
      kind = Kind::String;
      r = string();
      break;
    case '{':
      kind = Kind::Object;
      r = container('}', depth);
      break;
    case '[':
      kind = Kind::Array;
      r = container(']', depth);
      break;
    case 't':
      kind = Kind::Boolean;
      r = literal("true");
      break;
    case 'f':
      kind = Kind::Boolean;
      r = literal("false");
      break;
    case 'n':
      kind = Kind::Null;
      r = literal("null");
      break;
    default:
      if (text_[pos_] != '-' && !is_digit(text_[pos_])) {
        // Counts the bad byte as read, so the fault's column points at it.
        ++pos_;
        return std::unexpected(fault("expected value"));
      }
      kind = Kind::Number;
      r = number();
  }
  if (!r) return std::unexpected(std::move(r).error());
  return Value{kind, text_.substr(start, pos_ - start)};
}

// Goes byte by byte so that the two faults differ: "nul" at the end of the text is an early end,
// "nulx" is an unexpected byte placed at the x. The first byte was already matched by value().
Read<void> Reader::literal(std::string_view word) {
  for (char c : word) {
    if (at_end()) return std::unexpected(fault("EOF while parsing a value"));
    ++pos_;
    if (text_[pos_ - 1] != c) return std::unexpected(fault("expected ident"));
  }
  return {};
}

// Checks the grammar without converting: an optional minus, an integer part, then an optional
// fraction and exponent. The digits stay in the raw text until to_u64 or to_i64 reads them, so any
// length passes here.
Read<void> Reader::number() {
  auto digits = [&] {
    std::size_t from = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ > from;
  };
  // Steps over the offending byte if there is one: "01" is reported at column 2, while "1." at the
  // end of the text stays at column 2 because nothing follows.
  auto invalid = [&] {
    if (!at_end()) ++pos_;
    return std::unexpected(fault("invalid number"));
  };
  if (text_[pos_] == '-') ++pos_;
  if (at_end()) return std::unexpected(fault("EOF while parsing a value"));
  // A leading zero must be the whole integer part: 0 and 0.5 pass, 01 does not.
  if (text_[pos_] == '0') {
    ++pos_;
    if (!at_end() && is_digit(text_[pos_])) return invalid();
  } else if (!digits()) {
    return invalid();
  }
  if (!at_end() && text_[pos_] == '.') {
    ++pos_;
    if (!digits()) return invalid();
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digits()) return invalid();
  }
  return {};
}

// Checks a string and leaves pos_ after its closing quote, without decoding anything. decode_into
// depends on what is refused here: cut or unknown escapes, bad hex digits and lone surrogates.
Read<void> Reader::string() {
  ++pos_;  // the opening quote
  for (;;) {
    // Plain ASCII goes by in one sweep.
    while (text_.size() - pos_ >= 8 && !any_stops(text_.data() + pos_)) pos_ += 8;
    while (pos_ < text_.size() && !stops(text_[pos_])) ++pos_;
    if (at_end()) return std::unexpected(fault("EOF while parsing a string"));
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c < 0x20) {
      ++pos_;
      return std::unexpected(
          fault("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c >= 0x80) {
      text::CodePoint cp = text::next(text_.substr(pos_));
      // Moves on before looking at `valid`, so the fault counts the bad sequence as read.
      pos_ += cp.length;
      if (!cp.valid) return std::unexpected(fault("invalid unicode code point"));
      continue;
    }
    // A backslash.
    ++pos_;
    if (at_end()) return std::unexpected(fault("EOF while parsing a string"));
    char e = text_[pos_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        continue;
      case 'u':
        break;
      default:
        return std::unexpected(fault("invalid escape"));
    }
    auto escape = [&]() -> Read<long> {
      // hex4 needs four bytes, so a shorter rest is caught first and counted as read to its end.
      if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return std::unexpected(fault("EOF while parsing a string"));
      }
      long u = hex4(text_.substr(pos_));
      if (u < 0) {
        for (std::size_t i = 0; i < 4 && hex_digit(text_[pos_]) >= 0; ++i) ++pos_;
        ++pos_;
        return std::unexpected(fault("invalid escape"));
      }
      pos_ += 4;
      return u;
    };
    auto u = escape();
    if (!u) return std::unexpected(std::move(u).error());
    if (is_trailing_surrogate(*u))
      return std::unexpected(fault("lone trailing surrogate in hex escape"));
    if (!is_leading_surrogate(*u)) continue;
    // A rest shorter than two bytes simply compares unequal, so the end of the text needs no check
    // of its own.
    if (text_.substr(pos_, 2) != "\\u")
      return std::unexpected(fault("lone leading surrogate in hex escape"));
    pos_ += 2;
    auto low = escape();
    if (!low) return std::unexpected(std::move(low).error());
    if (!is_trailing_surrogate(*low))
      return std::unexpected(fault("lone leading surrogate in hex escape"));
  }
}

// On false, pos_ is at the first entry, since the space before it has been skipped.
Read<bool> Reader::empty_container(char close) {
  skip_space();
  if (at_end())
    return std::unexpected(
        fault(close == '}' ? "EOF while parsing an object" : "EOF while parsing a list"));
  if (text_[pos_] != close) return false;
  ++pos_;
  return true;
}

// Called after each entry. On true the comma and the space after it are consumed and the next
// entry can be read; on false the closing byte is consumed and the container is done.
Read<bool> Reader::next_entry(char close) {
  skip_space();
  const bool object = close == '}';
  if (at_end())
    return std::unexpected(
        fault(object ? "EOF while parsing an object" : "EOF while parsing a list"));
  char c = text_[pos_++];
  if (c == close) return false;
  if (c != ',')
    return std::unexpected(fault(object ? "expected `,` or `}`" : "expected `,` or `]`"));
  skip_space();
  // Makes "[1,]" a fault of its own. If the text ends after the comma the answer is still true,
  // and the next read reports the end.
  if (!at_end() && text_[pos_] == close) {
    ++pos_;
    return std::unexpected(fault("trailing comma"));
  }
  return true;
}

// Checks the name with string() and then decodes it, so a name written with escapes equals the
// same name written plainly.
Read<std::string> Reader::key() {
  skip_space();
  if (at_end()) return std::unexpected(fault("EOF while parsing an object"));
  if (text_[pos_] != '"') {
    ++pos_;
    return std::unexpected(fault("key must be a string"));
  }
  std::size_t start = pos_;
  auto r = string();
  if (!r) return std::unexpected(std::move(r).error());
  std::string out;
  PlainOut o{out};
  decode_into(text_.substr(start, pos_ - start), o);
  return out;
}

// Space after the colon is left alone; value() skips it.
Read<void> Reader::colon() {
  skip_space();
  if (at_end()) return std::unexpected(fault("EOF while parsing an object"));
  if (text_[pos_++] != ':') return std::unexpected(fault("expected `:`"));
  return {};
}

Read<void> Reader::container(char close, std::size_t depth) {
  ++pos_;  // the opening bracket
  // `depth` containers are already open and this one is one more. With a limit of 128, depth 127
  // is still allowed and depth 128 is refused, just after its opening bracket.
  if (depth + 1 > max_depth_) return std::unexpected(fault("recursion limit exceeded"));
  auto empty = empty_container(close);
  if (!empty) return std::unexpected(std::move(empty).error());
  if (*empty) return {};
  for (;;) {
    if (close == '}') {
      // A key's string needs no decoding to be checked.
      skip_space();
      if (at_end()) return std::unexpected(fault("EOF while parsing an object"));
      if (text_[pos_] != '"') {
        ++pos_;
        return std::unexpected(fault("key must be a string"));
      }
      TOVARN_TRY_VOID(string());
      TOVARN_TRY_VOID(colon());
    }
    // Nested containers come back here through value(), so the depth limit also bounds how deep
    // the calls go.
    TOVARN_TRY_VOID(value(depth + 1));
    TOVARN_TRY(more, next_entry(close));
    if (!more) return {};
  }
}

// Walks the object's own text again and splits off one level: names are decoded into strings,
// values stay views into the same text. A nested object is split only when it is itself passed in
// here.
std::vector<Member> members(const Value& object) {
  base::expects(object.kind == Kind::Object, "a checked object");
  std::vector<Member> out;
  Reader r(object.raw);
  // The raw text of a checked object starts at its brace, with no space before it.
  r.take();
  auto empty = r.empty_container('}');
  if (empty && *empty) return out;
  for (;;) {
    auto key = r.key();
    auto colon = r.colon();
    // Depth was checked when the whole message was read.
    auto value = r.value(0);
    base::expects(key && colon && value, "a checked object");
    out.push_back({std::move(*key), *value});
    auto more = r.next_entry('}');
    base::expects(more.has_value(), "a checked object");
    if (!*more) return out;
  }
}

// Works as members() does, with values alone; the views point into the array's text.
std::vector<Value> elements(const Value& array) {
  base::expects(array.kind == Kind::Array, "a checked array");
  std::vector<Value> out;
  Reader r(array.raw);
  r.take();
  auto empty = r.empty_container(']');
  if (empty && *empty) return out;
  for (;;) {
    auto value = r.value(0);
    base::expects(value.has_value(), "a checked array");
    out.push_back(*value);
    auto more = r.next_entry(']');
    base::expects(more.has_value(), "a checked array");
    if (!*more) return out;
  }
}

void decode(const Value& string, std::string& out) {
  base::expects(string.kind == Kind::String, "a checked string");
  // Decoding appends, so what `out` already holds is counted in.
  out.reserve(out.size() + string.raw.size());
  PlainOut o{out};
  decode_into(string.raw, o);
}

void decode(const Value& string, base::SecretString& out) {
  base::expects(string.kind == Kind::String, "a checked string");
  // Decoding never lengthens, so the buffer never moves and leaves no copy behind.
  out.reserve(out.size() + string.raw.size());
  decode_into(string.raw, out);
}

// std::from_chars takes no minus sign for an unsigned type, so -1 comes back as TooLarge, as
// 18446744073709551616 does. In both cases, and for NotWhole, `out` keeps its old value.
Whole to_u64(const Value& number, std::uint64_t& out) {
  base::expects(number.kind == Kind::Number, "a checked number");
  if (!is_whole(number.raw)) return Whole::NotWhole;
  auto [end, ec] = std::from_chars(number.raw.data(), number.raw.data() + number.raw.size(), out);
  if (ec != std::errc() || end != number.raw.data() + number.raw.size()) return Whole::TooLarge;
  return Whole::Fits;
}

// Signed, so the range runs from -9223372036854775808 to 9223372036854775807; a number beyond
// either end is TooLarge and leaves `out` alone.
Whole to_i64(const Value& number, std::int64_t& out) {
  base::expects(number.kind == Kind::Number, "a checked number");
  if (!is_whole(number.raw)) return Whole::NotWhole;
  auto [end, ec] = std::from_chars(number.raw.data(), number.raw.data() + number.raw.size(), out);
  if (ec != std::errc() || end != number.raw.data() + number.raw.size()) return Whole::TooLarge;
  return Whole::Fits;
}

std::string describe(const Value& value) {
  switch (value.kind) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return fmt::format("boolean `{}`", value.raw);
    case Kind::Number:
      // The spelling decides here too: 1e3 is described as "floating point `1e3`".
      return fmt::format("{} `{}`", is_whole(value.raw) ? "integer" : "floating point", value.raw);
    case Kind::String: {
      std::string s;
      decode(value, s);
      return "string " + base::debug_quoted(s);
    }
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

void Writer::raw(std::string_view text) {
  out_.insert(out_.end(), text.begin(), text.end());
}

// Copies runs of ordinary bytes whole and escapes the quote, the backslash and the controls below
// 0x20. Bytes from 0x80 up go out as they are and are not checked, so the text has to be UTF-8 for
// the result to be valid JSON.
void Writer::string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (run < text.size()) {
      auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++run;
    }
    raw(text.substr(i, run - i));
    if (run == text.size()) break;
    auto c = static_cast<unsigned char>(text[run]);
    switch (c) {
      case '"':
        raw("\\\"");
        break;
      case '\\':
        raw("\\\\");
        break;
      case '\b':
        raw("\\b");
        break;
      case '\f':
        raw("\\f");
        break;
      case '\n':
        raw("\\n");
        break;
      case '\r':
        raw("\\r");
        break;
      case '\t':
        raw("\\t");
        break;
      default: {
        const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        raw(std::string_view(esc, sizeof esc));
      }
    }
    i = run + 1;
  }
  out_.push_back('"');
}

void Writer::integer(std::uint64_t n) {
  // The largest value has 20 digits, so to_chars cannot run out of room and its error code needs
  // no look.
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), n);
  (void)ec;
  raw(std::string_view(buf.data(), static_cast<std::size_t>(end - buf.data())));
}

void Writer::integer(std::int64_t n) {
  // The longest text is the smallest value, 20 characters with its minus sign.
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), n);
  (void)ec;
  raw(std::string_view(buf.data(), static_cast<std::size_t>(end - buf.data())));
}

// One flag is enough for all nesting levels: opening a container sets first_, and closing one
// clears it, because the container around it then has at least one entry.
void Writer::name(std::string_view name) {
  if (!first_) out_.push_back(',');
  first_ = false;
  string(name);
  out_.push_back(':');
}

// Writes the comma alone; the caller writes the element right after.
void Writer::element() {
  if (!first_) out_.push_back(',');
  first_ = false;
}

}  // namespace tovarn::agent::json
