/*
 * Controls through which a user picks or sets a value, each wrapping or extending a Qt widget. The
 * owner gives a control its id, then calls set_props whenever the state changes; user actions go
 * out through the sink under that id. The sink is held as a plain pointer and not owned, so it
 * must outlive the control unless it is null.
 */
#pragma once
// Check boxes and switches, dropdowns, segmented controls, sliders and number fields.

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QWidget>

#include <vector>

#include "buttons.hpp"
#include "sink.hpp"
#include "tovarn/ui/style.hpp"
#include "tovarn/ui/tree.hpp"

namespace tovarn::ui::qt {

// A check box or a switch, with an optional description under it.
class ToggleWidget : public QWidget {
 public:
  ToggleWidget(InputSink* sink, Kind kind, QWidget* parent);
  void set_id(WidgetId id) { id_ = id; }
  void set_props(const ToggleProps& props, const Theme& theme);
  QAbstractButton* button() const { return button_; }

 private:
  InputSink* sink_;
  WidgetId id_{};
  // A switch or a QCheckBox, decided once by the constructor's kind.
  QAbstractButton* button_;
  QLabel* description_;
};

class ChoiceWidget : public QComboBox {
 public:
  ChoiceWidget(InputSink* sink, QWidget* parent);
  void set_id(WidgetId id) { id_ = id; }
  void set_props(const ChoiceProps& props);
  void showPopup() override;
  void hidePopup() override;

 private:
  InputSink* sink_;
  WidgetId id_{};
};

class SegmentedWidget : public QWidget {
 public:
  SegmentedWidget(InputSink* sink, QWidget* parent);
  void set_id(WidgetId id) { id_ = id; }
  void set_props(const ChoiceProps& props, const Theme& theme);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  InputSink* sink_;
  WidgetId id_{};
  QHBoxLayout* layout_;
  // One per label, in label order; Qt's parent link owns them.
  std::vector<ButtonWidget*> segments_;
  Theme theme_;
};

class SliderWidget : public QSlider {
 public:
  SliderWidget(InputSink* sink, QWidget* parent);
  void set_id(WidgetId id) { id_ = id; }
  void set_props(const SliderProps& props);

 private:
  InputSink* sink_;
  WidgetId id_{};
  // A copy with the step already made positive, needed to turn slider positions back into values.
  SliderProps props_;
};

class NumberWidget : public QDoubleSpinBox {
 public:
  NumberWidget(InputSink* sink, QWidget* parent);
  void set_id(WidgetId id) { id_ = id; }
  void set_props(const NumberProps& props);

 private:
  InputSink* sink_;
  WidgetId id_{};
};

}  // namespace tovarn::ui::qt
