// The graph of notes in the notes window drawn by the Qt backend on the offscreen platform: Ctrl+G
// there and back with every dot where it stood, a double click on a dot opening its note, and a
// note that cannot be stored keeping the graph hidden. The panel with 60 notes under 4 folders is
// written to notes_graph.png in the working folder, for a person to look at.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tovarn/client/servers.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/note_seal.hpp"
#include "tovarn/notes_app/notes_graph.hpp"
#include "tovarn/notes_app/routing.hpp"
#include "tovarn/notes_app/storage.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/graph.hpp"
#include "tovarn/ui/qt/run.hpp"
#include "tovarn/ui/qt/surface.hpp"
#include "tovarn/ui/testing/loop.hpp"
#include "tovarn/vault/keyring.hpp"

// Last: Qt's macros stay out of the program's headers.
#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QWidget>

namespace tovarn::notes_app {
namespace {

namespace fs = std::filesystem;
using proto::ItemId;

struct NoWindow final : ui::App {
  void view(ui::WindowContext&, ui::Builder&) override {}
};

vault::Keyring ring(std::uint8_t fill) {
  vault::Key key;
  for (std::size_t i = 0; i < vault::kKeySize; ++i)
    key.mut()[i] = static_cast<std::uint8_t>(fill + i);
  return vault::Keyring(key);
}

ItemId fresh_id() {
  auto id = ItemId::random();
  EXPECT_TRUE(id);
  return *id;
}

std::string link_to(const ItemId& id, std::string_view label) {
  return "[" + std::string(label) + "](note:" + proto::to_string(id) + ")";
}

// One QApplication for the process, made on first use and kept to its end.
void qt_application() {
  static const bool made = [] {
    static auto* app = new ui::qt::Result<ui::qt::Application>(
        ui::qt::ensure_application({.app_name = "tovarn-notes"}));
    EXPECT_TRUE(*app);
    ui::qt::prepare_application();
    return true;
  }();
  (void)made;
}

struct GraphWindow {
  tovarn::testing::TempDir temp;
  fs::path db = temp / "notes.db";
  NoWindow blank;
  ui::testing::HeadlessLoop loop{blank};  // the context and clock the update takes
  std::unique_ptr<NotesApp> app;
  std::unique_ptr<sync::LocalStore> other;
  MainView view;
  std::unique_ptr<ui::qt::Surface> surface;

  GraphWindow() {
    qt_application();
    ServerProfile profile{"s", "Home", temp / "config", db};
    auto store = sync::LocalStore::open(db);
    auto second = sync::LocalStore::open(db);
    EXPECT_TRUE(store && second);
    other = std::make_unique<sync::LocalStore>(std::move(*second));
    app = std::make_unique<NotesApp>(std::vector<ServerProfile>{profile}, std::move(*store),
                                     temp / "pass.sock", temp / "notes.pass");
    app->vault_keyring = ring(1);
    app->shared_keyring = ring(60);
    surface = std::make_unique<ui::qt::Surface>(
        ui::WindowOptions{.title = "tovarn notes", .width = 1180, .height = 760});
    surface->show();
  }
  ~GraphWindow() {
    surface.reset();
    app.reset();
  }

  ItemId put(const notes::NoteItem& item, bool shared = false) {
    const ItemId id = fresh_id();
    notes::SealKeys keys = notes::seal_keys::Private{*app->vault_keyring};
    if (shared) keys = notes::seal_keys::Shared{app->shared_keyring, std::nullopt};
    auto body = note::seal_item(item, keys, id);
    EXPECT_TRUE(body);
    EXPECT_TRUE(other->insert(shared ? kSharedNamespace : kPrivateNamespace, id, *body));
    return id;
  }
  void load() { EXPECT_TRUE(load_notes(*app)); }

