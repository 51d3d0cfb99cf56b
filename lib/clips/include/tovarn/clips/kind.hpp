#pragma once
// What a clip holds, as the clip picker names it, and whether a copied text looks like a secret.
// Both read other programs' copies of many megabytes, so every function here takes time linear
// in its text and recurses on nothing in it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tovarn/clips/record.hpp"

namespace tovarn::clips {

namespace kind {

// Red, green, blue and alpha, each from 0 to 1.
using Rgba = std::array<float, 4>;

// Any text that is none of the kinds below.
struct Text {
  static constexpr std::uint8_t kTag = 0;
  friend bool operator==(const Text&, const Text&) = default;
};
// A web link: "https://" or "http://" and no white space.
struct Link {
  static constexpr std::uint8_t kTag = 1;
  friend bool operator==(const Link&, const Link&) = default;
};
struct EmailAddress {
  static constexpr std::uint8_t kTag = 2;
  friend bool operator==(const EmailAddress&, const EmailAddress&) = default;
};
// A colour in one of the syntaxes of parse_color.
struct Color {
  static constexpr std::uint8_t kTag = 3;
  Rgba rgba{};
  friend bool operator==(const Color&, const Color&) = default;
};
// A JSON object or array.
struct Json {
  static constexpr std::uint8_t kTag = 4;
  friend bool operator==(const Json&, const Json&) = default;
};
// Several lines that look like program code.
struct Code {
  static constexpr std::uint8_t kTag = 5;
  friend bool operator==(const Code&, const Code&) = default;
};
// Every Rich clip, whatever it holds.
struct RichText {
  static constexpr std::uint8_t kTag = 6;
  friend bool operator==(const RichText&, const RichText&) = default;
};
// Every Picture clip.
struct Picture {
  static constexpr std::uint8_t kTag = 7;
  friend bool operator==(const Picture&, const Picture&) = default;
};

}  // namespace kind

// The alternatives stand in tag order, so index() is the tag.
using ClipKind = std::variant<kind::Text, kind::Link, kind::EmailAddress, kind::Color, kind::Json,
                              kind::Code, kind::RichText, kind::Picture>;
static_assert(kind::Text::kTag == 0 && kind::Link::kTag == 1 && kind::EmailAddress::kTag == 2 &&
              kind::Color::kTag == 3 && kind::Json::kTag == 4 && kind::Code::kTag == 5 &&
              kind::RichText::kTag == 6 && kind::Picture::kTag == 7);

namespace kind {

// The kind of a clip. A text is trimmed of Unicode white space, then the first of these that
// holds decides: Link; Color (parse_color accepts it); EmailAddress (no white space, one "@" with
// something before it and a domain with a full stop after it, not beginning or ending in ".",
// only letters, digits and "@.-_+"); Json (an object or array that reads as one JSON value);
// Code (of the lines of the untrimmed text that are not blank, at least two, and at least half
// of them begin with four spaces or a tab or end in ";", "{", "}" or ")"); Text.
[[nodiscard]] ClipKind detect(const ClipContent& content);

// A colour written as "#" and 3, 4, 6 or 8 hexadecimal digits (a single digit d stands for dd,
// the fourth channel is alpha), or as "rgb(" or "rgba(" with 3 or 4 decimal numbers between ","
// and ")" (red, green and blue from 0 to 255, alpha from 0 to 1). The text is trimmed first;
// alpha is 1 when absent. Percentages, units, "inf" and "nan" are no colour.
[[nodiscard]] std::optional<Rgba> parse_color(std::string_view text);

// "#rrggbb", or "#rrggbbaa" when alpha is not opaque, in lower case. Channels are clamped to 0 to
// 1 and rounded half away from zero to a byte; NaN counts as 0.
[[nodiscard]] std::string color_hex(const Rgba& rgba);

// Whether a copied text looks like a secret: a line that begins a PEM private key block, a word
// in the form of a known service's token, an OpenAI-style key or a JSON Web Token, or a whole
// text of 32 to 512 characters that looks random (mixed letters and digits, at least 4 bits of
// entropy per character, not a hexadecimal hash, UUID or subresource-integrity hash).
[[nodiscard]] bool looks_secret(std::string_view text);

}  // namespace kind
}  // namespace tovarn::clips
