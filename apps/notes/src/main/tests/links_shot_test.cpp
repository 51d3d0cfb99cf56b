// The notes window drawn by the Qt backend on the offscreen platform with the links' parts shown:
// a note with its "Linked from" row under "Go to note" filtered by two letters, then the editor's
// "[[" completion at the caret. Written as notes_links_*.png in the working folder, for a person
// to look at.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <string>

#include "storage_testing.hpp"
#include "tovarn/notes_app/body/choosers.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/notes_app/routing.hpp"
#include "tovarn/ui/qt/run.hpp"
#include "tovarn/ui/qt/surface.hpp"

namespace tovarn::notes_app::testing {
namespace {

// A few frames with the update's routing, so the window settles as a user would see it.
void settle(Notes& n, MainView& view, ui::qt::Surface& surface) {
  for (int i = 0; i < 4; ++i) {
    surface.frame([&](ui::Builder& b) { notes_main_view(*n.app, view, b); },
                  [&](ui::WindowState& state, std::span<const ui::Event> events) {
                    ui::WindowContext ctx{n.ctx(), ui::WindowId{1}, state};
                    route_frame(*n.app, view, ctx, events);
                  });
    for (int j = 0; j < 5; ++j) QCoreApplication::processEvents();
  }
}

void save(ui::qt::Surface& surface, const std::string& file) {
  const std::filesystem::path out = std::filesystem::current_path() / file;
  auto saved = surface.save_png(out.string());
  ASSERT_TRUE(saved) << base::error_chain(saved.error());
  EXPECT_GT(std::filesystem::file_size(out), 1000u);
}

TEST(NotesLinksShot, LinkedFromGoToAndTheCompletion) {
  auto qt = ui::qt::ensure_application({.app_name = "tovarn-notes-test"});
  ASSERT_TRUE(qt) << base::error_chain(qt.error());
  ui::qt::prepare_application();
  Notes n;
  const std::uint64_t now = now_ms();
  const ItemId work = n.put(folder_of("Work"));
  Note plan = note_of("# Plan for the launch\n\nDates, owners and the budget.", now - 7'200'000,
                      now - 600'000);
  plan.folder = work;
  const ItemId plan_id = n.put(plan);
  const std::string link = std::string(note::note_link("Plan for the launch", plan_id).view());
  n.put(note_of("# Meeting notes\n\nWe went through the " + link + ".", now - 86'400'000,
                now - 3'600'000));
  n.put(note_of("# Places to see\n\nLisbon, Porto.", now - 2 * 86'400'000, now - 86'400'000));
  n.put(note_of("# Weekly review\n\nSee " + link, now - 3 * 86'400'000, now - 2 * 86'400'000));
  ASSERT_TRUE(load_notes(*n.app));
  open_note(*n.app, n.ctx(), plan_id);

  ui::qt::Surface surface({.title = "tovarn notes", .width = 1100, .height = 700});
  surface.show();
  MainView view;
  settle(n, view, surface);
  surface.resize(1100, 700);
  open_go_to(*n.app);
  settle(n, view, surface);
  n.app->go_to.set_query("pl");
  settle(n, view, surface);
  save(surface, "notes_links_go_to.png");

  n.app->go_to.close();
  n.app->open.mode = ViewMode::Edit;
  settle(n, view, surface);
  ASSERT_TRUE(n.app->pane.editor);
  const ui::WidgetId editor = n.app->pane.editor->text_area;
  // Typed at the end, as the backend carries out an edit from code.
  const auto end = static_cast<std::uint32_t>(surface.state().text(editor).size());
  ASSERT_TRUE(surface.state().replace_text(editor, end, end, " See [[pl"));
  settle(n, view, surface);
  EXPECT_TRUE(n.app->completion.is_open());
  save(surface, "notes_links_completion.png");
}

}  // namespace
}  // namespace tovarn::notes_app::testing
