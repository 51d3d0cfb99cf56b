/*
 * Shows text, icons and pictures from the props handed to it. The setters copy what painting needs
 * into the widget, adjust its size rules and leave the drawing to paintEvent. Text is painted by
 * QLabel unless it has to be cut with an ellipsis, in which case the widget draws its own plain
 * copy. Icons and pictures share one widget, where the setter called last decides what is painted.
 */
#include "display.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "boxes.hpp"
#include "paint.hpp"

namespace tovarn::ui::qt {

TextWidget::TextWidget(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void TextWidget::set_text(const TextProps& props, const Theme& theme) {
  const TextStyle& s = props.style;
  setFont(text_font(s, theme));
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, resolve(s.color, theme));
  pal.setColor(QPalette::Text, resolve(s.color, theme));
  setPalette(pal);
  plain_ = QString::fromUtf8(props.text.data(), static_cast<qsizetype>(props.text.size()));
  if (props.marks.empty()) {
    setTextFormat(Qt::PlainText);
    setText(plain_);
  } else {
    // Highlighted letters (a filter's matches): bold in the accent colour.
    QString html;
    const QString accent = to_qcolor(theme.color(Role::Accent)).name();
    // End of the text already written to html. Marks are taken in ascending order; one that starts
    // before this point is dropped, so after 0–3 a mark 2–4 is skipped and no letter appears
    // twice.
    std::size_t at = 0;
    // Offsets count UTF-8 bytes, so slices are taken from props.text and not from the QString.
    // Escaping keeps a "<" in the text from being read as markup.
    auto piece = [&](std::size_t from, std::size_t to) {
      return QString::fromUtf8(props.text.data() + from, static_cast<qsizetype>(to - from))
          .toHtmlEscaped();
    };
    for (const TextMark& m : props.marks) {
      // Clamping lets marks that reach past the end of the text through without reading beyond it.
      std::size_t b = std::min<std::size_t>(m.begin, props.text.size());
      std::size_t e = std::min<std::size_t>(m.end, props.text.size());
      if (b < at || e <= b) continue;
      html += piece(at, b);
      html += QStringLiteral("<b style=\"color:%1\">").arg(accent) + piece(b, e) +
              QStringLiteral("</b>");
      at = e;
    }
    html += piece(at, props.text.size());
    setTextFormat(Qt::RichText);
    setText(html);
  }
  setWordWrap(s.wrap);
  setAlignment(s.wrap ? (Qt::AlignLeft | Qt::AlignTop) : (Qt::AlignLeft | Qt::AlignVCenter));
  // Wrapping wins over the ellipsis: a text with both set is wrapped and never cut.
  elide_ = s.ellipsis && !s.wrap;
  // QWIDGETSIZE_MAX lifts a cap left by an earlier call on the same widget.
  setMaximumWidth(s.wrap && s.max_width > 0 ? static_cast<int>(s.max_width) : QWIDGETSIZE_MAX);
  setTextInteractionFlags(s.selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
  // Wrapped text takes the room its row leaves; cut text gives room up.
  QSizePolicy policy(elide_   ? QSizePolicy::Ignored
                     : s.wrap ? QSizePolicy::Expanding
                              : QSizePolicy::Preferred,
                     QSizePolicy::Preferred);
  policy.setHeightForWidth(s.wrap);  // what lets the layout give a wrapped text its real height
  setSizePolicy(policy);
  updateGeometry();
}

QSize TextWidget::minimumSizeHint() const {
  if (!elide_) return QLabel::minimumSizeHint();
  // Room for two ellipses is enough as a minimum; the full text's width would stop the layout from
  // shrinking the label.
  return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 2,
          QLabel::minimumSizeHint().height()};
}

int TextWidget::heightForWidth(int width) const {
  int preferred = std::max(QLabel::sizeHint().width(), minimumSizeHint().width());
  return QLabel::heightForWidth(laid_out_width(this, width, preferred));
}

void TextWidget::paintEvent(QPaintEvent* e) {
  if (!elide_) {
    QLabel::paintEvent(e);
    return;
  }
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  QRect r = contentsRect();
  // Uses plain_ because elidedText counts characters and would cut through the tags of a marked
  // text.
  p.drawText(r, static_cast<int>(alignment()),
             fontMetrics().elidedText(plain_, Qt::ElideRight, r.width()));
}

IconWidget::IconWidget(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconWidget::set_icon(const IconProps& props, const Theme& theme) {
  icon_ = props;
  tint_ = resolve(props.tint, theme);
  is_image_ = false;
  int s = static_cast<int>(std::lround(props.size));
  setFixedSize(s, s);
  update();
}

void IconWidget::set_image(const ImageProps& props) {
  is_image_ = true;
  image_ = QImage();
  const RgbaImage& img = props.image;
  // RGBA takes four bytes a pixel, so a 2 x 3 picture must hold exactly 24 bytes. On a mismatch
  // image_ stays null and nothing is drawn, though the widget still takes its size.
  if (!img.empty() && img.pixels->size() == std::size_t{img.width} * img.height * 4) {
    // This QImage constructor only borrows the pixels; copy() gives the widget its own, so the
    // props may go away afterwards.
    image_ = QImage(img.pixels->data(), static_cast<int>(img.width), static_cast<int>(img.height),
                    static_cast<qsizetype>(img.width) * 4, QImage::Format_RGBA8888)
                 .copy();
  }
  setFixedSize(static_cast<int>(std::lround(props.width > 0 ? props.width : img.width)),
               static_cast<int>(std::lround(props.height > 0 ? props.height : img.height)));
  update();
}

void IconWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (is_image_) {
    if (image_.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 100 x 50 picture in a 40 x 40 widget is scaled to 40 x 20 and drawn 10 pixels down, which
    // centres it.
    QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    QRect r(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.drawImage(r, image_);
    return;
  }
  p.drawPixmap(0, 0, icon_pixmap(icon_.icon, icon_.size, tint_, devicePixelRatioF()));
}

}  // namespace tovarn::ui::qt
