/*
 * Writes and reads invite codes: a prefix followed by the base32 form of a packed payload.
 * Invite::fmt packs version, address, server key, name and secret in that order. Invite::parse
 * undoes this: it strips white space, folds case, checks the prefix, decodes the base32, checks
 * the version and only then reads the fields. The two must agree on field order and version byte.
 * The payload holds the secret, so the payload and the texts made from it are kept in the base
 * library's secret containers.
 */
#include "tovarn/proto/invite.hpp"

#include <fmt/format.h>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::proto {
namespace codec = wire::codec;

std::string to_string(const InviteError& e) {
  return std::visit(
      base::Overloaded{
          [](const InviteError::NotACode&) {
            return fmt::format("this is not a tovarn invite code (one starts with {})",
                               invite::kPrefix);
          },
          [](const InviteError::NotBase32&) {
            return std::string("the invite code is damaged: it has characters no invite code has");
          },
          [](const InviteError::UnknownFormat& v) {
            return fmt::format("the invite code is of a newer format ({}); update tovarn",
                               v.version);
          },
          [](const InviteError::Malformed&) {
            return std::string("the invite code is damaged or cut short");
          },
      },
      e.kind);
}

std::optional<base::Cause> cause(const InviteError& e) {
  // A Malformed without an inner error, as parse returns for a control character in the address,
  // has no cause.
  if (auto m = e.get_if<InviteError::Malformed>(); m && m->error) return base::Cause::of(*m->error);
  return std::nullopt;
}

namespace invite {
namespace {
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";

// Gives the position in kAlphabet: letters are 0 to 25, the digits 2 to 7 are 26 to 31, and -1
// marks any other character. Capitals are refused here, so parse folds them first.
int base32_value(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}
}  // namespace

// Drops white space anywhere in the text, not just at the ends, so a code broken over several
// lines still reads. It steps by code point, so a multi-byte character is kept or dropped whole.
base::SecretString strip_whitespace(std::string_view s) {
  base::SecretString out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto cp = text::next(s);
    if (!text::is_white_space(cp)) out.append(s.substr(0, cp.length));
    s.remove_prefix(cp.length);
  }
  return out;
}

base::SecretString base32_encode(std::span<const std::uint8_t> bytes) {
  base::SecretString out;
  // Five bits go into a character, rounded up: one byte takes (8 + 4) / 5 = 2 characters.
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t bits = 0;
  int count = 0;
  // At most 4 bits wait when a byte comes in, so at most 12 are live; older ones stay in bits but
  // are masked off. The byte 0xff gives 255 >> 3 = 31, which is '7', and leaves three bits.
  for (auto b : bytes) {
    bits = (bits << 8) | b;
    count += 8;
    while (count >= 5) {
      count -= 5;
      out.push_back(kAlphabet[(bits >> count) & 31]);
    }
  }
  // The left-over bits are filled up with zeros on the right, and no '=' follows. For 0xff they
  // give 28, which is '4', so the whole is "74".
  if (count > 0) out.push_back(kAlphabet[(bits << (5 - count)) & 31]);
  return out;
}

std::optional<base::SecretBytes> base32_decode(std::string_view text) {
  base::SecretBytes out;
  out.reserve(text.size() * 5 / 8);
  std::uint32_t bits = 0;
  int count = 0;
  // Reverses the encoder: "74" gives 31 and 28, together ten bits of value 1020; 1020 >> 2 is 255,
  // and the two spare bits are zero. An empty text gives an empty result.
  for (char c : text) {
    int v = base32_value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 5) | static_cast<std::uint32_t>(v);
    count += 5;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  // A whole encoding leaves at most four spare bits, all zero.
  if (count > 4 || (bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace invite

void Invite::fmt(base::SecretString& sink) const {
  base::SecretBytes payload;
  codec::write_u8(invite::kVersion, payload);
  codec::write_str(address, payload);
  codec::write_raw(server_key.bytes, payload);
  codec::write_str(name, payload);
  codec::write_raw(secret.view(), payload);
  sink.append(invite::kPrefix);
  sink.append(invite::base32_encode(payload).view());
}

namespace {

// Everything after the version byte.
wire::Result<Invite> read_fields(wire::Input& in) {
  TOVARN_TRY(address, codec::read_string(in));
  TOVARN_TRY(key, codec::read_array<PublicKey::kSize>(in));
  TOVARN_TRY(name, codec::read_string(in));
  TOVARN_TRY(secret, codec::take(in, 16));
  TOVARN_TRY_VOID(codec::finish(in));
  // The braces follow the order of the struct, with the name before the key, while the payload has
  // the key first.
  return Invite{std::move(address), std::move(name), PublicKey{key},
                base::SecretArray<16>(std::span<const std::uint8_t, 16>(secret.data(), 16))};
}

// The resolver reads an address as a C string and a terminal obeys control characters, so an
// address holding one would reach another host than the one shown and stored.
bool has_control_character(std::string_view text) {
  while (!text.empty()) {
    auto cp = text::next(text);
    // These are the C0 controls, then DEL and the C1 controls. Whole code points are compared, so
    // a byte from 0x80 to 0x9f inside a longer character does not count.
    if (cp.value < 0x20 || (cp.value >= 0x7f && cp.value <= 0x9f)) return true;
    text.remove_prefix(cp.length);
  }
  return false;
}

}  // namespace

base::Result<Invite, InviteError> Invite::parse(std::string_view text) {
  auto code = invite::strip_whitespace(text);
  for (char& c : std::span(code.data(), code.size()))
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The view points into code, so code must outlive it.
  auto view = code.view();
  if (!view.starts_with(invite::kPrefix)) return std::unexpected(InviteError::NotACode{});
  auto payload = invite::base32_decode(view.substr(invite::kPrefix.size()));
  if (!payload) return std::unexpected(InviteError::NotBase32{});

  wire::Input in(*payload);
  auto version = codec::read_u8(in);
  if (!version) return std::unexpected(InviteError::Malformed{version.error()});
  // Checked before the fields are read, so a code of another format is reported as such instead of
  // as damaged.
  if (*version != invite::kVersion) return std::unexpected(InviteError::UnknownFormat{*version});
  auto invite = read_fields(in);
  if (!invite) return std::unexpected(InviteError::Malformed{invite.error()});
  if (has_control_character(invite->address))
    return std::unexpected(InviteError::Malformed{std::nullopt});
  return std::move(*invite);
}

}  // namespace tovarn::proto
