/*
 * Decodes what the server sends, Hello and Response, and encodes or measures a Request. A decoder
 * reads its fields from a shared wire::Input that moves forward, so the order of the reads is the
 * wire format, and the first failed read ends the decoding with its error. Types with several
 * forms start with a tag byte that picks the fields to follow. Channel supplies the bytes of one
 * whole message for decoding, and uses encoded_size before it sends a request. The encoding itself
 * is in detail::encode_request, which works on any sink with end, push_back and insert.
 */
#include "tovarn/proto/messages.hpp"

#include "request_encoding.hpp"

namespace tovarn::proto {
namespace codec = wire::codec;
using wire::Decoded;
using wire::DecodeError;
using wire::Input;

namespace {

using codec::read_list;

// Serves for device keys and for padlocks, which are PublicKeys too.
Decoded<PublicKey> read_key(Input& in) {
  TOVARN_TRY(bytes, codec::read_array<PublicKey::kSize>(in));
  return PublicKey{bytes};
}

template <std::size_t N>
Decoded<base::SecretArray<N>> read_secret(Input& in) {
  // The size comes from the type and not from the message. The bytes go from the input into the
  // SecretArray without a plain std::array in between.
  TOVARN_TRY(bytes, codec::take(in, N));
  return base::SecretArray<N>(std::span<const std::uint8_t, N>(bytes.data(), N));
}

Decoded<OwnCopy> read_own_copy(Input& in) {
  TOVARN_TRY(generation, codec::read_u32(in));
  TOVARN_TRY(copy, codec::read_bytes(in));
  return OwnCopy{generation, std::move(copy)};
}

Decoded<SharedKey> read_shared_key(Input& in) {
  TOVARN_TRY(generation, codec::read_u32(in));
  // The key is a secret, unlike the copy in read_own_copy, which is read as ordinary bytes.
  TOVARN_TRY(key, read_secret<32>(in));
  return SharedKey{generation, std::move(key)};
}

}  // namespace

Decoded<Role> decode_role(Input& in) {
  // The numbers 0 and 1 are fixed by the wire format and do not depend on the order of the enum.
  // Any other tag is an error, so an unknown role is never taken for a member.
  TOVARN_TRY(tag, codec::read_u8(in));
  switch (tag) {
    case 0:
      return Role::Member;
    case 1:
      return Role::Admin;
    default:
      return std::unexpected(DecodeError::UnknownVariant{"Role", tag});
  }
}

std::string_view to_string(Role role) {
  // Every value but Admin reads as member here and in with_article, so a further role would need
  // its own case in both.
  return role == Role::Admin ? "admin" : "member";
}

std::string_view with_article(Role role) {
  return role == Role::Admin ? "an admin" : "a member";
}

Decoded<Item> Item::decode(Input& in) {
  TOVARN_TRY(id, ItemId::decode(in));
  // rev, seq and modified are all 64-bit numbers, so swapping two of them here or in the braces
  // below would compile and silently mix them up.
  TOVARN_TRY(rev, codec::read_u64(in));
  TOVARN_TRY(seq, codec::read_u64(in));
  TOVARN_TRY(deleted, codec::read_bool(in));
  TOVARN_TRY(body, codec::read_bytes(in));
  TOVARN_TRY(modified, codec::read_u64(in));
  TOVARN_TRY(device, codec::read_string(in));
  return Item{id, rev, seq, deleted, std::move(body), modified, std::move(device)};
}

Decoded<PushResult> PushResult::decode(Input& in) {
  TOVARN_TRY(tag, codec::read_u8(in));
  // The tags are written as plain numbers here, while Hello and Response take theirs from the kTag
  // of each form.
  switch (tag) {
    case 0: {
      TOVARN_TRY(rev, codec::read_u64(in));
      TOVARN_TRY(seq, codec::read_u64(in));
      return PushResult{Accepted{rev, seq}};
    }
    case 1: {
      // The server's item is optional, so a conflict can arrive without one and the caller has to
      // check.
      TOVARN_TRY(server, codec::read_option(in, Item::decode));
      return PushResult{Conflict{std::move(server)}};
    }
    default:
      return std::unexpected(DecodeError::UnknownVariant{"PushResult", tag});
  }
}

Decoded<Account> Account::decode(Input& in) {
  TOVARN_TRY(user, codec::read_string(in));
  TOVARN_TRY(role, decode_role(in));
  TOVARN_TRY(device, codec::read_string(in));
  TOVARN_TRY(server_name, codec::read_string(in));
  return Account{std::move(user), role, std::move(device), std::move(server_name)};
}

Decoded<User> User::decode(Input& in) {
  TOVARN_TRY(name, codec::read_string(in));
  TOVARN_TRY(role, decode_role(in));
  TOVARN_TRY(disabled, codec::read_bool(in));
  TOVARN_TRY(field4, codec::read_u64(in));
  TOVARN_TRY(field5, codec::read_string(in));
  // The braces fill the struct by position, so fields added to User must be added in the same
  // place here and in the reads above.
  return User{std::move(name), role, disabled, field4, std::move(field5)};
}

Decoded<Device> Device::decode(Input& in) {
  TOVARN_TRY(user, codec::read_string(in));
  TOVARN_TRY(name, codec::read_string(in));
  TOVARN_TRY(key, read_key(in));
  TOVARN_TRY(added, codec::read_u64(in));
  TOVARN_TRY(added_by, codec::read_string(in));
  // An absent time stays an empty optional, distinct from a time of zero.
  TOVARN_TRY(last_seen, codec::read_option(in, codec::read_u64));
  return Device{std::move(user), std::move(name), key, added, std::move(added_by), last_seen};
}

Decoded<PadlockEntry> PadlockEntry::decode(Input& in) {
  TOVARN_TRY(user, codec::read_string(in));
  TOVARN_TRY(padlock, read_key(in));
  return PadlockEntry{std::move(user), padlock};
}

Decoded<WaitingMember> WaitingMember::decode(Input& in) {
  TOVARN_TRY(user, codec::read_string(in));
  TOVARN_TRY(field2, codec::read_u64(in));
  TOVARN_TRY(field3, codec::read_u32(in));
  return WaitingMember{std::move(user), field2, field3};
}

Decoded<SharedKeyringInfo> SharedKeyringInfo::decode(Input& in) {
  // The padlock and the copy are two separate options, so either can be there without the other.
  TOVARN_TRY(own_padlock, codec::read_option(in, read_key));
  TOVARN_TRY(own_copy, codec::read_option(in, read_own_copy));
  // This generation stands on its own; the one inside own_copy is read by read_own_copy and may
  // differ, as nothing here compares them.
  TOVARN_TRY(generation, codec::read_u32(in));
  TOVARN_TRY(padlocks, read_list(in, PadlockEntry::decode));
  TOVARN_TRY(replace_requested, codec::read_bool(in));
  TOVARN_TRY(waiting_members, read_list(in, WaitingMember::decode));
  return SharedKeyringInfo{own_padlock,         std::move(own_copy), generation,
                           std::move(padlocks), replace_requested,   std::move(waiting_members)};
}

Decoded<Hello> Hello::decode_exact(Input bytes) {
  // The lambda reads one Hello, and decode_whole is given the complete body, the way receive_hello
  // passes it on.
  return codec::decode_whole(bytes, [](Input& in) -> Decoded<Hello> {
    TOVARN_TRY(tag, codec::read_u8(in));
    switch (tag) {
      case Welcome::kTag: {
        TOVARN_TRY(who, codec::read_string(in));
        return Hello(Welcome{std::move(who)});
      }
      // This form and Disabled are the tag alone, with no fields after it.
      case UnknownDevice::kTag:
        return Hello(UnknownDevice{});
      case Disabled::kTag:
        return Hello(Disabled{});
      default:
        return std::unexpected(DecodeError::UnknownVariant{"Hello", tag});
    }
  });
}

namespace {

// One case for each form of Response. A new form needs a case here, since its tag otherwise ends
// in UnknownVariant and the whole message is refused.
Decoded<Response> read_response(Input& in) {
  using R = Response;
  TOVARN_TRY(tag, codec::read_u8(in));
  switch (tag) {
    case R::Pong::kTag: {
      TOVARN_TRY(nonce, codec::read_u64(in));
      return R(R::Pong{nonce});
    }
    case R::Error::kTag: {
      TOVARN_TRY(message, codec::read_string(in));
      return R(R::Error{std::move(message)});
    }
    case R::PushResults::kTag: {
      TOVARN_TRY(results, read_list(in, PushResult::decode));
      return R(R::PushResults{std::move(results)});
    }
    case R::Items::kTag: {
      TOVARN_TRY(items, read_list(in, Item::decode));
      // The sequence number and the flag come after the list, so they can be read only once every
      // item has been decoded.
      TOVARN_TRY(seq, codec::read_u64(in));
      TOVARN_TRY(more, codec::read_bool(in));
      return R(R::Items{std::move(items), seq, more});
    }
    case R::Account::kTag: {
      // Account here is the struct of the namespace, and R::Account is the response that wraps it.
      TOVARN_TRY(account, Account::decode(in));
      return R(R::Account{std::move(account)});
    }
    case R::Users::kTag: {
      TOVARN_TRY(users, read_list(in, User::decode));
      return R(R::Users{std::move(users)});
    }
    case R::Devices::kTag: {
      TOVARN_TRY(devices, read_list(in, Device::decode));
      return R(R::Devices{std::move(devices)});
    }
    case R::Invite::kTag: {
      // The secret is 16 bytes, the same size as the one an invite code carries.
      TOVARN_TRY(secret, read_secret<16>(in));
      TOVARN_TRY(expires, codec::read_u64(in));
      TOVARN_TRY(name, codec::read_string(in));
      return R(R::Invite{std::move(secret), expires, std::move(name)});
    }
    case R::Done::kTag:
      return R(R::Done{});
    case R::Redeemed::kTag: {
      TOVARN_TRY(user, codec::read_string(in));
      TOVARN_TRY(device, codec::read_string(in));
      return R(R::Redeemed{std::move(user), std::move(device)});
    }
    case R::SharedKeys::kTag: {
      // Each entry holds a generation and its 32-byte secret key, read by read_shared_key.
      TOVARN_TRY(keys, read_list(in, read_shared_key));
      return R(R::SharedKeys{std::move(keys)});
    }
    case R::Names::kTag: {
      TOVARN_TRY(names, read_list(in, codec::read_string));
      return R(R::Names{std::move(names)});
    }
    case R::SharedKeyring::kTag: {
      TOVARN_TRY(info, SharedKeyringInfo::decode(in));
      return R(R::SharedKeyring{std::move(info)});
    }
    case R::Count::kTag: {
      TOVARN_TRY(count, codec::read_u32(in));
      return R(R::Count{count});
    }
    case R::Padlocks::kTag: {
      TOVARN_TRY(padlocks, read_list(in, PadlockEntry::decode));
      return R(R::Padlocks{std::move(padlocks)});
    }
    default:
      return std::unexpected(DecodeError::UnknownVariant{"Response", tag});
  }
}

// A byte buffer that only counts what is written into it.
struct Counter {
  // Grows by one for each push_back and by the length of the range for each insert; no byte is
  // stored.
  std::size_t size = 0;
  // Writers ask for end() as the place to insert; there is no buffer, so it is null, and insert
  // ignores the position it is given.
  const std::uint8_t* end() const { return nullptr; }
  void push_back(std::uint8_t) { ++size; }
  void insert(const std::uint8_t*, const std::uint8_t* first, const std::uint8_t* last) {
    size += static_cast<std::size_t>(last - first);
  }
};

}  // namespace

// The two overloads differ only in the buffer. The SecretBytes one is for callers that keep the
// encoded request in a secret container.
void Request::encode(wire::Bytes& out) const {
  detail::encode_request(*this, out);
}
void Request::encode(base::SecretBytes& out) const {
  detail::encode_request(*this, out);
}

// Runs the real encoder over a Counter, so the size follows any change to the encoding.
// Channel::send relies on this: it writes the size as the message's length header and sizes its
// output buffer by it before encoding the request a second time. The request must not change in
// between.
std::size_t Request::encoded_size() const {
  Counter counter;
  detail::encode_request(*this, counter);
  return counter.size;
}

// receive_response passes the complete body of one message here.
Decoded<Response> Response::decode_exact(Input bytes) {
  return codec::decode_whole(bytes, read_response);
}

}  // namespace tovarn::proto
