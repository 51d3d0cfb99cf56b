#include "tovarn/clips/kind.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "lines.hpp"
#include "tovarn/base/hex.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/text/text.hpp"

#ifndef __cpp_lib_to_chars
#include <cerrno>
#include <clocale>
#include <cstdlib>

#include "tovarn/base/secret.hpp"
#endif

namespace tovarn::clips::kind {
namespace {

constexpr bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alnum(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c);
}
bool is_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The alphabet of Base64url and of most tokens.
bool is_url_safe(char c) {
  return is_ascii_alnum(c) || c == '-' || c == '_';
}

bool all_bytes(std::string_view s, bool (*pred)(char)) {
  return std::all_of(s.begin(), s.end(), pred);
}

// Whether every character of the text satisfies `pred`, walking code points.
template <class Pred>
bool all_chars(std::string_view s, Pred pred) {
  while (!s.empty()) {
    auto c = text::next(s);
    if (!pred(c)) return false;
    s.remove_prefix(c.length);
  }
  return true;
}

bool has_white_space(std::string_view s) {
  return !all_chars(s, [](const text::CodePoint& c) { return !text::is_white_space(c); });
}

// ---- Kinds of a text ----

bool is_link(std::string_view t) {
  return (t.starts_with("https://") || t.starts_with("http://")) && !has_white_space(t);
}

bool is_email(std::string_view t) {
  auto at = t.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  auto domain = t.substr(at + 1);
  if (domain.empty() || domain.contains('@') || !domain.contains('.')) return false;
  if (domain.front() == '.' || t.back() == '.') return false;
  // Letters and digits of any script; this leaves out white space too.
  return all_chars(t, [](const text::CodePoint& c) {
    if (text::is_alphabetic(c) || text::is_numeric(c)) return true;
    return c.valid &&
           (c.value == '@' || c.value == '.' || c.value == '-' || c.value == '_' || c.value == '+');
  });
}

// nlohmann's accept builds no tree and keeps its nesting in one bit per level instead of
// recursing, so deep nesting costs no stack; besides, it holds at most the bytes of a token and
// of an error message, a few times the text's size for 10 MiB of "[".
// It also takes a NUL byte for the end of its input, so "[1]\0junk" would pass; JSON has no raw
// NUL anywhere.
bool is_json(std::string_view t) {
  return (t.starts_with('{') || t.starts_with('[')) && t.find('\0') == std::string_view::npos &&
         nlohmann::json::accept(t.data(), t.data() + t.size());
}

bool is_code(std::string_view text) {
  std::size_t kept = 0;
  std::size_t looks_like_code = 0;
  detail::for_each_line(text, [&](std::string_view line) {
    auto trimmed = text::trim(line);
    if (trimmed.empty()) return;
    ++kept;
    if (line.starts_with("    ") || line.starts_with('\t') ||
        std::string_view(";{})").contains(trimmed.back()))
      ++looks_like_code;
  });
  return kept >= 2 && 2 * looks_like_code >= kept;
}

ClipKind detect_text(std::string_view text) {
  auto t = text::trim(text);
  if (is_link(t)) return Link{};
  if (auto rgba = parse_color(t)) return Color{*rgba};
  if (is_email(t)) return EmailAddress{};
  if (is_json(t)) return Json{};
  if (is_code(text)) return Code{};
  return Text{};
}

// ---- Colours ----

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Rgba> parse_hex(std::string_view digits) {
  const std::size_t n = digits.size();
  if ((n != 3 && n != 4 && n != 6 && n != 8) || !all_bytes(digits, is_hex_digit))
    return std::nullopt;
  Rgba rgba{0, 0, 0, 1};
  const bool pairs = n >= 6;
  for (std::size_t channel = 0; channel < (pairs ? n / 2 : n); ++channel) {
    // A single digit stands for itself written twice: d * 17.
    int byte = pairs ? hex_value(digits[2 * channel]) * 16 + hex_value(digits[2 * channel + 1])
                     : hex_value(digits[channel]) * 17;
    rgba[channel] = static_cast<float>(byte) / 255.0f;
  }
  return rgba;
}

// Digits with an optional fraction (at least one digit in all) and an optional exponent; what
// from_chars reads in its general format but for "inf", "nan" and a second sign.
bool is_unsigned_decimal(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i;
    return i - start;
  };
  std::size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// The value of an unsigned decimal; nothing when it overflows or underflows a double.
std::optional<double> convert(std::string_view s) {
  double value = 0;
#ifdef __cpp_lib_to_chars
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
#else
  // libc++ before 20 has no floating-point from_chars; strtod in the C locale reads the same
  // syntax but needs a terminated copy.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  base::SecretString copy(s);
  char* end = nullptr;
  errno = 0;
  value = strtod_l(copy.c_str(), &end, c_locale);
  if (errno != 0 || end != copy.c_str() + copy.size()) return std::nullopt;
#endif
  return value;
}

std::optional<double> parse_decimal(std::string_view part) {
  bool negative = part.starts_with('-');
  if (negative || part.starts_with('+')) part.remove_prefix(1);
  if (!is_unsigned_decimal(part)) return std::nullopt;
  auto value = convert(part);
  if (!value) return std::nullopt;
  return negative ? -*value : *value;
}

// What follows "rgb(" or "rgba(".
std::optional<Rgba> parse_rgb(std::string_view rest) {
  if (!rest.ends_with(')')) return std::nullopt;
  rest.remove_suffix(1);
  Rgba rgba{0, 0, 0, 1};
  std::size_t parts = 0;
  for (bool more = true; more;) {
    auto comma = rest.find(',');
    more = comma != std::string_view::npos;
    auto part = text::trim(rest.substr(0, comma));
    if (more) rest.remove_prefix(comma + 1);
    if (parts == 4) return std::nullopt;
    auto value = parse_decimal(part);
    const double top = parts < 3 ? 255 : 1;
    // Written so that NaN fails it too.
    if (!value || !(*value >= 0 && *value <= top)) return std::nullopt;
    float channel = static_cast<float>(*value);
    if (parts < 3) channel /= 255.0f;
    rgba[parts++] = channel + 0.0f;  // -0 becomes 0
  }
  if (parts < 3) return std::nullopt;
  return rgba;
}

// ---- Secrets ----

// A line that, trimmed, begins "-----BEGIN " and names a PRIVATE KEY. A carriage return before
// the line feed goes with the rest of the white space.
bool has_private_key_line(std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    auto end = std::min(text.find('\n', start), text.size());
    auto line = text::trim(text.substr(start, end - start));
    if (line.starts_with("-----BEGIN ") && line.contains("PRIVATE KEY")) return true;
    start = end + 1;
  }
  return false;
}

