#include "tovarn/notes_app/note_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "list_icons.hpp"
#include "tovarn/notes_app/command_set.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/notes_app/places.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/ui/kit/widgets.hpp"
#include "tovarn/ui/time.hpp"

namespace tovarn::notes_app {
namespace {

using proto::ItemId;
using ui::Paint;
using ui::Role;
using ui::Style;
using ui::TextStyle;
using ui::WidgetId;

// The time a note is listed and sorted by: its own modified time when it opened and has one,
// else the store's.
std::uint64_t note_time(const LoadedNote& note) {
  if (note.content && note.content->modified > 0) return note.content->modified;
  return note.modified;
}

// The loaded folder a note lies in, or null when it names none that is loaded.
const LoadedFolder* folder_of(const NotesApp& app, const std::optional<ItemId>& folder) {
  return folder ? find_folder(app, *folder) : nullptr;
}

base::SecretString path_of(const NotesApp& app, const ItemId& folder) {
  base::SecretString path;
  for (const ItemId& id : folder_ancestors(app, folder)) {
    const LoadedFolder* f = find_folder(app, id);
    if (f == nullptr) continue;
    if (!path.empty()) path.append(" / ");
    path.append(f->folder.name.view());
  }
  return path;
}

std::string_view place_title(const NotesApp& app) {
  return std::visit(
      [&](const auto& p) -> std::string_view {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, SidebarPlace::AllNotes>) {
          return "All notes";
        } else if constexpr (std::is_same_v<P, SidebarPlace::Unfiled>) {
          return "Unfiled";
        } else if constexpr (std::is_same_v<P, SidebarPlace::SharedUnfiled>) {
          return "In no shared folder";
        } else {
          const LoadedFolder* f = find_folder(app, p.folder);
          return f == nullptr ? std::string_view() : f->folder.name.view();
        }
      },
      app.place.kind);
}

// Where the row of a note that opened is listed while no search is active, and with which path.
struct Placement {
  bool listed = false;
  bool with_path = false;
};
Placement placement(const NotesApp& app, const LoadedNote& note, const LoadedFolder* folder) {
  if (search_active(app)) return {true, folder != nullptr};
  return std::visit(
      [&](const auto& p) -> Placement {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, SidebarPlace::AllNotes>) {
          return {true, folder != nullptr};
        } else if constexpr (std::is_same_v<P, SidebarPlace::Unfiled>) {
          return {!note.shared && folder == nullptr, false};
        } else if constexpr (std::is_same_v<P, SidebarPlace::SharedUnfiled>) {
          return {note.shared && folder == nullptr, false};
        } else {
          return {folder != nullptr && folder->id == p.folder, false};
        }
      },
      app.place.kind);
}

// A chip of the chip line and the "Folder" button: a bordered, rounded box.
Style chip_style() {
  Style style =
      Style{}.pad(ui::Edges{10, 10, 4, 4}).spacing(5).rounded(14).outline(Paint::of(Role::Border));
  style.shrink = 0;
  style.align = ui::Align::Center;
  return style;
}

void chip_line(NotesApp& app, ui::Builder& b, WidgetId column) {
  b.key("chips");
  const WidgetId line = b.row(column, Style{}.pad(ui::Edges{4, 4, 0, 0}).spacing(6).wrapping());
  for (const PlaceChip& chip : place_chips(app)) {
    const auto* in = chip.place.get_if<SidebarPlace::InFolder>();
    b.key(in != nullptr ? ui::Key("folder-chip", proto::to_string(in->folder)) : ui::Key("unfiled"))
        .drop_target();
    const WidgetId button = b.button(
        line, "", {.look = ui::ButtonLook::Flat, .focusable = false, .draggable = in != nullptr},
        chip_style());
    b.icon(button, in != nullptr ? list_icons::folder() : list_icons::tray(), 14,
           Paint::of(Role::Muted));
    b.text(button, chip.name, TextStyle{}.sized(13));
    if (chip.count != 0)
      b.text(button, fmt::format("{}", chip.count), TextStyle{}.sized(12).role(Role::Muted));
    register_click(app, button, NotesMsg::Folder{FolderMsg::ChoosePlace{chip.place}});
    app.nav.drop_places.insert_or_assign(button, chip.place);
    if (in != nullptr) app.nav.folder_drag_sources.insert_or_assign(button, in->folder);
  }
  const auto* in = app.place.get_if<SidebarPlace::InFolder>();
  if (in == nullptr && !app.place.is<SidebarPlace::AllNotes>()) return;
  b.key("new-folder").tooltip(command_tooltip(Cmd::NewFolder));
  const WidgetId add =
      b.button(line, "", {.look = ui::ButtonLook::Flat, .focusable = false}, chip_style());
  b.icon(add, command_icon(Cmd::New), 14, Paint::of(Role::Muted));
  b.text(add, "Folder", TextStyle{}.sized(13));
  register_click(app, add,
                 NotesMsg::Folder{FolderMsg::NewFolderIn{in != nullptr ? std::optional(in->folder)
                                                                       : std::nullopt}});
}

