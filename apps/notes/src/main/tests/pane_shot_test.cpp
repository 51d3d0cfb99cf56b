// The notes window drawn by the Qt backend on the offscreen platform with a note open in "Edit
// and preview" (a heading, a list, task boxes, a table, a link and highlighted code), in the
// light and the dark theme, then with none open: written as notes_pane_*.png in the working
// folder, for a person to look at.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "storage_testing.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/editor_pane.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/routing.hpp"
#include "tovarn/ui/qt/run.hpp"
#include "tovarn/ui/qt/surface.hpp"

#include <QCoreApplication>

namespace tovarn::notes_app::testing {
namespace {

constexpr std::string_view kNote =
    "# Trip to Lisbon\n"
    "\n"
    "Flights are booked; see [the airline](https://example.org/booking) for the times.\n"
    "\n"
    "- Pack the **adapter**\n"
    "- [x] Book the hotel\n"
    "- [ ] Buy a *guide book*\n"
    "\n"
    "| Day | Plan |\n"
    "|-----|------|\n"
    "| Fri | Alfama |\n"
    "| Sat | Belém |\n"
    "\n"
    "```python,ignore\n"
    "def budget(days):\n"
    "    return 80 * days  # euros\n"
    "```\n";

void shoot(NotesApp& app, ui::qt::Surface& surface, const std::string& file) {
  MainView view;
  for (int i = 0; i < 4; ++i) {
    surface.frame([&](ui::Builder& b) { notes_main_view(app, view, b); });
    for (int j = 0; j < 5; ++j) QCoreApplication::processEvents();
    if (i == 0) surface.resize(1100, 700);
  }
  const std::filesystem::path out = std::filesystem::current_path() / file;
  auto saved = surface.save_png(out.string());
  ASSERT_TRUE(saved) << base::error_chain(saved.error());
  EXPECT_GT(std::filesystem::file_size(out), 1000u);
}

TEST(NotesPaneShot, EditAndPreviewInTheLightAndTheDarkTheme) {
  auto qt = ui::qt::ensure_application({.app_name = "tovarn-notes-test"});
  ASSERT_TRUE(qt) << base::error_chain(qt.error());
  ui::qt::prepare_application();
  Notes n;
  const std::uint64_t now = now_ms();
  Folder travel = folder_of("Travel");
  const ItemId folder = n.put(travel);
  Note trip = note_of(kNote, now - 3'600'000, now - 720'000, {"travel", "plans"});
  trip.folder = folder;
  const ItemId id = n.put(trip);
  n.put(note_of("# Groceries\n\n- [ ] milk", now - 86'400'000, now - 7'200'000, {"home"}));
  n.put(note_of("# Reading list\n\nSeveral books", now - 5 * 86'400'000, now - 4 * 86'400'000));
  ASSERT_TRUE(load_notes(*n.app));
  open_note(*n.app, n.ctx(), id);
  n.app->open.mode = ViewMode::EditAndPreview;

  ui::qt::Surface surface({.title = "tovarn notes", .width = 1100, .height = 700});
  surface.show();
  shoot(*n.app, surface, "notes_pane_light.png");
  surface.state().set_theme(ui::Theme::dark_scheme());
  ui::qt::prepare_application(ui::Theme::dark_scheme());
  shoot(*n.app, surface, "notes_pane_dark.png");
  ui::qt::prepare_application(ui::Theme::light());
  surface.state().set_theme(ui::Theme::light());
  close_open_note(*n.app);
  shoot(*n.app, surface, "notes_pane_none.png");
}

}  // namespace
}  // namespace tovarn::notes_app::testing
