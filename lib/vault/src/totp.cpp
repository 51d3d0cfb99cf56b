/*
 * Parses one-time-code keys, given as an otpauth link or as bare Base32, and computes the code for
 * a moment in time. TotpParams::parse bounds the digits and the period and requires a secret, and
 * totp::code relies on those bounds. normalize_key runs the same parse for its errors alone, then
 * returns the key in link form. decode_base32 ignores white space and hyphens and compact_key
 * removes them, so the two must agree on what may be dropped.
 */
#include "tovarn/vault/totp.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <charconv>

#include "tovarn/base/check.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::vault {
namespace {

std::unexpected<VaultError> fail(std::string text) {
  return std::unexpected<VaultError>(VaultError::Totp{std::move(text)});
}

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

// Returns -1 for anything else, since 0 is itself a digit.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query value with %-escapes and "+" undone. It may be the key, so it is kept as a secret.
Result<base::SecretString> decode_value(std::string_view value) {
  base::SecretString out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '%') {
      // Both digits must lie inside the value, so "%4" at its end is refused. "%3D" gives 3 << 4 |
      // 13 = 61, an equals sign.
      int hi = i + 2 < value.size() ? hex_digit(value[i + 1]) : -1;
      int lo = i + 2 < value.size() ? hex_digit(value[i + 2]) : -1;
      if (hi < 0 || lo < 0) return fail("the link has a broken %-escape");
      out.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  // Checked after the escapes are undone, because they can produce any byte.
  if (!text::is_utf8(out.view())) return fail("the link is not UTF-8");
  return out;
}

// Digits with one optional leading "+", nothing else; nothing when that is not a number that fits.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  // std::from_chars takes no plus sign itself, so one is removed here and a second makes the parse
  // fail.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

const char* digest_name(TotpAlgorithm a) {
  switch (a) {
    case TotpAlgorithm::Sha1:
      return "SHA1";
    case TotpAlgorithm::Sha256:
      return "SHA256";
    case TotpAlgorithm::Sha512:
      return "SHA512";
  }
  base::fault("an algorithm TotpParams::parse never makes");
}

}  // namespace

Result<TotpParams> TotpParams::parse(std::string_view input) {
  std::string_view text = text::trim(input);
  TotpParams params;
  auto rest = totp::strip_scheme(text);
  if (!rest) {
    // Text without the scheme is a bare key, and the other parameters keep their defaults.
    TOVARN_TRY(secret, totp::decode_base32(text));
    params.secret_ = std::move(secret);
    return params;
  }

  std::size_t slash = rest->find('/');
  std::string_view type = rest->substr(0, slash);
  if (!ascii_iequals(type, "totp")) {
    // A link typed without the slash after its type runs on into the parameters, the secret
    // among them: show the type only up to the first character that can start or join them.
    std::string shown(type.substr(0, type.find_first_of("?&#=")));
    if (shown.size() < type.size()) shown += "?...";
    return fail(fmt::format("{} keys are not supported, only time-based (totp) ones", shown));
  }

  std::string_view query;
  if (slash != std::string_view::npos) {
    std::string_view after = rest->substr(slash + 1);
    // Whatever stands between the slash and the first question mark is passed over without a
    // check.
    if (std::size_t q = after.find('?'); q != std::string_view::npos) query = after.substr(q + 1);
  }

  // Runs once even for an empty query, whose empty name matches nothing. A repeated parameter
  // overrides the earlier one, and unknown names are ignored.
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view raw = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    // Decoded before the name is looked at, so a broken escape in an ignored parameter still fails
    // the link.
    TOVARN_TRY(value, decode_value(raw));

    if (ascii_iequals(name, "secret")) {
      TOVARN_TRY(secret, totp::decode_base32(value.view()));
      params.secret_ = std::move(secret);
    } else if (ascii_iequals(name, "digits")) {
      auto digits = parse_unsigned<std::uint32_t>(value.view());
      // The upper bound also matters to totp::code, which writes the digits into an array of eight
      // characters.
      if (!digits || *digits < 6 || *digits > 8) return fail("digits must be 6, 7 or 8");
      params.digits_ = *digits;
    } else if (ascii_iequals(name, "period")) {
      auto period = parse_unsigned<std::uint64_t>(value.view());
      // The lower bound keeps totp::code from dividing by zero.
      if (!period || *period < 1 || *period > 600)
        return fail("the period must be 1 to 600 seconds");
      params.period_ = *period;
    } else if (ascii_iequals(name, "algorithm")) {
      std::string upper(value.view());
      for (char& c : upper) c = ascii_upper(c);
      if (upper == "SHA1")
        params.algorithm_ = TotpAlgorithm::Sha1;
      else if (upper == "SHA256")
        params.algorithm_ = TotpAlgorithm::Sha256;
      else if (upper == "SHA512")
        params.algorithm_ = TotpAlgorithm::Sha512;
      else
        return fail(fmt::format("unknown algorithm {}", upper));
    }

    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }

  // Reached when no secret parameter was there; an empty one has already failed in decode_base32.
  if (params.secret_.empty()) return fail("the link has no secret");
  return params;
}

