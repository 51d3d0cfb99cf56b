/*
 * Turns stored clips into what the history window shows. Clips from the unlocked stores are merged
 * by content into one sorted list, then each entry is turned into row text according to the kind
 * detected in it. Secrets take a separate path that shows only a masked form. Pictures can be
 * scaled down by averaging pixels. Apart from opening and reading the stores, the functions work
 * only on their arguments.
 */
#include "tovarn/hub/clip_history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "tovarn/base/check.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/clips/store.hpp"
#include "tovarn/clips/transform.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::hub {

namespace clips {

std::string masked_secret(std::string_view secret) {
  const std::string_view text = text::trim(secret);
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::size_t chars = 0;
  // Counts characters, not bytes, and stops at eleven, since the test below only asks whether
  // there are more than ten.
  for (std::string_view rest = line; !rest.empty() && chars <= 10; ++chars)
    rest.remove_prefix(text::next(rest).length);
  // A first line that opens like a PEM header is returned whole, without bullets; the lines after
  // it are dropped.
  if (chars > 10 && line.starts_with("-----BEGIN ")) return std::string(line);
  std::string out(text::first_chars(text, 4));
  // The number of bullets is fixed, so it does not follow the length of the secret.
  for (int i = 0; i < 12; ++i) out += "\u2022";
  return out;
}

}  // namespace clips

namespace history {
namespace {

namespace tc = tovarn::clips;

}  // namespace

// Locked stores are left out without an error, but one unlocked store that cannot be opened or
// read fails the whole list.
base::Result<std::vector<VisibleClip>, std::string> visible_clips(ClipHistory& history,
                                                                  ClipHost& host) {
  std::vector<VisibleClip> entries;
  for (const auto& entry : unlocked_clip_stores(history, host)) {
    auto opened = history.stores[entry.index].open();
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto listed = tc::list(**opened, entry.keyring);
    if (!listed)
      return std::unexpected(
          fmt::format("Could not read the clips: {}", base::error_chain(listed.error())));
    for (auto& stored : listed->clips) {
      tc::Clip& clip = stored.clip;
      const auto copied_at = static_cast<std::int64_t>(clip.copied_at);
      const VisibleClip::Location location{entry.index, stored.id};
      // This comparison must come before the moves below, which empty `clip`. It is a linear
      // search, so the work grows with the square of the number of distinct clips.
      auto same = std::ranges::find_if(
          entries, [&](const VisibleClip& e) { return e.content == clip.content; });
      if (same == entries.end()) {
        entries.push_back({.device = std::move(clip.device),
                           .content = std::move(clip.content),
                           .copied_at = copied_at,
                           .pinned = clip.pinned,
                           .locations = {location}});
        continue;
      }
      // The same content in two stores becomes one row. A pinned copy from time 100 and an
      // unpinned one from time 200 give a pinned row with time 200, the second copy's device and
      // both locations. On equal times the copy found first keeps its device.
      same->locations.push_back(location);
      same->pinned = same->pinned || clip.pinned;
      if (copied_at > same->copied_at) {
        same->content = std::move(clip.content);
        same->copied_at = copied_at;
        same->device = std::move(clip.device);
      }
    }
  }
  // Pinned rows come first, then the newest. The stable sort keeps rows with equal times in the
  // order the stores listed them.
  std::ranges::stable_sort(entries, [](const VisibleClip& a, const VisibleClip& b) {
    if (a.pinned != b.pinned) return a.pinned;
    return a.copied_at > b.copied_at;
  });
  return entries;
}

// Only the candidate is lowered, so the caller must pass `search` in lower case already: "Note"
// would not be found in "note".
bool matches_search(std::string_view search, std::string_view candidate) {
  if (search.empty()) return true;
  return text::to_lower(candidate).view().find(search) != std::string_view::npos;
}

// The view points into `content` and must not outlive it. A picture yields an empty view, so with
// matches_search it turns up only when the search is empty.
std::string_view search_text(const tc::ClipContent& content) {
  return std::visit(base::Overloaded{
                        [](const tc::content::Text& t) { return t.text.view(); },
                        [](const tc::content::Rich& r) { return r.text.view(); },
                        [](const tc::content::Picture&) { return std::string_view(); },
                    },
                    content);
}

ClipDetails secret_row_text(const SecretClip& clip, std::int64_t now_ms) {
  return {
      .title = clips::masked_secret(clip.text.view()),
      .detail = "Looks like a secret: kept on this device for a minute, not synced.",
      .copied = fmt::format("Copied {}", ui::time_ago(static_cast<std::uint64_t>(clip.copied_at),
                                                      static_cast<std::uint64_t>(now_ms))),
      .preview = std::nullopt,
      .kind = tc::kind::Text{},
      .secret = true};
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // Kilobytes round up, so 1 byte shows as 1 KB and 1025 bytes as 2 KB. From 1,048,576 bytes on,
  // the size is in megabytes with one decimal.
  if (bytes < kMiB) return fmt::format("{} KB", (bytes + 1023) / 1024);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / static_cast<double>(kMiB));
}

