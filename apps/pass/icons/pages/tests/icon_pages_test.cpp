/*
 * Checks link finding, address joining and signature reading against tables of small inputs and
 * exact results. The page tests pass literal text, and the signature tests build their files with
 * the helpers in the middle, which write headers and no pixel data because nothing past the
 * headers is read. A table row carries the input and the expected outcome, and the loops print the
 * row's name or input on failure, so a new case is usually just a new row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovarn/pass/icon_pages.hpp"

namespace tovarn::pass::siteicons {
namespace {

using Links = std::vector<std::string>;

// Covers order, letter case and the reasons for leaving a link out. In the svg row the first href
// is cut at "?" and the second is matched in lower case, so both go, while "/a.svg#x" ends in "#x"
// and stays. In the vertical tab row "\v" is not HTML white space, so nothing valid precedes "rel"
// and the tag has no `rel`.
TEST(IconLinks, FindsAndOrdersLinks) {
  struct Case {
    const char* name;
    std::string page;
    Links links;
  } cases[] = {
      {"capitals keep the href's case",
       R"(<LINK REL="Shortcut Icon" HREF="/img/Fav.png">)",
       {"/img/Fav.png"}},
      {"icons before touch icons, page order within each",
       R"(<link rel="apple-touch-icon" href="/t.png"><link rel=icon href="/1.png">)"
       R"(<link rel="icon" href="/2.png"><link rel="icon" href="/3.png"><link rel="icon" href="/4.png">)",
       {"/1.png", "/2.png", "/3.png", "/4.png", "/t.png"}},
      {"svg left out only at the path's end",
       R"(<link rel=icon href="/a.svg?v=2"><link rel=icon href="/A.SVG"><link rel=icon href="/a.svg#x">)",
       {"/a.svg#x"}},
      {"data-rel is no rel", R"(<link data-rel="icon" href="/d.png">)", {}},
      {"spaces around = and single quotes", R"(<link rel = 'icon' href = ' /s.png '>)", {"/s.png"}},
      {"unclosed quote runs to the tag's end", R"(<link rel=icon href="/u.png>)", {"/u.png"}},
      {"touch-icon variants",
       R"(<link rel="apple-touch-icon-precomposed" href="/p.png">)",
       {"/p.png"}},
      {"mask-icon alone is skipped", R"(<link rel="mask-icon" href="/m.png">)", {}},
      {"icon must be a whole word", R"(<link rel="iconic" href="/w.png">)", {}},
      {"empty href skipped", R"(<link rel="icon" href="">)", {}},
      {"missing href skipped", R"(<link rel="icon">)", {}},
      {"tag without > ends the search",
       R"(<link rel="icon" href="/a.png">)"
       R"(<link rel="icon" href="/b.png")",
       {"/a.png"}},
      {"vertical tab is no separator", "<link\vrel=icon href=/v.png>", {}},
      {"newlines separate", "<link\nrel=icon\nhref=/n.png\n>", {"/n.png"}},
  };
  for (const auto& c : cases) EXPECT_EQ(icon_links(c.page), c.links) << c.name;
}

// Separates an absent attribute from an empty one: `rel=` at the end gives nullopt, `rel=""` an
// empty string. In "data-rel=a rel=b" the first hit follows "-", so the search moves on and finds
// "b". In "rel x=1" the next character after the space is "x", not "=", so `rel` has no value.
TEST(IconLinks, AttrValue) {
  struct Case {
    std::string tag, name;
    std::optional<std::string> value;
  } cases[] = {
      {"<link REL=Icon", "rel", "Icon"},
      {"<link rel", "rel", std::nullopt},
      {"<link rel=", "rel", std::nullopt},
      {"<link rel=  ", "rel", std::nullopt},
      {"<link rel=\"\"", "rel", ""},
      {"<link data-rel=a rel=b", "rel", "b"},
      {"<link rel x=1", "rel", std::nullopt},
      {"<link href=/a.png>", "href", "/a.png"},
      {"<link href='/a\"b.png'", "href", "/a\"b.png"},
      {"rel=icon", "rel", std::nullopt},  // nothing precedes the name
  };
  for (const auto& c : cases) EXPECT_EQ(attr_value(c.tag, c.name), c.value) << c.tag;
}

// The first base has a path, a query and a fragment, so its folder is "/a/" and its authority
// "h.test". The "data:" row holds no "://" and is therefore joined like a relative path.
TEST(IconLinks, JoinUrl) {
  struct Case {
    std::string base, href;
    std::optional<std::string> url;
  } cases[] = {
      {"https://h.test/a/b.html?q=1#f", "i.png", "https://h.test/a/i.png"},
      {"https://h.test/a/b.html?q=1#f", "/i.png", "https://h.test/i.png"},
      {"https://h.test/a/b.html?q=1#f", "//cdn/i.png", "https://cdn/i.png"},
      {"https://h.test", "i.png", "https://h.test/i.png"},
      {"https://h.test?x=/y", "i.png", "https://h.test/i.png"},
      {"https://h.test/a/", "", "https://h.test/a/"},
      {"https://h.test/a/", "../i.png", "https://h.test/a/../i.png"},
      {"https://h.test/", "http://o.test/i.png", "http://o.test/i.png"},
      {"https://h.test/", "data:image/png;base64,AA", "https://h.test/data:image/png;base64,AA"},
      {"h.test/a", "i.png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(join_url(c.base, c.href), c.url) << c.base << " " << c.href;
}

TEST(IconLinks, CandidatesStopAtTheLimit) {
  const Links links = {"/1.png", "/2.png", "/3.png", "/4.png", "/5.png"};
  EXPECT_EQ(icon_candidates(links, "https://h.test/", 3),
            (Links{"https://h.test/1.png", "https://h.test/2.png", "https://h.test/3.png"}));
  // A base without "://" makes each join fail, which gives an empty list and no error.
  EXPECT_TRUE(icon_candidates(links, "no address", 3).empty());
  EXPECT_TRUE(icon_candidates(links, "https://h.test/", 0).empty());
}

// 0xff can never occur in UTF-8 and becomes U+FFFD (three bytes), while 0xc3 0xa9 is a valid pair
// and is copied as it is.
TEST(IconLinks, PageTextReplacesBrokenBytes) {
  const std::vector<std::uint8_t> body = {'<', 0xff, 'a', 0xc3, 0xa9};
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // \xBD escape.
  EXPECT_EQ(page_text(body),
            "<\xEF\xBF\xBD"
            "a\xC3\xA9");
}

// Pictures' first bytes, made by hand.
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h) {
  // The signature, then the first chunk's length (13) and its type.
  std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                 0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  // PNG numbers are big-endian, so the highest byte goes first: 1025 is written as 0, 0, 4, 1.
  for (auto v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  // The last five of IHDR's 13 bytes, then four zeros in place of the checksum, which
  // read_signature does not look at.
  b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return b;
}

// Appends the low `bytes` bytes of `v`, lowest first: 40 in 4 bytes is 40, 0, 0, 0.
void put_le(std::vector<std::uint8_t>& b, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A 40-byte BMP information header. For use in an ICO the caller passes twice the picture's
// height, as with 16, 32 for a 16 x 16 picture.
std::vector<std::uint8_t> dib_header(std::int32_t w, std::int32_t h) {
  std::vector<std::uint8_t> b;
  put_le(b, 40, 4);
  put_le(b, static_cast<std::uint32_t>(w), 4);
  // The cast keeps the bit pattern, so a negative height is read back as negative.
  put_le(b, static_cast<std::uint32_t>(h), 4);
  b.resize(40);
  return b;
}

std::vector<std::uint8_t> bmp_header(std::int32_t w, std::int32_t h) {
  std::vector<std::uint8_t> b = {'B', 'M'};
  // Zeros fill the file header up to 14 bytes, where read_signature expects the information
  // header.
  b.resize(14);
  auto dib = dib_header(w, h);
  b.insert(b.end(), dib.begin(), dib.end());
  return b;
}

// An ICO of the given pictures, each listed with its own sides (256 as 0).
std::vector<std::uint8_t> ico(const std::vector<std::vector<std::uint8_t>>& pictures,
                              std::uint8_t listed_side) {
  std::vector<std::uint8_t> b = {0, 0, 1, 0};
  put_le(b, static_cast<std::uint32_t>(pictures.size()), 2);
  // The first picture's data follows the whole directory: for two pictures it starts at 6 + 32 =
  // 38.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * pictures.size());
  for (const auto& p : pictures) {
    // The first half of a 16-byte entry; the length and offset written next complete it.
    b.insert(b.end(), {listed_side, listed_side, 0, 0, 1, 0, 32, 0});
    put_le(b, static_cast<std::uint32_t>(p.size()), 4);
    put_le(b, offset, 4);
    offset += static_cast<std::uint32_t>(p.size());
  }
  // The data must follow in the order of the entries, or the offsets written above would point at
  // the wrong pictures.
  for (const auto& p : pictures) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Takes a copy, so the caller's bytes stay whole. Cutting a PNG to 20 bytes leaves the signature
// but loses the height, which gives the "cut short" error and not the unknown format one.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> b, std::size_t size) {
  b.resize(size);
  return b;
}

// Tries both sides of the limit (1024 and 1025), both BMP row orders and the choice among ICO
// entries. In the first ICO row the entries are listed as 16 but the result is 48 x 48, taken from
// the embedded PNG. In the second, entry 0 declares 4096 and is skipped, yet the result's index is
// still 1.
TEST(Signature, FormatAndDeclaredSize) {
  using F = ImageFormat;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // When this is empty the row expects a failure, and `error` holds its exact text.
    std::optional<ImageSignature> signature;
    std::string error;
  } cases[] = {
      {"png", png_header(128, 64), ImageSignature{F::Png, 128, 64, 0}, ""},
      {"png at the limit", png_header(1024, 1024), ImageSignature{F::Png, 1024, 1024, 0}, ""},
      {"png too wide", png_header(1025, 10), std::nullopt,
       "the picture is 1025 x 10 pixels, more than 1024 on a side"},
      {"png with no pixels", png_header(0, 10), std::nullopt, "the picture declares no pixels"},
      {"png cut short", cut(png_header(1, 1), 20), std::nullopt,
       "the picture's header is cut short"},
      {"bmp bottom-up", bmp_header(16, 16), ImageSignature{F::Bmp, 16, 16, 0}, ""},
      {"bmp top-down", bmp_header(16, -16), ImageSignature{F::Bmp, 16, 16, 0}, ""},
      {"bmp huge", bmp_header(16, -2000000000), std::nullopt,
       "the picture is 16 x 2000000000 pixels, more than 1024 on a side"},
      {"ico takes its largest picture", ico({dib_header(16, 32), png_header(48, 48)}, 16),
       ImageSignature{F::Ico, 48, 48, 1}, ""},
      {"ico skips a picture over the limit", ico({png_header(4096, 4096), dib_header(32, 64)}, 0),
       ImageSignature{F::Ico, 32, 32, 1}, ""},
      {"ico with nothing readable", ico({png_header(4096, 4096)}, 0), std::nullopt,
       "the icon file holds no picture that can be read"},
      {"gif",
       {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0},
       std::nullopt,
       "not a PNG, ICO or BMP picture"},
      {"jpeg", {0xff, 0xd8, 0xff, 0xe0}, std::nullopt, "not a PNG, ICO or BMP picture"},
      {"svg", {'<', 's', 'v', 'g', '>'}, std::nullopt, "not a PNG, ICO or BMP picture"},
      {"empty", {}, std::nullopt, "not a PNG, ICO or BMP picture"},
  };
  for (const auto& c : cases) {
    auto got = read_signature(c.bytes);
    if (c.signature) {
      // ASSERT leaves the test here on failure, so `*got` is not read from a result that holds an
      // error.
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      EXPECT_EQ(*got, *c.signature) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace tovarn::pass::siteicons
