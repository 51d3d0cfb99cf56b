/*
 * Connects Qt's choice and value controls to the sink in both directions. set_props pushes the
 * program's state into a control, and a user's action comes back as a toggle, choose or value call
 * carrying the id. The two must not feed each other: either the control listens to a signal that
 * only user actions raise, or its signals are blocked while the props are applied. The switch and
 * the segmented frame are painted here, the rest is left to Qt.
 */
#include "choices.hpp"

#include <QCheckBox>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "paint.hpp"

namespace tovarn::ui::qt {

namespace {

// Checking, clicks and keys come from QAbstractButton; only the size and the picture are its own.
// The theme must be set before the colours mean anything.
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
  // 40 for the track and its surroundings, then a gap of 10 and the text: a label 60 wide asks for
  // 110. The minimum of 22 leaves a pixel above and below the 20-pixel track.
  QSize sizeHint() const override {
    QFontMetrics fm(font());
    int w = 40 + (text().isEmpty() ? 0 : 10 + fm.horizontalAdvance(text()));
    return {w, std::max(22, fm.height())};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.55);
    // Centred vertically, from x = 1 to 37. The 16-pixel knob therefore starts at 3 when off and
    // at 19 when on, 2 pixels from the nearer end either way.
    QRectF track(1, (height() - 20) / 2.0, 36, 20);
    QColor on = to_qcolor(theme_.color(Role::Accent));
    QColor off = to_qcolor(theme_.color(Role::Border));
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? on : off);
    p.drawRoundedRect(track, 10, 10);
    p.setBrush(to_qcolor(theme_.color(Role::Surface)));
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

// Listens to clicked, not toggled: setChecked in set_props raises only the latter, so applying
// props is not reported as a user's change.
ToggleWidget::ToggleWidget(InputSink* sink, Kind kind, QWidget* parent)
    : QWidget(parent), sink_(sink), description_(new QLabel(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  if (kind == Kind::Switch)
    button_ = new SwitchButton(this);
  else
    button_ = new QCheckBox(this);
  layout->addWidget(button_);
  layout->addWidget(description_);
  description_->setWordWrap(true);
  description_->hide();
  connect(button_, &QAbstractButton::clicked, this, [this](bool on) {
    if (sink_) sink_->toggle(id_, on);
  });
}

void ToggleWidget::set_props(const ToggleProps& props, const Theme& theme) {
  button_->setText(
      QString::fromUtf8(props.label.data(), static_cast<qsizetype>(props.label.size())));
  button_->setChecked(props.on);
  setEnabled(props.enabled);
  // The check box is drawn by Qt's style and takes no theme here; only the switch needs it.
  if (auto* sw = dynamic_cast<SwitchButton*>(button_)) sw->set_theme(theme);
  button_->setFont(text_font({}, theme));
  if (props.description.empty()) {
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
    // Indents the description to sit roughly under the label's text, which starts further right
    // beside a switch's track.
    description_->setContentsMargins(dynamic_cast<SwitchButton*>(button_) ? 46 : 24, 0, 0, 0);
    description_->show();
  }
  button_->updateGeometry();
}

// activated fires for the user's picks only, even when the same entry is picked again.
ChoiceWidget::ChoiceWidget(InputSink* sink, QWidget* parent) : QComboBox(parent), sink_(sink) {
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (sink_ && index >= 0) sink_->choose(id_, static_cast<std::uint32_t>(index));
  });
}

// The sink hears of the opening before the list appears, and of the closing after it has gone, so
// its two calls enclose the whole time the list is up.
void ChoiceWidget::showPopup() {
  if (sink_) sink_->list_open(id_, true);
  QComboBox::showPopup();
}

void ChoiceWidget::hidePopup() {
  QComboBox::hidePopup();
  if (sink_) sink_->list_open(id_, false);
}

