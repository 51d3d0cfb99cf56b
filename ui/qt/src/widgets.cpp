/*
 * Implements the Qt widgets that display a surface's elements and report what the user does with
 * them. Data comes in through the set_ and push_ methods, which copy what later painting needs.
 * Input goes out by recording an event under id_ in the surface's state and then calling
 * input_arrived(). Changes made from code must not come back as user input, so the widgets listen
 * to signals that only the user causes, block signals, or raise a flag while pushing. Text offsets
 * cross this border as UTF-8 bytes, while Qt counts UTF-16 units.
 */
#include "widgets.hpp"

#include <sodium.h>

#include <QApplication>
#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QHash>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QTimer>

#include <cmath>
#include <unordered_map>

#include "convert.hpp"
#include "surface_impl.hpp"

namespace tovarn::ui::qt {

QColor to_qcolor(Color c) {
  return QColor::fromRgbF(c.r, c.g, c.b, c.a);
}

QColor resolve(const Paint& p, const Theme& theme) {
  return to_qcolor(p.resolve(theme));
}

// A size of zero or less means the theme's size. Only two weights come out: 700 and above is bold,
// and anything lower, such as 600, is normal.
QFont text_font(const TextStyle& style, const Theme& theme) {
  QFont f(style.mono ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
  f.setPixelSize(static_cast<int>(std::lround(style.size > 0 ? style.size : theme.font_size)));
  f.setWeight(style.weight >= 700 ? QFont::Bold : QFont::Normal);
  return f;
}

namespace {

// Moves from a towards b by the fraction t, alpha included: 0 gives a, 1 gives b, and 0.06 shifts
// each channel by 6% of the difference.
QColor mix(QColor a, QColor b, float t) {
  return QColor::fromRgbF(
      a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
      a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// Icons are drawn often and change rarely: keep the tinted pixmaps.
struct IconKey {
  std::uint64_t icon;
  // Device pixels, so the same icon shown on screens with ratios 1 and 2 takes two entries.
  int px;
  QRgb tint;
  bool operator==(const IconKey&) const = default;
};
// The tint fills bits 8 to 39 and the pixel size starts at bit 40, so the two do not overlap
// before they are mixed with the icon id.
struct IconKeyHash {
  std::size_t operator()(const IconKey& k) const {
    return std::hash<std::uint64_t>{}(k.icon ^ (std::uint64_t(k.px) << 40) ^
                                      (std::uint64_t(k.tint) << 8));
  }
};

// A QBoxLayout has no outer margin per widget, so margin, border and padding are added up into the
// contents margins, and the paint code leaves the margin part bare. Padding 8, margin 4 and border
// 1 put the children 13 pixels in. Fractions of the sum are cut off.
void apply_box_style(QBoxLayout* layout, QWidget* w, const Style& s) {
  float border = s.border.is_none() ? 0 : s.border_width;
  layout->setContentsMargins(static_cast<int>(s.padding.left + s.margin.left + border),
                             static_cast<int>(s.padding.top + s.margin.top + border),
                             static_cast<int>(s.padding.right + s.margin.right + border),
                             static_cast<int>(s.padding.bottom + s.margin.bottom + border));
  layout->setSpacing(static_cast<int>(s.gap));
  // Rows and columns with no growing child pack their children at the start, centre or end;
  // with one, the growing children take the room.
  (void)w;
}

}  // namespace

// The size is in logical pixels and the bitmap in device pixels: 16 at a ratio of 1.5 renders 24
// by 24. An empty icon gives a transparent pixmap, which is cached like the others. The cache has
// no lock, so this belongs on the GUI thread, as QPixmap itself does.
QPixmap icon_pixmap(const Icon& icon, float size, QColor tint, qreal dpr) {
  static std::unordered_map<IconKey, QPixmap, IconKeyHash> cache;
  const int px = static_cast<int>(std::lround(size * dpr));
  IconKey key{icon.id(), px, tint.rgba()};
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  // The whole cache is dropped once it has grown past 1024 entries. Pixmaps handed out earlier
  // stay valid, because QPixmap shares its data by reference count.
  if (cache.size() > 1024) cache.clear();
  QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  if (!icon.empty() && px > 0) {
    // fromRawData does not copy the bytes; the icon outlives this local renderer, which is all
    // that is needed.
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
  // Without the ratio the pixmap would be drawn at its device size, 24 logical pixels wide instead
  // of 16 in the case of a 1.5 ratio.
  pm.setDevicePixelRatio(dpr);
  cache.emplace(key, pm);
  return pm;
}

// ---- boxes

class BoxWidget::Layout : public QBoxLayout {
 public:
  Layout(Direction dir, BoxWidget* owner) : QBoxLayout(dir, owner), owner_(owner) {}
  // The mask is built from the children's rectangles, which are only up to date after the base
  // class has placed them.
  void setGeometry(const QRect& r) override {
    QBoxLayout::setGeometry(r);
    owner_->update_mask();
  }

 private:
  BoxWidget* owner_;
};

BoxWidget::BoxWidget(Kind kind, QWidget* parent)
    : QWidget(parent),
      layout_(
          new Layout(kind == Kind::Row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

// Colours are resolved here and stored, so a theme change takes effect only when this is called
// again.
void BoxWidget::set_look(const Style& style, const Theme& theme) {
  style_ = style;
  background_ = resolve(style.background, theme);
  border_ = resolve(style.border, theme);
  apply_box_style(layout_, this, style);
  if (!style.shadow.color.is_none() && style.shadow.blur > 0) {
    auto* effect = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
    // An existing effect is reused, so restyling a box that already has a shadow only changes its
    // values.
    if (!effect) {
      effect = new QGraphicsDropShadowEffect(this);
      setGraphicsEffect(effect);
    }
    effect->setBlurRadius(style.shadow.blur);
    effect->setOffset(style.shadow.dx, style.shadow.dy);
    effect->setColor(resolve(style.shadow.color, theme));
  } else if (graphicsEffect()) {
    // Passing null also deletes the old effect, which the widget owns.
    setGraphicsEffect(nullptr);
  }
  // Comes after background_ is set, because its alpha decides whether an overlay has a mask.
  update_mask();
  update();
}

// Applies to overlays only. One with a visible background covers its whole area and needs no mask.
// A transparent one is cut down to the rectangles of its children that are not hidden, so that
// clicks between them reach what lies underneath.
void BoxWidget::update_mask() {
  if (!overlay_) return;
  if (background_.alpha() > 0) {
    if (!mask().isEmpty()) clearMask();
    return;
  }
  QRegion region;
  for (QObject* o : children())
    if (auto* w = qobject_cast<QWidget*>(o); w && !w->isHidden()) region += w->geometry();
  // An empty mask would mean no mask at all; keep one pixel outside the view instead.
  if (region.isEmpty()) region = QRegion(-1, -1, 1, 1);
  setMask(region);
}

void BoxWidget::paintEvent(QPaintEvent*) {
  if (background_.alpha() == 0 && (border_.alpha() == 0 || style_.border_width <= 0)) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Style& s = style_;
  QRectF r =
      QRectF(rect()).adjusted(s.margin.left, s.margin.top, -s.margin.right, -s.margin.bottom);
  float bw = border_.alpha() > 0 ? s.border_width : 0;
  // A pen is centred on its path, so the outline moves in by half its width to stay inside the
  // margin. A border of 2 shifts it by 1 on each side.
  r.adjust(bw / 2, bw / 2, -bw / 2, -bw / 2);
  QPainterPath path;
  path.addRoundedRect(r, s.radius, s.radius);
  if (background_.alpha() > 0) p.fillPath(path, background_);
  if (bw > 0) {
    p.setPen(QPen(border_, bw));
    p.drawPath(path);
  }
}

// An ignored press travels on to the parent widget, whereas an accepted one stops here.
void BoxWidget::mousePressEvent(QMouseEvent* e) {
  // A dialog's backdrop keeps clicks from the window below it.
  if (overlay_ && background_.alpha() > 0)
    e->accept();
  else
    e->ignore();
}

ScrollWidget::ScrollWidget(QWidget* parent)
    : QScrollArea(parent), content_(new BoxWidget(Kind::Column, nullptr)) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll area takes ownership of content_, which was created without a parent.
  setWidget(content_);
  viewport()->setAutoFillBackground(false);
  // Has to follow setWidget, which turns automatic background filling on for the widget it
  // receives. With it off, whatever is behind the scroll area shows through.
  content_->setAutoFillBackground(false);
  setAutoFillBackground(false);
}

// ---- text

TextWidget::TextWidget(QWidget* parent) : QLabel(parent) {
  // QLabel guesses the format by default and would treat text that looks like markup as rich text.
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// Sets font, colours, text and sizing in one go. Text without marks stays plain; text with marks
// becomes a small piece of HTML in which each part is escaped separately, so that a "<" in it
// shows as a letter.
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
    std::size_t at = 0;
    // Takes byte offsets and decodes the range on its own, so marks must begin and end on whole
    // UTF-8 characters.
    auto piece = [&](std::size_t from, std::size_t to) {
      return QString::fromUtf8(props.text.data() + from, static_cast<qsizetype>(to - from))
          .toHtmlEscaped();
    };
    // Marks are expected in ascending order, and at is the end of the last one used. For "reload"
    // with marks 0-2 and 1-3, the second begins before at = 2 and is skipped, which gives a bold
    // "re" followed by "load".
    for (const TextMark& m : props.marks) {
      // Ends past the text are cut to its length, and a mark left empty by that is skipped below.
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
  // Wrapping wins when both are asked for, since wrapped text is not cut.
  elide_ = s.ellipsis && !s.wrap;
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

// Text that may be cut asks for the width of just two ellipses, so a layout can shrink it far
// below its full length. The height is still that of the label.
QSize TextWidget::minimumSizeHint() const {
  if (!elide_) return QLabel::minimumSizeHint();
  return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 2,
          QLabel::minimumSizeHint().height()};
}

// Cutting happens at paint time because it depends on the current width. plain_ keeps the full
// text, so widening the widget brings the hidden letters back.
void TextWidget::paintEvent(QPaintEvent* e) {
  if (!elide_) {
    QLabel::paintEvent(e);
    return;
  }
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  QRect r = contentsRect();
  p.drawText(r, static_cast<int>(alignment()),
             fontMetrics().elidedText(plain_, Qt::ElideRight, r.width()));
}

// ---- buttons

ButtonWidget::ButtonWidget(SurfaceImpl* surface, QWidget* parent)
    : QAbstractButton(parent), surface_(surface), layout_(new QHBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  setAttribute(Qt::WA_Hover);
  // clicked covers mouse, keyboard and click() alike, and carries no modifiers, so they are read
  // from the application.
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The segments of SegmentedWidget are built with a null surface; they report through the
    // connection made there.
    if (!surface_) return;
    surface_->state().user_click(id_, 0, from_qt_mods(QGuiApplication::keyboardModifiers()));
    surface_->input_arrived();
  });
}

// Keeps copies of props, style and theme, because paintEvent chooses its colours from them on each
// repaint. The label exists only while there is text, so a button used as a container for other
// children has none in its layout.
void ButtonWidget::set_props(const ButtonProps& props, const Style& style, const Theme& theme) {
  props_ = props;
  style_ = style;
  theme_ = theme;
  setEnabled(props.enabled);
  setFocusPolicy(props.focusable ? Qt::StrongFocus : Qt::NoFocus);
  const bool with_label = !props.label.empty();
  if (with_label && !label_) {
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignCenter);
    // Lets presses on the text fall through to the button around it.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout_->insertWidget(0, label_);
  } else if (!with_label && label_) {
    delete label_;
    label_ = nullptr;
  }
  Style s = style;
  // A labelled button without padding gets a default. Only the local copy changes, and style_
  // keeps what the caller gave.
  if (with_label && s.padding.zero()) s.padding = Edges::xy(14, 6);
  apply_box_style(layout_, this, s);
  if (label_) {
    label_->setText(
        QString::fromUtf8(props.label.data(), static_cast<qsizetype>(props.label.size())));
    TextStyle ts;
    bool accent =
        props.look == ButtonLook::Primary || (props.look == ButtonLook::Tab && props.chosen);
    // Disabled comes first: a disabled primary button has muted text, not the accent's contrast
    // colour.
    ts.color = Paint::of(!props.enabled ? Role::Muted : accent ? Role::OnAccent : Role::Text);
    if (accent) ts.weight = 700;
    label_->setFont(text_font(ts, theme));
    QPalette pal = label_->palette();
    pal.setColor(QPalette::WindowText, resolve(ts.color, theme));
    label_->setPalette(pal);
  }
  if (props.look == ButtonLook::Row || props.look == ButtonLook::Card)
    setCursor(Qt::PointingHandCursor);
  updateGeometry();
  update();
}

// Colours are settled in layers: the look picks them from hover, press and chosen state, the style
// may then replace them, and a disabled button is finally drawn at 55% opacity. Hover counts only
// while enabled.
void ButtonWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Theme& t = theme_;
  QColor text = to_qcolor(t.color(Role::Text));
  QColor bg(Qt::transparent), border(Qt::transparent);
  const bool down = isDown();
  const bool hover = hovered_ && isEnabled();
  switch (props_.look) {
    case ButtonLook::Primary:
      bg = to_qcolor(t.color(Role::Accent));
      border = bg;
      // Hover brightens the accent in a dark theme and darkens it in a light one. Pressing then
      // darkens the result further, so it builds on the hover colour.
      if (hover) bg = t.dark ? bg.lighter(112) : bg.darker(110);
      if (down) bg = bg.darker(120);
      break;
    case ButtonLook::Tab:
      if (props_.chosen) {
        bg = to_qcolor(t.color(Role::Accent));
        border = bg;
      } else {
        bg = to_qcolor(t.color(Role::Surface));
        border = to_qcolor(t.color(Role::Border));
        if (hover) bg = mix(bg, text, 0.06f);
      }
      break;
    case ButtonLook::Plain:
      bg = to_qcolor(t.color(props_.chosen ? Role::Selection : Role::Surface));
      border = to_qcolor(t.color(props_.chosen ? Role::Accent : Role::Border));
      if (hover) bg = mix(bg, text, 0.06f);
      if (down) bg = mix(bg, text, 0.12f);
      break;
    case ButtonLook::Flat:
      if (props_.chosen) bg = to_qcolor(t.color(Role::Selection));
      // Hover and press replace the selection colour here, with press winning as the later test.
      if (hover) bg = mix(to_qcolor(t.color(Role::WindowBackground)), text, 0.08f);
      if (down) bg = mix(to_qcolor(t.color(Role::WindowBackground)), text, 0.14f);
      break;
    case ButtonLook::Row:
      // A chosen row keeps its selection colour under the pointer, unlike the flat look.
      if (props_.chosen)
        bg = to_qcolor(t.color(Role::Selection));
      else if (hover)
        bg = mix(to_qcolor(t.color(Role::Card)), text, 0.05f);
      break;
    case ButtonLook::Card:
      bg = to_qcolor(t.color(Role::Card));
      border = to_qcolor(t.color(hover ? Role::Accent : Role::Border));
      if (props_.chosen) border = to_qcolor(t.color(Role::Accent));
      break;
  }
  // A colour from the style takes the place of the one chosen above, including its hover and press
  // shading.
  if (!style_.background.is_none()) bg = resolve(style_.background, t);
  if (!style_.border.is_none()) border = resolve(style_.border, t);
  if (!isEnabled()) p.setOpacity(0.55);
  const Style& s = style_;
  float radius = s.radius > 0 ? s.radius : t.radius;
  // The half pixel puts the 1-pixel pen on whole pixels, which keeps straight edges sharp.
  QRectF r = QRectF(rect()).adjusted(s.margin.left + 0.5, s.margin.top + 0.5, -s.margin.right - 0.5,
                                     -s.margin.bottom - 0.5);
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  if (bg.alpha() > 0) p.fillPath(path, bg);
  if (border.alpha() > 0) {
    p.setPen(QPen(border, 1));
    p.drawPath(path);
  }
  if (hasFocus()) {
    // Full opacity again, so the focus ring does not depend on the fill's.
    p.setOpacity(1);
    p.setPen(QPen(to_qcolor(t.color(Role::Accent)), 2));
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius, radius);
  }
}

// Adds plain Enter on both the main keys and the keypad. click() emits the same signal as a mouse
// click, so the report takes one path. Enter with a modifier goes on to the base class.
void ButtonWidget::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
      e->modifiers() == Qt::NoModifier) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(e);
}

void ButtonWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    // Accepting the press makes this widget receive the matching release, where the click is
    // reported. Ignored, it would pass to the parent.
    e->accept();
    return;
  }
  QAbstractButton::mousePressEvent(e);
}

void ButtonWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    // A right click counts only if it is released inside the button, so dragging off cancels it.
    // It is reported as button 1 with a position in window coordinates; the left click above uses
    // 0.
    if (rect().contains(e->position().toPoint()) && surface_) {
      surface_->state().user_click(id_, 1, from_qt_mods(e->modifiers()),
                                   static_cast<float>(e->scenePosition().x()),
                                   static_cast<float>(e->scenePosition().y()));
      surface_->input_arrived();
    }
    e->accept();
    return;
  }
  QAbstractButton::mouseReleaseEvent(e);
}

// hovered_ feeds the shading in paintEvent, so each change needs a repaint.
void ButtonWidget::enterEvent(QEnterEvent* e) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(e);
}

void ButtonWidget::leaveEvent(QEvent* e) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

// ---- icons and pictures

IconWidget::IconWidget(QWidget* parent) : QWidget(parent) {
  // An icon inside a button must not take the button's clicks.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Only the tint is resolved now. The pixmap is fetched while painting, since the pixel ratio can
// change when the window moves to another screen.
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
  // The buffer must match the stated dimensions exactly: 32 by 16 needs 2048 bytes. On a mismatch
  // image_ stays null and nothing is drawn, though the widget still takes its size.
  if (!img.empty() && img.pixels->size() == std::size_t{img.width} * img.height * 4) {
    // This QImage constructor only wraps the caller's memory, so copy() gives the widget pixels of
    // its own.
    image_ = QImage(img.pixels->data(), static_cast<int>(img.width), static_cast<int>(img.height),
                    static_cast<qsizetype>(img.width) * 4, QImage::Format_RGBA8888)
                 .copy();
  }
  // Each side falls back to the picture's own measure separately. A 50 by 20 picture with width
  // 100 and height 0 makes a 100 by 20 widget, in which paintEvent keeps the proportions and
  // centres it 25 pixels from the left.
  setFixedSize(static_cast<int>(std::lround(props.width > 0 ? props.width : img.width)),
               static_cast<int>(std::lround(props.height > 0 ? props.height : img.height)));
  update();
}

void IconWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (is_image_) {
    if (image_.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    QRect r(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.drawImage(r, image_);
    return;
  }
  p.drawPixmap(0, 0, icon_pixmap(icon_.icon, icon_.size, tint_, devicePixelRatioF()));
}

// ---- fields

LineEdit::LineEdit(SurfaceImpl* surface, QWidget* parent) : QLineEdit(parent), surface_(surface) {
  // textEdited is emitted for user edits only, so setText in push_text and wipe does not come back
  // as input.
  connect(this, &QLineEdit::textEdited, this, [this] { report(); });
  connect(this, &QLineEdit::cursorPositionChanged, this, [this](int, int pos) {
    // Caret moves in a secret field are not reported, which also avoids making further copies of
    // its text here.
    if (!surface_ || secret_) return;
    const QString t = text();
    // Converts by encoding the text before the cursor: after "é" the cursor is at 1 and the byte
    // offset is 2.
    auto at = static_cast<std::uint32_t>(t.left(pos).toUtf8().size());
    std::uint32_t anchor = at;
    if (hasSelectedText()) {
      // The anchor is whichever end of the selection the cursor is not at. With no selection it
      // equals the caret.
      int other = selectionStart() == pos ? selectionEnd() : selectionStart();
      anchor = static_cast<std::uint32_t>(t.left(other).toUtf8().size());
    }
    surface_->state().user_caret(id_, {at, anchor});
  });
}

LineEdit::~LineEdit() {
  if (secret_) wipe();
}

// Sends the whole text after each edit, not the difference. A secret goes through its own call as
// a SecretString and always reports its caret at the end.
void LineEdit::report() {
  if (!surface_) return;
  if (secret_) {
    QByteArray utf8 = text().toUtf8();
    base::SecretString secret(
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    // The UTF-8 copy is ours to wipe; Qt's own buffer stays with the line edit.
    sodium_memzero(utf8.data(), static_cast<std::size_t>(utf8.size()));
    // The length is read before secret is moved away in the next call.
    auto end = static_cast<std::uint32_t>(secret.size());
    surface_->state().user_secret_text(id_, std::move(secret), {end, end});
  } else {
    QByteArray utf8 = text().toUtf8();
    std::string_view view(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    auto caret = static_cast<std::uint32_t>(text().left(cursorPosition()).toUtf8().size());
    surface_->state().user_text(id_, view, {caret, caret});
  }
  surface_->input_arrived();
}

void LineEdit::set_props(const FieldProps& props) {
  // Runs before secret_ changes, so a secret does not remain as the text of an ordinary field, and
  // the caret handler still treats the field as secret during the wipe.
  if (secret_ && !props.secret) wipe();
  secret_ = props.secret;
  setPlaceholderText(QString::fromUtf8(props.placeholder.data(),
                                       static_cast<qsizetype>(props.placeholder.size())));
  setEchoMode(props.masked ? QLineEdit::Password : QLineEdit::Normal);
  setEnabled(props.enabled);
  if (props.width > 0)
    setFixedWidth(static_cast<int>(props.width));
  else {
    // Undoes the limits that an earlier setFixedWidth left behind.
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
  }
}

// The caret arrives as a byte offset and is converted by decoding the text before it: in "aé",
// offset 3 becomes position 2. An offset past the end is cut to the text's length. A secret field
// ignores the text and is emptied.
void LineEdit::push_text(std::string_view text, std::uint32_t caret) {
  if (secret_) {
    // Secrets are only ever cleared from code.
    wipe();
    return;
  }
  QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  setText(t);
  int pos = static_cast<int>(
      QString::fromUtf8(text.data(),
                        static_cast<qsizetype>(std::min<std::size_t>(caret, text.size())))
          .size());
  setCursorPosition(pos);
}

void LineEdit::wipe() {
  QString shared = text();  // shares the line edit's own buffer
  if (!shared.isEmpty()) {
    // constData() does not detach, whereas data() would first make a private copy and the zeros
    // would land there. For the same reason the overwrite comes before setText, which lets go of
    // the buffer.
    auto* chars = const_cast<QChar*>(shared.constData());
    sodium_memzero(chars, static_cast<std::size_t>(shared.size()) * sizeof(QChar));
  }
  shared = QString();
  setText(QString());  // also drops the undo history
}

TextArea::TextArea(SurfaceImpl* surface, QWidget* parent)
    : QPlainTextEdit(parent), surface_(surface) {
  // Tab moves on to the next widget and is not typed into the text.
  setTabChangesFocus(true);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    // textChanged also fires for setPlainText, so push_text raises pushing_ to keep its own change
    // from being reported as typing.
    if (!surface_ || pushing_) return;
    QByteArray utf8 = toPlainText().toUtf8();
    auto pos = textCursor().position();
    auto caret = static_cast<std::uint32_t>(toPlainText().left(pos).toUtf8().size());
    surface_->state().user_text(
        id_, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
        {caret, caret});
    surface_->input_arrived();
  });
}

void TextArea::set_props(const FieldProps& props) {
  setPlaceholderText(QString::fromUtf8(props.placeholder.data(),
                                       static_cast<qsizetype>(props.placeholder.size())));
  setEnabled(props.enabled);
  if (props.height > 0) setFixedHeight(static_cast<int>(props.height));
  if (props.width > 0) setFixedWidth(static_cast<int>(props.width));
}

// pushing_ has to stay set across setPlainText, which emits textChanged before it returns. The
// byte caret is clamped and converted as in LineEdit::push_text.
void TextArea::push_text(std::string_view text, std::uint32_t caret) {
  pushing_ = true;
  setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  QTextCursor c = textCursor();
  c.setPosition(static_cast<int>(
      QString::fromUtf8(text.data(),
                        static_cast<qsizetype>(std::min<std::size_t>(caret, text.size())))
          .size()));
  setTextCursor(c);
  pushing_ = false;
}

void TextArea::keyPressEvent(QKeyEvent* e) {
  // Ctrl+Enter submits the field (reported as Submitted); it adds no line.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
      e->modifiers() == Qt::ControlModifier) {
    e->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(e);
}

// ---- toggles

namespace {

// A checkable button painted as a sliding switch with its label to the right. QAbstractButton
// supplies the state and the clicks; sizeHint and paintEvent have to agree on the geometry.
class SwitchButton : public QAbstractButton {
 public:
  explicit SwitchButton(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
  }
  void set_theme(const Theme& t) {
    theme_ = t;
    update();
  }
  QSize sizeHint() const override {
    QFontMetrics fm(font());
    // 40 covers the 36-wide track and its surroundings, and a label adds a gap of 10 plus its
    // width: 60 pixels of text give 110.
    int w = 40 + (text().isEmpty() ? 0 : 10 + fm.horizontalAdvance(text()));
    return {w, std::max(22, fm.height())};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.55);
    QRectF track(1, (height() - 20) / 2.0, 36, 20);
    QColor on = to_qcolor(theme_.color(Role::Accent));
    QColor off = to_qcolor(theme_.color(Role::Border));
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? on : off);
    p.drawRoundedRect(track, 10, 10);
    p.setBrush(to_qcolor(theme_.color(Role::Surface)));
    // The track runs from 1 to 37 and the knob is 16 wide, so it sits at 3 when off and at 19 when
    // on, 2 pixels from the end either way.
    double x = isChecked() ? track.right() - 18 : track.left() + 2;
    p.drawEllipse(QRectF(x, track.top() + 2, 16, 16));
    if (hasFocus()) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(on, 2));
      p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), 11, 11);
    }
    if (!text().isEmpty()) {
      p.setPen(to_qcolor(theme_.color(Role::Text)));
      p.drawText(QRectF(track.right() + 10, 0, width() - track.right() - 10, height()),
                 Qt::AlignVCenter | Qt::AlignLeft, text());
    }
  }

 private:
  Theme theme_;
};

}  // namespace

