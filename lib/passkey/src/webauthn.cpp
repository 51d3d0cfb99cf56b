/*
 * Decides whether a page may use a relying party's passkeys, and produces what that page gets back
 * when it signs in. A caller runs `check_origin` first and passes the rp id it returns to
 * `sign_assertion`, which does not check it again. `sign_assertion` builds the client data JSON,
 * hashes it, and signs the authenticator data followed by that hash. The base64url pair shares one
 * alphabet, from which the decoding table is computed at compile time. No state is kept between
 * calls.
 */
#include "tovarn/passkey/webauthn.hpp"

#include <libpsl.h>
#include <openssl/sha.h>

#include <algorithm>

#include "openssl.hpp"
#include "tovarn/base/check.hpp"

namespace tovarn::passkey::webauthn {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// A base64url character's value, or -1.
constexpr std::array<std::int8_t, 256> kValues = [] {
  // Indexed by the character as `unsigned char`: a plain `char` may be negative for bytes from
  // 0x80 up.
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}();

// Authenticator flags: user present, user verified, backup eligible, backed up.
constexpr std::uint8_t kAssertFlags = 0x1D;

Result<std::string> not_here(std::string_view reason) {
  return std::unexpected(PasskeyError::NotHere{std::string(reason)});
}

// Plain ASCII, independent of the locale; other bytes pass through and are refused later by
// `is_host_name`.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool looks_like_ip(std::string_view host) {
  return host.starts_with('[') ||
         std::ranges::all_of(host, [](char c) { return is_digit(c) || c == '.'; });
}

// 1 to 253 characters in dot-separated labels of 1 to 63 of a-z, 0-9 and "-"; hyphens may stand
// anywhere.
bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  // Length of the current label. A zero at a dot or at the end means an empty label, so "a..b",
  // ".a" and "a." are refused. Upper case is refused as well, so callers lower the name first.
  std::size_t label = 0;
  for (const char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if ((c >= 'a' && c <= 'z') || is_digit(c) || c == '-') {
      if (++label > 63) return false;
    } else {
      return false;
    }
  }
  return label > 0;
}

// The dot in the suffix keeps "notlocalhost" out.
bool is_localhost(std::string_view host) {
  return host == "localhost" || host.ends_with(".localhost");
}

// At least one label more than its public suffix. The built-in list is the one libpsl was built
// with, the packaged list of the same release: no file to open or parse at each call.
bool has_registrable_domain(const std::string& rp_id) {
  // For "login.example.com" the library finds "example.com"; for a bare public suffix such as
  // "com" it finds nothing, so no page can claim passkeys for a whole suffix. The name must
  // already be lower case.
  const psl_ctx_t* list = psl_builtin();
  base::expects(list != nullptr, "libpsl carries its built-in list");
  return psl_registrable_domain(list, rp_id.c_str()) != nullptr;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        // Without the cast, a UTF-8 byte could be negative and be taken for a control character.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
}

}  // namespace

Result<std::string> check_origin(std::string_view origin, std::optional<std::string_view> rp_id) {
  const auto separator = origin.find("://");
  if (separator == std::string_view::npos) return not_here("not an origin");
  const std::string_view scheme = origin.substr(0, separator);
  const std::string_view rest = origin.substr(separator + 3);

  std::string_view host_as_given = rest;
  // Only a colon followed by nothing but digits starts a port. In "[::1]" the text after the last
  // colon is "1]", so the host stays whole and is recognised as an address. An empty port leaves
  // the colon in the host, which then fails as a host name, as a path or user name would.
  if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = rest.substr(colon + 1);
    if (!port.empty() && std::ranges::all_of(port, is_digit)) host_as_given = rest.substr(0, colon);
  }
  const std::string host = ascii_lower(host_as_given);

  if (looks_like_ip(host)) return not_here("an IP address");
  if (!is_host_name(host)) return not_here("not a host name");
  if (!(scheme == "https" || (scheme == "http" && is_localhost(host))))
    return not_here("not https");

  std::string rp = rp_id ? ascii_lower(*rp_id) : host;
  // An rp id must be the host itself or a parent of it at a label boundary. For host
  // "login.example.com" and rp id "example.com" the character at 17 - 11 - 1 = 5 is the dot; for
  // "notexample.com" it is "t", so that is refused.
  const bool within_host =
      is_host_name(rp) && (host == rp || (host.size() > rp.size() && host.ends_with(rp) &&
                                          host[host.size() - rp.size() - 1] == '.'));
  // The suffix list is asked only once the name is known to be well formed and within the host.
  if (!within_host || (!is_localhost(rp) && !has_registrable_domain(rp)))
    return std::unexpected(PasskeyError::WrongRp{std::string(origin), std::move(rp)});
  return rp;
}

