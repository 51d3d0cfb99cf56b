// The Bitwarden export reader: the hand-written exports of tests/data, every refusal text, the
// passkeys (checked against openssl), the small decoders, and importing the exports twice into a
// real pass.db.
#include "tovarn/import/bitwarden.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "import_testing.hpp"
#include "tovarn/passkey/key.hpp"
#include "tovarn/passkey/webauthn.hpp"

namespace tovarn::import {
namespace {
using namespace testing;

// Builds the string from the iterator range, so a zero byte inside would be kept and compared too;
// the user handle is bytes and would otherwise be hard to read in a failure.
std::string bytes_text(std::span<const std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// An export of one login item whose "login" object ends with these members.
std::string one_login(std::string_view login_members, std::string_view item_members = "") {
  // Doubled braces stand for literal ones, and a separator is filled in only when there are
  // members to separate, so one_login("") gives
  // {"items":[{"type":1,"name":"Site","login":{"username":"u"}}]}. The login members follow
  // "username", so a case can repeat that name and the later value counts: "username":false below
  // is refused as no text.
  return fmt::format(
      R"({{"items":[{{"type":1,"name":"Site"{}{},"login":{{"username":"u"{}{}}}}}]}})",
      item_members.empty() ? "" : ",", item_members, login_members.empty() ? "" : ",",
      login_members);
}

class BitwardenFixture : public ::testing::Test {
 protected:
  // Reads a file of the test data. A gtest fatal assertion can't be used in a function that
  // returns a value, so a refused file is recorded with ADD_FAILURE and an empty Import is
  // returned. The tests therefore assert the number of logins before they index into them.
  static Import read(std::string_view name) {
    auto read = read_bitwarden(read_text(data_path(name)));
    if (!read) {
      ADD_FAILURE() << base::error_chain(read.error());
      return {};
    }
    return std::move(*read);
  }
};

TEST_F(BitwardenFixture, ReadsEveryKindOfItem) {
  const Import import = read("export.json");
  // Only items of the login kind land in logins. The other kinds and the items in the trash are
  // merely counted, and this has to be fatal because the indexes 0 to 3 are used below.
  ASSERT_EQ(import.logins.size(), 4u);
  EXPECT_EQ(import.secure_notes, 1u);
  EXPECT_EQ(import.cards, 1u);
  EXPECT_EQ(import.identities, 1u);
  EXPECT_EQ(import.ssh_keys, 1u);
  EXPECT_EQ(import.unknown_kind, 2u);
  EXPECT_EQ(import.in_trash, 2u);
  EXPECT_EQ(import.totp_keys, 1u);
  // One field from Bank (Colour), ten from Example and one from the third login, whose refused
  // one-time code key is turned into a field: 1 + 10 + 1 = 12. That refused key is also why
  // totp_keys is 1 and not 2.
  EXPECT_EQ(import.fields_to_notes, 12u);
  EXPECT_EQ(import.passkeys, 1u);
  // Agrees with the two problems listed below: a passkey that can't be taken costs only itself,
  // while its login is still imported and the reason is kept for the user.
  EXPECT_EQ(import.passkeys_left_out, 2u);
  EXPECT_EQ(import.in_recycle_bin, 0u);
  EXPECT_EQ(import.attachments, 0u);
  EXPECT_EQ(texts_of(import.passkey_problems),
            (std::vector<std::string>{
                "Example: its key is \"ECDSA P-384\"; tovarn pass takes ECDSA P-256 keys only",
                "A login: its key is not base64"}));

  const auto& bank = import.logins[0];
  EXPECT_EQ(bank.title, std::string_view("Bank"));
  EXPECT_EQ(bank.username, std::string_view("alice"));
  EXPECT_EQ(bank.password, std::string_view("hunter2"));
  EXPECT_EQ(bank.totp, std::string_view("otpauth://totp/?secret=JBFHX9CSUMMI2IFV"));
  // The website made of two spaces comes through as it is: the reader neither trims nor drops
  // blank addresses.
  EXPECT_EQ(texts_of(bank.websites),
            (std::vector<std::string>{"https://bank.example.com/login", "  "}));
  // The folder's later name, then the known collections in their order; the vault merges the
  // repeated name when it stores the login.
  EXPECT_EQ(texts_of(bank.tags), (std::vector<std::string>{"Banking", "Family", "Banking"}));
  EXPECT_EQ(bank.notes, std::string_view("Front door\n\nImported fields:\nColour: blue"));
  EXPECT_TRUE(bank.passkeys.empty());
  EXPECT_FALSE(bank.icon);
  EXPECT_FALSE(bank.collection);

  const auto& example = import.logins[1];
  EXPECT_EQ(example.title, std::string_view("Example"));
  EXPECT_TRUE(example.tags.empty()) << "a folder id that names no folder";
  EXPECT_TRUE(example.totp.empty());
  // Values that are not strings are written as compact JSON: true, 42 and 1.5 as they stand, lists
  // and objects without spaces. The members of the object are not sorted, "z" stays before "a", so
  // a JSON type that orders its keys by name would break this text.
  EXPECT_EQ(example.notes, std::string_view("Imported fields:\n"
                                            "Text: plain\n"
                                            "Hidden: secret\n"
                                            "Yes: true\n"
                                            "No: false\n"
                                            "Count: 42\n"
                                            "Below: -7\n"
                                            "Ratio: 1.5\n"
                                            "List: [1,\"two\",null]\n"
                                            "Object: {\"z\":1,\"a\":[true]}\n"
                                            "Field: nameless"));
  ASSERT_EQ(example.passkeys.size(), 1u);
  const auto& passkey = example.passkeys[0];
  // These are the 16 bytes of the GUID a1b2c3d4-e5f6-4718-9a0b-c1d2e3f4a5b6, two hex digits to a
  // byte in written order, with no swapping of its first groups.
  EXPECT_EQ(passkey.credential_id, (Bytes{0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x47, 0x18, 0x9a,
                                          0x0b, 0xc1, 0xd2, 0xe3, 0xf4, 0xa5, 0xb6}));
  EXPECT_EQ(passkey.rp_id, "example.com");
  EXPECT_EQ(passkey.rp_name, std::string_view("Example"));
  EXPECT_EQ(bytes_text(passkey.user_handle), "user-handle");
  EXPECT_EQ(passkey.user_name, std::string_view("bob@example.com"));
  EXPECT_EQ(passkey.display_name, std::string_view("Bob"));
  // Milliseconds since 1970: 1709287200 seconds is 2024-03-01T10:00:00Z, and the last 500 is half
  // a second from the fraction.
  EXPECT_EQ(passkey.created, 1709287200500u);
  // The stored key has to be the PKCS#8 file byte for byte, so decoding may not re-encode it. It
  // is copied into Bytes to have a type that compares with what read_bytes returns.
  EXPECT_EQ(Bytes(passkey.private_key.begin(), passkey.private_key.end()),
            read_bytes(data_path("p256.pk8")));

  const auto& router = import.logins[2];
  EXPECT_TRUE(router.totp.empty());
  // A key that is refused is not lost: totp stays empty and the text goes to the notes under the
  // name TOTP, unchanged.
  EXPECT_EQ(router.notes, std::string_view("Imported fields:\nTOTP: not a key!"));

  const auto& nameless = import.logins[3];
  EXPECT_TRUE(nameless.title.empty());
  EXPECT_TRUE(nameless.username.empty());
  EXPECT_TRUE(nameless.notes.empty());
}

// The imported key signs a sign-in that openssl verifies with the public key it derives from the
// key file itself.
TEST_F(BitwardenFixture, TheImportedPasskeySignsWhatOpensslVerifies) {
  const Import import = read("export.json");
  ASSERT_EQ(import.logins.size(), 4u);
  ASSERT_EQ(import.logins[1].passkeys.size(), 1u);
  IMPORT_VALUE(key, passkey::key::load_key(import.logins[1].passkeys[0].private_key));
  const Bytes challenge = {1, 2, 3, 4, 5, 6, 7, 8};
  IMPORT_VALUE(assertion,
               passkey::webauthn::sign_assertion(key, "example.com", "https://login.example.com",
                                                 std::nullopt, challenge));
  // A WebAuthn signature covers the authenticator data followed by the SHA-256 hash of the client
  // data. The message is put together here in that order; with the parts swapped or the hash left
  // out, openssl would refuse the signature.
  Bytes message = assertion.authenticator_data;
  // The hash must be taken over the very bytes that sign_assertion returned. Parsing the JSON and
  // writing it again could change spacing or member order, and with that the hash.
  const auto client_hash = passkey::webauthn::sha256(
      std::span(reinterpret_cast<const std::uint8_t*>(assertion.client_data_json.data()),
                assertion.client_data_json.size()));
  message.insert(message.end(), client_hash.begin(), client_hash.end());

  TempDir dir;
  write_bytes(dir / "message", message);
  write_bytes(dir / "signature", assertion.signature);
  run({"openssl", "pkey", "-inform", "DER", "-in", data_path("p256.pk8").string(), "-pubout",
       "-out", (dir / "public.pem").string()});
  // The dgst command hashes the message file itself with SHA-256, so the file holds the unhashed
  // message. It expects an ECDSA signature in DER form, which is what sign_assertion has to
  // deliver.
  EXPECT_EQ(run({"openssl", "dgst", "-sha256", "-verify", (dir / "public.pem").string(),
                 "-signature", (dir / "signature").string(), (dir / "message").string()}),
            "Verified OK\n");
}

TEST(ReadBitwarden, RefusesWhatIsNoBitwardenExport) {
  const std::string deep_list = std::string(200, '[') + std::string(200, ']');
  // Each row pairs an input with the part of the refusal after its common prefix. Item numbers
  // start at 0 and count items of every kind, so a broken login after a secure note is item 1. A
  // type has to be a non-negative JSON integer: 1.0, "1" and null are refused, and so is
  // 18446744073709551616, which is 2^64 and one more than 64 unsigned bits can hold.
  const std::pair<std::string, std::string> cases[] = {
      {R"([])", "the file is not a JSON object"},
      {R"("items")", "the file is not a JSON object"},
      {R"({})", "there is no list of items"},
      {R"({"items":{}})", "there is no list of items"},
      {R"({"items":[],"folders":[1]})", "an entry of folders is not an object"},
      {R"({"items":[],"folders":[],"collections":[{},null]})",
       "an entry of collections is not an object"},
      {R"({"items":[{"type":2},3]})", "item 1 is not an object"},
      {R"({"items":[{"name":"x"}]})", "item 0 has no type"},
      {R"({"items":[{"type":1.0}]})", "item 0 has no type"},
      {R"({"items":[{"type":"1"}]})", "item 0 has no type"},
      {R"({"items":[{"type":-1}]})", "item 0 has no type"},
      {R"({"items":[{"type":null}]})", "item 0 has no type"},
      {R"({"items":[{"type":18446744073709551616}]})", "item 0 has no type"},
      {R"({"items":[{"type":2},{"type":1}]})", "login item 1 has no login data"},
      {R"({"items":[{"type":1,"login":null}]})", "login item 0 has no login data"},
      {R"({"items":[{"type":1,"login":[]}]})", "login item 0 has no login data"},
      {one_login(R"("uris":{})"), "uris of item 0 is not a list"},
      {one_login(R"("uris":["https://a"])"), "a URI of item 0 is not an object"},
      {one_login(R"("uris":[{"uri":5}])"), "uri of item 0 is not text"},
      {one_login("", R"("collectionIds":"c")"), "collectionIds of item 0 is not a list"},
      {one_login(R"("totp":123456)"), "totp of item 0 is not text"},
      {one_login("", R"("fields":{})"), "fields of item 0 is not a list"},
      {one_login("", R"("fields":["x"])"), "a field of item 0 is not an object"},
      {one_login("", R"("fields":[{"name":1,"value":"v"}])"), "name of item 0 is not text"},
      {one_login(R"("fido2Credentials":{})"), "fido2Credentials of item 0 is not a list"},
      {one_login(R"("username":false)"), "username of item 0 is not text"},
      {one_login(R"("password":[])"), "password of item 0 is not text"},
      {one_login("", R"("notes":{})"), "notes of item 0 is not text"},
      // The first shape error in reading order is the one reported.
      {one_login(R"("uris":[1],"totp":1)", R"("fields":[1])"), "a URI of item 0 is not an object"},
      {one_login(R"("totp":1)", R"("fields":[1])"), "totp of item 0 is not text"},
  };
  for (const auto& [json, what] : cases) {
    // The outcome is the whole error text, or "ok" when the read succeeds, so an input that is
    // wrongly accepted fails the comparison as well.
    EXPECT_EQ(outcome(read_bitwarden(json)), "not a Bitwarden export: " + what) << json;
  }
}

TEST(ReadBitwarden, RefusesTextThatIsNoJson) {
  // In the broken token the opening quote and 31 letters make 32 characters, after which the
  // ellipsis stands for the rest. The NUL is appended as a char because a C string literal would
  // end there. In the last row the second of the 130 braces is already a syntax error, yet the
  // depth is what gets reported: nesting has to be checked before the parser runs.
  const std::pair<std::string, std::string> cases[] = {
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"{\"items\":[]}\n,",
       "parse error at line 2, column 1: syntax error while parsing value - unexpected ','; "
       "expected end of input"},
      // A long broken token is quoted short: it may be a password.
      {"{\"items\":[],\"p\":\"" + std::string(100, 'x') + "\n\"}",
       "parse error at line 2, column 0: syntax error while parsing value - invalid string: "
       "control character U+000A (LF) must be escaped to \\u000A or \\n; last read: '\"" +
           std::string(31, 'x') + "…'"},
      {std::string("{\"items\":[]}") + '\0' + "junk", "the file holds a NUL character"},
      {std::string(129, '[') + std::string(129, ']'), "nested deeper than 128 levels"},
      {"{\"items\":[{\"fields\":[" + std::string(130, '{') + "]}]}",
       "nested deeper than 128 levels"},
  };
  for (const auto& [json, text] : cases) {
    auto result = read_bitwarden(json);
    // Fatal, because error() may only be asked of a failed result. The input is cut to 40
    // characters to keep the message short for the deeply nested rows.
    ASSERT_FALSE(result) << json.substr(0, 40);
    ASSERT_TRUE(result.error().is<ImportError::Json>());
    EXPECT_EQ(error_text(result.error()), "not a JSON file: " + text);
  }
  // Brackets inside strings are no nesting, and an escaped quote does not end a string.
  const std::string quoted = "{\"items\":[],\"x\":\"" + std::string(300, '[') + "\\\"{{\"}";
  // Three hundred brackets would be far over the limit of 128 if those inside a string were
  // counted. The member "x" is not known to the reader and does not disturb it.
  EXPECT_EQ(outcome(read_bitwarden(quoted)), "ok");
}

TEST(ReadBitwarden, TakesNestingUpTo128Levels) {
  // Levels 1 to 5 are the export, "items", the item, "fields" and the field.
  const std::string value = std::string(123, '[') + std::string(123, ']');
  // Five levels from the wrapping plus 123 lists make exactly 128, the deepest that is still read.
  // If one_login gains or loses a level, the 123 has to change with it.
  const auto json = one_login("", R"("fields":[{"name":"deep","value":)" + value + "}]");
  IMPORT_VALUE(import, read_bitwarden(json));
  ASSERT_EQ(import.logins.size(), 1u);
  EXPECT_EQ(import.logins[0].notes, "Imported fields:\ndeep: " + value);
  // One more list around the same value makes 124 lists and 129 levels, which is refused.
  EXPECT_EQ(outcome(read_bitwarden(
                one_login("", R"("fields":[{"name":"deep","value":[)" + value + "]}]"))),
            "not a JSON file: nested deeper than 128 levels");
}

TEST(ReadBitwarden, EncryptedExportsAreRefusedWhateverElseTheyHold) {
  const std::string encrypted =
      "this Bitwarden export is encrypted; export again as plain JSON (\".json\", not "
      "\"encrypted\")";
  // The mark is looked at before the items: this login would otherwise be read, and the next
  // input, which has no items at all, would be refused for that instead. Only the JSON value true
  // counts as the mark, so the text "true" and the number 1 are read as plain exports.
  EXPECT_EQ(outcome(read_bitwarden(R"({"encrypted":true,"items":[{"type":1,"login":{}}]})")),
            encrypted);
  EXPECT_EQ(outcome(read_bitwarden(R"({"encrypted":true})")), encrypted);
  EXPECT_EQ(outcome(read_bitwarden(R"({"encrypted":false,"items":[]})")), "ok");
  EXPECT_EQ(outcome(read_bitwarden(R"({"encrypted":"true","items":[]})")), "ok");
  EXPECT_EQ(outcome(read_bitwarden(R"({"encrypted":1,"items":[]})")), "ok");
}

TEST(ReadBitwarden, ItemsAndTheirSmallerRules) {
  IMPORT_VALUE(empty, read_bitwarden(R"({"items":[]})"));
  // Compares the whole struct, so a count or list that an empty export should leave untouched
  // can't slip by.
  EXPECT_EQ(empty, Import{});

  // Types 0, 9 and -0 are integers and so merely unknown, three in all. A deletedDate that is
  // anything but null puts an item in the trash, even false, and this is decided before the type
  // is looked at: one trashed item has text as its type and the other has none, yet neither is
  // refused.
  IMPORT_VALUE(kinds, read_bitwarden(R"({"items":[
      {"type":2,"deletedDate":null},{"type":0},{"type":9},{"type":-0},
      {"deletedDate":"x","type":"not looked at"},{"deletedDate":false}]})"));
  EXPECT_EQ(kinds.secure_notes, 1u);
  EXPECT_EQ(kinds.unknown_kind, 3u);
  EXPECT_EQ(kinds.in_trash, 2u);

  // Folder and collection entries without string ids or names are skipped; a later entry of an
  // id replaces the name; ids that name nothing add no tag.
  IMPORT_VALUE(tags, read_bitwarden(R"({
      "folders":[{"id":"f","name":"First"},{"id":"f","name":"Second"},{"id":"g"},{"name":"h"}],
      "collections":"not a list",
      "items":[{"type":1,"login":{},"folderId":"f","collectionIds":["f"]},
               {"type":1,"login":{},"folderId":"g"},
               {"type":1,"login":{},"folderId":5}]})"));
  ASSERT_EQ(tags.logins.size(), 3u);
  // The collection id "f" adds nothing here, although a folder has that id: folders and
  // collections are looked up separately, and a "collections" member that is no list counts as
  // having no entries.
  EXPECT_EQ(texts_of(tags.logins[0].tags), std::vector<std::string>{"Second"});
  EXPECT_TRUE(tags.logins[1].tags.empty());
  // A folderId that is not text is passed over without an error, unlike a collectionIds that is
  // not a list, which refuses the export.
  EXPECT_TRUE(tags.logins[2].tags.empty());

  // A one-time code key that the vault refuses comes first among the fields.
  IMPORT_VALUE(totp, read_bitwarden(one_login(R"("totp":"??")",
                                              R"("notes":"n","fields":[{"value":"v","type":3},
                                               {"name":"a","value":"b","type":1}])")));
  // The field of type 3 is left out of the notes and out of the count, so the 2 fields are the
  // refused key and "a". Note that the key stands first although the export's own fields are
  // listed elsewhere in the item.
  EXPECT_EQ(totp.logins[0].notes, std::string_view("n\n\nImported fields:\nTOTP: ??\na: b"));
  EXPECT_EQ(totp.fields_to_notes, 2u);
  EXPECT_EQ(totp.totp_keys, 0u);
}

// One passkey entry after another, each taken or refused with its reason.
TEST(ReadBitwarden, PasskeyProblems) {
  const std::string p256 = read_text(data_path("p256.pk8"));
  // The entry's key is encoded from the file when the test runs, so the table can't drift away
  // from the test data.
  const std::string p256_b64 = passkey::webauthn::encode_base64url(
      std::span(reinterpret_cast<const std::uint8_t*>(p256.data()), p256.size()));
  const std::string p384 = read_text(data_path("p384.pk8"));
  // The key is loaded here just for its error, so that the expected text below follows the wording
  // of load_key. The load has to fail, or there would be no error to quote.
  const auto p384_load = passkey::key::load_key(
      std::span(reinterpret_cast<const std::uint8_t*>(p384.data()), p384.size()));
  ASSERT_FALSE(p384_load);
  const std::string p384_b64 = passkey::webauthn::encode_base64url(
      std::span(reinterpret_cast<const std::uint8_t*>(p384.data()), p384.size()));
  // Makes an entry that is taken as it stands; its credential id "b64.AQ" is the single byte 1.
  // The members passed in are appended and so repeat an earlier name, and the later value wins.
  // That lets each row spoil one thing in an otherwise good entry.
  const auto good = [&](std::string_view replaced) {
    return fmt::format(
        R"({{"keyAlgorithm":"ECDSA","keyCurve":"P-256","keyValue":"{}","credentialId":"b64.AQ",)"
        R"("rpId":"example.com"{}}})",
        p256_b64, replaced);
  };
  // An empty problem means that the passkey is taken. Null reads like empty text, hence "ECDSA "
  // with nothing after the space, while another JSON type is a problem of its own. An unreadable
  // date in text form is tolerated, but the number 0 is not. The P-384 key passes the check of the
  // stated curve, which still says P-256, and is stopped only when it is loaded.
  const std::pair<std::string, std::string> cases[] = {
      {good(""), ""},
      {good(R"(,"userHandle":"","rpName":null,"creationDate":"yesterday")"), ""},
      {"5", "it is not an object"},
      {good(R"(,"keyAlgorithm":1)"), "its keyAlgorithm is not text"},
      {good(R"(,"keyCurve":["P-256"])"), "its keyCurve is not text"},
      {good(R"(,"keyAlgorithm":"RSA")"),
       "its key is \"RSA P-256\"; tovarn pass takes ECDSA P-256 keys only"},
      {good(R"(,"keyCurve":"p-256")"),
       "its key is \"ECDSA p-256\"; tovarn pass takes ECDSA P-256 keys only"},
      {good(R"(,"keyCurve":null)"),
       "its key is \"ECDSA \"; tovarn pass takes ECDSA P-256 keys only"},
      {good(R"(,"keyValue":"a")"), "its key is not base64"},
      {good(R"(,"keyValue":"")"),
       "its key does not load: " + base::error_chain(passkey::key::load_key({}).error())},
      {good(fmt::format(R"(,"keyValue":"{}")", p384_b64)),
       "its key does not load: " + base::error_chain(p384_load.error())},
      {good(R"(,"credentialId":"b64.")"), "its credential id is unreadable"},
      {good(R"(,"credentialId":"a1b2c3d4e5f647189a0bc1d2e3f4a5b6")"),
       "its credential id is unreadable"},
      {good(R"(,"credentialId":null)"), "its credential id is unreadable"},
      {good(R"(,"credentialId":7)"), "its credentialId is not text"},
      {good(R"(,"rpId":"")"), "it names no site"},
      {good(R"(,"rpId":null)"), "it names no site"},
      {good(R"(,"userHandle":"*")"), "its user handle is not base64"},
      {good(R"(,"userName":1)"), "its userName is not text"},
      {good(R"(,"creationDate":0)"), "its creationDate is not text"},
  };
  for (const auto& [entry, problem] : cases) {
    auto read = read_bitwarden(one_login(fmt::format(R"("fido2Credentials":[{}])", entry)));
    // Even an entry that is just the number 5 may not refuse the export: problems with passkeys
    // are collected, and the login around them is kept.
    ASSERT_TRUE(read) << entry << ": " << base::error_chain(read.error());
    ASSERT_EQ(read->logins.size(), 1u);
    if (problem.empty()) {
      EXPECT_EQ(read->passkeys, 1u) << entry;
      EXPECT_EQ(read->logins[0].passkeys.size(), 1u) << entry;
      EXPECT_TRUE(read->passkey_problems.empty()) << entry;
    } else {
      EXPECT_EQ(read->passkeys, 0u) << entry;
      EXPECT_EQ(read->passkeys_left_out, 1u) << entry;
      EXPECT_TRUE(read->logins[0].passkeys.empty()) << entry;
      // Exactly one reason is given for an entry, with the title of its login in front.
      EXPECT_EQ(texts_of(read->passkey_problems), std::vector<std::string>{"Site: " + problem})
          << entry;
    }
  }
}

TEST(ParseUtcTime, ReadsTheExportsTimes) {
  // The day is checked against 1 to 31 but not against the month, so 30 February 2024 rolls over
  // to 1 March, as that February has 29 days. Second 60 is taken for leap seconds and lands on the
  // next minute; 61 is refused. Digits past the milliseconds are cut, not rounded: .123456 gives
  // 123. A long run of zeros is still 0, whereas a number too large is refused and must not wrap
  // round.
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-30T10:00:00Z", 1709287200000},
      {"2024-03-01T10:00:00Z", 1709287200000},
      {"2024-03-01T10:00:00.5Z", 1709287200500},
      {"2024-03-01T10:00:00.123456Z", 1709287200123},
      {"2024-03-01T10:00:00.Z", 1709287200000},
      {"2024-3-1T10:0:0Z", 1709287200000},
      {"2016-12-31T23:59:60Z", 1483228800000},
      {"2024-12-31T23:59:59.999Z", 1735689599999},
      {"9999-12-31T23:59:59Z", 253402300799000},
      {"1969-12-31T00:00:00Z", std::nullopt},
      {"1969-12-31T23:59:59.999Z", std::nullopt},
      {"10000-01-01T00:00:00Z", std::nullopt},
      {"100000000000000000000000002024-01-01T00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00000000000000000000000000000Z", 1704067200000},
      {"2024-01-01T00:00:99999999999999999999999999999Z", std::nullopt},
      {"2024-01-01T10:00:00+01:00", std::nullopt},
      {"2024-01-01T10:00:00", std::nullopt},
      {"2024-01-01 10:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-00-01T00:00:00Z", std::nullopt},
      {"2024-01-00T00:00:00Z", std::nullopt},
      {"2024-01-32T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:60:00Z", std::nullopt},
      {"2024-01-01T00:00:61Z", std::nullopt},
      {"2024-01-01T00:00:00.5aZ", std::nullopt},
      {"-2024-01-01T00:00:00Z", std::nullopt},
      {"2024--01-01T00:00:00Z", std::nullopt},
      {"+2024-01-01T00:00:00Z", std::nullopt},
      {"2024-01-01T00:00Z", std::nullopt},
      {"Z", std::nullopt},
      {"", std::nullopt},
  };
  // The result is in milliseconds. The first row shows why it is optional: 0 is a real time, the
  // start of 1970, and can't double as a sign of failure.
  for (const auto& [text, ms] : cases) EXPECT_EQ(parse_utc_time(text), ms) << text;
}

TEST(DecodeCredentialId, PrefixedBase64OrAGuid) {
  // With the prefix "b64." the rest is base64, and it has to give at least one byte, so "b64." and
  // "b64.=" are refused. Without it the text must contain a hyphen and 32 hex digits. Where the
  // hyphens stand does not matter and anything after the last digit is ignored, but 31 digits, a
  // space between the groups or a text with no hyphen are refused.
  const std::pair<std::string_view, std::optional<Bytes>> cases[] = {
      {"b64.AQID", Bytes{1, 2, 3}},
      {"b64.+/8=", Bytes{0xfb, 0xff}},
      {"b64.-_8", Bytes{0xfb, 0xff}},
      {"b64.", std::nullopt},
      {"b64.=", std::nullopt},
      {"b64.*", std::nullopt},
      {"b64.a b", std::nullopt},
      {"a1b2c3d4-e5f6-4718-9a0b-c1d2e3f4a5b6",
       Bytes{0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x47, 0x18, 0x9a, 0x0b, 0xc1, 0xd2, 0xe3, 0xf4,
             0xa5, 0xb6}},
      {"A1B2C3D4-E5F6-4718-9A0B-C1D2E3F4A5B6zz!",
       Bytes{0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x47, 0x18, 0x9a, 0x0b, 0xc1, 0xd2, 0xe3, 0xf4,
             0xa5, 0xb6}},
      {"-000102030405060708090a0b0c0d0e0f-",
       Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"a1b2c3d4-e5f6-4718-9a0b-c1d2e3f4a5b", std::nullopt},
      {"g1b2c3d4-e5f6-4718-9a0b-c1d2e3f4a5b6", std::nullopt},
      {"a1b2c3d4-e5f6-4718-9a0b c1d2e3f4a5b6", std::nullopt},
      {"a1b2c3d4e5f647189a0bc1d2e3f4a5b6", std::nullopt},
      {"AQIDBA", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(decode_credential_id(text), bytes) << text;
}

TEST(DecodeBase64, EitherAlphabetTrailingPaddingIgnored) {
  // Six bits a character: "+/+/" is 62, 63, 62, 63, which regroup to fb ff bf. Both alphabets may
  // even be mixed in one text. Any number of "=" at the end is dropped, but one in the middle is
  // refused. The five characters of "dXNlc" leave a single one over, whose 6 bits can't fill a
  // byte.
  const std::pair<std::string_view, std::optional<Bytes>> cases[] = {
      {"", Bytes{}},
      {"+/+/", Bytes{0xfb, 0xff, 0xbf}},
      {"-_-_", Bytes{0xfb, 0xff, 0xbf}},
      {"+_-/", Bytes{0xfb, 0xff, 0xbf}},
      {"dXNlcg==", Bytes{'u', 's', 'e', 'r'}},
      {"dXNlcg", Bytes{'u', 's', 'e', 'r'}},
      {"dXNlcg=====", Bytes{'u', 's', 'e', 'r'}},
      {"dXNlc", std::nullopt},
      {"dX=Nl", std::nullopt},
      {"dXNl cg", std::nullopt},
      {"dXNl.cg", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) {
    const auto decoded = decode_base64(text);
    // Keeps a refusal apart from an empty result: "" decodes to no bytes and is a success. That is
    // why an empty keyValue is reported above as a key that does not load, not as bad base64.
    EXPECT_EQ(
        decoded ? std::optional<Bytes>(Bytes(decoded->begin(), decoded->end())) : std::nullopt,
        bytes)
        << text;
  }
}

using ImportBitwarden = VaultFile;

TEST_F(ImportBitwarden, ImportingAnExportAgainAddsNothingAndItsNewPasskeysJoin) {
  const std::string text = read_text(data_path("export.json"));
  IMPORT_VALUE(first_read, read_bitwarden(text));
  IMPORT_VALUE(first, to_vault_items(store, keyring, std::move(first_read)));
  EXPECT_EQ(first, (ImportOutcome{.added = 4, .duplicates = 0, .passkeys_added = 0}));
  EXPECT_EQ(live_rows(), "4\n");

  // The text is parsed again because the first Import was moved into the vault call. All four
  // logins are now found there, including the one with neither title nor username.
  IMPORT_VALUE(second_read, read_bitwarden(text));
  IMPORT_VALUE(second, to_vault_items(store, keyring, std::move(second_read)));
  EXPECT_EQ(second, (ImportOutcome{.added = 0, .duplicates = 4, .passkeys_added = 0}));
  EXPECT_EQ(live_rows(), "4\n");

  // The list is kept in a variable because find returns a pointer into it.
  const auto entries = listed();
  const auto* bank = find(entries, "Bank");
  ASSERT_NE(bank, nullptr);
  // Stored tags are in lower case and without repeats: the reader's Banking, Family, Banking
  // became these two.
  EXPECT_EQ(texts_of(bank->login.tags), (std::vector<std::string>{"banking", "family"}));

  IMPORT_VALUE(again_read, read_bitwarden(read_text(data_path("export_again.json"))));
  IMPORT_VALUE(again, to_vault_items(store, keyring, std::move(again_read)));
  // The one login of this export is a duplicate of Example but brings a passkey that the vault
  // lacks, so it counts in both numbers while no row is added.
  EXPECT_EQ(again, (ImportOutcome{.added = 0, .duplicates = 1, .passkeys_added = 1}));
  EXPECT_EQ(live_rows(), "4\n");

  const auto after = listed();
  const auto* example = find(after, "Example");
  ASSERT_NE(example, nullptr);
  EXPECT_EQ(example->login.password, std::string_view("correct horse"));
  // The stored passkey keeps its place and the new one goes behind it; the indexes below depend on
  // that order. The password of the vault's login stays as it was.
  ASSERT_EQ(example->login.passkeys.size(), 2u);
  EXPECT_EQ(Bytes(example->login.passkeys[0].private_key.begin(),
                  example->login.passkeys[0].private_key.end()),
            read_bytes(data_path("p256.pk8")));
  EXPECT_EQ(example->login.passkeys[1].credential_id,
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(Bytes(example->login.passkeys[1].private_key.begin(),
                  example->login.passkeys[1].private_key.end()),
            read_bytes(data_path("p256_b.pk8")));
  EXPECT_EQ(example->login.passkeys[1].created, 1714552200000u);
}

}  // namespace
}  // namespace tovarn::import
