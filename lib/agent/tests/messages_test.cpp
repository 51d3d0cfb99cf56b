/*
 * Checks the JSON codec for requests and answers in three ways: text to value, value to exact
 * bytes, and value to bytes and back. The two reading tests are tables whose rows give a frame and
 * either the value it decodes to or the full text of the fault, so wording, tag order and columns
 * are all pinned. The small builders at the top make frames with one part left open, which lets a
 * row vary a single member. plain_create is the value that matches create_with's text, so those
 * two have to change together.
 */
#include "tovarn/agent/messages.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "messages_samples.hpp"

namespace tovarn::agent {
namespace {

using protocol::decode_request;
using protocol::decode_response;
using protocol::encode_request;
using protocol::encode_response;
using samples::text;

// Fault texts are compared whole, so the order, the backticks and the commas have to match the
// decoder's message exactly. A new request tag belongs at the same place here as in that message.
const char* const kAllTags =
    "one of `hello`, `pair`, `logins`, `fill`, `save`, `keys`, `vaults`, `lock`, `show`, "
    "`passkey-create`, `passkey-get`, `passkey-cancel`, `passkeys`, `passkey-use`";

std::string unknown_tag(std::string_view tag, std::string_view at) {
  return fmt::format("unknown variant `{}`, expected {} at {}", tag, kAllTags, at);
}

// A passkey-create request with `options` members spliced in after the required ones.
std::string create_with(std::string_view extra) {
  // `extra` lands directly after the last required member, so it needs its own leading comma, as
  // in `,"timeout":0`; an empty string gives the plain request. Doubled braces are fmt's escape
  // for one literal brace. The closing run at the end is therefore the placeholder's own brace
  // followed by the two that end `options` and the request.
  return fmt::format(
      R"({{"type":"passkey-create","token":"t","request":"1/0/a","origin":"https://a.example",)"
      R"("options":{{"challenge":"Y2g","rp_name":"A","user_id":"dQ","user_name":"u"{}}}}})",
      extra);
}
// Takes the whole `options` value rather than extra members, so that a row can pass an array, or
// an object that lacks the challenge.
std::string get_with(std::string_view options) {
  return fmt::format(
      R"({{"type":"passkey-get","token":"t","request":"r","origin":"o","options":{}}})", options);
}
// `page` is raw JSON, so a text has to bring its own quotes. This lets the rows try a string, a
// map, a list or null in the same place.
std::string show_with(std::string_view page) {
  return fmt::format(R"({{"type":"show","page":{}}})", page);
}
// Puts raw and possibly broken JSON under `x`, a member that hello does not have. The text before
// it fills 20 columns, so `member` starts at column 21 and the expected columns follow by
// counting: in `[1,]` the closing bracket is the fourth byte, hence column 24. The fault rows
// built on this show that an ignored member must still be well-formed.
std::string hello_with(std::string_view member) {
  return fmt::format(R"({{"type":"hello","x":{}}})", member);
}

// Has to equal what create_with("") decodes to. Members not named in the initializer, such as
// display_name and timeout, keep their defaults, so comparing with this value also checks what the
// decoder leaves there when a frame omits them.
Request::PasskeyCreate plain_create() {
  Request::PasskeyCreate c;
  c.token = base::SecretString("t");
  c.request = "1/0/a";
  c.origin = "https://a.example";
  c.options = {.challenge = "Y2g", .rp_name = "A", .user_id = "dQ", .user_name = "u"};
  return c;
}

// A row is either a success or a fault: with an empty `fault` it must carry a `value`, otherwise
// `value` stays unset and is not looked at.
struct ReadCase {
  std::string name;
  std::string json;
  // A fault's whole text, or empty when the frame reads as `value`.
  std::string fault;
  // The default lets fault rows end after their third member.
  std::optional<Request> value = std::nullopt;
};

// Faults fall into two groups. Broken text, or trouble with the object and its tag, is reported
// with a line and column; trouble in the fields of a known variant is reported without them. Thus
// the tag `Hello` gets a position and the page `Device` does not, although both are unknown
// variants.
TEST(Messages, ReadingRequests) {
  // Expected value for the rows that give a timeout as a number. It differs from plain_create in
  // that member alone, so 0 and 2^64-1 must arrive unchanged.
  auto create_timeout = [](std::uint64_t ms) {
    auto c = plain_create();
    c.options.timeout = ms;
    return Request(c);
  };
  auto logins = Request(Request::Logins{base::SecretString("t"), "u"});
  // Limits are tested from both sides. 127 lists inside the request object still read, while the
  // 128th opening bracket, at column 20 + 128 = 148, goes over the limit. A timeout of 2^64-1
  // reads and 2^64 is an invalid value; `1e3` is refused as floating point although it equals
  // 1000. Unknown members may repeat, known ones may not. Faults in members that are present come
  // before missing ones: the last row also lacks a token, yet the number inside `allow` is what
  // gets reported.
  const ReadCase cases[] = {
      // What reads.
      {"hello alone", R"({"type":"hello"})", "", Request::Hello{}},
      {"hello with null token", R"({"type":"hello","token":null})", "", Request::Hello{}},
      {"hello with token", R"({"token":"ab","type":"hello"})", "",
       Request::Hello{base::SecretString("ab")}},
      {"members before type, extra list ignored",
       R"({"token":"t","url":"u","extra":[1,{"a":[]}],"type":"logins"})", "", logins},
      {"an ignored member twice", R"({"type":"logins","x":1,"token":"t","x":"y","url":"u"})", "",
       logins},
      {"space around and inside",
       " \t\r\n{ \"type\" : \"logins\" ,\n\"token\":\"t\",\"url\":\"u\" } \n\t\r", "", logins},
      {"escapes in names and texts", R"({"t\u0079pe":"logins","token":"t","url":"\u0075"})", "",
       logins},
      {"show without page", R"({"type":"show"})", "", Request::Show{ShowPage::Home}},
      {"page device", show_with(R"("device")"), "", Request::Show{ShowPage::Device}},
      {"page as map with null", show_with(R"({"device":null})"), "",
       Request::Show{ShowPage::Device}},
      {"page as map with empty map", show_with(R"({"home":{}})"), "",
       Request::Show{ShowPage::Home}},
      {"timeout absent", create_with(""), "", plain_create()},
      {"timeout null", create_with(R"(,"timeout":null)"), "", plain_create()},
      {"timeout 0", create_with(R"(,"timeout":0)"), "", create_timeout(0)},
      {"timeout 2^64-1", create_with(R"(,"timeout":18446744073709551615)"), "",
       create_timeout(18446744073709551615u)},
      {"type in options ignored", create_with(R"(,"type":5)"), "", plain_create()},
      {"deepest nesting", hello_with(std::string(127, '[') + std::string(127, ']')), "",
       Request::Hello{}},

      // The object as a whole: with a position.
      {"tag in another case", R"({"type":"Hello"})", unknown_tag("Hello", "line 1 column 15")},
      {"tag a number", R"({"type":5})",
       "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {"tag null", R"({"type":null})",
       "invalid type: null, expected variant identifier at line 1 column 12"},
      {"two tags", R"({"type":"hello","type":"hello"})",
       "duplicate field `type` at line 1 column 22"},
      {"no tag", R"({"token":"t"})", "missing field `type` at line 1 column 13"},
      {"empty object", "{}", "missing field `type` at line 1 column 2"},
      {"an array", R"(["hello",null])",
       "invalid type: sequence, expected internally tagged enum Request at line 1 column 14"},
      {"a number", "5",
       "invalid type: integer `5`, expected internally tagged enum Request at "
       "line 1 column 1"},
      {"a string", R"( "x")",
       "invalid type: string \"x\", expected internally tagged enum Request at line 1 column 4"},
      {"null", "null",
       "invalid type: null, expected internally tagged enum Request at line 1 "
       "column 4"},
      {"a second value", R"({"type":"hello"} {})", "trailing characters at line 1 column 18"},
      {"trailing on the next line", "{\"type\":\"hello\"}\n  x",
       "trailing characters at line 2 column 3"},
      {"empty frame", "", "EOF while parsing a value at line 1 column 0"},
      {"white space alone", " \n ", "EOF while parsing a value at line 2 column 1"},
      {"unclosed object", R"({"type":"hello")", "EOF while parsing an object at line 1 column 15"},
      {"unclosed string", R"({"type":"hel)", "EOF while parsing a string at line 1 column 12"},
      {"missing colon", R"({"type" "hello"})", "expected `:` at line 1 column 9"},
      {"missing comma", R"({"type":"hello" "x":1})", "expected `,` or `}` at line 1 column 17"},
      {"trailing comma", R"({"type":"hello",})", "trailing comma at line 1 column 17"},
      {"bare key", R"({type:1})", "key must be a string at line 1 column 2"},
      {"list trailing comma", hello_with("[1,]"), "trailing comma at line 1 column 24"},
      {"list missing comma", hello_with("[1 2]"), "expected `,` or `]` at line 1 column 24"},
      {"unclosed list", R"({"type":"hello","x":[1)",
       "EOF while parsing a list at line 1 column 22"},
      {"bad literal", hello_with("tru"), "expected ident at line 1 column 24"},
      {"leading zero", hello_with("01"), "invalid number at line 1 column 22"},
      {"bare minus", hello_with("-}"), "invalid number at line 1 column 22"},
      {"empty fraction", hello_with("1.}"), "invalid number at line 1 column 23"},
      {"no value", hello_with("}"), "expected value at line 1 column 21"},
      {"bad escape", hello_with(R"("\q")"), "invalid escape at line 1 column 23"},
      {"bad hex escape", hello_with(R"("\u12x4")"), "invalid escape at line 1 column 26"},
      {"lone leading surrogate", hello_with(R"("\ud800x")"),
       "lone leading surrogate in hex escape at line 1 column 27"},
      {"lone trailing surrogate", hello_with(R"("\udc00")"),
       "lone trailing surrogate in hex escape at line 1 column 27"},
      {"control character", hello_with("\"a\tb\""),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 23"},
      {"broken UTF-8", hello_with("\"a\xff\""), "invalid unicode code point at line 1 column 23"},
      {"surrogate in UTF-8", hello_with("\"\xed\xa0\x80\""),
       "invalid unicode code point at line 1 column 22"},
      {"too deep", hello_with(std::string(128, '[') + std::string(128, ']')),
       "recursion limit exceeded at line 1 column 148"},

      // The variant's fields: no position.
      {"two urls", R"({"type":"logins","token":"t","url":"a","url":"b"})", "duplicate field `url`"},
      {"no url", R"({"type":"logins","token":"t"})", "missing field `url`"},
      {"no username nor password", R"({"type":"save","token":"t","url":"u"})",
       "missing field `username`"},
      {"no token nor url", R"({"type":"logins"})", "missing field `token`"},
      {"url a number", R"({"type":"logins","token":"t","url":5})",
       "invalid type: integer `5`, expected a string"},
      {"url null", R"({"type":"logins","token":"t","url":null})",
       "invalid type: null, expected a string"},
      {"token a map", R"({"type":"hello","token":{}})", "invalid type: map, expected a string"},
      {"token true", R"({"type":"lock","token":true})",
       "invalid type: boolean `true`, expected a string"},
      {"page in another case", show_with(R"("Device")"),
       "unknown variant `Device`, expected `home` or `device`"},
      {"page map of another name", show_with(R"({"start":null})"),
       "unknown variant `start`, expected `home` or `device`"},
      {"page map holding a number", show_with(R"({"device":1})"),
       "invalid type: integer `1`, expected unit variant"},
      {"page map holding a map", show_with(R"({"device":{"a":1}})"),
       "invalid type: map, expected unit variant"},
      {"page empty map", show_with("{}"), "invalid value: map, expected map with a single key"},
      {"page map of two", show_with(R"({"home":null,"device":null})"),
       "invalid value: map, expected map with a single key"},
      {"page null", show_with("null"), "invalid type: null, expected string or map"},
      {"page a list", show_with(R"(["home"])"), "invalid type: sequence, expected string or map"},
      {"timeout -1", create_with(R"(,"timeout":-1)"), "invalid value: integer `-1`, expected u64"},
      {"timeout 1500.5", create_with(R"(,"timeout":1500.5)"),
       "invalid type: floating point `1500.5`, expected u64"},
      {"timeout with exponent", create_with(R"(,"timeout":1e3)"),
       "invalid type: floating point `1e3`, expected u64"},
      {"timeout 2^64", create_with(R"(,"timeout":18446744073709551616)"),
       "invalid value: integer `18446744073709551616`, expected u64"},
      {"timeout a string", create_with(R"(,"timeout":"5")"),
       "invalid type: string \"5\", expected u64"},
      {"display_name null", create_with(R"(,"display_name":null)"),
       "invalid type: null, expected a string"},
      {"algorithms null", create_with(R"(,"algorithms":null)"),
       "invalid type: null, expected a sequence"},
      {"algorithm with a fraction", create_with(R"(,"algorithms":[-7,1.5])"),
       "invalid type: floating point `1.5`, expected i64"},
      {"algorithm beyond i64", create_with(R"(,"algorithms":[9223372036854775808])"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"exclude holding a number", create_with(R"(,"exclude":["a",1])"),
       "invalid type: integer `1`, expected a string"},
      {"two challenges", create_with(R"(,"challenge":"x")"), "duplicate field `challenge`"},
      {"options not an object",
       R"({"type":"passkey-create","token":"t","request":"r","origin":"o","options":5})",
       "invalid type: integer `5`, expected struct CreateOptions"},
      {"options an array", get_with(R"(["c"])"),
       "invalid type: sequence, expected struct GetOptions"},
      {"options without challenge", get_with("{}"), "missing field `challenge`"},
      {"no options", R"({"type":"passkey-get","token":"t","request":"r","origin":"o"})",
       "missing field `options`"},
      {"passkey-use options first fault", R"({"type":"passkey-use","options":{"allow":[1]}})",
       "invalid type: integer `1`, expected a string"},
  };
  // A failed ASSERT returns from the whole test, so the rows after it do not run, while a failed
  // EXPECT lets the loop go on. The trace adds the row's name to either message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_request(c.json);
    if (c.fault.empty()) {
      ASSERT_TRUE(got) << to_string(got.error());
      // Guards the dereference below against a success row that was written without a value.
      ASSERT_TRUE(c.value.has_value());
      EXPECT_TRUE(*got == *c.value) << text(encode_request(*got));
    } else {
      // When a frame that should fail is read after all, the message shows the request it was
      // taken for, encoded again.
      ASSERT_FALSE(got) << text(encode_request(*got));
      EXPECT_EQ(to_string(got.error()), c.fault);
      // Ties the error's kind to its text: it must be Malformed exactly when the text has a
      // position. The expected side is worked out from `fault`, so rows need no extra member for
      // it.
      EXPECT_EQ(got.error().is<MessageError::Malformed>(),
                c.fault.find(" at line ") != std::string::npos);
    }
  }
}

// The answer side of the same rules, with fewer rows: tags are matched by case, unknown members
// are skipped, and only faults of the object or its tag have a position.
TEST(Messages, ReadingAnswers) {
  struct Case {
    std::string json;
    std::string fault;
    std::optional<Response> value = std::nullopt;
  };
  // The success rows pin what absent members become: a login without `server` and a passkey
  // without `display_name` read as empty strings, and a fill without `totp` as no value. For u32
  // fields, 4294967296 is 2^32, one more than fits, and is an invalid value just like -1, whereas
  // `1.0` is an invalid type because of its fraction part. Faults inside list items or nested
  // objects name the field but not the path to it.
  const Case cases[] = {
      {R"({"type":"vaults","vaults":[{"server":"s","name":"n"}]})", "",
       Response::Vaults{{VaultKeys{.server = "s", .name = "n"}}}},
      {R"({"type":"fill","password":"p","username":"u"})", "",
       Response::Fill{"u", base::SecretString("p"), std::nullopt}},
      {R"({"type":"logins","logins":[{"id":"1","title":"t","username":"u"}]})", "",
       Response::Logins{{Match{"1", "t", "u", ""}}}},
      {R"({"type":"passkeys","passkeys":[{"id":"i","user_name":"u","server":"S"}]})", "",
       Response::Passkeys{{PasskeyMatch{"i", "u", "", "S"}}}},
      {R"({"type":"not-running","note":1})", "", Response::NotRunning{}},
      {R"({"type":"Locked"})",
       "unknown variant `Locked`, expected one of `hello`, `paired`, `refused`, `logins`, `fill`, "
       "`asked`, `known`, `locked`, `unpaired`, `not-found`, `not-running`, `keys`, `vaults`, "
       "`shown`, `error`, `passkey-created`, `passkey-asserted`, `passkey-declined`, "
       "`passkey-failed`, `passkeys`, `cancelled` at line 1 column 16"},
      {"[]", "invalid type: sequence, expected internally tagged enum Response at line 1 column 2"},
      {R"({"type":"hello","state":"Locked"})",
       "unknown variant `Locked`, expected one of `unpaired`, `locked`, `unlocked`"},
      {R"({"type":"hello"})", "missing field `state`"},
      {R"({"type":"keys","generation":4294967296,"keyring":""})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"keys","generation":-1,"keyring":""})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"vaults","vaults":[{"server":"s","name":"n","generation":1.0}]})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"type":"vaults","vaults":[{"server":"s"}]})", "missing field `name`"},
      {R"({"type":"vaults","vaults":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"vaults","vaults":[5]})", "invalid type: integer `5`, expected struct VaultKeys"},
      {R"({"type":"logins","logins":[{"id":"1","id":"2","title":"t","username":"u"}]})",
       "duplicate field `id`"},
      {R"({"type":"passkey-created","credential":{"id":"i"}})", "missing field `client_data_json`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = decode_response(c.json);
    if (c.fault.empty()) {
      ASSERT_TRUE(got) << to_string(got.error());
      // Dereferences the row's value directly, so each row with an empty fault has to supply one.
      EXPECT_TRUE(*got == *c.value) << text(encode_response(*got));
    } else {
      ASSERT_FALSE(got) << text(encode_response(*got));
      EXPECT_EQ(to_string(got.error()), c.fault);
    }
  }
}

// Compares encoder output byte for byte, which also fixes member order: the tag comes first and
// the others follow in a set order. A round trip could not notice a change here, since the decoder
// takes members in any order.
TEST(Messages, WrittenBytes) {
  // Several rows pin which members are left out: an unset `totp`, an empty `server` or
  // `display_name` in a match, and the unset parts of a vault, while an empty list of vaults is
  // still written as `[]`. The row with odd characters pins escaping: quote, backslash and control
  // characters are escaped, with lowercase hex where no short form exists, but the slash, 0x7f and
  // UTF-8 bytes pass through unchanged.
  const std::pair<Response, std::string> answers[] = {
      {Response::Hello{HelloState::Unlocked}, R"({"type":"hello","state":"unlocked"})"},
      {Response::Vaults{{VaultKeys{.server = "s", .name = "n"}}},
       R"({"type":"vaults","vaults":[{"server":"s","name":"n"}]})"},
      {Response::Vaults{
           {VaultKeys{"s", "n", 3, base::SecretString("0a"), std::nullopt},
            VaultKeys{"t", "m", 1, base::SecretString("01"), base::SecretString("ff")}}},
       R"({"type":"vaults","vaults":[{"server":"s","name":"n","generation":3,"keyring":"0a"},)"
       R"({"server":"t","name":"m","generation":1,"keyring":"01","shared":"ff"}]})"},
      {Response::Vaults{}, R"({"type":"vaults","vaults":[]})"},
      {Response::Fill{"u", base::SecretString("p"), std::nullopt},
       R"({"type":"fill","username":"u","password":"p"})"},
      {Response::Fill{"u", base::SecretString("p"), base::SecretString("123456")},
       R"({"type":"fill","username":"u","password":"p","totp":"123456"})"},
      {Response::NotRunning{}, R"({"type":"not-running"})"},
      {Response::Error{"tovarn-pass did not answer"},
       R"({"type":"error","message":"tovarn-pass did not answer"})"},
      {Response::Error{"q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9"},
       "{\"type\":\"error\",\"message\":\"q\\\"b\\\\s/"
       "\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\"}"},
      {Response::Logins{{Match{"1", "A", "a", ""}, Match{"2", "B", "b", "Shared"}}},
       R"({"type":"logins","logins":[{"id":"1","title":"A","username":"a"},)"
       R"({"id":"2","title":"B","username":"b","server":"Shared"}]})"},
      {Response::Passkeys{{PasskeyMatch{"i", "u", "", ""}, PasskeyMatch{"j", "v", "V", "S"}}},
       R"({"type":"passkeys","passkeys":[{"id":"i","user_name":"u"},)"
       R"({"id":"j","user_name":"v","display_name":"V","server":"S"}]})"},
      {Response::Keys{7, base::SecretString("00ff")},
       R"({"type":"keys","generation":7,"keyring":"00ff"})"},
      {Response::PasskeyFailed{"NotAllowedError", "m"},
       R"({"type":"passkey-failed","name":"NotAllowedError","message":"m"})"},
  };
  for (const auto& [answer, json] : answers) EXPECT_EQ(text(encode_response(answer)), json);

  // Starts from the plain request and fills the list and the number, so the expected text shows
  // both negative integers and a timeout that is written because it is set.
  auto create = plain_create();
  create.options.algorithms = {-7, -257};
  create.options.timeout = 5000;
  // Leaving out is decided member by member. hello writes an absent token as null, show omits the
  // page when it is Home, and passkeys omits its unset last member. The create options write an
  // empty `display_name` and an empty `exclude` in full, unlike the matches in the answers above.
  const std::pair<Request, std::string> requests[] = {
      {Request::Hello{}, R"({"type":"hello","token":null})"},
      {Request::Show{ShowPage::Home}, R"({"type":"show"})"},
      {Request::Show{ShowPage::Device}, R"({"type":"show","page":"device"})"},
      {Request::Vaults{base::SecretString("ab")}, R"({"type":"vaults","token":"ab"})"},
      {create,
       R"({"type":"passkey-create","token":"t","request":"1/0/a","origin":"https://a.example",)"
       R"("options":{"challenge":"Y2g","rp_name":"A","user_id":"dQ","user_name":"u",)"
       R"("display_name":"","algorithms":[-7,-257],"exclude":[],"timeout":5000}})"},
      {Request::Passkeys{base::SecretString("t"), "o", std::nullopt},
       R"({"type":"passkeys","token":"t","origin":"o"})"},
  };
  for (const auto& [request, json] : requests) EXPECT_EQ(text(encode_request(request)), json);
}

// Encodes each sample, decodes the result and expects an equal value. It checks that both
// directions agree with each other, not what the bytes look like.
TEST(Messages, EveryVariantReadsBackAsWritten) {
  std::set<std::size_t> request_kinds;
  for (const Request& r : samples::sample_requests()) {
    // Records which alternative of the variant this sample uses; several samples of one
    // alternative count once.
    request_kinds.insert(r.kind.index());
    auto bytes = encode_request(r);
    SCOPED_TRACE(text(bytes));
    auto back = decode_request(bytes);
    ASSERT_TRUE(back) << to_string(back.error());
    EXPECT_TRUE(*back == r);
  }
  // The number of distinct alternatives seen must equal the number the variant has, so adding a
  // request type without adding a sample for it fails here.
  EXPECT_EQ(request_kinds.size(), std::variant_size_v<Request::Kind>);

  std::set<std::size_t> response_kinds;
  for (const Response& r : samples::sample_responses()) {
    response_kinds.insert(r.kind.index());
    auto bytes = encode_response(r);
    SCOPED_TRACE(text(bytes));
    auto back = decode_response(bytes);
    ASSERT_TRUE(back) << to_string(back.error());
    EXPECT_TRUE(*back == r);
  }
  // The same completeness check for answers: a new alternative needs its own sample.
  EXPECT_EQ(response_kinds.size(), std::variant_size_v<Response::Kind>);
}

// Guards against a decoder limit that is lower than the frame limit, and against long texts being
// cut short.
TEST(Messages, AFrameAtTheSizeLimitReads) {
  // The largest frame the socket passes on: a save request whose password fills it.
  const std::string head = R"({"type":"save","token":"t","url":"u","username":"n","password":")";
  // The 2 stands for the closing quote and brace. `head` is 64 bytes long, so the password gets
  // 1048576 - 64 - 2 = 1048510 bytes and the frame comes to exactly 2^20.
  std::string json = head + std::string(1048576 - head.size() - 2, 'p') + "\"}";
  ASSERT_EQ(json.size(), 1048576u);
  auto got = decode_request(json);
  ASSERT_TRUE(got) << to_string(got.error());
  // Reading without a fault is not enough: the length shows that the whole password came through.
  EXPECT_EQ(std::get<Request::Save>(got->kind).password.size(), 1048576 - head.size() - 2);
}

}  // namespace
}  // namespace tovarn::agent
