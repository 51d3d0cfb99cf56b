/*
 * Turns a Request into its wire form: one tag byte, then the fields of the active alternative in a
 * fixed order. encode_request picks the alternative with std::visit and leaves keys, optional
 * strings and lists to the small helpers above it. Bytes go straight to the sink in call order, so
 * the order of the write calls is the format, and a decoder has to read in the same order.
 */
#pragma once
// The request encoder for any byte sink the codec's writers accept, so the channel can encrypt a
// request piece by piece while it is being encoded.

#include "tovarn/base/overloaded.hpp"
#include "tovarn/proto/messages.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::proto::detail {
namespace codec = wire::codec;

// A key is a fixed-size array, so it goes through write_raw rather than write_bytes, which serves
// the variable-length bodies here.
template <class B>
void write_key(const PublicKey& key, B& out) {
  codec::write_raw(key.bytes, out);
}

template <class B>
void write_opt_str(const std::optional<std::string>& s, B& out) {
  // The lambda gets the sink as a parameter instead of capturing it; write_option calls it for the
  // value.
  codec::write_option(s, out, [](const std::string& v, B& o) { codec::write_str(v, o); });
}

// Each change is laid out as id, rev, deleted, body. Push and PushShared share this layout, so a
// change here alters both.
template <class B>
void write_changes(const std::vector<Change>& changes, B& out) {
  codec::write_list(changes, out, [](const Change& c, B& o) {
    c.id.encode(o);
    codec::write_u64(c.rev, o);
    codec::write_bool(c.deleted, o);
    codec::write_bytes(c.body, o);
  });
}

// Used by PublishKeyring and GiveCopies; each entry is user, padlock, copy.
template <class B>
void write_copies(const std::vector<MemberCopy>& copies, B& out) {
  codec::write_list(copies, out, [](const MemberCopy& c, B& o) {
    codec::write_str(c.user, o);
    write_key(c.padlock, o);
    codec::write_bytes(c.copy, o);
  });
}

template <class B>
void encode_request(const Request& request, B& out) {
  // The tag has to come first: several alternatives have identical bodies, and others have none,
  // so nothing after it tells them apart.
  codec::write_u8(request.tag(), out);
  using R = Request;
  // There is one lambda per alternative and no catch-all, so a new alternative without its own
  // lambda fails to compile. An empty lambda means the request is the tag byte alone, as for
  // Account or Padlocks.
  std::visit(base::Overloaded{
                 [&](const R::Ping& r) { codec::write_u64(r.nonce, out); },
                 [&](const R::Push& r) {
                   codec::write_str(r.namespace_, out);
                   write_changes(r.changes, out);
                 },
                 [&](const R::Pull& r) {
                   codec::write_str(r.namespace_, out);
                   codec::write_u64(r.since, out);
                 },
                 [&](const R::Account&) {},
                 [&](const R::Devices& r) { write_opt_str(r.user, out); },
                 [&](const R::Invite& r) { write_opt_str(r.user, out); },
                 [&](const R::Revoke& r) {
                   write_opt_str(r.user, out);
                   codec::write_str(r.device, out);
                 },
                 [&](const R::Users&) {},
                 [&](const R::AddUser& r) {
                   codec::write_str(r.name, out);
                   // The role travels as its numeric value in one byte, so renumbering the roles
                   // would change the format.
                   codec::write_u8(static_cast<std::uint8_t>(r.role), out);
                 },
                 [&](const R::RenameUser& r) {
                   // Current name first, then the new one. Both are strings, so swapping them
                   // would still compile and would encode a different request.
                   codec::write_str(r.name, out);
                   codec::write_str(r.new_name, out);
                 },
                 [&](const R::SetRole& r) {
                   codec::write_str(r.name, out);
                   codec::write_u8(static_cast<std::uint8_t>(r.role), out);
                 },
                 [&](const R::SetDisabled& r) {
                   codec::write_str(r.name, out);
                   codec::write_bool(r.disabled, out);
                 },
                 [&](const R::RemoveUser& r) { codec::write_str(r.name, out); },
                 [&](const R::Allow& r) {
                   codec::write_str(r.user, out);
                   write_key(r.key, out);
                   codec::write_str(r.device, out);
                 },
                 [&](const R::Redeem& r) {
                   codec::write_raw(r.secret.view(), out);
                   codec::write_str(r.device_name, out);
                 },
                 [&](const R::PushShared& r) {
                   // Same body as Push; only the tag differs. PullShared matches Pull in the same
                   // way.
                   codec::write_str(r.namespace_, out);
                   write_changes(r.changes, out);
                 },
                 [&](const R::PullShared& r) {
                   codec::write_str(r.namespace_, out);
                   codec::write_u64(r.since, out);
                 },
                 [&](const R::SharedKeys&) {},
                 [&](const R::UserNames&) {},
                 [&](const R::SendToInbox& r) {
                   codec::write_str(r.user, out);
                   r.id.encode(out);
                   codec::write_bytes(r.body, out);
                 },
                 [&](const R::SetPadlock& r) { write_key(r.padlock, out); },
                 [&](const R::SharedKeyring&) {},
                 [&](const R::PublishKeyring& r) {
                   // Same body as GiveCopies below, so the two must be kept alike only as far as
                   // their decoders expect it; the tag tells them apart.
                   codec::write_u32(r.generation, out);
                   write_copies(r.copies, out);
                 },
                 [&](const R::GiveCopies& r) {
                   codec::write_u32(r.generation, out);
                   write_copies(r.copies, out);
                 },
                 [&](const R::Padlocks&) {},
             },
             request.value);
}

}  // namespace tovarn::proto::detail