// The alphabets of the characters after a service's prefix.
enum class Alphabet { LettersDigits, LettersDigitsUnderscore, UrlSafe, CapitalsDigits };

bool in_alphabet(std::string_view s, Alphabet alphabet) {
  switch (alphabet) {
    case Alphabet::LettersDigits:
      return all_bytes(s, is_ascii_alnum);
    case Alphabet::LettersDigitsUnderscore:
      return all_bytes(s, [](char c) { return is_ascii_alnum(c) || c == '_'; });
    case Alphabet::UrlSafe:
      return all_bytes(s, is_url_safe);
    case Alphabet::CapitalsDigits:
      return all_bytes(s, [](char c) { return (c >= 'A' && c <= 'Z') || is_ascii_digit(c); });
  }
  return false;
}

struct ServiceToken {
  std::string_view prefix;
  std::size_t length;  // of what follows the prefix: at least this many, or exactly
  bool exact;
  Alphabet alphabet;
};

// The prefixes that the services publish for their tokens.
constexpr ServiceToken kServiceTokens[] = {
    // GitHub: personal access, OAuth access, user-to-server, server-to-server, refresh
    {"ghp_", 36, false, Alphabet::LettersDigits},
    {"gho_", 36, false, Alphabet::LettersDigits},
    {"ghu_", 36, false, Alphabet::LettersDigits},
    {"ghs_", 36, false, Alphabet::LettersDigits},
    {"ghr_", 36, false, Alphabet::LettersDigits},
    // GitHub fine-grained personal access tokens
    {"github_pat_", 22, false, Alphabet::LettersDigitsUnderscore},
    // GitLab personal access tokens
    {"glpat-", 20, false, Alphabet::UrlSafe},
    // Slack: bot, user, workspace app, refresh and session tokens
    {"xoxb-", 20, false, Alphabet::UrlSafe},
    {"xoxp-", 20, false, Alphabet::UrlSafe},
    {"xoxa-", 20, false, Alphabet::UrlSafe},
    {"xoxr-", 20, false, Alphabet::UrlSafe},
    {"xoxs-", 20, false, Alphabet::UrlSafe},
    // Stripe secret and restricted keys, live and test
    {"sk_live_", 16, false, Alphabet::LettersDigits},
    {"sk_test_", 16, false, Alphabet::LettersDigits},
    {"rk_live_", 16, false, Alphabet::LettersDigits},
    {"rk_test_", 16, false, Alphabet::LettersDigits},
    // Google API keys
    {"AIza", 35, true, Alphabet::UrlSafe},
    // AWS access key ids, long-term and temporary
    {"AKIA", 16, true, Alphabet::CapitalsDigits},
    {"ASIA", 16, true, Alphabet::CapitalsDigits},
};