ToggleWidget::ToggleWidget(SurfaceImpl* surface, Kind kind, QWidget* parent)
    : QWidget(parent), surface_(surface), description_(new QLabel(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  // Only Kind::Switch gets the sliding form; other kinds fall back to a check box.
  if (kind == Kind::Switch)
    button_ = new SwitchButton(this);
  else
    button_ = new QCheckBox(this);
  layout->addWidget(button_);
  layout->addWidget(description_);
  description_->setWordWrap(true);
  description_->hide();
  // clicked is emitted for user action, not for the setChecked call in set_props, so setting the
  // state from code reports nothing.
  connect(button_, &QAbstractButton::clicked, this, [this](bool on) {
    if (!surface_) return;
    surface_->state().user_toggle(id_, on);
    surface_->input_arrived();
  });
}

void ToggleWidget::set_props(const ToggleProps& props, const Theme& theme) {
  button_->setText(
      QString::fromUtf8(props.label.data(), static_cast<qsizetype>(props.label.size())));
  button_->setChecked(props.on);
  setEnabled(props.enabled);
  // SwitchButton has no Q_OBJECT macro, so this needs dynamic_cast and not qobject_cast.
  if (auto* sw = dynamic_cast<SwitchButton*>(button_)) sw->set_theme(theme);
  button_->setFont(text_font({}, theme));
  if (props.description.empty()) {
    // A hidden label takes no room in the layout, so a toggle without a description is just the
    // button's height.
    description_->hide();
  } else {
    description_->setText(QString::fromUtf8(props.description.data(),
                                            static_cast<qsizetype>(props.description.size())));
    TextStyle muted;
    muted.size = 12;
    description_->setFont(text_font(muted, theme));
    QPalette pal = description_->palette();
    pal.setColor(QPalette::WindowText, to_qcolor(theme.color(Role::Muted)));
    description_->setPalette(pal);
    // Indents the description to roughly where the label begins, past the 36-wide track of a
    // switch or the smaller box of a check box.
    description_->setContentsMargins(dynamic_cast<SwitchButton*>(button_) ? 46 : 24, 0, 0, 0);
    description_->show();
  }
  button_->updateGeometry();
}

// ---- choices

ChoiceWidget::ChoiceWidget(SurfaceImpl* surface, QWidget* parent)
    : QComboBox(parent), surface_(surface) {
  // activated is emitted when the user picks an entry, even the current one again, and not by
  // setCurrentIndex.
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (!surface_ || index < 0) return;
    surface_->state().user_choose(id_, static_cast<std::uint32_t>(index));
    surface_->input_arrived();
  });
}

