#pragma once

#include <QRgb>

#include <algorithm>
#include <array>
#include <cstdint>

namespace tovarn::ui::qt {

// A premultiplied pixel with straight alpha: opaque pixels stay, each channel of a translucent
// one becomes c / (a / 255) + 0.5, clamped and truncated; a clear pixel becomes all zero.
inline std::array<std::uint8_t, 4> straight_pixel(QRgb p) {
  const int a = qAlpha(p);
  if (a == 0) return {0, 0, 0, 0};
  const int c[3] = {qRed(p), qGreen(p), qBlue(p)};
  std::array<std::uint8_t, 4> out{};
  for (int i = 0; i < 3; ++i) {
    if (a == 255)
      out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c[i]);
    else
      out[static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(std::clamp(c[i] / (a / 255.0) + 0.5, 0.0, 255.0));
  }
  out[3] = static_cast<std::uint8_t>(a);
  return out;
}

}  // namespace tovarn::ui::qt