  // One frame of the real window, then Qt's own events unless told not to.
  void turn(bool then_events = true) {
    surface->frame([&](ui::Builder& b) { notes_main_view(*app, view, b); },
                   [&](ui::WindowState& state, std::span<const ui::Event> events) {
                     ui::WindowContext ctx{loop.context(), ui::WindowId{}, state};
                     (void)route_frame(*app, view, ctx, events);
                   });
    for (int i = 0; then_events && i < 5; ++i) QCoreApplication::processEvents();
  }
  QWidget* top() const {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "tovarn notes") return w;
    return nullptr;
  }
  void ctrl_g(bool then_events = true) {
    QTest::keyClick(top(), Qt::Key_G, Qt::ControlModifier);
    turn(then_events);
  }
  // The canvas as assistive technology finds it.
  QWidget* canvas() const {
    for (QWidget* w : top()->findChildren<QWidget*>()) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      if (a && a->role() == QAccessible::List && a->text(QAccessible::Name) == "Notes graph")
        return w;
    }
    return nullptr;
  }
  // Where the dot labelled `title` is drawn, in the canvas's coordinates.
  std::optional<QPoint> dot_at(std::string_view title) const {
    QWidget* c = canvas();
    if (c == nullptr) return std::nullopt;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
    for (int i = 0; i < a->childCount(); ++i) {
      QAccessibleInterface* dot = a->child(i);
      if (dot && dot->text(QAccessible::Name).toStdString() == title)
        return c->mapFromGlobal(dot->rect().center());
    }
    return std::nullopt;
  }
  std::map<ui::GraphNodeId, ui::GraphPosition> positions() {
    std::map<ui::GraphNodeId, ui::GraphPosition> out;
    if (!app->graph.canvas_id) return out;
    for (const auto& p : ui::graph_positions(surface->state(), *app->graph.canvas_id))
      out[p.id] = p;
    return out;
  }
  // Lets the simulation run with the window's frames going on, until it settles or time is up.
  void let_settle(std::chrono::milliseconds at_most) {
    const auto end = std::chrono::steady_clock::now() + at_most;
    while (std::chrono::steady_clock::now() < end) {
      QTest::qWait(40);
      turn();
      const ui::GraphLayout* layout =
          app->graph.canvas_id ? ui::graph_layout(surface->state(), *app->graph.canvas_id)
                               : nullptr;
      if (layout && layout->laid_out() && layout->settled()) return;
    }
  }
};

// About 60 notes under four top-level folders (some a level deeper), a few in none, linked in
// clusters with some links across and a few both ways.
struct Library {
  std::vector<ItemId> notes;
  std::vector<std::string> titles;
  ItemId shared_note;
};

Library fill(GraphWindow& win) {
  const char* folders[] = {"Work", "Home", "Reading", "Travel"};
  const char* topics[] = {"plan", "budget", "notes", "ideas", "review", "list", "draft", "log"};
  Library lib;
  std::vector<ItemId> tops;
  for (const char* f : folders) {
    notes::Folder folder{base::SecretString(f), std::nullopt, 1};
    tops.push_back(win.put(folder));
  }
  notes::Folder sub{base::SecretString("Projects"), tops[0], 1};
  const ItemId projects = win.put(sub);
  const std::size_t count = 58;
  lib.notes.resize(count);
  for (ItemId& id : lib.notes) id = fresh_id();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t cluster = i % 5;  // 4: no folder
    std::string title = std::string(cluster < 4 ? folders[cluster] : "Loose") + " " +
                        topics[(i / 5) % 8] + " " + std::to_string(i / 5 + 1);
    std::string text = "# " + title + "\n\n";
    // Two links within the cluster, every seventh one across, a few back.
    text += link_to(lib.notes[(i + 5) % count], "next") + "\n";
    if (i % 3 == 0) text += link_to(lib.notes[(i + 10) % count], "later") + "\n";
    if (i % 7 == 0) text += link_to(lib.notes[(i + 1) % count], "across") + "\n";
    if (i % 11 == 0 && i >= 5) text += link_to(lib.notes[i - 5], "back") + "\n";
    notes::Note note;
    note.text = base::SecretString(text);
    note.created = note.modified = 1000 + i;
    if (cluster < 4) note.folder = cluster == 0 && i % 2 == 0 ? projects : tops[cluster];
    auto body =
        note::seal_item(note, notes::seal_keys::Private{*win.app->vault_keyring}, lib.notes[i]);
    EXPECT_TRUE(body);
    EXPECT_TRUE(win.other->insert(kPrivateNamespace, lib.notes[i], *body));
    lib.titles.push_back(title);
  }
  notes::Note unlinked;
  unlinked.text = base::SecretString("# A note on its own");
  win.put(unlinked);
  notes::Note shared;
  shared.text = base::SecretString("# Shared packing list\n" + link_to(lib.notes[3], "travel"));
  shared.folder = tops[3];
  lib.shared_note = win.put(shared, true);
  win.load();
  return lib;
}