// The shortest word that any form below can match (an AWS key id); prose is mostly shorter.
constexpr std::size_t kShortestToken = 20;

bool is_service_token(std::string_view word) {
  for (const auto& form : kServiceTokens) {
    if (!word.starts_with(form.prefix)) continue;
    auto rest = word.substr(form.prefix.size());
    bool long_enough = form.exact ? rest.size() == form.length : rest.size() >= form.length;
    if (long_enough && in_alphabet(rest, form.alphabet)) return true;
  }
  return false;
}

bool is_openai_key(std::string_view word) {
  if (!word.starts_with("sk-")) return false;
  auto rest = word.substr(3);
  if (rest.size() < 32 || !all_bytes(rest, is_url_safe)) return false;
  auto digits = std::count_if(rest.begin(), rest.end(), is_ascii_digit);
  auto letters = std::count_if(rest.begin(), rest.end(), is_ascii_letter);
  return digits >= 2 && letters >= 2;
}

// Header, payload and signature in Base64url; the first two are JSON objects ("eyJ" is "{\"").
bool is_jwt(std::string_view word) {
  auto dot1 = word.find('.');
  if (dot1 == std::string_view::npos) return false;
  auto dot2 = word.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || word.find('.', dot2 + 1) != std::string_view::npos)
    return false;
  auto header = word.substr(0, dot1);
  auto payload = word.substr(dot1 + 1, dot2 - dot1 - 1);
  auto signature = word.substr(dot2 + 1);
  return header.starts_with("eyJ") && payload.starts_with("eyJ") && header.size() >= 10 &&
         payload.size() >= 10 && signature.size() >= 16 && all_bytes(header, is_url_safe) &&
         all_bytes(payload, is_url_safe) && all_bytes(signature, is_url_safe);
}

// Words are cut at every byte of every copy, so their bytes are looked up.
constexpr auto kWordBytes = [] {
  std::array<bool, 256> bytes{};
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    bytes[static_cast<std::size_t>(b)] = is_ascii_alnum(c) || c == '-' || c == '.' || c == '_';
  }
  return bytes;
}();

