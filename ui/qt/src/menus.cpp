/*
 * Turns a list of menu entries into Qt actions and reports one outcome to the sink, a chosen entry
 * or a dismissal. set_entries rebuilds the actions through fill, which stores each item's id in
 * its action; the triggered handler reads that id back. Both handlers share chosen_, which is not
 * reset here, so the first report is also the last.
 */
#include "menus.hpp"

#include <QPointer>
#include <QTimer>

#include "paint.hpp"

namespace tovarn::ui::qt {

MenuWidget::MenuWidget(InputSink* sink, QWidget* parent) : QMenu(parent), sink_(sink) {
  connect(this, &QMenu::triggered, this, [this](QAction* a) {
    if (!sink_ || chosen_) return;
    chosen_ = true;
    sink_->choose(id_, a->data().toUInt());
  });
  // A click that picks an entry hides the menu before it reports the entry; decide after both.
  connect(this, &QMenu::aboutToHide, this, [this] {
    QPointer<MenuWidget> self(this);
    // The zero timer runs on a later pass of the event loop, when a triggered signal from the same
    // click has already set chosen_.
    QTimer::singleShot(0, this, [self] {
      if (!self || self->chosen_ || !self->sink_) return;
      self->chosen_ = true;
      self->sink_->dismiss(self->id_);
    });
  });
}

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
        a->setData(e.id);
        a->setEnabled(e.enabled);
        // An entry without checked stays a plain item; one that holds false is checkable but drawn
        // unchecked.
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
  clear();
  fill(this, entries, theme);
}

}  // namespace tovarn::ui::qt