// The entries are rebuilt only when a label or their number differs, so a plain update leaves the
// list undisturbed. Signals stay blocked because clearing and adding move the current index.
void ChoiceWidget::set_props(const ChoiceProps& props) {
  QSignalBlocker block(this);
  bool same = count() == static_cast<int>(props.labels.size());
  for (int i = 0; same && i < count(); ++i)
    same = itemText(i) == QString::fromStdString(props.labels[static_cast<std::size_t>(i)]);
  if (!same) {
    clear();
    for (const auto& l : props.labels)
      addItem(QString::fromUtf8(l.data(), static_cast<qsizetype>(l.size())));
  }
  // Comes after the entries, since an index is checked against those present; -1 leaves nothing
  // chosen.
  setCurrentIndex(props.chosen);
  setEnabled(props.enabled);
  if (props.width > 0) setFixedWidth(static_cast<int>(props.width));
}

SegmentedWidget::SegmentedWidget(InputSink* sink, QWidget* parent)
    : QWidget(parent), sink_(sink), layout_(new QHBoxLayout(this)) {
  layout_->setContentsMargins(2, 2, 2, 2);
  layout_->setSpacing(2);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Buttons are reused from one call to the next, and only the difference in number is added or
// removed.
void SegmentedWidget::set_props(const ChoiceProps& props, const Theme& theme) {
  theme_ = theme;
  // Removing from the back keeps each remaining button's captured index equal to its place.
  while (segments_.size() > props.labels.size()) {
    delete segments_.back();
    segments_.pop_back();
  }
  while (segments_.size() < props.labels.size()) {
    // Given no sink, the button reports nothing itself; the connection below reports the choice
    // under this control's id instead.
    auto* b = new ButtonWidget(nullptr, this);
    auto index = static_cast<std::uint32_t>(segments_.size());
    connect(b, &QAbstractButton::clicked, this, [this, index] {
      if (sink_) sink_->choose(id_, index);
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
    // Smaller than the frame's radius by the layout's margin of 2, so the two curves run parallel.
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

// Qt's slider counts whole steps, so positions are turned into values here. The cap matters when
// the step does not divide the range: from 0 to 1 by 0.3 there are 4 steps, and the last gives 1
// instead of 1.2.
SliderWidget::SliderWidget(InputSink* sink, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), sink_(sink) {
  connect(this, &QSlider::valueChanged, this, [this](int v) {
    if (sink_) sink_->value(id_, std::min(props_.max, props_.min + v * props_.step));
  });
}

void SliderWidget::set_props(const SliderProps& props) {
  QSignalBlocker block(this);
  props_ = props;
  // Written as a negated test so that NaN is caught too. A missing step becomes a hundredth of the
  // range, and 1 if the range is empty, so the divisions below never meet zero.
  if (!(props_.step > 0)) props_.step = (props.max - props.min) / 100;
  if (!(props_.step > 0)) props_.step = 1;
  // Rounded up so that the maximum can be reached, and limited to a million positions so that it
  // fits an int.
  double steps = std::ceil((props.max - props.min) / props_.step);
  int top = static_cast<int>(std::clamp(steps, 0.0, 1e6));
  setRange(0, top);
  // Rounds to the nearest position: 0.5 in steps of 0.3 is 1.67, so position 2.
  setValue(static_cast<int>(std::lround(
      std::clamp((props.value - props.min) / props_.step, 0.0, static_cast<double>(top)))));
  setEnabled(props.enabled);
}

NumberWidget::NumberWidget(InputSink* sink, QWidget* parent) : QDoubleSpinBox(parent), sink_(sink) {
  // Every value the user settles on, typed or stepped; not each key of a number being typed.
  setKeyboardTracking(false);
  connect(this, &QDoubleSpinBox::valueChanged, this, [this](double v) {
    if (sink_) sink_->value(id_, v);
  });
}

// The order matters. Qt rounds the range and the value to the decimals in force, and cuts the
// value to the range, so decimals come first and the value last. A maximum below the minimum
// leaves the minimum as the only value.
void NumberWidget::set_props(const NumberProps& props) {
  QSignalBlocker block(this);
  setDecimals(std::clamp(props.decimals, 0, 10));
  setRange(props.min, std::max(props.min, props.max));
  setSingleStep(props.step > 0 ? props.step : 1);
  setValue(props.value);
  setEnabled(props.enabled);
}

}  // namespace tovarn::ui::qt
