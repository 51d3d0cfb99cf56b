#include "tovarn/proto/messages.hpp"

#include "tovarn/base/overloaded.hpp"

namespace tovarn::proto {
namespace codec = wire::codec;
using wire::Decoded;
using wire::DecodeError;
using wire::Input;

// Each line reads one field into a local and returns the failure.
#define READ(var, expr)                                 \
  auto var = (expr);                                    \
  if (!var) return std::unexpected(std::move(var).error())

namespace {

// A list whose reservation never exceeds the bytes left in the input, so a forged count cannot
// make a large allocation even for elements far bigger than their encoding.
template <class F, class T = typename std::invoke_result_t<F, Input&>::value_type>
Decoded<std::vector<T>> read_list(Input& in, F&& read_item) {
  READ(count, codec::read_len(in));
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*count, in.size() / sizeof(T))));
  for (std::uint64_t i = 0; i < *count; ++i) {
    READ(item, read_item(in));
    out.push_back(std::move(*item));
  }
  return out;
}

Decoded<PublicKey> read_key(Input& in) {
  READ(bytes, codec::read_array<PublicKey::kSize>(in));
  return PublicKey{*bytes};
}

template <std::size_t N>
Decoded<SecretArray<N>> read_secret(Input& in) {
  READ(bytes, codec::take(in, N));
  return SecretArray<N>(std::span<const std::uint8_t, N>(bytes->data(), N));
}

Decoded<OwnCopy> read_own_copy(Input& in) {
  READ(generation, codec::read_u32(in));
  READ(copy, codec::read_bytes(in));
  return OwnCopy{*generation, std::move(*copy)};
}

Decoded<SharedKey> read_shared_key(Input& in) {
  READ(generation, codec::read_u32(in));
  READ(key, read_secret<32>(in));
  return SharedKey{*generation, std::move(*key)};
}

}  // namespace

Decoded<Role> decode_role(Input& in) {
  READ(tag, codec::read_u8(in));
  switch (*tag) {
    case 0: return Role::Member;
    case 1: return Role::Admin;
    default: return std::unexpected(DecodeError::UnknownVariant{"Role", *tag});
  }
}

std::string_view to_string(Role role) { return role == Role::Admin ? "admin" : "member"; }

std::string_view with_article(Role role) {
  return role == Role::Admin ? "an admin" : "a member";
}

Decoded<Item> Item::decode(Input& in) {
  READ(id, ItemId::decode(in));
  READ(rev, codec::read_u64(in));
  READ(seq, codec::read_u64(in));
  READ(deleted, codec::read_bool(in));
  READ(body, codec::read_bytes(in));
  READ(modified, codec::read_u64(in));
  READ(device, codec::read_string(in));
  return Item{*id, *rev, *seq, *deleted, std::move(*body), *modified, std::move(*device)};
}

Decoded<PushResult> PushResult::decode(Input& in) {
  READ(tag, codec::read_u8(in));
  switch (*tag) {
    case 0: {
      READ(rev, codec::read_u64(in));
      READ(seq, codec::read_u64(in));
      return PushResult{Accepted{*rev, *seq}};
    }
    case 1: {
      READ(server, codec::read_option(in, Item::decode));
      return PushResult{Conflict{std::move(*server)}};
    }
    default:
      return std::unexpected(DecodeError::UnknownVariant{"PushResult", *tag});
  }
}

Decoded<Account> Account::decode(Input& in) {
  READ(user, codec::read_string(in));
  READ(role, decode_role(in));
  READ(device, codec::read_string(in));
  READ(server_name, codec::read_string(in));
  return Account{std::move(*user), *role, std::move(*device), std::move(*server_name)};
}

Decoded<User> User::decode(Input& in) {
  READ(name, codec::read_string(in));
  READ(role, decode_role(in));
  READ(disabled, codec::read_bool(in));
  READ(field4, codec::read_u64(in));
  READ(field5, codec::read_string(in));
  return User{std::move(*name), *role, *disabled, *field4, std::move(*field5)};
}

Decoded<Device> Device::decode(Input& in) {
  READ(user, codec::read_string(in));
  READ(name, codec::read_string(in));
  READ(key, read_key(in));
  READ(added, codec::read_u64(in));
  READ(added_by, codec::read_string(in));
  READ(last_seen, codec::read_option(in, codec::read_u64));
  return Device{std::move(*user), std::move(*name),     *key,
                *added,           std::move(*added_by), *last_seen};
}

Decoded<PadlockEntry> PadlockEntry::decode(Input& in) {
  READ(user, codec::read_string(in));
  READ(padlock, read_key(in));
  return PadlockEntry{std::move(*user), *padlock};
}

Decoded<WaitingMember> WaitingMember::decode(Input& in) {
  READ(user, codec::read_string(in));
  READ(field2, codec::read_u64(in));
  READ(field3, codec::read_u32(in));
  return WaitingMember{std::move(*user), *field2, *field3};
}