// The breadcrumb and the chip line, shown while the folder column is hidden.
void place_navigation(NotesApp& app, ui::Builder& b, WidgetId column) {
  std::vector<std::string> names;
  std::vector<SidebarPlace> places;
  for (Crumb& crumb : place_crumbs(app)) {
    names.push_back(std::move(crumb.label));
    places.push_back(std::move(crumb.place));
  }
  // Handed over only when the trail changed, so an unchanged one keeps its widgets.
  if (app.nav.breadcrumb.crumbs() != names || app.nav.crumb_places != places)
    app.nav.breadcrumb.set_crumbs(std::move(names));
  app.nav.crumb_places = std::move(places);
  b.key("breadcrumb");
  app.nav.breadcrumb.view(b, column, Style{}.pad(ui::Edges{4, 4, 0, 0}).spacing(8));
  chip_line(app, b, column);
}

bool is_open_note(const NotesApp& app, const LoadedNote& note) {
  return app.open.state == OpenNote::State::Stored && app.open.id == note.id;
}

}  // namespace

bool search_active(const NotesApp& app) {
  return !text::trim(app.search).empty();
}

std::vector<NoteRow> collect_rows(const NotesApp& app, std::uint64_t now) {
  std::vector<NoteRow> rows;
  const notes::Tags no_tags;
  for (const LoadedNote& note : app.loaded_notes) {
    const bool open = is_open_note(app, note);
    std::string_view text;
    const notes::Tags* tags = &no_tags;
    if (open) {
      text = app.open.text.view();
      tags = &app.open.tags;
    } else if (note.content) {
      text = note.content->text.view();
      tags = &note.content->tags;
    }
    if (!note::matches_search(text, *tags, app.search)) continue;

    NoteRow row;
    row.time = ui::time_ago(note_time(note), now);
    row.id = note.id;
    row.is_open = open;
    row.unsynced = note.dirty;
    row.shared = note.shared;
    if (!note.content) {
      // Listed everywhere, so the user sees that it exists.
      row.title = base::SecretString(kUnreadableNote);
      row.preview = base::SecretString(notes::to_string(note.content.error()));
      rows.push_back(std::move(row));
      continue;
    }
    const LoadedFolder* folder = folder_of(app, note.content->folder);
    const Placement where = placement(app, note, folder);
    if (!where.listed) continue;
    row.title = note::title_or_empty(text);
    row.preview = note::preview_line(text);
    row.tags = *tags;
    if (where.with_path) row.path = path_of(app, folder->id);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string_view> empty_text(const NotesApp& app, std::size_t listed) {
  const bool draft = app.open.state == OpenNote::State::New;
  if (app.loaded_notes.empty() && !draft) return "No notes yet.";
  if (listed > 0) return std::nullopt;
  if (search_active(app)) return "No notes match the search.";
  if (draft) return std::nullopt;
  if (app.place.is<SidebarPlace::SharedUnfiled>())
    return "Every shared note is in a shared folder.";
  if (app.place.is<SidebarPlace::Unfiled>()) return "Every note is in a folder.";
  if (app.place.is<SidebarPlace::InFolder>()) return "No notes in this folder.";
  return std::nullopt;
}

std::vector<Crumb> place_crumbs(const NotesApp& app) {
  std::vector<Crumb> crumbs{{"All notes", SidebarPlace::AllNotes{}}};
  if (app.place.is<SidebarPlace::Unfiled>() || app.place.is<SidebarPlace::SharedUnfiled>()) {
    crumbs.push_back({std::string(place_title(app)), app.place});
  } else if (const auto* in = app.place.get_if<SidebarPlace::InFolder>()) {
    for (const ItemId& id : folder_ancestors(app, in->folder))
      if (const LoadedFolder* f = find_folder(app, id))
        crumbs.push_back({std::string(f->folder.name.view()), SidebarPlace::InFolder{id}});
  }
  return crumbs;
}

std::vector<PlaceChip> place_chips(const NotesApp& app) {
  std::optional<ItemId> parent;
  std::vector<PlaceChip> chips;
  if (app.place.is<SidebarPlace::AllNotes>()) {
    std::size_t unfiled = 0;
    for (const LoadedNote& n : app.loaded_notes)
      if (n.content && !n.shared && folder_of(app, n.content->folder) == nullptr) ++unfiled;
    chips.push_back({SidebarPlace::Unfiled{}, "Unfiled", unfiled});
  } else if (const auto* in = app.place.get_if<SidebarPlace::InFolder>()) {
    parent = in->folder;
  } else {
    return chips;
  }
  const std::size_t first = chips.size();
  for (const LoadedFolder& f : app.loaded_folders) {
    if (folder_parent(app, f) != parent) continue;
    std::size_t count = 0;
    for (const LoadedNote& n : app.loaded_notes)
      if (n.content && n.content->folder == f.id) ++count;
    chips.push_back({SidebarPlace::InFolder{f.id}, std::string(f.folder.name.view()), count});
  }
  std::stable_sort(
      chips.begin() + static_cast<std::ptrdiff_t>(first), chips.end(),
      [](const PlaceChip& a, const PlaceChip& b) { return note::name_order(a.name, b.name) < 0; });
  return chips;
}

void note_list(NotesApp& app, ui::Builder& b, WidgetId parent, bool folders_shown) {
  NoteListView& view = app.note_list;
  view.drag_sources.clear();

  Style column_style = Style{}
                           .pad(8)
                           .spacing(8)
                           .fixed_width(300)
                           .fill(Paint::of(Role::Surface))
                           .outline(Paint::of(Role::Border));
  column_style.min_width = ui::Dim::px(300);
  b.key("note-list");
  const WidgetId column = b.column(parent, column_style);

  const std::vector<NoteRow> rows = collect_rows(app, now_ms());
  const bool searching = search_active(app);

  const WidgetId header = b.row(column, Style{}.spacing(6).align_items(ui::Align::Center));
  // The search changes from the program too (a tag's chip, another server).
  if (b.state().exists(view.search.input()) && b.state().text(view.search.input()) != app.search)
    view.search.set_text(b.state(), app.search);
  view.search.set_count(rows.size(), searching);
  view.search.view(b, header, std::exchange(app.focus_search, false));
  b.key("new-note").tooltip(command_tooltip(Cmd::New));
  const WidgetId add =
      ui::icon_button(b, header, command_icon(Cmd::New), "New", b.theme().color(Role::Text),
                      Style{}.pad(ui::Edges::xy(8, 4)));
  register_click(app, add, NotesMsg::Command{Cmd::New});

  if (!searching) {
    if (folders_shown) {
      b.key("place-title");
      b.text(column, place_title(app), TextStyle{}.sized(17).bold().elided());
    } else {
      place_navigation(app, b, column);
    }
  }

  b.key("rows");
  const WidgetId body = b.scroll(column, Style{}.spacing(2).grow_by(1));
  if (app.open.state == OpenNote::State::New) {
    const base::SecretString title = note::title_or_empty(app.open.text.view());
    new_note_row(b, body, title.view());
  }
  for (const NoteRow& row : rows) {
    const WidgetId id = note_row(app, b, body, row);
    register_click(app, id, NotesMsg::OpenNote{row.id});
    view.drag_sources.emplace_back(id, row.id);
  }
  if (const auto text = empty_text(app, rows.size())) {
    b.key("empty");
    b.text(b.column(body, Style{}.pad(8)), *text, TextStyle{}.role(Role::Muted).wrapped());
  }
}

bool search_events(NotesApp& app, ui::WindowState& state, std::span<const ui::Event> events) {
  auto text = app.note_list.search.events(state, events);
  if (!text) return false;
  app.search = std::move(*text);
  return true;
}

void on_folder_msg(NotesApp& app, ui::Context& /*ctx*/, const FolderMsg& msg) {
  if (const auto* choose = msg.get_if<FolderMsg::ChoosePlace>()) {
    app.place = app.place == choose->place && choose->place.is<SidebarPlace::InFolder>()
                    ? SidebarPlace{SidebarPlace::AllNotes{}}
                    : choose->place;
  }
}

}  // namespace tovarn::notes_app