bool is_word_byte(char c) {
  return kWordBytes[static_cast<unsigned char>(c)];
}

// Only a word of kShortestToken bytes or more can be a token, so the scan just counts the run of
// word bytes it is in and looks at a word once its run grows that long.
bool has_token(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // As a product, not a branch that every word boundary would mispredict.
    run = (run + 1) * static_cast<std::size_t>(is_word_byte(text[i]));
    if (run < kShortestToken) continue;
    std::size_t start = i + 1 - run;
    while (i < n && is_word_byte(text[i])) ++i;
    auto word = text.substr(start, i - start);
    // A token at the end of a sentence or before a dash.
    while (!word.empty() && (word.back() == '-' || word.back() == '.')) word.remove_suffix(1);
    if (is_service_token(word) || is_openai_key(word) || is_jwt(word)) return true;
    run = 0;  // text[i] ends the word
  }
  return false;
}

bool is_random_char(char c) {
  return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '=' || c == '_';
}

// Shannon entropy in bits per character (all characters here are single bytes).
double entropy(std::string_view t) {
  std::array<std::size_t, 256> counts{};
  for (char c : t) ++counts[static_cast<unsigned char>(c)];
  double bits = 0;
  const auto n = static_cast<double>(t.size());
  for (auto count : counts) {
    if (count == 0) continue;
    double p = static_cast<double>(count) / n;
    bits -= p * std::log2(p);
  }
  return bits;
}

bool looks_random(std::string_view text) {
  auto t = text::trim(text);
  // Every character must be ASCII, so counting bytes counts characters.
  if (t.size() < 32 || t.size() > 512 || !all_bytes(t, is_random_char)) return false;
  // Hashes and UUIDs, and subresource-integrity hashes, are not secrets.
  if (all_bytes(t, [](char c) { return is_hex_digit(c) || c == '-'; })) return false;
  if (t.starts_with("sha256-") || t.starts_with("sha384-") || t.starts_with("sha512-"))
    return false;
  std::size_t digits = 0;
  std::size_t letters = 0;
  std::size_t switches = 0;
  char previous = 0;  // 'd' after a digit, 'l' after a letter
  for (char c : t) {
    char now = is_ascii_digit(c) ? 'd' : is_ascii_letter(c) ? 'l' : 0;
    if (now == 0) continue;
    (now == 'd' ? digits : letters)++;
    if (previous != 0 && previous != now) ++switches;
    previous = now;
  }
  return digits >= 2 && letters >= 2 && switches >= 4 && entropy(t) >= 4.0;
}

}  // namespace

ClipKind detect(const ClipContent& content) {
  return std::visit(base::Overloaded{
                        [](const content::Text& c) { return detect_text(c.text.view()); },
                        [](const content::Rich&) -> ClipKind { return RichText{}; },
                        [](const content::Picture&) -> ClipKind { return Picture{}; },
                    },
                    content);
}

std::optional<Rgba> parse_color(std::string_view text) {
  auto t = text::trim(text);
  if (t.starts_with('#')) return parse_hex(t.substr(1));
  if (t.starts_with("rgba(")) return parse_rgb(t.substr(5));
  if (t.starts_with("rgb(")) return parse_rgb(t.substr(4));
  return std::nullopt;
}

std::string color_hex(const Rgba& rgba) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    float channel = std::isnan(rgba[i]) ? 0.0f : std::clamp(rgba[i], 0.0f, 1.0f);
    // std::round rounds half away from zero.
    bytes[i] = static_cast<std::uint8_t>(std::clamp(std::round(channel * 255.0f), 0.0f, 255.0f));
  }
  std::size_t shown = bytes[3] == 255 ? 3 : 4;
  return "#" + base::to_hex(std::span(bytes).first(shown));
}

bool looks_secret(std::string_view text) {
  return has_private_key_line(text) || has_token(text) || looks_random(text);
}

}  // namespace tovarn::clips::kind
