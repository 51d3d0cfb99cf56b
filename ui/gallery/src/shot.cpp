/*
 * Draws three staged pages of the gallery through one surface and writes them side by side into a
 * single PNG. Each frame builds the widgets from the shared gallery state, hands the events to its
 * update and then lets Qt run. Text is inserted straight into the Qt line edits, so a field must
 * have been built by an earlier frame, and a later frame has to follow before the snapshot.
 */
#include "tovarn/ui/gallery/shot.hpp"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QWidget>

#include "tovarn/ui/gallery/gallery.hpp"
#include "tovarn/ui/qt/surface.hpp"

namespace tovarn::ui::gallery {

namespace {

// Handling one event can post others, so the queue is run several times, with a fixed limit.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The inner QImage only borrows the pixel buffer; the deep copy lets the result outlive `shot`.
QImage to_qimage(const RgbaImage& shot) {
  return QImage(shot.pixels->data(), static_cast<int>(shot.width), static_cast<int>(shot.height),
                static_cast<qsizetype>(shot.width) * 4, QImage::Format_RGBA8888)
      .copy();
}

}  // namespace

qt::Result<void> render_png(const std::string& path) {
  qt::prepare_application();
  Gallery g;
  qt::Surface surface(
      WindowOptions{.title = "tovarn widget gallery", .width = 1120, .height = 780});
  surface.show();
  auto frame = [&] {
    surface.frame([&](Builder& b) { view(g, b); },
                  [&](WindowState& s, std::span<const Event> events) {
                    update(g, s, events, BootClock::now());
                  });
    settle();
  };
  frame();
  // Type a password into both password fields, and show the second one.
  for (QWidget* top : QApplication::topLevelWidgets())
    for (QLineEdit* field : top->findChildren<QLineEdit*>())
      if (field->echoMode() == QLineEdit::Password)
        field->insert(QStringLiteral("correct horse battery"));
  // The toggle's id comes from building the view, hence the frame before this.
  surface.state().user_click(g.shown_password.toggle(), 0, Modifiers::None);
  frame();
  // Start a tag in the tag field, so its suggestions show.
  for (QWidget* top : QApplication::topLevelWidgets())
    for (QLineEdit* field : top->findChildren<QLineEdit*>())
      if (field->placeholderText() == QLatin1String("work, email")) {
        field->setFocus();
        field->insert(QStringLiteral("fa"));
      }
  frame();

  std::vector<QImage> pages;
  for (int page = 0; page < 3; ++page) {
    stage(g, page, BootClock::now());
    frame();
    if (page == 2) {
      // Filter the palette, so its matched letters show.
      for (QWidget* top : QApplication::topLevelWidgets())
        for (QLineEdit* field : top->findChildren<QLineEdit*>())
          if (field->placeholderText() == QLatin1String("Type a command"))
            field->insert(QStringLiteral("lo"));
      frame();
    }
    frame();
    pages.push_back(to_qimage(surface.snapshot()));
  }
  constexpr int gap = 24;
  // Three pages of 1120 by 780 give 24 + 3 * (1120 + 24) = 3456 by 780 + 48 = 828.
  int width = gap, height = 0;
  for (const QImage& p : pages) {
    width += p.width() + gap;
    height = std::max(height, p.height());
  }
  QImage sheet(width, height + 2 * gap, QImage::Format_RGB32);
  sheet.fill(QColor(0x9aa4af));
  QPainter painter(&sheet);
  int x = gap;
  for (const QImage& p : pages) {
    painter.drawImage(x, gap, p);
    x += p.width() + gap;
  }
  // The painter is still in scope at the save, so painting is ended explicitly first.
  painter.end();
  if (!sheet.save(QString::fromStdString(path), "PNG"))
    return std::unexpected(qt::QtError::WriteFailed{path});
  return {};
}

}  // namespace tovarn::ui::gallery
