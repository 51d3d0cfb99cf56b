/*
 * Pins the byte encoding of vault records, which are logins and collections here, and checks that
 * they decode to what was encoded. A record starts with a version byte and a kind byte, then come
 * its fields and zero padding up to a multiple of 256 bytes. A login is written in the lowest
 * version that can hold its optional fields, and decoding an older version leaves the later fields
 * empty. Further tests change or cut encoded bytes to reach the refusals, and check which item ids
 * are reserved.
 */
#include "tovarn/vault/record.hpp"

#include <gtest/gtest.h>

#include "vault_testing.hpp"

namespace tovarn::vault {
namespace {
using namespace testing;
using base::SecretString;

EditTag tag_of(std::uint8_t fill) {
  EditTag t;
  t.fill(fill);
  return t;
}

Login titled(std::string_view title) {
  Login l;
  l.title = SecretString(title);
  // Eight different bytes, so the expected hex shows their order: lowest first, 08 down to 01.
  l.modified = 0x0102030405060708;
  l.edit_tag = tag_of(0xee);
  return l;
}

Passkey a_passkey() {
  Passkey p;
  p.credential_id = {1, 2, 3};
  p.rp_id = "example.com";
  p.rp_name = SecretString("Example");
  p.user_handle = {9, 9};
  p.user_name = SecretString("ann");
  p.display_name = SecretString("Ann");
  p.private_key = {7, 7, 7, 7};
  p.created = 42;
  return p;
}

Login decoded_login(std::span<const std::uint8_t> bytes) {
  auto r = VaultRecord::decode(id_of(1), bytes);
  EXPECT_TRUE(r) << to_string(r.error());
  // On a failure or another kind of record the caller gets an empty login, so no missing value is
  // read.
  if (!r || !std::holds_alternative<Login>(r->kind)) return {};
  return std::get<Login>(r->kind);
}

TEST(Login, OneLetterTitleIsVersionOneIn256Bytes) {
  auto bytes = titled("a").encode();
  ASSERT_EQ(bytes.size(), 256u);
  // The 67 bytes are version and kind (2), title (4 for its length and 1 letter), five empty
  // lengths or counts (20), modified (8), edit tag (16) and parent tag (16).
  EXPECT_EQ(base::to_hex(std::span(bytes).first(67)),
            "0101"
            "0100000061"
            "00000000"
            "00000000"
            "00000000"
            "00000000"
            "00000000"
            "0807060504030201" +
                std::string(32, 'e') + std::string(32, '0'));
  EXPECT_TRUE(std::all_of(bytes.begin() + 67, bytes.end(), [](auto b) { return b == 0; }));
  EXPECT_EQ(decoded_login(bytes), titled("a"));
}

// The lowest version that holds the login, and every version reads back the same.
TEST(Login, VersionsAndRoundTrips) {
  struct Case {
    std::string what;
    Login login;
    std::uint8_t version;
  };
  // The latest optional field in use decides the version: one-time code key 2, passkeys 3,
  // collection 4, password-changed time 5, icon 6.
  std::vector<Case> cases;
  cases.push_back({"plain", titled("t"), 1});
  {
    Login l = titled("t");
    l.username = SecretString("ann");
    l.password = SecretString("pw");
    l.notes = SecretString("line\nline");
    l.websites = {SecretString("https://a.example"), SecretString("b.example")};
    l.tags = {SecretString("home"), SecretString("work")};
    l.parent_tag = tag_of(0x11);
    cases.push_back({"texts and lists", std::move(l), 1});
  }
  {
    Login l = titled("t");
    l.totp = SecretString("JBFHX9CSUMMI2IFV");
    cases.push_back({"one-time code key", std::move(l), 2});
  }
  {
    Login l = titled("t");
    l.passkeys = {a_passkey()};
    cases.push_back({"passkey", std::move(l), 3});
  }
  {
    Login l = titled("t");
    l.collection = id_of(5);
    cases.push_back({"collection", std::move(l), 4});
  }
  {
    Login l = titled("t");
    l.password_changed = 5;
    cases.push_back({"password changed", std::move(l), 5});
  }
  {
    Login l = titled("t");
    // A password-changed time equal to modified counts as absent, so this login needs version 4
    // for its collection and not 5.
    l.password_changed = l.modified;
    l.collection = id_of(5);
    cases.push_back({"password changed at modified", std::move(l), 4});
  }
  {
    Login l = titled("t");
    l.icon = LoginIcon{SecretString("T"), 3, true};
    cases.push_back({"icon", std::move(l), 6});
  }
  {
    Login l = titled("t");
    l.icon = LoginIcon{SecretString("Ä"), 0, false};
    l.totp = SecretString("otpauth://totp/x?secret=AAAA");
    l.passkeys = {a_passkey(), a_passkey()};
    l.collection = id_of(6);
    l.password_changed = 1;
    cases.push_back({"everything", std::move(l), 6});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(c.login.version(), c.version) << c.what;
    auto bytes = c.login.encode();
    EXPECT_EQ(bytes[0], c.version) << c.what;
    EXPECT_EQ(bytes.size() % 256, 0u) << c.what;
    Login expected = c.login;
    if (expected.password_changed == expected.modified) expected.password_changed.reset();
    EXPECT_EQ(decoded_login(bytes), expected) << c.what;
  }
}

// A version-6 login without the fields in between still writes them, empty.
TEST(Login, HigherVersionsWriteTheFieldsBelowThem) {
  Login l = titled("");
  // Since a password-changed time equal to modified reads back as none, with modified at 0 the
  // field's eight zero bytes stand for no time.
  l.modified = 0;
  l.edit_tag = tag_of(0);
  l.icon = LoginIcon{SecretString("X"), 2, true};
  auto bytes = l.encode();
  EXPECT_EQ(base::to_hex(std::span(bytes).first(2 + 4 * 4 + 2 * 4)), "0601" + std::string(48, '0'));
  // Starts after version and kind, four empty texts and two empty lists: 2 + 16 + 8 = 26. The 25
  // bytes are the one-time code key, passkeys, collection, password-changed time and then the
  // icon, which begins at the 01 that marks it as present.
  EXPECT_EQ(base::to_hex(std::span(bytes).subspan(26, 4 + 4 + 1 + 8 + 1 + 4 + 1 + 1 + 1)),
            "00000000"
            "00000000"
            "00"
            "0000000000000000"
            "01"
            "01000000"
            "58"
            "02"
            "01");
}

TEST(Login, PaddingBoundary) {
  // 66 fixed bytes + 190 of title = 256 exactly
  auto exact = titled(std::string(190, 'x')).encode();
  EXPECT_EQ(exact.size(), 256u);
  EXPECT_EQ(decoded_login(exact).title, SecretString(std::string(190, 'x')));
  // One more letter makes 257 bytes, which rounds up to 512.
  EXPECT_EQ(titled(std::string(191, 'x')).encode().size(), 512u);
}

TEST(Collection, EncodingAndRoundTrip) {
  Collection empty;
  auto bytes = empty.encode();
  ASSERT_EQ(bytes.size(), 256u);
  EXPECT_EQ(base::to_hex(std::span(bytes).first(6)), "010200000000");

  Collection c{SecretString("Work"), 77, tag_of(1), tag_of(2)};
  auto r = VaultRecord::decode(id_of(1), c.encode());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, VaultRecord{c});
}

TEST(VaultRecord, DecodingRefusals) {
  const std::string hex = proto::to_string(id_of(1));
  const std::string damaged = "item " + hex + " is damaged: ";
  auto format = [&](int n) {
    return "item " + hex + " has format " + std::to_string(n) +
           ", newer than this program understands; update tovarn-pass";
  };
  auto login = to_vector(titled("a").encode());
  auto with = [](std::vector<std::uint8_t> b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  auto collection = to_vector(Collection{}.encode());
  // The title's length is in bytes 2 to 5, so 0xff in byte 3 makes 0xff01 = 65281, with 256 - 6 =
  // 250 bytes left. Cut at 30, the input has 27 bytes read and 3 left where modified needs 8. An
  // unknown kind is reported as a format, like an unknown version.
  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {with(login, 0, 7), format(7)},
      {with(login, 0, 0), format(0)},
      {with(login, 1, 3), format(3)},
      {with(collection, 0, 2), format(2)},
      {with(login, 255, 1), damaged + "padding is not zero"},
      {{login.begin(), login.begin() + 30},
       damaged + "unexpected end of input: needed 8 bytes, 3 left"},
      {{login.begin(), login.begin() + 1},
       damaged + "unexpected end of input: needed 1 bytes, 0 left"},
      {with(login, 3, 0xff), damaged + "unexpected end of input: needed 65281 bytes, 250 left"},
      // a title that is not UTF-8
      {with(login, 6, 0xff), damaged + "string is not valid UTF-8"},
      {{login.begin(), login.begin() + 67}, "ok"},   // no padding at all
      {{login.begin(), login.begin() + 100}, "ok"},  // padding that is no multiple of 256
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(outcome(VaultRecord::decode(id_of(1), bytes)), text) << base::to_hex(bytes);
  }
}

// A stored version-5 record whose password-changed time equals its modified time reads back
// without one; a version-3 record reads back without the later fields.
TEST(VaultRecord, OlderVersionsLeaveLaterFieldsEmpty) {
  Login l = titled("t");
  l.passkeys = {a_passkey()};
  auto v3 = decoded_login(l.encode());
  EXPECT_FALSE(v3.collection);
  EXPECT_FALSE(v3.password_changed);
  EXPECT_FALSE(v3.icon);
  EXPECT_EQ(v3.passkeys.size(), 1u);

  // Version 5 written by hand with the two times equal.
  Login five = titled("t");
  // Encoding would drop an equal time and choose a lower version, so the record is first made with
  // a differing one.
  five.password_changed = 1;
  auto bytes = to_vector(five.encode());
  ASSERT_EQ(bytes[0], 5);
  // title "t" puts password_changed right after the collection's absent tag
  const std::size_t at = 2 + 5 + 4 * 3 + 4 * 2 + 4 + 4 + 1;
  for (std::size_t i = 0; i < 8; ++i) bytes[at + i] = bytes[at + 8 + i];
  auto read = decoded_login(bytes);
  EXPECT_FALSE(read.password_changed);
}

TEST(ReservedIds, FirstFifteenZeroBytes) {
  EXPECT_EQ(format::kKeyItemId, ItemId{});
  EXPECT_EQ(proto::to_string(format::kSettingsItemId), std::string(31, '0') + "1");
  EXPECT_EQ(proto::to_string(format::kPadlockItemId), std::string(31, '0') + "2");
  // The sixteenth byte numbers the reserved ids, so 0xff is the last of them.
  ItemId last_ff = format::reserved_id(0xff);
  for (const ItemId& id : {format::kKeyItemId, format::kSettingsItemId, last_ff}) {
    EXPECT_TRUE(format::is_reserved(id));
    EXPECT_EQ(outcome(format::check_entry_id(id)),
              "item " + proto::to_string(id) + " is not an entry");
  }
  ItemId entry{};
  // Byte 14 is the last of the fifteen that must be zero, so setting it is enough to make this an
  // entry's id.
  entry.bytes[14] = 1;
  EXPECT_FALSE(format::is_reserved(entry));
  EXPECT_TRUE(format::check_entry_id(entry));
  EXPECT_FALSE(format::is_reserved(id_of(1, 0)));
}

}  // namespace
}  // namespace tovarn::vault