Decoded<SharedKeyringInfo> SharedKeyringInfo::decode(Input& in) {
  READ(own_padlock, codec::read_option(in, read_key));
  READ(own_copy, codec::read_option(in, read_own_copy));
  READ(generation, codec::read_u32(in));
  READ(padlocks, read_list(in, PadlockEntry::decode));
  READ(replace_requested, codec::read_bool(in));
  READ(waiting_members, read_list(in, WaitingMember::decode));
  return SharedKeyringInfo{*own_padlock,         std::move(*own_copy), *generation,
                           std::move(*padlocks), *replace_requested,   std::move(*waiting_members)};
}

Decoded<Hello> Hello::decode_exact(Input bytes) {
  return codec::decode_whole(bytes, [](Input& in) -> Decoded<Hello> {
    READ(tag, codec::read_u8(in));
    switch (*tag) {
      case 0: {
        READ(who, codec::read_string(in));
        return Hello(Welcome{std::move(*who)});
      }
      case 1: return Hello(UnknownDevice{});
      case 2: return Hello(Disabled{});
      default: return std::unexpected(DecodeError::UnknownVariant{"Hello", *tag});
    }
  });
}

namespace {

template <class B>
void write_key(const PublicKey& key, B& out) {
  codec::write_raw(key.bytes, out);
}

template <class B>
void write_opt_str(const std::optional<std::string>& s, B& out) {
  codec::write_option(s, out, [](const std::string& v, B& o) { codec::write_str(v, o); });
}

template <class B>
void write_changes(const std::vector<Change>& changes, B& out) {
  codec::write_list(changes, out, [](const Change& c, B& o) {
    c.id.encode(o);
    codec::write_u64(c.rev, o);
    codec::write_bool(c.deleted, o);
    codec::write_bytes(c.body, o);
  });
}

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
  codec::write_u8(request.tag(), out);
  using R = Request;
  std::visit(
      base::Overloaded{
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
            codec::write_u8(static_cast<std::uint8_t>(r.role), out);
          },
          [&](const R::RenameUser& r) {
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

Decoded<Response> read_response(Input& in) {
  using R = Response;
  READ(tag, codec::read_u8(in));
  switch (*tag) {
    case 0: {
      READ(nonce, codec::read_u64(in));
      return R(R::Pong{*nonce});
    }
    case 1: {
      READ(message, codec::read_string(in));
      return R(R::Error{std::move(*message)});
    }
    case 2: {
      READ(results, read_list(in, PushResult::decode));
      return R(R::PushResults{std::move(*results)});
    }
    case 3: {
      READ(items, read_list(in, Item::decode));
      READ(seq, codec::read_u64(in));
      READ(more, codec::read_bool(in));
      return R(R::Items{std::move(*items), *seq, *more});
    }
    case 4: {
      READ(account, Account::decode(in));
      return R(R::Account{std::move(*account)});
    }
    case 5: {
      READ(users, read_list(in, User::decode));
      return R(R::Users{std::move(*users)});
    }
    case 6: {
      READ(devices, read_list(in, Device::decode));
      return R(R::Devices{std::move(*devices)});
    }
    case 7: {
      READ(secret, read_secret<16>(in));
      READ(expires, codec::read_u64(in));
      READ(name, codec::read_string(in));
      return R(R::Invite{std::move(*secret), *expires, std::move(*name)});
    }
    case 8: return R(R::Done{});
    case 9: {
      READ(user, codec::read_string(in));
      READ(device, codec::read_string(in));
      return R(R::Redeemed{std::move(*user), std::move(*device)});
    }
    case 10: {
      READ(keys, read_list(in, read_shared_key));
      return R(R::SharedKeys{std::move(*keys)});
    }
    case 11: {
      READ(names, read_list(in, codec::read_string));
      return R(R::Names{std::move(*names)});
    }
    case 12: {
      READ(info, SharedKeyringInfo::decode(in));
      return R(R::SharedKeyring{std::move(*info)});
    }
    case 13: {
      READ(count, codec::read_u32(in));
      return R(R::Count{*count});
    }
    case 14: {
      READ(padlocks, read_list(in, PadlockEntry::decode));
      return R(R::Padlocks{std::move(*padlocks)});
    }
    default:
      return std::unexpected(DecodeError::UnknownVariant{"Response", *tag});
  }
}

// A byte buffer that only counts what is written into it.
struct Counter {
  std::size_t size = 0;
  const std::uint8_t* end() const { return nullptr; }
  void push_back(std::uint8_t) { ++size; }
  void insert(const std::uint8_t*, const std::uint8_t* first, const std::uint8_t* last) {
    size += static_cast<std::size_t>(last - first);
  }
};

}  // namespace

void Request::encode(wire::Bytes& out) const { encode_request(*this, out); }
void Request::encode(base::SecretBytes& out) const { encode_request(*this, out); }

std::size_t Request::encoded_size() const {
  Counter counter;
  encode_request(*this, counter);
  return counter.size;
}

Decoded<Response> Response::decode_exact(Input bytes) {
  return codec::decode_whole(bytes, read_response);
}

}  // namespace tovarn::proto
