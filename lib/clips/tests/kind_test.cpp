#include "tovarn/clips/kind.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tovarn::clips::kind {
namespace {

std::string name(const ClipKind& k) {
  static const char* names[] = {"Text", "Link", "EmailAddress", "Color",
                                "Json", "Code", "RichText",     "Picture"};
  return names[k.index()];
}

ClipContent text_clip(std::string_view text) {
  return content::Text{base::SecretString(text)};
}

void expect_rgba(const std::optional<Rgba>& got, const std::optional<Rgba>& want) {
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!want) return;
  for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ((*got)[i], (*want)[i]) << "channel " << i;
}

TEST(Detect, KindOfAText) {
  struct Case {
    const char* name;
    std::string text;
    ClipKind kind;
  };
  const Case cases[] = {
      {"empty", "", Text{}},
      {"blank", " \t\n", Text{}},
      {"prose", "Meet me at noon.", Text{}},
      // Links
      {"https link", "https://example.com/a?b=c#d", Link{}},
      {"link in white space", "  https://example.com\n", Link{}},
      {"http beginning alone", "http://", Link{}},
      {"link with a space", "https://example.com/a b", Text{}},
      {"link with a no-break space", "https://example.com/a\u00A0b", Text{}},
      {"scheme in capitals", "HTTPS://EXAMPLE.COM", Text{}},
      {"scheme capitalised", "Http://example.com", Text{}},
      {"another scheme", "ftp://example.com", Text{}},
      {"one slash", "https:/example.com", Text{}},
      // Colours (the syntaxes have their own table)
      {"hex colour", "#fff", Color{{1, 1, 1, 1}}},
      {"rgb colour with spaces", " rgb(255, 0, 0) ", Color{{1, 0, 0, 1}}},
      // E-mail addresses
      {"shortest address", "a@b.c", EmailAddress{}},
      {"address with tag", "first.last+tag@mail.example.org", EmailAddress{}},
      {"address in white space", "\ta_b-c@d.e\n", EmailAddress{}},
      {"letters of other scripts", "j\u00FCrgen@b\u00FCcher.de", EmailAddress{}},
      {"at sign first", "@b.c", Text{}},
      {"full stop after the at sign", "a@.c", Text{}},
      {"full stop last", "a@b.c.", Text{}},
      {"no full stop after the at sign", "a.b@c", Text{}},
      {"nothing after the at sign", "a@", Text{}},
      {"second at sign", "a@b@c.d", Text{}},
      {"space inside", "a @b.c", Text{}},
      {"no-break space inside", "a\u00A0@b.c", Text{}},
      {"other punctuation", "a!b@c.d", Text{}},
      {"no at sign", "a.b.c", Text{}},
      // JSON
      {"array in white space", "  [1, 2, {\"a\": null}]\n", Json{}},
      {"object", "{\"name\": \"x\", \"list\": [true, false, 1.5e3]}", Json{}},
      {"empty array", "[]", Json{}},
      {"opening brace alone", "{", Text{}},
      {"array and a word", "[1, 2] and more", Text{}},
      {"two arrays", "[1][2]", Text{}},
      {"string", "\"just a string\"", Text{}},
      {"number", "42", Text{}},
      {"comment", "[1 /* one */]", Text{}},
      {"NUL after the value", std::string("[1]\0junk", 8), Text{}},
      // Code
      {"two lines, first ends in a semicolon", "int x = 1;\nreturn x", Code{}},
      {"three lines, one qualifies", "int x = 1;\nreturn x\nagain", Text{}},
      {"single line", "int x = 1;", Text{}},
      {"block", "if (x) {\n    y();\n}\n", Code{}},
      {"tab-indented line", "\tindented\nplain", Code{}},
      {"four spaces", "    indented\nplain", Code{}},
      {"three spaces are not enough", "   indented\nplain", Text{}},
      {"blank lines are not counted", "plain\n\n  \t\nclose)", Code{}},
      {"white space after the brace", "open {   \nplain", Code{}},
      {"CRLF line breaks", "call();\r\nplain\r\n", Code{}},
      {"braces on lines of their own", "{\n  x\n}", Code{}},
      {"one line of code and blank lines", "\n\nx = 1;\n\n", Text{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = detect(text_clip(c.text));
    EXPECT_EQ(name(got), name(c.kind));
    if (auto* color = std::get_if<Color>(&c.kind))
      expect_rgba(std::get<Color>(got).rgba, color->rgba);
  }
}

TEST(Detect, RichAndPictureWhateverTheyHold) {
  EXPECT_EQ(detect(content::Rich{base::SecretString("https://example.com"),
                                 base::SecretString("<a href=x>x</a>")}),
            ClipKind(RichText{}));
  EXPECT_EQ(detect(content::Rich{}), ClipKind(RichText{}));
  EXPECT_EQ(detect(content::Picture{1, 1, base::SecretBytes{1, 2}}), ClipKind(Picture{}));
}

TEST(ParseColor, Syntaxes) {
  struct Case {
    const char* text;
    std::optional<Rgba> rgba;
  };
  const float d = 13.0f * 17.0f / 255.0f;
  const Case cases[] = {
      {"#fff", Rgba{1, 1, 1, 1}},
      {"#000", Rgba{0, 0, 0, 1}},
      {"#FfF", Rgba{1, 1, 1, 1}},
      {"#fffd", Rgba{1, 1, 1, d}},
      {"#12345678", Rgba{0x12 / 255.0f, 0x34 / 255.0f, 0x56 / 255.0f, 0x78 / 255.0f}},
      {"#ABCDEF", Rgba{0xab / 255.0f, 0xcd / 255.0f, 0xef / 255.0f, 1}},
      {" #fff\n", Rgba{1, 1, 1, 1}},
      {"#fffff", std::nullopt},
      {"#fffffff", std::nullopt},
      {"#ff", std::nullopt},
      {"#", std::nullopt},
      {"#ggg", std::nullopt},
      {"##fff", std::nullopt},
      {"#f f f", std::nullopt},
      {"#\uFF46\uFF46\uFF46", std::nullopt},  // full-width f
      {"", std::nullopt},
      {"fff", std::nullopt},
      {"rgb(255, 0, 0)", Rgba{1, 0, 0, 1}},
      {"rgb(255,0,0,0.5)", Rgba{1, 0, 0, 0.5f}},
      {"rgba(0, 0, 0)", Rgba{0, 0, 0, 1}},
      {"rgba( 51 , 102.0 , 2.55e2 , 0 )", Rgba{0.2f, 0.4f, 1, 0}},
      {"rgb(+1e2, -0, .5)", Rgba{100 / 255.0f, 0, 0.5f / 255.0f, 1}},
      {"rgb(5., 0, 0)", Rgba{5 / 255.0f, 0, 0, 1}},
      {"rgb(1\u3000,2,3)", Rgba{1 / 255.0f, 2 / 255.0f, 3 / 255.0f, 1}},  // ideographic space
      {"rgb(256, 0, 0)", std::nullopt},
      {"rgb(255.001, 0, 0)", std::nullopt},
      {"rgb(-1, 0, 0)", std::nullopt},
      {"rgba(0, 0, 0, 2)", std::nullopt},
      {"rgba(0, 0, 0, 1.0000001)", std::nullopt},
      {"rgb(50%, 0, 0)", std::nullopt},
      {"rgb(10px, 0, 0)", std::nullopt},
      {"rgb(1, 2)", std::nullopt},
      {"rgb(1, 2, 3, 0, 0)", std::nullopt},
      {"rgb(1, , 3)", std::nullopt},
      {"rgb()", std::nullopt},
      {"rgb(1, 2, 3", std::nullopt},
      {"rgb(1, 2, 3)x", std::nullopt},
      {"rgb(1, 2, (3))", std::nullopt},
      {"RGB(1, 2, 3)", std::nullopt},
      {"rgb (1, 2, 3)", std::nullopt},
      {"hsl(1, 2, 3)", std::nullopt},
      {"rgb(nan, 0, 0)", std::nullopt},
      {"rgb(inf, 0, 0)", std::nullopt},
      {"rgb(0x10, 0, 0)", std::nullopt},
      {"rgb(1e999, 0, 0)", std::nullopt},
      {"rgb(--1, 0, 0)", std::nullopt},
      {"rgb(+-1, 0, 0)", std::nullopt},
      {"rgb(1e, 0, 0)", std::nullopt},
      {"rgb(., 0, 0)", std::nullopt},
      {"rgb(1 2, 0, 0)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    expect_rgba(parse_color(c.text), c.rgba);
  }
}

TEST(ColorHex, Bytes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Rgba rgba;
    const char* hex;
  };
  const Case cases[] = {
      {{1, 1, 1, 1}, "#ffffff"},
      {{0, 0, 0, 0.5f}, "#00000080"},
      {{0, 0, 0, 0}, "#00000000"},
      {{2, -1, 0.5f, 1}, "#ff0080"},
      {{0, 0, 0, 0.999f}, "#000000"},
      {{0, 0, 0, 0.998f}, "#000000fe"},
      {{nan, 0, 0, nan}, "#00000000"},
      {{std::numeric_limits<float>::infinity(), 0, 0, 1}, "#ff0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(color_hex(c.rgba), c.hex);
  EXPECT_EQ(color_hex(*parse_color("#FFF")), "#ffffff");
  EXPECT_EQ(color_hex(*parse_color("#1234")), "#11223344");
}

TEST(ColorHex, EveryByteReadsBack) {
  const char* digits = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    std::string pair{digits[b / 16], digits[b % 16]};
    std::string hex = "#" + pair + "00" + pair + (b == 255 ? "" : pair);
    EXPECT_EQ(color_hex(*parse_color(hex)), hex);
    auto rgb = parse_color("rgba(" + std::to_string(b) + ", 0, 0, 1)");
    EXPECT_EQ(color_hex(*rgb), "#" + pair + "0000");
  }
}

TEST(LooksSecret, ServiceTokens) {
  // Bodies cut to the length under test; none has a hyphen where a cut would fall.
  const std::string alnum = "aB3dE5gH7jK9mN1pQ2rS4tU6vW8xY0zA1bC3dE5fG";
  const std::string underscores = "aB3_E5gH7jK9mN1pQ2rS4tU6vW8xY0zA1b_3dE5fG";
  const std::string url_safe = "aB3-E5g_7jK9mN1pQ2rS4tU6vW8xY0zA1bC3dE5fG";
  const std::string capitals = "AB3DE5GH7JK9MN1PQ2RS4TU6";
  struct Case {
    const char* prefix;
    std::size_t length;
    bool exact;
    const std::string& body;
  };
  const Case cases[] = {
      {"ghp_", 36, false, alnum},      {"gho_", 36, false, alnum},
      {"ghu_", 36, false, alnum},      {"ghs_", 36, false, alnum},
      {"ghr_", 36, false, alnum},      {"github_pat_", 22, false, underscores},
      {"glpat-", 20, false, url_safe}, {"xoxb-", 20, false, url_safe},
      {"xoxp-", 20, false, url_safe},  {"xoxa-", 20, false, url_safe},
      {"xoxr-", 20, false, url_safe},  {"xoxs-", 20, false, url_safe},
      {"sk_live_", 16, false, alnum},  {"sk_test_", 16, false, alnum},
      {"rk_live_", 16, false, alnum},  {"rk_test_", 16, false, alnum},
      {"AIza", 35, true, url_safe},    {"AKIA", 16, true, capitals},
      {"ASIA", 16, true, capitals},
  };
  // In a sentence, so that the whole text is never random-looking by itself.
  auto in_prose = [](std::string token) { return "the key is " + token + " for now"; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_TRUE(looks_secret(in_prose(c.prefix + c.body.substr(0, c.length))));
    EXPECT_FALSE(looks_secret(in_prose(c.prefix + c.body.substr(0, c.length - 1))));
    EXPECT_EQ(looks_secret(in_prose(c.prefix + c.body.substr(0, c.length + 1))), !c.exact);
  }
}

TEST(LooksSecret, Texts) {
  const std::string ghp = "ghp_aB3dE5gH7jK9mN1pQ2rS4tU6vW8xY0zA1bC3";
  const std::string jwt =
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4ifQ."
      "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
  const std::string openai = "sk-proj-aB3dE5gH7jK9mN1pQ2rS4tU6vW8";  // 32 after "sk-"
  const std::string random32 = "Zx9Qm2Lp7Vt4Rk8Wn3Bj6Hd1Fs5Gc0Ya";
  std::string random512;
  for (int i = 0; i < 16; ++i) random512 += random32;
  struct Case {
    const char* name;
    std::string text;
    bool secret;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"prose", "The quick brown fox jumps over the lazy dog.", false},
      // Private key blocks
      {"RSA key", "-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA\n", true},
      {"PKCS#8 key", "-----BEGIN PRIVATE KEY-----", true},
      {"OpenSSH key", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=", true},
      {"key inside a longer text",
       "Here it is:\r\n  -----BEGIN EC PRIVATE KEY-----\r\nMHcCAQEE\r\n-----END EC PRIVATE "
       "KEY-----\r\nthanks",
       true},
      {"key after a no-break space", "\u00A0-----BEGIN PRIVATE KEY-----", true},
      {"encrypted key", "-----BEGIN ENCRYPTED PRIVATE KEY-----", true},
      {"public key", "-----BEGIN PUBLIC KEY-----\nMIIBIjANBg", false},
      {"certificate", "-----BEGIN CERTIFICATE-----\nMIIDdzCCAl+gAwIBAgIE", false},
      {"marker not at the line start", "see -----BEGIN PRIVATE KEY----- above", false},
      {"words on the next line", "-----BEGIN RSA-----\nPRIVATE KEY", false},
      {"lower case", "-----BEGIN private key-----", false},
      // Tokens inside texts
      {"token alone", ghp, true},
      {"token followed by a full stop", "My token is " + ghp + ".", true},
      {"token followed by hyphens and stops", "(" + ghp + ".-.)", true},
      {"token after an equals sign", "GITHUB_TOKEN=" + ghp + "\n", true},
      {"token after non-ASCII text", "Schl\u00FCssel:" + ghp, true},
      {"prefix inside a word", "x" + ghp + " here", false},
      {"token with a character outside its alphabet", ghp + "_x here", false},
      {"AWS key id with lower-case letters", "key AKIAab3de5gh7jk9mn1p here", false},
      {"OpenAI-style key", "OPENAI_API_KEY=" + openai, true},
      {"OpenAI-style key, one character too few",
       "key " + openai.substr(0, openai.size() - 1) + " here", false},
      {"OpenAI-style key without digits", "key sk-" + std::string(40, 'a') + "b here", false},
      {"OpenAI-style key without letters", "key sk-" + std::string(40, '7') + "-1 here", false},
      {"JSON Web Token", "Authorization: Bearer " + jwt, true},
      {"JSON Web Token, short signature", "Bearer " + jwt.substr(0, jwt.size() - 28) + " x", false},
      {"four segments", "Bearer " + jwt + ".abc x", false},
      {"header not a JSON object", "Bearer e" + jwt.substr(3) + " x", false},
      // Random-looking texts
      {"40-character hexadecimal hash", "da39a3ee5e6b4b0d3255bfef95601890afd80709", false},
      {"UUID", "123e4567-e89b-12d3-a456-426614174000", false},
      {"mixed-case hexadecimal and hyphens", "a1B2c3D4e5F6-A7b8C9d0E1f2-3a4B5c6D7e8F9", false},
      {"alternating letters and digits", "a1B2c3D4e5F6g7H8i9J0kLmNoPqRsTuVwXyZ1234", true},
      {"random text in white space", "\n  " + random32 + " \n", true},
      {"Base64 of a hash", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=", true},
      {"subresource-integrity hash", "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=", false},
      {"31 characters", random32.substr(0, 31), false},
      {"512 characters", random512, true},
      {"513 characters", random512 + "Z", false},
      {"a space inside", "Zx9Qm2Lp7Vt4Rk8W n3Bj6Hd1Fs5Gc0Ya", false},
      {"one switch between letters and digits", "abcdefghijklmnopqrstuvwxyzABCDEF12", false},
      {"exactly 4 bits per character", "a1b2c3d4e5f6g7h8a1b2c3d4e5f6g7h8", true},
      {"just under 4 bits per character", "a1b2c3d4e5f6g7h8a1b2c3d4e5f6g7ha", false},
      {"letters only", "ZxQmLpVtRkWnBjHdFsGcYaZxQmLpVtRkWnBj", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(looks_secret(c.text), c.secret);
  }
}

// Other programs' copies may be built to hurt: each of these 10 MiB texts must be read in one
// pass without recursion or a copy.
TEST(Kind, HostileTextsOfTenMebibytes) {
  constexpr std::size_t kSize = std::size_t{10} << 20;
  auto repeated = [](std::string_view unit, std::string_view tail = "") {
    std::string s;
    s.reserve(kSize + tail.size());
    while (s.size() + unit.size() <= kSize) s += unit;
    return s + std::string(tail);
  };
  struct Case {
    const char* name;
    std::string text;
    const char* kind;
    bool secret;
  };
  const Case cases[] = {
      {"open brackets", repeated("["), "Text", false},
      {"nested arrays", std::string(kSize / 2, '[') + std::string(kSize / 2, ']'), "Json", false},
      {"one word", repeated("a"), "Text", false},
      {"one long token", "ghp_" + repeated("a"), "Text", true},
      {"prefixes", repeated("ghp_"), "Text", false},
      {"segments", repeated("eyJ."), "Text", false},
      {"line feeds", repeated("\n"), "Text", false},
      {"begin markers", repeated("-----BEGIN "), "Text", false},
      {"begin marker lines", repeated("-----BEGIN \n"), "Text", false},
      {"link", "http://" + repeated("x"), "Link", false},
      {"colour parts", "rgb(" + repeated("1,", ")"), "Text", false},
      {"at signs", "a@" + repeated("@."), "Text", false},
      {"no-break spaces", repeated("\u00A0"), "Text", false},
      {"broken UTF-8", repeated("\xC3"), "Text", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name(detect(text_clip(c.text))), c.kind);
    EXPECT_EQ(looks_secret(c.text), c.secret);
  }
}

}  // namespace
}  // namespace tovarn::clips::kind
