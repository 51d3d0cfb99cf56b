/*
 * Checks the byte layout of protocol messages, one direction per type: requests are encoded and
 * compared as hex, while replies, greetings and push results are decoded from hex and compared as
 * text or exact errors. The tables write bytes with spaces between fields; small helpers strip the
 * spaces and build filler ids and keys. The last test measures memory instead: it raises a flag
 * watched by the replaced global operator new at the end, then reads the largest request recorded.
 * That replacement serves the whole program, so the flag is up only around the measured call.
 */
#include "tovarn/proto/messages.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tovarn/base/hex.hpp"

namespace tovarn::proto {
namespace {

using wire::Bytes;
using wire::DecodeError;

// Dropping spaces first lets a table separate its fields: "01 00 ff" becomes three bytes. The
// parse result is dereferenced without a check, so the text must consist of whole bytes in valid
// hex.
Bytes h(std::string_view hex) {
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  return *base::from_hex(digits);
}

// Gives the bytes of the message alone, starting with its tag; no frame length comes in front.
std::string encoded(const Request& r) {
  Bytes out;
  r.encode(out);
  return base::to_hex(out);
}

// Going through bytes gives an expected value the same spelling that to_hex gives the actual one,
// so plain string comparison works. When parts are joined with +, each part must hold whole bytes
// by itself.
std::string x(std::string_view spaced) {
  return base::to_hex(h(spaced));
}

// Fills all 16 bytes alike, so id(0x22) encodes as 32 digits '2', which is the id22 of the request
// table.
ItemId id(std::uint8_t fill) {
  ItemId i;
  i.bytes.fill(fill);
  return i;
}

// The same for the 32 bytes of a key: key(0x11) encodes as 64 digits '1', the table's k11.
PublicKey key(std::uint8_t fill) {
  PublicKey k;
  k.bytes.fill(fill);
  return k;
}

TEST(Messages, RequestsEncodeTagThenFieldsInOrder) {
  std::array<std::uint8_t, 16> secret{};
  // The bytes run from a0 to af, all different, so a secret written reversed or shifted would not
  // match.
  for (std::size_t i = 0; i < 16; ++i) secret[i] = static_cast<std::uint8_t>(0xa0 + i);
  const std::string k11 = std::string(64, '1'), id22 = std::string(32, '2');
  struct Case {
    const char* name;
    Request request;
    std::string hex;
  };
  // Integers have a fixed width and are little-endian, and a string or list starts with a 32-bit
  // count: "abc" is 03000000 616263. An optional field starts with 00 for absent or 01 for
  // present, so Devices without a user is 04 00 and needs no further bytes.
  const Case cases[] = {
      {"account", Request::Account{}, "03"},
      {"ping 1", Request::Ping{1}, x("00 0100000000000000")},
      {"devices without user", Request::Devices{}, "0400"},
      {"devices of abc", Request::Devices{"abc"}, x("04 01 03000000 616263")},
      {"invite", Request::Invite{"ab"}, x("05 01 02000000 6162")},
      // The optional user comes before the device name.
      {"revoke", Request::Revoke{"u", "d"}, x("06 01 01000000 75 01000000 64")},
      {"revoke own", Request::Revoke{std::nullopt, "d"}, x("06 00 01000000 64")},
      {"users", Request::Users{}, "07"},
      {"add admin", Request::AddUser{"n", Role::Admin}, x("08 01000000 6e 01")},
      {"rename", Request::RenameUser{"a", "b"}, x("09 01000000 61 01000000 62")},
      {"set role", Request::SetRole{"n", Role::Member}, x("0a 01000000 6e 00")},
      {"disable", Request::SetDisabled{"n", true}, x("0b 01000000 6e 01")},
      {"remove", Request::RemoveUser{"n"}, x("0c 01000000 6e")},
      {"allow", Request::Allow{"u", key(0x11), "d"}, "0d0100000075" + k11 + "0100000064"},
      // The secret is raw, without a length.
      {"redeem", Request::Redeem{base::SecretArray<16>(secret), "pc"},
       x("0e a0a1a2a3a4a5a6a7a8a9aaabacadaeaf 02000000 7063")},
      {"push",
       Request::Push{"ns", {Change{id(0x22), 7, false, {9}}, Change{id(0x22), 8, true, {}}}},
       x("01 02000000 6e73 02000000") + id22 + x("0700000000000000 00 01000000 09") + id22 +
           x("0800000000000000 01 00000000")},
      {"pull", Request::Pull{"ns", 5}, x("02 02000000 6e73 0500000000000000")},
      {"push shared", Request::PushShared{"ns", {}}, x("0f 02000000 6e73 00000000")},
      {"pull shared", Request::PullShared{"ns", 0}, x("10 02000000 6e73 0000000000000000")},
      {"shared keys", Request::SharedKeys{}, "11"},
      {"user names", Request::UserNames{}, "12"},
      {"send to inbox", Request::SendToInbox{"b", id(0x22), {1, 2}},
       x("13 01000000 62") + id22 + x("02000000 0102")},
      {"set padlock", Request::SetPadlock{key(0x11)}, "14" + k11},
      {"shared keyring", Request::SharedKeyring{}, "15"},
      {"publish keyring", Request::PublishKeyring{3, {MemberCopy{"u", key(0x11), {5}}}},
       x("16 03000000 01000000 01000000 75") + k11 + x("01000000 05")},
      {"give copies", Request::GiveCopies{2, {}}, x("17 02000000 00000000")},
      {"padlocks", Request::Padlocks{}, "18"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message. The check below does not stop the loop, so one wrong
    // encoding still lets the other rows run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encoded(c.request), c.hex);
  }
}

// A printable digest of a reply, enough to tell the decoded values apart.
std::string describe(const Response& r) {
  // The visitor picks its branch at compile time from the type held. The chain has no general
  // else, so a new alternative of Response needs a branch of its own that returns a string.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Response::Pong>)
          return "pong " + std::to_string(v.nonce);
        else if constexpr (std::is_same_v<T, Response::Error>)
          return "error " + v.message;
        else if constexpr (std::is_same_v<T, Response::Done>)
          return "done";
        else if constexpr (std::is_same_v<T, Response::Count>)
          return "count " + std::to_string(v.count);
        else if constexpr (std::is_same_v<T, Response::Names>) {
          std::string s = "names";
          for (const auto& n : v.names) s += " " + n;
          return s;
        } else if constexpr (std::is_same_v<T, Response::Redeemed>) {
          return "redeemed " + v.user + "/" + v.device;
        } else if constexpr (std::is_same_v<T, Response::Account>) {
          return "account " + v.account.user + " " + std::string(to_string(v.account.role)) + " " +
                 v.account.device + " '" + v.account.server_name + "'";
        } else if constexpr (std::is_same_v<T, Response::Invite>) {
          return "invite " + base::to_hex(v.secret.view()) + " " + std::to_string(v.expires) + " " +
                 v.name;
        } else if constexpr (std::is_same_v<T, Response::SharedKeys>) {
          std::string s = "keys";
          // Four hex digits, the first two bytes, are enough to recognise a key: one filled with
          // ee shows as "2:eeee" for generation 2.
          for (const auto& k : v.keys)
            s += " " + std::to_string(k.generation) + ":" + base::to_hex(k.key.view()).substr(0, 4);
          return s;
        } else if constexpr (std::is_same_v<T, Response::Items>) {
          std::string s = "items";
          // Shows the first two id digits, rev, body size and device. The device in the test is
          // itself "a/b", so "11/2/2/a/b" has four fields, not five. The item's own seq, deleted
          // flag and modified time are left out, so these rows do not check them.
          for (const auto& i : v.items)
            s += " " + to_string(i.id).substr(0, 2) + "/" + std::to_string(i.rev) + "/" +
                 std::to_string(i.body.size()) + "/" + i.device;
          return s + " seq " + std::to_string(v.seq) + (v.more ? " more" : "");
        } else if constexpr (std::is_same_v<T, Response::PushResults>) {
          std::string s = "results";
          for (const auto& p : v.results) {
            // Whatever is not Accepted is taken to be a Conflict; std::get would throw on a third
            // alternative. A conflict may or may not carry the server's version, and the two cases
            // print differently.
            if (auto a = std::get_if<PushResult::Accepted>(&p.value))
              s += " accepted " + std::to_string(a->rev) + "/" + std::to_string(a->seq);
            else if (std::get<PushResult::Conflict>(p.value).server)
              s += " conflict with server version";
            else
              s += " conflict";
          }
          return s;
        } else if constexpr (std::is_same_v<T, Response::Users>) {
          std::string s = "users";
          for (const auto& u : v.users)
            s += " " + u.name + "(" + std::string(with_article(u.role)) +
                 (u.disabled ? ", disabled" : "") + ")";
          return s;
        } else if constexpr (std::is_same_v<T, Response::Devices>) {
          std::string s = "devices";
          for (const auto& d : v.devices)
            s += " " + d.user + "/" + d.name + " by " + d.added_by + " seen " +
                 (d.last_seen ? std::to_string(*d.last_seen) : "never");
          return s;
        } else if constexpr (std::is_same_v<T, Response::SharedKeyring>) {
          // After "waiting" come the number of padlocks and then the number of waiting members. Of
          // the own copy only the generation is shown, with "none" when it is absent.
          const auto& i = v.info;
          return "keyring padlock " + std::string(i.own_padlock ? "yes" : "no") + " copy " +
                 (i.own_copy ? std::to_string(i.own_copy->generation) : "none") + " gen " +
                 std::to_string(i.generation) + " waiting " + std::to_string(i.padlocks.size()) +
                 "/" + std::to_string(i.waiting_members.size()) +
                 (i.replace_requested ? " replace" : "");
        } else if constexpr (std::is_same_v<T, Response::Padlocks>) {
          std::string s = "padlocks";
          for (const auto& p : v.padlocks) s += " " + p.user;
          return s;
        }
      },
      r.value);
}

TEST(Messages, RepliesDecodeOrFailWithTheCodecsError) {
  const std::string k = std::string(64, 'e'), i1 = std::string(32, '1');
  // Item: id, rev, seq, deleted, body, modified, device.
  const std::string item = i1 + x("0200000000000000 0900000000000000 00 02000000 aabb "
                                  "0000000000000000 03000000 612f62");
  // A row with an error expects decoding to fail, and then value is the error's text. Without one,
  // value is what describe prints.
  struct Case {
    const char* name;
    std::string hex;
    std::string value;  // or the error's text
    std::optional<DecodeError> error = {};
  };
  // In "push results" the count 3 covers 00 with rev 3 and seq 4, then 01 00, a conflict without a
  // server version, then 01 01 followed by a whole item. In "items cut short" the 9 bytes left are
  // the 8 of the reply's seq and the one of its more flag. In "device last seen 0 ends there" the
  // first 00 already says never seen, so the second is left over.
  const Case cases[] = {
      {"empty", "", "unexpected end of input: needed 1 bytes, 0 left",
       DecodeError::UnexpectedEnd{1, 0}},
      {"done", "08", "done"},
      {"done with a byte left", "0800", "1 trailing bytes after the value",
       DecodeError::TrailingBytes{1}},
      {"unknown tag", "0f", "unknown variant tag 15 for Response",
       DecodeError::UnknownVariant{"Response", 15}},
      {"pong", x("00 0500000000000000"), "pong 5"},
      {"error", x("01 03000000 6e6f21"), "error no!"},
      {"account", x("04 01000000 61 01 01000000 64 00000000"), "account a admin d ''"},
      {"account with role 2", x("04 01000000 61 02"), "unknown variant tag 2 for Role",
       DecodeError::UnknownVariant{"Role", 2}},
      {"push results", x("02 03000000 00 0300000000000000 0400000000000000 01 00 01 01") + item,
       "results accepted 3/4 conflict conflict with server version"},
      {"push result tag 2", x("02 01000000 02"), "unknown variant tag 2 for PushResult",
       DecodeError::UnknownVariant{"PushResult", 2}},
      {"conflict option 2", x("02 01000000 01 02"), "invalid option tag 0x02",
       DecodeError::InvalidOptionTag{2}},
      {"items", x("03 01000000") + item + x("0a00000000000000 01"), "items 11/2/2/a/b seq 10 more"},
      // A count of three with one item's bytes: the missing id is the failure.
      {"items cut short", x("03 03000000") + item + x("0a00000000000000 01"),
       "unexpected end of input: needed 16 bytes, 9 left", DecodeError::UnexpectedEnd{16, 9}},
      {"users",
       x("05 02000000 01000000 61 01 00 0500000000000000 00000000"
         "01000000 62 00 01 0000000000000000 01000000 78"),
       "users a(an admin) b(a member, disabled)"},
      {"devices",
       x("06 02000000 01000000 75 01000000 70") + k +
           x("0100000000000000 01000000 61 01 0700000000000000") + x("01000000 75 01000000 71") +
           k + x("0100000000000000 01000000 61 00"),
       "devices u/p by a seen 7 u/q by a seen never"},
      {"device last seen 0 ends there",
       x("06 01000000 01000000 75 01000000 70") + k + x("0100000000000000 01000000 61 00 00"),
       "1 trailing bytes after the value", DecodeError::TrailingBytes{1}},
      {"invite", x("07 000102030405060708090a0b0c0d0e0f 0900000000000000 02000000 6869"),
       "invite 000102030405060708090a0b0c0d0e0f 9 hi"},
      {"redeemed", x("09 01000000 75 01000000 64"), "redeemed u/d"},
      {"shared keys", x("0a 01000000 02000000") + k, "keys 2:eeee"},
      {"names", x("0b 02000000 01000000 61 01000000 62"), "names a b"},
      {"names bad utf8", x("0b 01000000 01000000 ff"), "string is not valid UTF-8",
       DecodeError::InvalidUtf8{}},
      {"shared keyring",
       x("0c 01") + k + x("01 04000000 01000000 00 05000000 01000000 01000000 70") + k +
           x("01 01000000 01000000 77 0100000000000000 02000000"),
       "keyring padlock yes copy 4 gen 5 waiting 1/1 replace"},
      {"shared keyring empty", x("0c 00 00 00000000 00000000 00 00000000"),
       "keyring padlock no copy none gen 0 waiting 0/0"},
      {"shared keyring bad copy tag", x("0c 00 02"), "invalid option tag 0x02",
       DecodeError::InvalidOptionTag{2}},
      {"count", x("0d 07000000"), "count 7"},
      {"padlocks", x("0e 01000000 01000000 7a") + k, "padlocks z"},
      {"bool 2", x("03 00000000 0000000000000000 02"), "invalid bool byte 0x02",
       DecodeError::InvalidBool{2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = h(c.hex);
    auto r = Response::decode_exact(bytes);
    if (c.error) {
      // An ASSERT ends the whole test, not just this row, because the lines after it read an error
      // that would not exist.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      // The text is compared besides the error value, since equality of the values says nothing
      // about the wording.
      EXPECT_EQ(to_string(r.error()), c.value);
    } else {
      ASSERT_TRUE(r) << to_string(r.error());
      EXPECT_EQ(describe(*r), c.value);
    }
  }
}

TEST(Messages, HelloAndRecordReaders) {
  struct Case {
    std::string hex;
    std::string text;  // the alternative, or the error's text
  };
  // Only the welcome carries data, a string after its tag. The other two greetings are a bare tag,
  // so even one more byte is an error.
  const Case hellos[] = {
      {x("00 03000000 616263"), "welcome abc"},
      {"01", "unknown device"},
      {"02", "disabled"},
      {"03", "unknown variant tag 3 for Hello"},
      {"0100", "1 trailing bytes after the value"},
  };
  for (const auto& c : hellos) {
    SCOPED_TRACE(c.hex);
    auto bytes = h(c.hex);
    auto r = Hello::decode_exact(bytes);
    // The error is handled first because the other branches need a value. The last branch
    // dereferences get_if without a check, which holds only while Welcome is the one alternative
    // left.
    std::string got = !r                              ? to_string(r.error())
                      : r->is<Hello::UnknownDevice>() ? "unknown device"
                      : r->is<Hello::Disabled>()      ? "disabled"
                                                 : "welcome " + r->get_if<Hello::Welcome>()->who;
    EXPECT_EQ(got, c.text);
  }

  // Readers take one value and leave the rest.
  auto bytes = h("01 00 ff");
  // Of these three bytes, 01 is the conflict tag and 00 says no server version follows. The ff
  // belongs to whatever comes next, so one byte must remain; decode_exact would report it as
  // trailing.
  wire::Input in(bytes);
  auto conflict = PushResult::decode(in);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(*conflict, PushResult{PushResult::Conflict{}});
  EXPECT_EQ(in.size(), 1u);
}

// The largest single allocation while `tracking` is set.
std::atomic<bool> tracking = false;
// A maximum, not a sum, so the test sets it to 0 before measuring. Both variables are atomic
// because operator new can run on several threads, and their constant initial values are in place
// before code run at startup allocates anything.
std::atomic<std::size_t> largest = 0;

TEST(Messages, ForgedCountsReserveNoMoreThanTheInput) {
  // Four billion items announced, then 1 MiB whose first item fails at its deleted flag. An
  // Item takes far more memory than the 49 bytes of its smallest encoding, so reserving one
  // element per byte left would ask for over 100 MiB.
  Bytes bytes = h("03 ffffffff");
  // The buffer grows before tracking starts; otherwise its own megabyte would be recorded.
  bytes.resize(bytes.size() + (1 << 20), 0xff);
  largest = 0;
  // The window holds the decode call alone, as the test's assertions may allocate too.
  tracking = true;
  auto r = Response::decode_exact(bytes);
  tracking = false;
  ASSERT_FALSE(r);
  // Id, rev and seq take the first 32 bytes of the item and accept any bits. The next byte is the
  // deleted flag, where ff is neither 0 nor 1. Getting this error shows that the decoder passed
  // the count and began on the items.
  EXPECT_EQ(r.error(), DecodeError(DecodeError::InvalidBool{0xff}));
  // The limit is 5 + 1048576 = 1048581 bytes for any one allocation, not for all of them together.
  EXPECT_LE(largest.load(), bytes.size());
}

}  // namespace
}  // namespace tovarn::proto

// A replacement has to stand in the global namespace, and it serves every plain new in the
// program. It must not use new itself, or it would call itself without end.
void* operator new(std::size_t n) {
  if (tovarn::proto::tracking) {
    std::size_t seen = tovarn::proto::largest;
    // A failed exchange loads the current maximum into seen, so the loop ends once n is stored or
    // a value at least as large is there. With 64 recorded, a request for 48 changes nothing and
    // one for 100 replaces it.
    while (n > seen && !tovarn::proto::largest.compare_exchange_weak(seen, n)) {
    }
  }
  // malloc(0) may return null, which would look like exhausted memory, so a request for zero bytes
  // asks for one.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory from malloc must go back through free, so the deletes are replaced together with new.
void operator delete(void* p) noexcept {
  std::free(p);
}
// The compiler may call this sized form instead of the other; free needs no size.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
