// Reading the hub's answers: the fixed texts, and that keyrings leave no copy behind.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "tovarn/notes_app/hub_link.hpp"

namespace tovarn::notes_app::hub_link {
namespace {

using agent::Response;

// The tags in the order the decoder lists them. The text is compared word for word, so a new kind
// of answer has to be added here at its place.
const std::string kTags =
    "one of `hello`, `paired`, `refused`, `logins`, `fill`, `asked`, `known`, `locked`, "
    "`unpaired`, `not-found`, `not-running`, `keys`, `vaults`, `shown`, `error`, "
    "`passkey-created`, `passkey-asserted`, `passkey-declined`, `passkey-failed`, `passkeys`, "
    "`cancelled`";

// The object itself counts as the first level, so nested(3) is {"type":"locked","x":[[]]}. Levels
// must be at least 1, since 0 would wrap around in the subtraction.
std::string nested(std::size_t levels) {
  return R"({"type":"locked","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
         "}";
}

// Pins the exact error texts, positions included, so a change in the decoder's wording fails here.
TEST(ReadAnswer, GoldenTable) {
  struct Case {
    std::string json;
    std::string fault;  // empty: reads as `value`
    std::optional<Response> value = std::nullopt;
  };
  // Columns count from 1 and name the last character read. In the trailing " x" case the object
  // fills 17 columns, the space is the 18th and x the 19th. In nested(128) the brackets start at
  // column 22, so the 127th, which opens level 128, sits at 148. The table also pins that unknown
  // members are skipped, that type may come after the other fields, and that null equals absent
  // for a vault's optional fields but is refused for a login's server.
  const Case cases[] = {
      // The JSON text and the value's kind: with the position where reading stopped.
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"type":"locked")", "EOF while parsing an object at line 1 column 16"},
      {R"({"type":"lo)", "EOF while parsing a string at line 1 column 11"},
      {R"({"type":"vaults","vaults":[)", "EOF while parsing a list at line 1 column 27"},
      {R"({"type":"locked"} x)", "trailing characters at line 1 column 19"},
      {R"({"type":"locked"}{})", "trailing characters at line 1 column 18"},
      {"{\"type\":\"locked\"}\n", "", Response::Locked{}},
      {nested(127), "", Response::Locked{}},
      {nested(128), "recursion limit exceeded at line 1 column 148"},
      {"[]", "invalid type: sequence, expected internally tagged enum Response at line 1 column 2"},
      {"null", "invalid type: null, expected internally tagged enum Response at line 1 column 4"},
      {"true",
       "invalid type: boolean `true`, expected internally tagged enum Response at line 1 column 4"},
      {" 1.5",
       "invalid type: floating point `1.5`, expected internally tagged enum Response at line 1 "
       "column 4"},
      {R"("x")",
       "invalid type: string \"x\", expected internally tagged enum Response at line 1 "
       "column 3"},
      // `type`: checked where its member is read.
      {R"({"type":"Locked"})",
       "unknown variant `Locked`, expected " + kTags + " at line 1 column 16"},
      {"{\n\"type\":\"Locked\"}",
       "unknown variant `Locked`, expected " + kTags + " at line 2 column 15"},
      {R"({"type":5})",
       "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":["locked"]})",
       "invalid type: sequence, expected variant identifier at line 1 column 18"},
      {R"({"type":"locked","type":"locked"})", "duplicate field `type` at line 1 column 23"},
      {R"({"x":1})", "missing field `type` at line 1 column 7"},
      {R"({"type":"locked","x":[1,{"y":null}],"z":"w"})", "", Response::Locked{}},
      {R"({"state":"locked","type":"hello"})", "", Response::Hello{agent::HelloState::Locked}},
      // The kind's fields: no position.
      {R"({"type":"hello","state":"Locked"})",
       "unknown variant `Locked`, expected one of `unpaired`, `locked`, `unlocked`"},
      {R"({"type":"hello","state":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"type":"hello"})", "missing field `state`"},
      {R"({"type":"keys","generation":4294967295,"keyring":"ab"})", "",
       Response::Keys{4294967295u, base::SecretString("ab")}},
      {R"({"type":"keys","generation":4294967296,"keyring":"00"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"keys","generation":-1,"keyring":"00"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"keys","generation":1.5,"keyring":"00"})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"type":"keys","generation":"1","keyring":"00"})",
       "invalid type: string \"1\", expected u32"},
      {R"({"type":"keys","keyring":"00"})", "missing field `generation`"},
      {R"({"type":"vaults","vaults":[]})", "", Response::Vaults{}},
      {R"({"type":"vaults","vaults":[],"vaults":[]})", "duplicate field `vaults`"},
      {R"({"type":"vaults","vaults":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"vaults","vaults":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"vaults","vaults":[{"server":"s","name":"n"}]})", "",
       Response::Vaults{{agent::VaultKeys{"s", "n"}}}},
      {R"({"type":"vaults","vaults":[{"name":"n","server":"s","generation":null,"keyring":null,)"
       R"("shared":null,"x":1}]})",
       "", Response::Vaults{{agent::VaultKeys{"s", "n"}}}},
      {R"({"type":"vaults","vaults":[{"generation":1}]})", "missing field `server`"},
      {R"({"type":"vaults","vaults":[{"server":"s","name":"n","name":"m"}]})",
       "duplicate field `name`"},
      {R"({"type":"vaults","vaults":[{"server":"s","name":"n","keyring":7}]})",
       "invalid type: integer `7`, expected a string"},
      {R"({"type":"logins","logins":[{"id":"1","title":"t","username":"u"}]})", "",
       Response::Logins{{agent::Match{"1", "t", "u", ""}}}},
      {R"({"type":"logins","logins":[{"id":"1","title":"t","username":"u","server":null}]})",
       "invalid type: null, expected a string"},
      {R"({"type":"fill","username":"u","password":"p","totp":null})", "",
       Response::Fill{"u", base::SecretString("p"), std::nullopt}},
      {R"({"type":"fill","username":"u","password":"p"})", "",
       Response::Fill{"u", base::SecretString("p"), std::nullopt}},
      {R"({"type":"error"})", "missing field `message`"},
      {R"({"type":"error","message":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"type":"passkey-failed","name":"NotAllowedError"})", "missing field `message`"},
      {R"({"type":"passkeys","passkeys":[{"id":"i","user_name":"u"}]})", "",
       Response::Passkeys{{agent::PasskeyMatch{"i", "u", "", ""}}}},
  };
  for (const auto& c : cases) {
    // Names the input in the failure message, as all cases share the same checks.
    SCOPED_TRACE(c.json);
    auto got = read_answer(c.json);
    if (c.fault.empty()) {
      ASSERT_TRUE(got) << agent::to_string(got.error());
      // Catches a table row with neither a fault nor a value before the empty optional is
      // dereferenced below.
      ASSERT_TRUE(c.value.has_value());
      EXPECT_TRUE(*got == *c.value) << debug_form(*got);
    } else {
      ASSERT_FALSE(got) << debug_form(*got);
      EXPECT_EQ(agent::to_string(got.error()), c.fault);
    }
  }
}