void ChoiceWidget::set_props(const ChoiceProps& props) {
  QSignalBlocker block(this);
  // The items are rebuilt only when the number or text of the labels differs; otherwise only the
  // selection, state and width are updated.
  bool same = count() == static_cast<int>(props.labels.size());
  for (int i = 0; same && i < count(); ++i)
    same = itemText(i) == QString::fromStdString(props.labels[static_cast<std::size_t>(i)]);
  if (!same) {
    clear();
    for (const auto& l : props.labels)
      addItem(QString::fromUtf8(l.data(), static_cast<qsizetype>(l.size())));
  }
  setCurrentIndex(props.chosen);
  setEnabled(props.enabled);
  if (props.width > 0) setFixedWidth(static_cast<int>(props.width));
}

SegmentedWidget::SegmentedWidget(SurfaceImpl* surface, QWidget* parent)
    : QWidget(parent), surface_(surface), layout_(new QHBoxLayout(this)) {
  layout_->setContentsMargins(2, 2, 2, 2);
  layout_->setSpacing(2);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SegmentedWidget::set_props(const ChoiceProps& props, const Theme& theme) {
  theme_ = theme;
  // Existing segments are reused, and the surplus is deleted from the end. Deleting a button also
  // takes it out of its layout.
  while (segments_.size() > props.labels.size()) {
    delete segments_.back();
    segments_.pop_back();
  }
  while (segments_.size() < props.labels.size()) {
    // The null surface keeps the segment from reporting a click of its own, so a press arrives
    // once, as a choice of this widget.
    auto* b = new ButtonWidget(nullptr, this);
    // Captured by value. It stays right because segments are added and removed only at the end.
    auto index = static_cast<std::uint32_t>(segments_.size());
    connect(b, &QAbstractButton::clicked, this, [this, index] {
      if (!surface_) return;
      surface_->state().user_choose(id_, index);
      surface_->input_arrived();
    });
    layout_->addWidget(b);
    segments_.push_back(b);
  }
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    ButtonProps bp;
    bp.label = props.labels[i];
    bp.look = static_cast<int>(i) == props.chosen ? ButtonLook::Primary : ButtonLook::Flat;
    bp.enabled = props.enabled;
    Style s;
    s.padding = Edges::xy(12, 4);
    // Two less than the outer radius, matching the 2-pixel margin around the segments, so the
    // corners run parallel: 8 outside gives 6 inside.
    s.radius = theme.radius - 2;
    segments_[i]->set_props(bp, s, theme);
    if (i < props.icons.size() && !props.icons[i].empty()) {
      segments_[i]->setIcon(QIcon(icon_pixmap(
          props.icons[i], 16,
          to_qcolor(theme.color(static_cast<int>(i) == props.chosen ? Role::OnAccent : Role::Text)),
          devicePixelRatioF())));
    }
  }
  if (props.width > 0) setFixedWidth(static_cast<int>(props.width));
  update();
}

void SegmentedWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), theme_.radius, theme_.radius);
  p.fillPath(path, to_qcolor(theme_.color(Role::Inset)));
  p.setPen(QPen(to_qcolor(theme_.color(Role::Border)), 1));
  p.drawPath(path);
}

SliderWidget::SliderWidget(SurfaceImpl* surface, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), surface_(surface) {
  // QSlider counts whole steps, so the real value is rebuilt from the position on each change.
  connect(this, &QSlider::valueChanged, this, [this](int v) {
    if (!surface_) return;
    // The last step may overshoot, hence the cap: with min 0, max 10 and step 3, position 4 would
    // be 12 and is reported as 10.
    double value = std::min(props_.max, props_.min + v * props_.step);
    surface_->state().user_value(id_, value);
    surface_->input_arrived();
  });
}

void SliderWidget::set_props(const SliderProps& props) {
  // setRange and setValue would otherwise emit valueChanged and report the program's own value as
  // input.
  QSignalBlocker block(this);
  props_ = props;
  // Without a usable step the range is split into 100. If min equals max that is zero too, and the
  // next line falls back to 1 so the divisions below are defined. Written as !(x > 0), the test
  // also catches NaN.
  if (!(props_.step > 0)) props_.step = (props.max - props.min) / 100;
  if (!(props_.step > 0)) props_.step = 1;
  // Rounded up so that the maximum can be reached: a range of 10 with step 3 gives 4 steps.
  // Clamping before the cast keeps a huge range within int.
  double steps = std::ceil((props.max - props.min) / props_.step);
  int top = static_cast<int>(std::clamp(steps, 0.0, 1e6));
  setRange(0, top);
  // Rounds to the nearest position: 7 with step 3 is 2.33 and lands on 2. Values outside the range
  // go to the nearer end.
  setValue(static_cast<int>(std::lround(
      std::clamp((props.value - props.min) / props_.step, 0.0, static_cast<double>(top)))));
  setEnabled(props.enabled);
}