ClipDetails clip_row_text(const VisibleClip& clip, std::optional<ui::RgbaImage> preview,
                          std::int64_t now_ms) {
  ClipDetails out{.title = {},
                  .detail = {},
                  .copied = {},
                  .preview = std::move(preview),
                  .kind = tc::kind::detect(clip.content)};
  const std::string_view text = search_text(clip.content);
  namespace k = tc::kind;
  std::visit(base::Overloaded{
                 [&](const k::Picture&) {
                   // Relies on detect() giving the picture kind only for picture content;
                   // otherwise std::get throws. The title stays empty for pictures.
                   const auto& p = std::get<tc::content::Picture>(clip.content);
                   out.detail = fmt::format("Picture, {} × {} pixels, {}", p.width, p.height,
                                            size_text(p.png.size()));
                 },
                 [&](const k::Link&) {
                   out.title = text::trim(text);
                   out.detail = "Link";
                 },
                 [&](const k::EmailAddress&) {
                   out.title = text::trim(text);
                   out.detail = "Email address";
                 },
                 [&](const k::Color&) {
                   out.title = text::trim(text);
                   out.detail = "Color";
                 },
                 [&](const k::Json&) {
                   // Text that cannot be formatted is shown as it was copied. The count in the
                   // detail is taken from the original text, not from the formatted one.
                   auto formatted =
                       tc::transform::apply(tc::transform::Transform::FormatJson, text);
                   out.title = formatted ? std::string(formatted->view()) : std::string(text);
                   out.detail = fmt::format("JSON, {}", tc::transform::count_text(text));
                 },
                 [&](const k::Code&) {
                   out.title = text;
                   out.detail = fmt::format("Code, {}", tc::transform::count_text(text));
                 },
                 [&](const k::RichText&) {
                   out.title = text;
                   out.detail = fmt::format("Rich text, {}", tc::transform::count_words(text));
                 },
                 [&](const k::Text&) {
                   out.title = text;
                   out.detail = tc::transform::count_words(text);
                 },
             },
             out.kind);
  out.copied = fmt::format("Copied {}", ui::time_ago(static_cast<std::uint64_t>(clip.copied_at),
                                                     static_cast<std::uint64_t>(now_ms)));
  if (!clip.device.empty()) out.copied += fmt::format(" on {}", clip.device);
  if (clip.pinned) out.copied += ", pinned";
  return out;
}

Picture shrink_picture(std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> rgba, std::uint32_t largest) {
  // Widening `width` first makes the whole product 64-bit: 65536 × 65536 would wrap to 0 in 32
  // bits.
  base::expects(rgba.size() == std::uint64_t{width} * height * 4,
                "a picture's pixels are not width × height × 4 bytes");
  // A picture with no pixels has nothing to average.
  if (width == 0 || height == 0)
    return {width, height, base::SecretBytes(rgba.begin(), rgba.end())};

  // The cap of 1 means a picture is never enlarged. For 400 × 100 with `largest` 100 the scale is
  // 0.25 and the result 100 × 25.
  const float scale =
      std::min(1.0f, static_cast<float>(largest) / static_cast<float>(std::max(width, height)));
  auto side = [&](std::uint32_t n) -> std::uint32_t {
    const float scaled = std::trunc(static_cast<float>(n) * scale);
    // Keeps a thin picture from losing a side: 1000 × 2 scaled by 0.1 gives 0.2, cut to 0 and
    // raised to 1. The negated test also catches NaN, for which every ordered comparison is false.
    if (!(scaled > 0.0f)) return 1;  // below 1, or NaN
    // Converting a float of 2^32 or more to a 32-bit integer is undefined, and a side near the
    // 32-bit maximum rounds up to just that as a float.
    if (scaled >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(scaled), 1);
  };
  const std::uint32_t new_width = side(width);
  const std::uint32_t new_height = side(height);

  // The source rows (or columns) that output row (column) i covers.
  auto span_of = [](std::uint64_t i, std::uint64_t source, std::uint64_t target) {
    // Neighbouring spans meet without a gap: 5 source rows over 2 output rows give 0 to 2 and 2 to
    // 5. Each span holds at least one row, which keeps `covered` below from being zero.
    const std::uint64_t from = i * source / target;
    const std::uint64_t to = std::min(source, std::max((i + 1) * source / target, from + 1));
    return std::pair{from, to};
  };

  Picture out{new_width, new_height, base::SecretBytes(std::uint64_t{new_width} * new_height * 4)};
  for (std::uint32_t i = 0; i < new_height; ++i) {
    const auto [r0, r1] = span_of(i, height, new_height);
    for (std::uint32_t j = 0; j < new_width; ++j) {
      const auto [c0, c1] = span_of(j, width, new_width);
      std::array<std::uint64_t, 4> sum{};
      for (std::uint64_t r = r0; r < r1; ++r)
        for (std::uint64_t c = c0; c < c1; ++c)
          for (std::size_t ch = 0; ch < 4; ++ch) sum[ch] += rgba[(r * width + c) * 4 + ch];
      // Each of the four bytes of a pixel is averaged by itself and rounded down, so 10 and 13
      // give 11. At full scale every block is a single pixel and the picture is copied unchanged.
      const std::uint64_t covered = (r1 - r0) * (c1 - c0);
      for (std::size_t ch = 0; ch < 4; ++ch)
        out.pixels[(std::uint64_t{i} * new_width + j) * 4 + ch] =
            static_cast<std::uint8_t>(sum[ch] / covered);
    }
  }
  return out;
}

}  // namespace history
}  // namespace tovarn::hub
