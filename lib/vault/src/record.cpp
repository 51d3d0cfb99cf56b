/*
 * Turns logins and collections into the plain bytes that get sealed, and back. Both kinds start
 * with a version and a kind byte and end with a modification time, two tags and zero padding. A
 * login's version is computed from its contents as the lowest that can hold them, and each version
 * appends fields to the one before. encoded_length, Login::encode and read_login_fields therefore
 * have to follow the same version steps in the same order. Strings and lists carry lengths, but
 * the fields have no names, so order is all that identifies them.
 */
#include "tovarn/vault/record.hpp"

#include <algorithm>

#include "tovarn/base/check.hpp"

namespace tovarn::vault {
namespace codec = wire::codec;
using proto::ItemId;

namespace {

// version, kind, four text lengths, two list counts, modified, two tags
constexpr std::size_t kLoginFixed = 1 + 1 + 4 * 4 + 2 * 4 + 8 + 2 * 16;
// version, kind, the name's length, modified, two tags
constexpr std::size_t kCollectionFixed = 1 + 1 + 4 + 8 + 2 * 16;
// seven lengths and the creation time
constexpr std::size_t kPasskeyFixed = 7 * 4 + 8;
// Written out: 2 + 16 + 8 + 8 + 32 = 66, 2 + 4 + 8 + 32 = 46 and 28 + 8 = 36. A layout change has
// to be made here as well.
static_assert(kLoginFixed == 66 && kCollectionFixed == 46 && kPasskeyFixed == 36);

// Counts four bytes of length for each text; the list's own count belongs to the fixed part. The
// texts "ab" and "c" take 6 + 5 = 11 bytes.
std::size_t listed_length(const std::vector<base::SecretString>& texts) {
  std::size_t n = 0;
  for (const auto& t : texts) n += 4 + t.size();
  return n;
}

std::size_t passkey_length(const Passkey& p) {
  return kPasskeyFixed + p.credential_id.size() + p.rp_id.size() + p.rp_name.size() +
         p.user_handle.size() + p.user_name.size() + p.display_name.size() + p.private_key.size();
}

// Has to match Login::encode field by field, which checks the result. An otherwise empty login at
// version 5 adds 4 for the TOTP length, 4 for the passkey count, 1 for the absent collection and 8
// for the password time, so it takes 66 + 17 = 83 bytes.
std::size_t encoded_length(const Login& l, std::uint8_t version) {
  std::size_t n = kLoginFixed + l.title.size() + l.username.size() + l.password.size() +
                  l.notes.size() + listed_length(l.websites) + listed_length(l.tags);
  if (version >= 2) n += 4 + l.totp.size();
  if (version >= 3) {
    n += 4;
    for (const auto& p : l.passkeys) n += passkey_length(p);
  }
  // An option is one presence byte, followed by the value if there is one.
  if (version >= 4) n += l.collection ? 1 + ItemId::kSize : 1;
  if (version >= 5) n += 8;
  // Presence, letter length, letter, colour, letter_only.
  if (version >= 6) n += l.icon ? 1 + 4 + l.icon->letter.size() + 1 + 1 : 1;
  return n;
}

void write_text(const base::SecretString& text, base::SecretBytes& out) {
  codec::write_str(text.view(), out);
}

// Must keep the order of read_passkey.
void write_passkey(const Passkey& p, base::SecretBytes& out) {
  codec::write_bytes(p.credential_id, out);
  codec::write_str(p.rp_id, out);
  write_text(p.rp_name, out);
  codec::write_bytes(p.user_handle, out);
  write_text(p.user_name, out);
  write_text(p.display_name, out);
  codec::write_bytes(p.private_key, out);
  codec::write_u64(p.created, out);
}

// Shared by both kinds and read back by read_record_tail.
void write_tail(std::uint64_t modified, const EditTag& edit_tag, const EditTag& parent_tag,
                base::SecretBytes& out) {
  codec::write_u64(modified, out);
  codec::write_raw(edit_tag, out);
  codec::write_raw(parent_tag, out);
}

// Zero bytes up to the padded length, which `out` already has room for.
void pad(base::SecretBytes& out) {
  out.resize(format::padded_length(out.size()), 0);
}

VaultError damaged(const ItemId& id, const wire::DecodeError& e) {
  return VaultError::Damaged{id, wire::to_string(e)};
}

// Moves the caller's `in` forward, so that read_list finds the next passkey where this one ended.
// The first field that fails ends the read, since the position of the rest depends on it.
wire::Decoded<Passkey> read_passkey(wire::Input& in) {
  Passkey p;
  auto credential_id = codec::read_bytes(in);
  if (!credential_id) return std::unexpected(credential_id.error());
  p.credential_id = std::move(*credential_id);
  auto rp_id = codec::read_string(in);
  if (!rp_id) return std::unexpected(rp_id.error());
  p.rp_id = std::move(*rp_id);
  auto rp_name = codec::read_secret_string(in);
  if (!rp_name) return std::unexpected(rp_name.error());
  p.rp_name = std::move(*rp_name);
  auto user_handle = codec::read_secret_bytes(in);
  if (!user_handle) return std::unexpected(user_handle.error());
  p.user_handle = std::move(*user_handle);
  auto user_name = codec::read_secret_string(in);
  if (!user_name) return std::unexpected(user_name.error());
  p.user_name = std::move(*user_name);
  auto display_name = codec::read_secret_string(in);
  if (!display_name) return std::unexpected(display_name.error());
  p.display_name = std::move(*display_name);
  auto private_key = codec::read_secret_bytes(in);
  if (!private_key) return std::unexpected(private_key.error());
  p.private_key = std::move(*private_key);
  auto created = codec::read_u64(in);
  if (!created) return std::unexpected(created.error());
  p.created = *created;
  return p;
}

wire::Decoded<LoginIcon> read_icon(wire::Input& in) {
  LoginIcon icon;
  auto letter = codec::read_secret_string(in);
  if (!letter) return std::unexpected(letter.error());
  icon.letter = std::move(*letter);
  auto colour = codec::read_u8(in);
  if (!colour) return std::unexpected(colour.error());
  icon.colour = *colour;
  auto letter_only = codec::read_bool(in);
  if (!letter_only) return std::unexpected(letter_only.error());
  icon.letter_only = *letter_only;
  return icon;
}

wire::Decoded<ItemId> read_id(wire::Input& in) {
  return ItemId::decode(in);
}

// The login's fields after its kind byte, up to its tail, read into `l`.
wire::Decoded<void> read_login_fields(std::uint8_t version, wire::Input& in, Login& l) {
  // The order of these pointers is the stored order, as in Login::encode.
  for (base::SecretString* text : {&l.title, &l.username, &l.password, &l.notes}) {
    auto value = codec::read_secret_string(in);
    if (!value) return std::unexpected(value.error());
    *text = std::move(*value);
  }
  for (auto* list : {&l.websites, &l.tags}) {
    auto value = codec::read_list(in, codec::read_secret_string);
    if (!value) return std::unexpected(value.error());
    *list = std::move(*value);
  }
  // Fields newer than the stored version keep the values that `l` came with, which is why it has
  // to be a fresh Login.
  if (version >= 2) {
    auto totp = codec::read_secret_string(in);
    if (!totp) return std::unexpected(totp.error());
    l.totp = std::move(*totp);
  }
  if (version >= 3) {
    auto passkeys = codec::read_list(in, read_passkey);
    if (!passkeys) return std::unexpected(passkeys.error());
    l.passkeys = std::move(*passkeys);
  }
  if (version >= 4) {
    auto collection = codec::read_option(in, read_id);
    if (!collection) return std::unexpected(collection.error());
    l.collection = *collection;
  }
  if (version >= 5) {
    auto changed = codec::read_u64(in);
    if (!changed) return std::unexpected(changed.error());
    l.password_changed = *changed;  // compared with `modified` once that is read
  }
  if (version >= 6) {
    auto icon = codec::read_option(in, read_icon);
    if (!icon) return std::unexpected(icon.error());
    l.icon = std::move(*icon);
  }
  return {};
}

}  // namespace

// Tests the newest feature first, and the first one present decides. A login with a TOTP secret
// and a collection but no passkeys gets version 4, and its passkeys are written as an empty list.
// A new field needs a higher version and a test above these.
std::uint8_t Login::version() const {
  if (icon) return 6;
  // A password time equal to `modified` carries no news, so it does not force version 5.
  if (password_changed && *password_changed != modified) return 5;
  if (collection) return 4;
  if (!passkeys.empty()) return 3;
  if (!totp.empty()) return 2;
  return 1;
}

base::SecretBytes Login::encode() const {
  const std::uint8_t v = version();
  const std::size_t length = encoded_length(*this, v);
  base::SecretBytes out;
  // Room for the padded size is taken at once, so neither the writes nor the padding should move
  // the secrets to a new buffer.
  out.reserve(format::padded_length(length));
  codec::write_u8(v, out);
  codec::write_u8(kKind, out);
  for (const auto* text : {&title, &username, &password, &notes}) write_text(*text, out);
  codec::write_list(websites, out, write_text);
  codec::write_list(tags, out, write_text);
  if (v >= 2) write_text(totp, out);
  if (v >= 3) codec::write_list(passkeys, out, write_passkey);
  if (v >= 4) {
    codec::write_option(collection, out,
                        [](const ItemId& id, base::SecretBytes& o) { id.encode(o); });
  }
  // With an icon the version is 6 even if no password time is set. `modified` is then written in
  // its place, and decode_into turns an equal value back into an empty one.
  if (v >= 5) codec::write_u64(password_changed.value_or(modified), out);
  if (v >= 6) {
    codec::write_option(icon, out, [](const LoginIcon& i, base::SecretBytes& o) {
      write_text(i.letter, o);
      codec::write_u8(i.colour, o);
      codec::write_bool(i.letter_only, o);
    });
  }
  write_tail(modified, edit_tag, parent_tag, out);
  // Compared before padding, which would hide a wrong length.
  base::expects(out.size() == length, "the encoding has the length computed for it");
  pad(out);
  return out;
}

// There is one version of this kind, so the fields are fixed and only the name varies in size.
base::SecretBytes Collection::encode() const {
  const std::size_t length = kCollectionFixed + name.size();
  base::SecretBytes out;
  out.reserve(format::padded_length(length));
  codec::write_u8(kVersion, out);
  codec::write_u8(kKind, out);
  write_text(name, out);
  write_tail(modified, edit_tag, parent_tag, out);
  base::expects(out.size() == length, "the encoding has the length computed for it");
  pad(out);
  return out;
}

namespace {

// Decodes into `record`, which holds a default Login, so that a login's many texts are read once
// into their place and never moved again on the way out.
Result<void> decode_into(const ItemId& id, std::span<const std::uint8_t> plain,
                         VaultRecord& record) {
  wire::Input in = plain;
  auto version = codec::read_u8(in);
  if (!version) return std::unexpected(damaged(id, version.error()));
  auto kind = codec::read_u8(in);
  if (!kind) return std::unexpected(damaged(id, kind.error()));
  // The version was read first but is judged inside each case, because the accepted versions
  // depend on the kind.
  switch (*kind) {
    case Login::kKind: {
      if (*version < 1 || *version > Login::kNewestVersion)
        return std::unexpected(VaultError::UnknownFormat{id, *version});
      // Relies on the record still holding its default Login; std::get throws for another
      // alternative.
      Login& login = std::get<Login>(record.kind);
      if (auto read = read_login_fields(*version, in, login); !read)
        return std::unexpected(damaged(id, read.error()));
      TOVARN_TRY(tail, format::read_record_tail(id, in));
      login.modified = tail.modified;
      login.edit_tag = tail.edit_tag;
      login.parent_tag = tail.parent_tag;
      // Undoes what Login::encode wrote for an unset password time. With both at 100 the field is
      // cleared, so encoding again without an icon picks a version below 5. An empty optional
      // never equals the time, so older versions pass unchanged.
      if (login.password_changed == tail.modified) login.password_changed.reset();
      return {};
    }
    case Collection::kKind: {
      if (*version != Collection::kVersion)
        return std::unexpected(VaultError::UnknownFormat{id, *version});
      auto name = codec::read_secret_string(in);
      if (!name) return std::unexpected(damaged(id, name.error()));
      TOVARN_TRY(tail, format::read_record_tail(id, in));
      // Replaces the default Login that the record started with.
      record.kind.emplace<Collection>(
          Collection{std::move(*name), tail.modified, tail.edit_tag, tail.parent_tag});
      return {};
    }
    default:
      // An unknown kind is reported like an unknown version, carrying the kind byte.
      return std::unexpected(VaultError::UnknownFormat{id, *kind});
  }
}

}  // namespace

Result<VaultRecord> VaultRecord::decode(const ItemId& id, std::span<const std::uint8_t> plain) {
  // The record is built inside the result, so decode_into fills the very object that is returned.
  // On failure the assignment below destroys whatever had been read so far.
  Result<VaultRecord> out(std::in_place);
  if (auto done = decode_into(id, plain, *out); !done)
    out = std::unexpected(std::move(done.error()));
  return out;
}

namespace format {

// Has to be the last read of a record: `in` is a copy, and everything after the tags is taken as
// padding.
Result<RecordTail> read_record_tail(const ItemId& id, wire::Input in) {
  RecordTail tail;
  auto modified = codec::read_u64(in);
  if (!modified) return std::unexpected(damaged(id, modified.error()));
  tail.modified = *modified;
  auto edit_tag = codec::read_array<16>(in);
  if (!edit_tag) return std::unexpected(damaged(id, edit_tag.error()));
  tail.edit_tag = *edit_tag;
  auto parent_tag = codec::read_array<16>(in);
  if (!parent_tag) return std::unexpected(damaged(id, parent_tag.error()));
  tail.parent_tag = *parent_tag;
  // The padding's length is not stored, so all remaining bytes must be zero. No bytes at all also
  // pass, while leftover data from a misread layout is refused.
  if (!std::all_of(in.begin(), in.end(), [](std::uint8_t b) { return b == 0; }))
    return std::unexpected(VaultError::Damaged{id, "padding is not zero"});
  return tail;
}

// An id is reserved when all bytes but the last are zero, which makes 256 of them, the all-zero id
// included. An id ending in 7 after zeros is reserved; one with any earlier byte set is not.
bool is_reserved(const ItemId& id) {
  return std::all_of(id.bytes.begin(), id.bytes.end() - 1, [](std::uint8_t b) { return b == 0; });
}

// Turns the test into an error that names the id, for callers about to use it for an ordinary
// entry.
Result<void> check_entry_id(const ItemId& id) {
  if (is_reserved(id)) return std::unexpected(VaultError::Reserved{id});
  return {};
}

}  // namespace format
}  // namespace tovarn::vault
