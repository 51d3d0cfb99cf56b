// The tag field on real widgets: chips wrap onto lines inside a narrow window, nothing is cut,
// the widgets below move down, and typing, Backspace and the remove buttons work through Qt.

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <cstdlib>
#include <set>

#include "main_env.hpp"
#include "surface_impl.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/ui/kit/tag_field.hpp"

namespace tovarn::ui::qt {
namespace {

using test::application;
using test::settle;
using Tags = std::vector<std::string>;

TEST(TagFieldQt, ChipsWrapAndTheFieldWorksThroughQt) {
  application();
  TagField tags({"work", "email", "finance", "family", "shared-with-ann"}, "work, email");
  tags.set_normalizer([](std::string_view t) -> std::optional<std::string> {
    std::string_view trimmed = text::trim(t);
    if (trimmed.empty()) return std::nullopt;
    return std::string(text::to_lower(trimmed).view());
  });
  Surface s({.width = 320, .height = 260});
  auto view = [&](Builder& b) {
    WidgetId form = b.column(b.root(), Style{}.pad(12).spacing(8));
    b.text(form, "Tags", TextStyle{}.bold());
    tags.view(b, form, "tags");
    b.button(form, "Save", {}, Style{}.align_self(Align::Start));
  };
  auto update = [&](WindowState& state, std::span<const Event> events) {
    tags.events(state, events);
  };
  auto frame = [&] {
    s.frame(view, update);
    settle();
    s.frame(view, update);
    settle();
  };
  s.show();
  frame();

  QWidget* top = s.impl().top();
  auto chip_label = [&](std::string_view tag) -> QLabel* {
    for (QLabel* l : top->findChildren<QLabel*>())
      if (l->text() == QString::fromUtf8(tag.data(), static_cast<qsizetype>(tag.size()))) return l;
    return nullptr;
  };
  auto* entry = top->findChild<QLineEdit*>();
  ASSERT_NE(entry, nullptr);
  QWidget* flow = entry->parentWidget();

  // Wrapped over lines, each chip whole and inside the row, the button below the last line.
  std::set<int> lines;
  for (const std::string& tag : tags.tags()) {
    SCOPED_TRACE(tag);
    QLabel* label = chip_label(tag);
    ASSERT_NE(label, nullptr);
    QWidget* chip = label->parentWidget();
    EXPECT_GE(chip->width(), chip->sizeHint().width());
    EXPECT_GE(label->width(), label->sizeHint().width());
    EXPECT_TRUE(flow->rect().contains(chip->geometry()));
    lines.insert(chip->y());
    auto* remove = chip->findChild<QAbstractButton*>();
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->accessibleName().toStdString(), "Remove " + tag);
  }
  EXPECT_GE(lines.size(), 2u);
  EXPECT_TRUE(flow->rect().contains(entry->geometry()));
  EXPECT_GE(entry->width(), 120);
  QWidget* button = nullptr;
  for (auto* b : top->findChildren<QAbstractButton*>())
    if (auto* l = b->findChild<QLabel*>(); l && l->text() == QLatin1String("Save")) button = b;
  ASSERT_NE(button, nullptr);
  EXPECT_GE(button->mapTo(top, QPoint(0, 0)).y(), flow->mapTo(top, QPoint(0, flow->height())).y());
  if (const char* dir = std::getenv("TOVARN_UI_SHOTS")) {
    ASSERT_TRUE(s.save_png(std::string(dir) + "/tag-field.png"));
  }

  // Typed and ended with a comma; then Backspace in the empty entry takes the last chip.
  top->activateWindow();
  entry->setFocus();
  QTest::keyClicks(entry, "Travel, Pl");
  frame();
  EXPECT_EQ(tags.tags().back(), "travel");
  EXPECT_EQ(entry->text().toStdString(), "Pl");
  ASSERT_NE(chip_label("travel"), nullptr);
  QTest::keyClick(entry, Qt::Key_Backspace);
  QTest::keyClick(entry, Qt::Key_Backspace);
  frame();
  EXPECT_EQ(tags.tags().back(), "travel");
  QTest::keyClick(entry, Qt::Key_Backspace);
  frame();
  EXPECT_EQ(tags.tags().back(), "shared-with-ann");
  EXPECT_EQ(chip_label("travel"), nullptr);

  // A chip's remove button, the focus staying in the entry.
  QTest::mouseClick(chip_label("email")->parentWidget()->findChild<QAbstractButton*>(),
                    Qt::LeftButton);
  frame();
  EXPECT_EQ(tags.tags(), (Tags{"work", "finance", "family", "shared-with-ann"}));
  EXPECT_EQ(QApplication::focusWidget(), entry);
}

}  // namespace
}  // namespace tovarn::ui::qt
