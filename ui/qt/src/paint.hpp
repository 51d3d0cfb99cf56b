#pragma once
// Colours, fonts and icons as Qt draws them, shared by every widget family.

#include <QColor>
#include <QFont>
#include <QLayout>
#include <QPixmap>

#include "tovarn/ui/icon.hpp"
#include "tovarn/ui/style.hpp"

namespace tovarn::ui::qt {

QColor to_qcolor(Color c);
QColor resolve(const Paint& p, const Theme& theme);
QFont text_font(const TextStyle& style, const Theme& theme);
// A tinted SVG icon at a size in logical pixels, cached.
QPixmap icon_pixmap(const Icon& icon, float size, QColor tint, qreal dpr);
// The colour `t` of the way from `a` to `b`.
QColor mix(QColor a, QColor b, float t);
// A box's padding, margin, border and gap on its layout.
void apply_box_style(QLayout* layout, const Style& s);

}  // namespace tovarn::ui::qt
