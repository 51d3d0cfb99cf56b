/*
 * Converts the program's colours, text styles, box styles and icons into Qt's own types. The
 * conversions keep no state and take the theme as an argument where they need it. icon_pixmap is
 * the exception: it renders an SVG on a cache miss and keeps the tinted result in a map shared by
 * its callers.
 */
#include "paint.hpp"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <unordered_map>

namespace tovarn::ui::qt {

QColor to_qcolor(Color c) {
  return QColor::fromRgbF(c.r, c.g, c.b, c.a);
}

QColor resolve(const Paint& p, const Theme& theme) {
  return to_qcolor(p.resolve(theme));
}

QFont text_font(const TextStyle& style, const Theme& theme) {
  QFont f(style.mono ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
  // A size of zero or less means the theme's size. Rounding is to the nearest pixel: 13.5 gives
  // 14.
  f.setPixelSize(static_cast<int>(std::lround(style.size > 0 ? style.size : theme.font_size)));
  f.setWeight(style.weight >= 700 ? QFont::Bold : QFont::Normal);
  return f;
}

// t is not clamped. Channels 0.2 and 0.6 at t = 0.25 give 0.3.
QColor mix(QColor a, QColor b, float t) {
  return QColor::fromRgbF(
      a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
      a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

void apply_box_style(QLayout* layout, const Style& s) {
  float border = s.border.is_none() ? 0 : s.border_width;
  // A Qt layout has one margin per side, so three widths are summed and then truncated: 8 + 4 +
  // 1.5 gives 13.
  layout->setContentsMargins(static_cast<int>(s.padding.left + s.margin.left + border),
                             static_cast<int>(s.padding.top + s.margin.top + border),
                             static_cast<int>(s.padding.right + s.margin.right + border),
                             static_cast<int>(s.padding.bottom + s.margin.bottom + border));
  layout->setSpacing(static_cast<int>(s.gap));
}

namespace {

// Icons are drawn often and change rarely: keep the tinted pixmaps.
struct IconKey {
  std::uint64_t icon;
  int px;
  QRgb tint;
  bool operator==(const IconKey&) const = default;
};
struct IconKeyHash {
  std::size_t operator()(const IconKey& k) const {
    return std::hash<std::uint64_t>{}(k.icon ^ (std::uint64_t(k.px) << 40) ^
                                      (std::uint64_t(k.tint) << 8));
  }
};

}  // namespace

QPixmap icon_pixmap(const Icon& icon, float size, QColor tint, qreal dpr) {
  static std::unordered_map<IconKey, QPixmap, IconKeyHash> cache;
  const int px = static_cast<int>(std::lround(size * dpr));
  IconKey key{icon.id(), px, tint.rgba()};
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  // The check comes before the insert, so the map can reach 1025 entries; the next miss then
  // empties it whole.
  if (cache.size() > 1024) cache.clear();
  QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  if (!icon.empty() && px > 0) {
    // fromRawData does not copy, so the document's bytes must outlive the renderer.
    QSvgRenderer renderer(QByteArray::fromRawData(icon.document().data(),
                                                  static_cast<qsizetype>(icon.document().size())));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, px, px));
    // Keep the shape, take the tint's colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), tint);
  }
  QPixmap pm = QPixmap::fromImage(image);
  // Makes the pixmap count in logical pixels: 24 device pixels at a ratio of 1.5 draw as 16.
  pm.setDevicePixelRatio(dpr);
  cache.emplace(key, pm);
  return pm;
}

}  // namespace tovarn::ui::qt
