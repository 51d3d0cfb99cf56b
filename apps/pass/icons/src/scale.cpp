/*
 * Resizes an RGBA picture so that its longer side becomes kIconSide, enlarging or shrinking, with
 * a Lanczos filter. fit_icon works out the target size, then runs two passes, across the rows and
 * then down the columns. For each pass taps_for prepares, for every output position, which input
 * samples count and by how much, so the pixel loops are only weighted sums.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "tovarn/base/check.hpp"
#include "tovarn/pass/icon_fetch.hpp"

namespace tovarn::pass::siteicons {
namespace {

constexpr double kLobes = 3.0;

double sinc(double x) {
  // The limit at 0; the formula below would divide 0 by 0.
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos(double x) {
  return std::abs(x) < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0;
}

// The taps of one output sample: the first input index and the normalised weights. When
// shrinking, the filter is widened by the scale so that every input sample contributes.
struct Taps {
  std::size_t first = 0;
  std::vector<double> weights;
};

std::vector<Taps> taps_for(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  const double widen = std::max(scale, 1.0);
  const double support = kLobes * widen;
  std::vector<Taps> all(out);
  for (std::uint32_t i = 0; i < out; ++i) {
    // Sample i covers i to i + 1, so its centre lies half a step in. Shrinking 64 to 32 gives
    // scale 2 and support 6; for i = 10 the centre is 21 and the taps run from 15 to 26.
    const double centre = (i + 0.5) * scale;
    const auto first = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support + 0.5)));
    const auto end =
        std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(centre + support + 0.5)), in);
    Taps& t = all[i];
    t.first = static_cast<std::size_t>(first);
    double sum = 0;
    for (std::int64_t x = first; x < end; ++x) {
      const double w = lanczos((static_cast<double>(x) - centre + 0.5) / widen);
      t.weights.push_back(w);
      sum += w;
    }
    // Near the edges part of the filter is cut off; dividing by the sum keeps a flat colour flat
    // there too.
    if (sum != 0)
      for (double& w : t.weights) w /= sum;
  }
  return all;
}

// The filter has negative lobes, so a sum beside a sharp edge can fall below 0 or rise above 255.
std::uint8_t to_byte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

Icon fit_icon(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  base::expects(width > 0 && height > 0 && rgba.size() == std::size_t{width} * height * 4,
                "an icon's pixels are width x height x 4 bytes");
  const double factor =
      std::min(static_cast<double>(kIconSide) / width, static_cast<double>(kIconSide) / height);
  // A very thin picture could round to 0 on its short side, so one pixel is the least.
  const auto side = [&](std::uint32_t old) {
    return static_cast<std::uint32_t>(std::max(1L, std::lround(old * factor)));
  };
  const std::uint32_t w = side(width), h = side(height);
  if (w == width && h == height)
    return Icon{width, height, std::vector<std::uint8_t>(rgba.begin(), rgba.end())};

  // Rows first, then columns; each channel on its own, alpha not premultiplied. The rows' result
  // is kept as bytes, clamped, as the usual two-pass resamplers keep it.
  const auto across = taps_for(width, w);
  // Already w wide but still height tall, so the second pass steps through it by w.
  std::vector<std::uint8_t> mid(std::size_t{height} * w * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rgba.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      const Taps& t = across[x];
      double acc[4] = {};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const std::uint8_t* p = row + (t.first + k) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * p[c];
      }
      for (int c = 0; c < 4; ++c)
        mid[(std::size_t{y} * w + x) * 4 + static_cast<std::size_t>(c)] = to_byte(acc[c]);
    }
  }
  const auto down = taps_for(height, h);
  Icon out{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    const Taps& t = down[y];
    for (std::uint32_t x = 0; x < w; ++x) {
      double acc[4] = {};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const std::uint8_t* p = mid.data() + ((t.first + k) * w + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * p[c];
      }
      for (int c = 0; c < 4; ++c)
        out.pixels[(std::size_t{y} * w + x) * 4 + static_cast<std::size_t>(c)] = to_byte(acc[c]);
    }
  }
  return out;
}

}  // namespace tovarn::pass::siteicons
