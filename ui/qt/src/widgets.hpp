#pragma once
// The Qt widgets the reconciler makes for each kind of node. Each reports the user's input to
// its surface, which keeps the window state and asks the loop for a frame.

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSlider>
#include <QWidget>

#include <functional>
#include <vector>

#include "tovarn/ui/style.hpp"
#include "tovarn/ui/tree.hpp"

namespace tovarn::ui::qt {

class SurfaceImpl;

QColor to_qcolor(Color c);
QColor resolve(const Paint& p, const Theme& theme);
QFont text_font(const TextStyle& style, const Theme& theme);
// A tinted SVG icon at a size in logical pixels, cached.
QPixmap icon_pixmap(const Icon& icon, float size, QColor tint, qreal dpr);

// A column or row: paints its background, border and corners, lays its children out.
class BoxWidget : public QWidget {
 public:
  BoxWidget(Kind kind, QWidget* parent);
  QBoxLayout* box() const { return layout_; }
  void set_look(const Style& style, const Theme& theme);
  // Overlays without a background let clicks through where they have no children.
  void set_overlay(bool overlay) { overlay_ = overlay; }
  void update_mask();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  class Layout;
  QBoxLayout* layout_;
  Style style_;
  QColor background_{Qt::transparent}, border_{Qt::transparent};
  bool overlay_ = false;
};

class ScrollWidget : public QScrollArea {
 public:
  explicit ScrollWidget(QWidget* parent);
  BoxWidget* content() const { return content_; }

 private:
  BoxWidget* content_;
};

class TextWidget : public QLabel {
 public:
  explicit TextWidget(QWidget* parent);
  void set_text(const TextProps& props, const Theme& theme);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  bool elide_ = false;
  QString plain_;
};

// Every button: a label of its own, or the children built under it.
class ButtonWidget : public QAbstractButton {
 public:
  ButtonWidget(SurfaceImpl* surface, QWidget* parent);
  QBoxLayout* box() const { return layout_; }
  void set_props(const ButtonProps& props, const Style& style, const Theme& theme);
  void set_id(WidgetId id) { id_ = id; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  SurfaceImpl* surface_;
  WidgetId id_{};
  QBoxLayout* layout_;
  QLabel* label_ = nullptr;
  ButtonProps props_;
  Style style_;
  Theme theme_;
  bool hovered_ = false;
};

class IconWidget : public QWidget {
 public:
  explicit IconWidget(QWidget* parent);
  void set_icon(const IconProps& props, const Theme& theme);
  void set_image(const ImageProps& props);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  IconProps icon_;
  QColor tint_;
  QImage image_;
  bool is_image_ = false;
};

class LineEdit : public QLineEdit {
 public:
  LineEdit(SurfaceImpl* surface, QWidget* parent);
  ~LineEdit() override;
  void set_id(WidgetId id) { id_ = id; }
  void set_props(const FieldProps& props);
  // Sets the text from code without reporting it as the user's.
  void push_text(std::string_view text, std::uint32_t caret);
  // Overwrites Qt's buffer of the text as far as Qt lets us reach it, then empties the field.
  void wipe();

 private:
  void report();
  SurfaceImpl* surface_;
  WidgetId id_{};
  bool secret_ = false;
};

class TextArea : public QPlainTextEdit {
 public:
  TextArea(SurfaceImpl* surface, QWidget* parent);
  void set_id(WidgetId id) { id_ = id; }
  void set_props(const FieldProps& props);
  void push_text(std::string_view text, std::uint32_t caret);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  SurfaceImpl* surface_;
  WidgetId id_{};
  bool pushing_ = false;
};

// A check box or a switch, with an optional description under it.
class ToggleWidget : public QWidget {
 public:
  ToggleWidget(SurfaceImpl* surface, Kind kind, QWidget* parent);
  void set_id(WidgetId id) { id_ = id; }
  void set_props(const ToggleProps& props, const Theme& theme);
  QAbstractButton* button() const { return button_; }

 private:
  SurfaceImpl* surface_;
  WidgetId id_{};
  QAbstractButton* button_;
  QLabel* description_;
};

class ChoiceWidget : public QComboBox {
 public:
  ChoiceWidget(SurfaceImpl* surface, QWidget* parent);
  void set_id(WidgetId id) { id_ = id; }
  void set_props(const ChoiceProps& props);

 private:
  SurfaceImpl* surface_;
  WidgetId id_{};
};

class SegmentedWidget : public QWidget {
 public:
  SegmentedWidget(SurfaceImpl* surface, QWidget* parent);
  void set_id(WidgetId id) { id_ = id; }
  void set_props(const ChoiceProps& props, const Theme& theme);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  SurfaceImpl* surface_;
  WidgetId id_{};
  QHBoxLayout* layout_;
  std::vector<ButtonWidget*> segments_;
  Theme theme_;
};

class SliderWidget : public QSlider {
 public:
  SliderWidget(SurfaceImpl* surface, QWidget* parent);
  void set_id(WidgetId id) { id_ = id; }
  void set_props(const SliderProps& props);

 private:
  SurfaceImpl* surface_;
  WidgetId id_{};
  SliderProps props_;
};

class MenuWidget : public QMenu {
 public:
  MenuWidget(SurfaceImpl* surface, QWidget* parent);
  void set_id(WidgetId id) { id_ = id; }
  void set_entries(const std::vector<MenuEntry>& entries, const Theme& theme);

 private:
  void fill(QMenu* menu, const std::vector<MenuEntry>& entries, const Theme& theme);
  SurfaceImpl* surface_;
  WidgetId id_{};
  bool chosen_ = false;
};

}  // namespace tovarn::ui::qt