std::string client_data_json(bool create, std::span<const std::uint8_t> challenge,
                             std::string_view origin, std::optional<std::string_view> top_origin) {
  std::string out;
  // An estimate to save reallocations; escapes may make the text longer.
  out.reserve(96 + challenge.size() * 4 / 3 + origin.size() +
              (top_origin ? top_origin->size() + 14 : 0));
  out += "{\"type\":";
  append_json_string(out, create ? "webauthn.create" : "webauthn.get");
  out += ",\"challenge\":";
  append_json_string(out, encode_base64url(challenge));
  out += ",\"origin\":";
  append_json_string(out, origin);
  out += ",\"crossOrigin\":";
  // A top origin is given only when the page is framed by another origin, so its presence alone
  // decides the flag.
  out += top_origin ? "true" : "false";
  if (top_origin) {
    out += ",\"topOrigin\":";
    append_json_string(out, *top_origin);
  }
  out += '}';
  return out;
}

Result<Assertion> sign_assertion(const key::PasskeyKey& key, std::string_view rp_id,
                                 std::string_view origin,
                                 std::optional<std::string_view> top_origin,
                                 std::span<const std::uint8_t> challenge) {
  Assertion assertion;
  // The signature covers a hash of exactly these bytes, so the caller has to pass the text on
  // unchanged.
  assertion.client_data_json = client_data_json(false, challenge, origin, top_origin);

  const auto rp_hash = sha256(bytes_of(rp_id));
  auto& auth_data = assertion.authenticator_data;
  auth_data.reserve(37);
  auth_data.assign(rp_hash.begin(), rp_hash.end());
  auth_data.push_back(kAssertFlags);
  auth_data.insert(auth_data.end(), 4, 0);  // signature counter, never counted

  // 37 bytes of authenticator data, then the 32-byte hash of the client data.
  std::array<std::uint8_t, 69> message{};
  std::ranges::copy(auth_data, message.begin());
  const auto client_hash = sha256(bytes_of(assertion.client_data_json));
  std::ranges::copy(client_hash, message.begin() + 37);

  ERR_clear_error();
  const openssl::MdCtx ctx(EVP_MD_CTX_new());
  // The first signing call reports the largest size a signature can have; the second takes it as
  // the room available and sets it to the size written.
  std::size_t size = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.evp()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, message.data(), message.size()) != 1) {
    ERR_clear_error();
    return std::unexpected(PasskeyError::Sign{});
  }
  assertion.signature.resize(size);
  if (EVP_DigestSign(ctx.get(), assertion.signature.data(), &size, message.data(),
                     message.size()) != 1) {
    ERR_clear_error();
    return std::unexpected(PasskeyError::Sign{});
  }
  // A DER signature's length varies with its two numbers, so the unused tail is cut off.
  assertion.signature.resize(size);
  return assertion;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(bytes.data(), bytes.size(), digest.data());
  return digest;
}

std::string encode_base64url(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One byte left over gives two characters and two give three, the missing low bits being zero.
  // "A" is 0x41: its top six bits are 16 and the other two, shifted up, are 16 again, hence "QQ".
  if (const std::size_t left = bytes.size() - i; left == 1) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (left == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

std::optional<base::SecretBytes> decode_base64url(std::string_view text) {
  while (text.ends_with('=')) text.remove_suffix(1);
  // Four characters carry three bytes; a single one left over has six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  base::SecretBytes out;
  // Three bytes for each full group and at most two for the tail, so the buffer does not have to
  // grow.
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int value = kValues[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Two characters carry one byte and four bits more, three carry two bytes and two bits; the
  // extra bits are dropped unchecked.
  if (count == 2) {
    out.push_back(static_cast<std::uint8_t>(bits >> 4));
  } else if (count == 3) {
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  }
  return out;
}

}  // namespace tovarn::passkey::webauthn
