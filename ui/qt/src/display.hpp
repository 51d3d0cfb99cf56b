/*
 * Declares two widgets that are fed by props and repaint from the state they keep, with one flag
 * in each choosing how it paints.
 */
#pragma once
// What only shows: texts, icons and pictures.

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "tovarn/ui/tree.hpp"

namespace tovarn::ui::qt {

class TextWidget : public QLabel {
 public:
  explicit TextWidget(QWidget* parent);
  void set_text(const TextProps& props, const Theme& theme);
  QSize minimumSizeHint() const override;
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  bool elide_ = false;
  QString plain_;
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
  // Owns its pixels; null when the last picture's byte count did not fit its dimensions.
  QImage image_;
  bool is_image_ = false;
};

}  // namespace tovarn::ui::qt
