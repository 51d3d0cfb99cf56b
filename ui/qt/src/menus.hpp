/*
 * Declares a menu that tells the sink, under its id, which entry was chosen or that it was
 * dismissed.
 */
#pragma once
// Context and popup menus.

#include <QMenu>

#include <vector>

#include "sink.hpp"
#include "tovarn/ui/style.hpp"
#include "tovarn/ui/tree.hpp"

namespace tovarn::ui::qt {

class MenuWidget : public QMenu {
 public:
  MenuWidget(InputSink* sink, QWidget* parent);
  void set_id(WidgetId id) { id_ = id; }
  void set_entries(const std::vector<MenuEntry>& entries, const Theme& theme);

 private:
  void fill(QMenu* menu, const std::vector<MenuEntry>& entries, const Theme& theme);
  InputSink* sink_;
  WidgetId id_{};
  // Set by the first report; blocks a second one.
  bool chosen_ = false;
};

}  // namespace tovarn::ui::qt