// The secrets here have real contents, so a form that printed one would differ from the expected
// text. The rows also pin that quotes and newlines are escaped, that an empty list reads as [],
// and that a missing secret can be told from a hidden one.
TEST(ReadAnswer, DebugFormsHideSecrets) {
  const std::pair<Response, std::string> cases[] = {
      {Response::Locked{}, "Locked"},
      {Response::NotRunning{}, "NotRunning"},
      {Response::Hello{agent::HelloState::Unlocked}, "Hello { state: Unlocked }"},
      {Response::Error{"a \"b\"\n"}, R"(Error { message: "a \"b\"\n" })"},
      {Response::Keys{4, base::SecretString("00ff")}, "Keys { generation: 4, keyring: <secret> }"},
      {Response::Fill{"u", base::SecretString("pw"), base::SecretString("123456")},
       R"(Fill { username: "u", password: <secret>, totp: Some(<secret>) })"},
      {Response::Fill{"u", base::SecretString("pw"), std::nullopt},
       R"(Fill { username: "u", password: <secret>, totp: None })"},
      {Response::Vaults{{agent::VaultKeys{"s", "n", 1, base::SecretString("ab"), std::nullopt},
                         agent::VaultKeys{"t", "m"}}},
       R"(Vaults { vaults: [VaultKeys { server: "s", name: "n", generation: Some(1), )"
       R"(keyring: Some(<secret>), shared: None }, VaultKeys { server: "t", name: "m", )"
       R"(generation: None, keyring: None, shared: None }] })"},
      {Response::Logins{{agent::Match{"1", "t", "u", "S"}}},
       R"(Logins { logins: [Match { id: "1", title: "t", username: "u", server: "S" }] })"},
      {Response::Passkeys{}, "Passkeys { passkeys: [] }"},
      {Response::PasskeyFailed{"NotAllowedError", "no"},
       R"(PasskeyFailed { name: "NotAllowedError", message: "no" })"},
      {Response::PasskeyAsserted{{"i", "c", "a", "s", "u"}},
       R"(PasskeyAsserted { credential: AssertedCredential { id: "i", client_data_json: "c", )"
       R"(authenticator_data: "a", signature: "s", user_handle: "u" } })"},
  };
  for (const auto& [answer, form] : cases) EXPECT_EQ(debug_form(answer), form);
}

