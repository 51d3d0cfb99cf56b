/*
 * Draws buttons from the theme and turns mouse and key input into calls on the sink. set_props
 * stores the props, style and theme, and paintEvent later works out the colours from them together
 * with the hover, pressed and focus state. Left clicks and keys go through Qt's clicked signal,
 * while right clicks bypass it and are reported straight from the release handler. The id given
 * through set_id goes with each report, and a null sink silences them all.
 */
#include "buttons.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>

#include "convert.hpp"
#include "paint.hpp"

namespace tovarn::ui::qt {

// The clicked signal covers mouse, keyboard and programmatic clicks alike, so they are reported
// once, here, as button 0 without a position. The modifiers are read from the application because
// the signal carries none.
ButtonWidget::ButtonWidget(InputSink* sink, QWidget* parent)
    : QAbstractButton(parent), sink_(sink), layout_(new QHBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  setAttribute(Qt::WA_Hover);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (sink_) sink_->click(id_, 0, from_qt_mods(QGuiApplication::keyboardModifiers()), 0, 0);
  });
}

void ButtonWidget::set_props(const ButtonProps& props, const Style& style, const Theme& theme) {
  // A row that becomes the chosen one (moved to by keys) is scrolled into view once its layout
  // is done; a new row, or one that stays chosen, is left where the user scrolled it.
  if (configured_ && props.look == ButtonLook::Row && props.chosen && !props_.chosen) {
    // Passing `this` as context drops the call if the button is destroyed before the event loop
    // runs it. Only the nearest enclosing scroll area moves.
    QTimer::singleShot(0, this, [this] {
      for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
          area->ensureWidgetVisible(this, 0, 0);
          return;
        }
    });
  }
  configured_ = true;
  // Stored after the scroll test above, which compares the new props with the previous ones.
  props_ = props;
  style_ = style;
  theme_ = theme;
  setEnabled(props.enabled);
  setFocusPolicy(props.focusable ? Qt::StrongFocus : Qt::NoFocus);
  const bool with_label = !props.label.empty();
  // The label comes and goes with its text. It lets mouse events through so that presses on the
  // words still reach the button.
  if (with_label && !label_) {
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignCenter);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout_->insertWidget(0, label_);
  } else if (!with_label && label_) {
    delete label_;
    label_ = nullptr;
  }
  Style s = style;
  // Only a labelled button gets default padding, and only when the style sets none; one with
  // children keeps exactly what its style says.
  if (with_label && s.padding.zero()) s.padding = Edges::xy(14, 6);
  apply_box_style(layout_, s);
  if (label_) {
    label_->setText(
        QString::fromUtf8(props.label.data(), static_cast<qsizetype>(props.label.size())));
    TextStyle ts;
    // Text on the accent colour needs the contrasting role and bold weight. Disabled wins over
    // both for the colour, though the weight stays.
    bool accent =
        props.look == ButtonLook::Primary || (props.look == ButtonLook::Tab && props.chosen);
    ts.color = Paint::of(!props.enabled ? Role::Muted : accent ? Role::OnAccent : Role::Text);
    if (accent) ts.weight = 700;
    label_->setFont(text_font(ts, theme));
    QPalette pal = label_->palette();
    // A label inside a button takes the button's foreground role, ButtonText.
    pal.setColor(QPalette::WindowText, resolve(ts.color, theme));
    pal.setColor(QPalette::ButtonText, resolve(ts.color, theme));
    label_->setPalette(pal);
  }
  if (props.look == ButtonLook::Row || props.look == ButtonLook::Card)
    setCursor(Qt::PointingHandCursor);
  // A list row takes its list's width: a button's own policy would keep it at its children's
  // preferred width (a whole line of chips unwrapped), wider than the list, and cut it off.
  if (props.look == ButtonLook::Row && !with_label && style.shrink != 0 && style.width.is_auto()) {
    QSizePolicy policy = sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Preferred);
    setSizePolicy(policy);
  }
  updateGeometry();
  update();
}

// Colours are settled in layers: the look, then chosen, hover and pressed, then the style's own.
// Looks that set no colour stay transparent and show what lies behind.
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
      if (hover) bg = t.dark ? bg.lighter(112) : bg.darker(110);
      // Applied on top of the hover shade, so a pressed button under the pointer is darker than
      // either state alone.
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
      // Replaces the selection colour rather than tinting it, unlike the plain look, which mixes
      // into whatever it already has.
      if (hover) bg = mix(to_qcolor(t.color(Role::WindowBackground)), text, 0.08f);
      if (down) bg = mix(to_qcolor(t.color(Role::WindowBackground)), text, 0.14f);
      break;
    case ButtonLook::Row:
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
  // A colour given by the style replaces the look's in all states, so hover and press no longer
  // change it.
  if (!style_.background.is_none()) bg = resolve(style_.background, t);
  if (!style_.border.is_none()) border = resolve(style_.border, t);
  if (!isEnabled()) p.setOpacity(0.55);
  const Style& s = style_;
  float radius = s.radius > 0 ? s.radius : t.radius;
  // The half pixel centres the one-pixel border on whole pixels, which keeps its straight edges
  // sharp.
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
    // The ring is drawn at full strength and inside the border, as painting outside the widget
    // would be clipped.
    p.setOpacity(1);
    p.setPen(QPen(to_qcolor(t.color(Role::Accent)), 2));
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius, radius);
  }
}

// click() goes through the clicked signal, so this is reported like a mouse click. Other keys,
// Space among them, are left to Qt.
void ButtonWidget::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
      e->modifiers() == Qt::NoModifier) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(e);
}

// Accepting the press makes Qt send the matching release here and keeps it from the parents. The
// base class never sees it, so the button does not look pressed.
void ButtonWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    e->accept();
    return;
  }
  QAbstractButton::mousePressEvent(e);
}

// A right click counts only if released over the button. The test uses the widget's own
// coordinates, while the sink gets the position within the window.
void ButtonWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    if (rect().contains(e->position().toPoint()) && sink_) {
      sink_->click(id_, 1, from_qt_mods(e->modifiers()), static_cast<float>(e->scenePosition().x()),
                   static_cast<float>(e->scenePosition().y()));
    }
    e->accept();
    return;
  }
  QAbstractButton::mouseReleaseEvent(e);
}

// Kept as a flag because paintEvent needs it later; each change asks for a repaint.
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

}  // namespace tovarn::ui::qt