// ---- menus

MenuWidget::MenuWidget(SurfaceImpl* surface, QWidget* parent) : QMenu(parent), surface_(surface) {
  // QMenu emits triggered for entries of its submenus as well, so this one connection serves the
  // whole tree.
  connect(this, &QMenu::triggered, this, [this](QAction* a) {
    // chosen_ lets one report through, either a choice or a dismissal. set_entries does not reset
    // it.
    if (!surface_ || chosen_) return;
    chosen_ = true;
    surface_->state().user_choose(id_, a->data().toUInt());
    surface_->input_arrived();
  });
  // A click that picks an entry hides the menu before it reports the entry; decide after both.
  connect(this, &QMenu::aboutToHide, this, [this] {
    QPointer<MenuWidget> self(this);
    // A zero timer fires once control is back in the event loop, by which time a picked entry has
    // set chosen_. The menu may be gone by then, which self detects.
    QTimer::singleShot(0, this, [self] {
      if (!self || self->chosen_ || !self->surface_) return;
      self->chosen_ = true;
      self->surface_->state().user_dismiss(self->id_);
      self->surface_->input_arrived();
    });
  });
}

// Calls itself for submenus, which belong to the menu they are added to. Separators and submenu
// titles get no id; only items can be reported.
void MenuWidget::fill(QMenu* menu, const std::vector<MenuEntry>& entries, const Theme& theme) {
  for (const MenuEntry& e : entries) {
    QString label = QString::fromUtf8(e.label.data(), static_cast<qsizetype>(e.label.size()));
    switch (e.type) {
      case MenuEntry::Type::Separator:
        menu->addSeparator();
        break;
      case MenuEntry::Type::Submenu: {
        QMenu* sub = menu->addMenu(label);
        fill(sub, e.children, theme);
        break;
      }
      case MenuEntry::Type::Item: {
        // The shortcut is only shown; the action set binds the real one.
        if (!e.shortcut.empty()) label += QLatin1Char('\t') + QString::fromStdString(e.shortcut);
        QAction* a = menu->addAction(label);
        // The triggered handler reads this back as an unsigned number and reports it as the chosen
        // entry.
        a->setData(e.id);
        a->setEnabled(e.enabled);
        // checked is optional: unset gives an ordinary entry, while a value of false still makes
        // it checkable, only without the mark.
        if (e.checked) {
          a->setCheckable(true);
          a->setChecked(*e.checked);
        }
        if (!e.icon.empty())
          a->setIcon(QIcon(
              icon_pixmap(e.icon, 16, to_qcolor(theme.color(Role::Text)), devicePixelRatioF())));
        break;
      }
    }
  }
}

void MenuWidget::set_entries(const std::vector<MenuEntry>& entries, const Theme& theme) {
  // Removes the old entries first, so calling this again replaces the list and does not append to
  // it.
  clear();
  fill(this, entries, theme);
}

}  // namespace tovarn::ui::qt