// Freed blocks are searched for a keyring's text while `tracking` is set.
constexpr std::string_view kKeyring = "5ec2e75ec2e75ec2e75ec2e75ec2e75ec2e7";
// Off except around the code under test, so blocks freed elsewhere are not counted. It is set
// before any dynamic initialisation runs, so a delete during the start of the program already
// reads false.
std::atomic<bool> tracking = false;
// Counts blocks, not occurrences: a block that holds the text twice adds one. Both variables are
// atomic because operator delete can run on any thread.
std::atomic<int> copies_freed = 0;

// Each input in the table carries the keyring and is then refused, so the decoder has to clean up
// a half-built answer. The keyring has 36 characters, more than the usual small-string buffer
// holds, so a plain copy lies on the heap where operator delete sees it.
TEST(ReadAnswer, KeyringsLeaveNoCopyInFreedMemory) {
  // Made before tracking starts and freed after it has stopped, so this copy is not counted.
  const std::string k(kKeyring);
  // The tracker sees a plain copy.
  copies_freed = 0;
  // A control run: if the tracker missed this ordinary string, the zeros expected below would
  // prove nothing.
  tracking = true;
  { std::string plain = "text before " + k; }
  tracking = false;
  // An assertion that ends the test, because the later checks mean nothing with a tracker that
  // does not count.
  ASSERT_EQ(copies_freed.load(), 1);

  std::string many = R"({"type":"vaults","vaults":[)";
  // Forty complete entries with two keyrings each, so 80 keyring texts have gone by before the
  // fault is met.
  for (int i = 0; i < 40; ++i)
    many += R"({"server":"s","name":"n","generation":1,"keyring":")" + k + R"(","shared":")" + k +
            R"("},)";
  // The last entry has a number for its server, which makes the list fail at its very end.
  many += R"({"server":5}]})";
  // The faults are a repeated keyring, a negative generation after the keyring, and a missing
  // generation. In the third text the first digit is written as the JSON escape for 5, so the
  // keyring appears in full only once the decoder has unescaped it.
  const std::string refused[] = {
      R"({"type":"keys","generation":1,"keyring":")" + k + R"(","keyring":")" + k + R"("})",
      R"({"type":"keys","keyring":")" + k + R"(","generation":-1})",
      R"({"type":"keys","keyring":"\u0035)" + k.substr(1) + R"("})",
      many,
  };
  for (const auto& json : refused) {
    // The shortened copy is made before tracking starts and freed after it stops, so it cannot add
    // to the count.
    SCOPED_TRACE(json.substr(0, 60));
    copies_freed = 0;
    tracking = true;
    auto got = read_answer(json);
    // Tracking stops before the checks, so strings the test framework frees do not count. The
    // input texts contain the keyring too, but they stay alive throughout.
    tracking = false;
    EXPECT_FALSE(got);
    EXPECT_EQ(copies_freed.load(), 0);
  }
  // And a read answer wipes its keyrings when it goes away.
  const std::string good = R"({"type":"keys","generation":1,"keyring":")" + k + R"("})";
  copies_freed = 0;
  tracking = true;
  {
    // The inner block ends while tracking is still on, so the destruction of the answer is watched
    // as well.
    auto got = read_answer(good);
    EXPECT_TRUE(got);
  }
  tracking = false;
  EXPECT_EQ(copies_freed.load(), 0);
}

}  // namespace
}  // namespace tovarn::notes_app::hub_link

namespace {
// Runs before the block is released, while its contents may still be read. It searches a view and
// allocates nothing, so it does not lead back into operator delete.
void check_freed(void* p) {
  if (p == nullptr || !tovarn::notes_app::hub_link::tracking) return;
  // The usable size can be larger than the size asked for. Searching all of it also finds a text
  // left behind past the end of a string that has since become shorter.
  std::size_t n = malloc_usable_size(p);
  std::string_view block(static_cast<const char*>(p), n);
  if (block.find(tovarn::notes_app::hub_link::kKeyring) != std::string_view::npos)
    ++tovarn::notes_app::hub_link::copies_freed;
}
}  // namespace

// Replaces the global operator for the whole test program, so that each block comes from malloc,
// as malloc_usable_size and free require. A request for 0 bytes becomes 1, because malloc(0) may
// return null, which would be mistaken for a lack of memory.
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The check has to come first: after free the contents must not be read.
void operator delete(void* p) noexcept {
  check_freed(p);
  std::free(p);
}
// Compilers may call this sized form instead of the plain one, so it needs the same check. The
// size passed in is not used, as check_freed asks malloc for it.
void operator delete(void* p, std::size_t) noexcept {
  check_freed(p);
  std::free(p);
}