namespace totp {

base::SecretString code(const TotpParams& params, std::uint64_t unix_time) {
  // Times in one period share a counter: with a period of 30, seconds 30 to 59 give 1 and 60 gives
  // 2.
  std::uint64_t counter = unix_time / params.period();
  std::array<std::uint8_t, 8> message;
  // Most significant byte first: the shift runs from 56 down to 0, so counter 1 becomes seven zero
  // bytes and then 1.
  for (std::size_t i = 0; i < 8; ++i)
    message[i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));

  std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac;
  std::size_t mac_len = 0;
  const auto& key = params.secret();
  auto* done =
      EVP_Q_mac(nullptr, "HMAC", nullptr, digest_name(params.algorithm()), nullptr, key.data(),
                key.size(), message.data(), message.size(), mac.data(), mac.size(), &mac_len);
  // libcrypto fails here only when it cannot allocate, which nothing else survives either.
  base::expects(done != nullptr && mac_len >= 20, "HMAC from libcrypto");

  // The low four bits give an offset of 0 to 15, so the last byte read is at index 18 at most,
  // inside the 20 bytes required above. Masking the first byte with 0x7f keeps the value within 31
  // bits.
  std::size_t offset = mac[mac_len - 1] & 0x0fu;
  std::uint32_t value = (std::uint32_t{mac[offset]} & 0x7fu) << 24 |
                        std::uint32_t{mac[offset + 1]} << 16 | std::uint32_t{mac[offset + 2]} << 8 |
                        std::uint32_t{mac[offset + 3]};
  base::wipe(mac);

  std::uint32_t digits = params.digits();
  std::array<char, 8> text;
  // Filling from the right keeps the lowest digits and pads with zeros: 1234005678 with six digits
  // gives "005678".
  for (std::uint32_t i = digits; i > 0; --i) {
    text[i - 1] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  base::SecretString out(std::string_view(text.data(), digits));
  base::wipe(text);
  return out;
}

// A link comes back trimmed but otherwise as typed. A bare key such as "abcd efgh" is put behind
// the link prefix as "ABCDEFGH", with the default digits, period and algorithm left unsaid.
Result<base::SecretString> normalize_key(std::string_view input) {
  std::string_view text = text::trim(input);
  TOVARN_TRY_VOID(TotpParams::parse(text));
  if (strip_scheme(text)) return base::SecretString(text);
  base::SecretString out("otpauth://totp/?secret=");
  out.append(compact_key(text).view());
  return out;
}

// The result points into `text` and must not outlive its storage.
std::optional<std::string_view> strip_scheme(std::string_view text) {
  constexpr std::string_view kScheme = "otpauth://";
  if (text.size() < kScheme.size() || !ascii_iequals(text.substr(0, kScheme.size()), kScheme))
    return std::nullopt;
  return text.substr(kScheme.size());
}

Result<base::SecretBytes> decode_base32(std::string_view text) {
  base::SecretBytes out;
  out.reserve(text.size() * 5 / 8);
  std::uint32_t bits = 0;
  unsigned count = 0;
  for (std::size_t i = 0; i < text.size();) {
    text::CodePoint c = text::next(text.substr(i));
    i += c.length;
    if (text::is_white_space(c) || (c.valid && (c.value == '=' || c.value == '-'))) continue;
    std::uint32_t v;
    char32_t u = c.valid && c.value >= 'a' && c.value <= 'z' ? c.value - 'a' + 'A' : c.value;
    if (c.valid && u >= 'A' && u <= 'Z')
      v = u - 'A';
    else if (c.valid && u >= '2' && u <= '7')
      v = u - '2' + 26;
    else
      return fail("the key has a character Base32 does not use");
    // At most 7 bits are waiting when 5 more arrive, so 12 bits hold everything still needed and
    // older ones can go.
    bits = (bits << 5 | v) & 0xfffu;
    count += 5;
    if (count >= 8) {
      count -= 8;
      // For "MY", 12 << 5 | 24 is 408 with ten bits waiting; shifting by the 2 left over gives the
      // byte 102. Bits still waiting when the text ends are dropped.
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  // A single character carries only 5 bits and yields no byte, so it is reported as empty too.
  if (out.empty()) return fail("the key is empty");
  return out;
}

base::SecretString compact_key(std::string_view text) {
  base::SecretString out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    text::CodePoint c = text::next(text.substr(i));
    if (!text::is_white_space(c) && !(c.valid && c.value == '-')) {
      // Bytes of a multi-byte character are above 0x7F and pass through ascii_upper unchanged.
      // Nothing is validated here, which is why normalize_key parses first.
      for (std::size_t k = 0; k < c.length; ++k) out.push_back(ascii_upper(text[i + k]));
    }
    i += c.length;
  }
  return out;
}

}  // namespace totp
}  // namespace tovarn::vault