TEST(NotesGraphWindow, TheDotsComeBackWhereTheyStoodAndADoubleClickOpensTheNote) {
  GraphWindow win;
  const Library lib = fill(win);
  win.turn();
  ASSERT_NE(win.top(), nullptr);
  win.top()->activateWindow();
  win.turn();

  win.ctrl_g();
  ASSERT_TRUE(win.app->graph.is_shown);
  ASSERT_NE(win.canvas(), nullptr);
  win.let_settle(std::chrono::seconds(4));
  ASSERT_EQ(win.positions().size(), 60u);

  win.ctrl_g();
  EXPECT_FALSE(win.app->graph.is_shown);
  EXPECT_EQ(win.canvas(), nullptr);
  const std::vector<ui::GraphPosition> before = win.app->graph.saved_positions;
  ASSERT_EQ(before.size(), 60u);
  notes::Note added;
  added.text = base::SecretString("# Added meanwhile\n" + link_to(lib.notes[0], "work"));
  const ItemId fresh = win.put(added);
  win.load();

  // Read in the frame that puts them back, before the simulation makes room for the new dot.
  win.ctrl_g(false);
  ASSERT_TRUE(win.app->graph.is_shown);
  const auto after = win.positions();
  ASSERT_EQ(after.size(), 61u);
  for (const ui::GraphPosition& p : before) {
    ASSERT_TRUE(after.contains(p.id));
    EXPECT_LE(std::hypot(after.at(p.id).x - p.x, after.at(p.id).y - p.y), 0.5f);
  }
  ASSERT_TRUE(after.contains(fresh.bytes));
  EXPECT_TRUE(std::isfinite(after.at(fresh.bytes).x));

  // A double click on the shared note's dot: the graph hides and the note is in the editor.
  win.let_settle(std::chrono::seconds(2));
  const auto at = win.dot_at("Shared packing list");
  ASSERT_TRUE(at);
  QTest::mouseDClick(win.canvas(), Qt::LeftButton, {}, *at);
  win.turn();
  win.turn();
  EXPECT_FALSE(win.app->graph.is_shown);
  ASSERT_EQ(win.app->open.state, OpenNote::State::Stored);
  EXPECT_EQ(win.app->open.id, lib.shared_note);
  EXPECT_EQ(win.canvas(), nullptr);

  // Its edit cannot be stored once the shared keys are gone: Ctrl+G leaves the graph hidden.
  win.app->shared_keyring.reset();
  win.app->old_shared_keyring.reset();
  win.app->open.text = base::SecretString("# Shared packing list\nand a tent");
  win.app->save_due = win.loop.now() + std::chrono::hours(1);
  win.ctrl_g();
  EXPECT_FALSE(win.app->graph.is_shown);
  EXPECT_EQ(win.canvas(), nullptr);
}

TEST(NotesGraphWindow, Screenshot) {
  GraphWindow win;
  (void)fill(win);
  win.app->search = "plan";
  win.turn();
  win.app->graph.is_shown = true;
  win.app->graph.focus_requested = true;
  win.turn();
  ASSERT_NE(win.canvas(), nullptr);
  win.let_settle(std::chrono::seconds(6));
  win.turn();
  const fs::path out = fs::current_path() / "notes_graph.png";
  auto saved = win.surface->save_png(out.string());
  ASSERT_TRUE(saved) << base::error_chain(saved.error());
  EXPECT_GT(fs::file_size(out), 1000u);
}

}  // namespace
}  // namespace tovarn::notes_app
