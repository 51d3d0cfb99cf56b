#pragma once
// What a site's page and icon files say before anything is fetched or decoded: the icon links a
// home page names, the addresses they make, and which picture format a file claims to be and how
// large. Everything here reads outside input with plain text and byte searches; nothing touches
// the network, the disk or an image decoder, so these run anywhere (the fuzz build too).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/base/result.hpp"

namespace tovarn::pass::siteicons {

// The body of a home page as text: each invalid UTF-8 sequence becomes U+FFFD.
[[nodiscard]] std::string page_text(std::span<const std::uint8_t> body);

// The `href` texts of the page's icon links in the order they are to be tried: every link whose
// `rel` has the word "icon" (so "shortcut icon" counts), in page order, then every link whose
// `rel` contains "apple-touch-icon", in page order. Tags are found without an HTML parser: from
// "<link" (in any case) to the next ">". Links without `rel` or `href`, with an empty `href`, or
// whose `href` (cut at "?") ends in ".svg" in any case are left out. The `href` keeps its case.
[[nodiscard]] std::vector<std::string> icon_links(std::string_view page);

// The value of the attribute `name` (lower case) in one tag's text, matched in any case, only
// where white space precedes the name and "=" follows it (past white space): so "data-rel" is not
// "rel". A quoted value runs to the same quote or the end of the tag; a bare one to white space
// or ">". The value is trimmed of ASCII white space; nothing when there is no such attribute.
[[nodiscard]] std::optional<std::string> attr_value(std::string_view tag, std::string_view name);

// An `href` made absolute against the page's final address; nothing when the base has no "://".
// An `href` holding "://" stays as it is, "//host/p" takes the base's scheme, "/p" the base's
// scheme and authority, anything else (even empty) also the base's folder. Nothing is
// normalised: dot segments stay.
[[nodiscard]] std::optional<std::string> join_url(std::string_view base, std::string_view href);

// The addresses of `links` joined to `page_address`, in order, skipping links that make none,
// and at most `limit` of them: links after that are not joined at all.
[[nodiscard]] std::vector<std::string> icon_candidates(std::span<const std::string> links,
                                                       std::string_view page_address,
                                                       std::size_t limit);

// The picture formats an icon may have; anything else is unreadable.
enum class ImageFormat : std::uint8_t { Png, Ico, Bmp };

// The largest picture an icon file may declare, on either side.
inline constexpr std::uint32_t kMaxSide = 1024;

// What a file's own bytes claim: its format and the size of the picture that is to be decoded.
// For an ICO that is one of its entries (`ico_index`, counted from 0): the largest whose
// declared size, and the size its embedded PNG or BMP header declares, fit `kMaxSide`.
struct ImageSignature {
  ImageFormat format = ImageFormat::Png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int ico_index = 0;
  friend bool operator==(const ImageSignature&, const ImageSignature&) = default;
};

// The format from the file's signature and the size its header declares, checked against
// `kMaxSide`. Failures are texts for "the icon cannot be read: {}":
//   "not a PNG, ICO or BMP picture"
//   "the picture's header is cut short"
//   "the picture declares no pixels"
//   "the picture is {} x {} pixels, more than 1024 on a side"
//   "the icon file holds no picture that can be read"
[[nodiscard]] base::Result<ImageSignature, std::string> read_signature(
    std::span<const std::uint8_t> bytes);

}  // namespace tovarn::pass::siteicons
