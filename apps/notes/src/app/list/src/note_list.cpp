/*
 * Turns the loaded notes, the chosen place and the search text into the note column, afresh on
 * each build. note_list collects the rows first, since the header shows their count, then draws
 * the header, the place's title or its crumbs and chips, and the rows. An active search overrides
 * the place: matches from every folder are listed and the place navigation is left out. Clicks
 * registered while drawing come back as messages; on_folder_msg carries out the choice of a place,
 * and the next build reads it from NotesApp.
 */
#include "tovarn/notes_app/note_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "list_icons.hpp"
#include "tovarn/notes_app/command_set.hpp"
#include "tovarn/notes_app/folders/actions.hpp"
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
  // A modified time of 0 counts as not set, so the store's time stands in for it. The content is
  // tested first because an unreadable note holds an error there.
  if (note.content && note.content->modified > 0) return note.content->modified;
  return note.modified;
}

// Every loaded folder's path ("Work / Plans"), made in one walk down the folder tree: a list
// build asks for one per row, and each lookup on its own would walk the folders again.
class FolderPaths {
 public:
  explicit FolderPaths(const NotesApp& app) {
    if (app.loaded_folders.empty()) return;
    const FolderChildren children = folder_children(app);
    walk(children, std::nullopt, base::SecretString());
  }
  // The path of the loaded folder a note names; null when it names none that is loaded.
  [[nodiscard]] const base::SecretString* of(const std::optional<ItemId>& folder) const {
    // The pointer leads into the map, which does not change after the constructor, so it holds as
    // long as this object does.
    if (!folder) return nullptr;
    const auto it = paths_.find(*folder);
    return it == paths_.end() ? nullptr : &it->second;
  }

 private:
  // Effective parents never form a cycle, so the walk ends.
  void walk(const FolderChildren& children, const std::optional<ItemId>& parent,
            const base::SecretString& above) {
    const auto it = children.find(parent);
    if (it == children.end()) return;
    for (const FolderChild& child : it->second) {
      // Each child starts from a copy of the path above, so siblings do not see each other's
      // names: below "Work", "Plans" gives "Work / Plans" and "Old" gives "Work / Old". At the top
      // level `above` is empty and no separator is put in front.
      base::SecretString path = above;
      if (!path.empty()) path.append(" / ");
      path.append(child.name);
      // The walk below borrows the path, so it must run before the path is moved into the map.
      walk(children, child.id, path);
      paths_.emplace(child.id, std::move(path));
    }
  }

  std::map<ItemId, base::SecretString> paths_;
};

// Where the row of a note that opened is listed while no search is active, and with which path.
struct Placement {
  bool listed = false;
  // Set only where notes of several folders stand together; within one place every row would show
  // the same path, or none.
  bool with_path = false;
};
// `filed`: the note names a folder that is loaded.
Placement placement(const NotesApp& app, const LoadedNote& note, bool filed) {
  // Tested before the place, so a match is listed even while another folder is chosen.
  if (search_active(app)) return {true, filed};
  return std::visit(
      [&](const auto& p) -> Placement {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, SidebarPlace::AllNotes>) {
          return {true, filed};
        } else if constexpr (std::is_same_v<P, SidebarPlace::Unfiled>) {
          // A private note whose folder is not loaded has `filed` false and turns up here instead
          // of in no place at all.
          return {!note.shared && !filed, false};
        } else if constexpr (std::is_same_v<P, SidebarPlace::SharedUnfiled>) {
          return {note.shared && !filed, false};
        } else {
          // Only notes directly in the folder count, not those further down. The content is read
          // without a test, so the caller must have dealt with unreadable notes before;
          // collect_rows does.
          return {filed && note.content->folder == p.folder, false};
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

// Each chip is a button that chooses its place and a drop target for it; a folder's chip can be
// dragged as well. The navigation maps are keyed by the button's widget id, which leads from a
// chip back to its place or folder.
void chip_line(NotesApp& app, ui::Builder& b, WidgetId column) {
  b.key("chips");
  const WidgetId line = b.row(column, Style{}.pad(ui::Edges{4, 4, 0, 0}).spacing(6).wrapping());
  for (const PlaceChip& chip : place_chips(app)) {
    const auto* in = chip.place.get_if<SidebarPlace::InFolder>();
    // Keyed by the folder's id and not its name, so two folders called "Plans" stay apart and a
    // renamed one keeps its key.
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
  // The unfiled places get no "Folder" button: a new folder goes into the chosen folder or, from
  // all notes, to the top level.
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
  // Two lists in step: the breadcrumb widget takes the labels alone, and crumb_places holds the
  // place at the same index.
  std::vector<std::string> names;
  std::vector<SidebarPlace> places;
  for (Crumb& crumb : place_crumbs(app)) {
    names.push_back(std::move(crumb.label));
    places.push_back(std::move(crumb.place));
  }
  // Handed over only when the trail changed, so an unchanged one keeps its widgets.
  if (app.nav.breadcrumb.crumbs() != names || app.nav.crumb_places != places)
    app.nav.breadcrumb.set_crumbs(std::move(names));
  // Replaced only after the comparison above, which needs the old places: moving between two
  // folders of the same name can leave all labels equal, and only the places tell them apart.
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

// One pass over the loaded notes that keeps their order. A note's text is picked, matched against
// the search and then checked against the place; an unreadable note skips the last check. With
// `texts`, titles and previews are kept between builds, so an unchanged note is not read again for
// them.
std::vector<NoteRow> collect_rows(const NotesApp& app, std::uint64_t now, NoteListView* texts) {
  std::vector<NoteRow> rows;
  const notes::Tags no_tags;
  // Numbers this build. Entries touched below carry the number in `seen`, and the ones without it
  // are dropped at the end.
  const std::uint64_t build = texts != nullptr ? ++texts->builds : 0;
  const FolderPaths paths(app);
  for (const LoadedNote& note : app.loaded_notes) {
    const bool open = is_open_note(app, note);
    // Text and tags only refer to what the editor or the loaded note owns; an unreadable note
    // leaves them empty.
    std::string_view text;
    const notes::Tags* tags = &no_tags;
    if (open) {
      text = app.open.text.view();
      tags = &app.open.tags;
    } else if (note.content) {
      text = note.content->text.view();
      tags = &note.content->tags;
    }
    // Every loaded note keeps its entry, listed or not, so clearing a search reads nothing anew.
    ListedText* known = nullptr;
    // The open note is left out because its text comes from the editor and can change while its
    // row version stays. Its entry goes unstamped and is dropped, so its title is made anew once
    // it is no longer open.
    if (texts != nullptr && note.content && !open) {
      known = &texts->texts[note.id];
      // Only marks the texts as outdated: an entry made at version 4 is emptied of meaning when
      // the row arrives at 5, and is filled again when the note is next listed.
      if (known->version != note.version || known->shared != note.shared) {
        known->version = note.version;
        known->shared = note.shared;
        known->filled = false;
      }
      known->seen = build;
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
    // The content is there from here on, as the unreadable case has left the loop. The folder is
    // the loaded row's, for the open note too.
    const base::SecretString* folder = paths.of(note.content->folder);
    const Placement where = placement(app, note, folder != nullptr);
    if (!where.listed) continue;
    if (known == nullptr) {
      row.title = note::title_or_empty(text);
      row.preview = note::preview_line(text);
    } else {
      // Made when the note is first listed, so notes outside the chosen place cost no title or
      // preview.
      if (!known->filled) {
        known->title = note::title_or_empty(text);
        known->preview = note::preview_line(text);
        known->filled = true;
      }
      row.title = known->title;
      row.preview = known->preview;
    }
    row.tags = *tags;
    // with_path is set only for a filed note, and `filed` was passed as folder != nullptr, so the
    // pointer is not null here.
    if (where.with_path) row.path = *folder;
    rows.push_back(std::move(row));
  }
  if (texts != nullptr)
    std::erase_if(texts->texts, [&](const auto& entry) { return entry.second.seen != build; });
  return rows;
}

// The order of the tests decides. Having no notes at all goes before a search without matches, and
// a search goes before the place. A draft has a row of its own that `listed` does not count, so it
// silences every text but the search's.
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
    crumbs.push_back({place_title(app, app.place), app.place});
  } else if (const auto* in = app.place.get_if<SidebarPlace::InFolder>()) {
    // The ancestors end with the folder itself, so "Plans" in "Work" gives "All notes", "Work",
    // "Plans". For a folder that is gone they are empty and "All notes" stands alone.
    for (const ItemId& id : folder_ancestors(app, in->folder))
      if (const LoadedFolder* f = find_folder(app, id))
        crumbs.push_back({std::string(f->folder.name.view()), SidebarPlace::InFolder{id}});
  }
  return crumbs;
}

std::vector<PlaceChip> place_chips(const NotesApp& app) {
  // None stands for the top level, which is what all notes show: the top folders of both
  // namespaces.
  std::optional<ItemId> parent;
  std::vector<PlaceChip> chips;
  const NoteCounts counts = note_counts(app);
  if (app.place.is<SidebarPlace::AllNotes>()) {
    chips.push_back({SidebarPlace::Unfiled{}, "Unfiled", counts.unfiled});
  } else if (const auto* in = app.place.get_if<SidebarPlace::InFolder>()) {
    parent = in->folder;
  } else {
    return chips;
  }
  FolderChildren children = folder_children(app);
  // A folder without children gets an empty list from the lookup and so no chips. The tree is this
  // call's own, so the names can be moved out of it.
  for (FolderChild& child : children[parent]) {
    const auto count = counts.per_folder.find(child.id);
    chips.push_back({SidebarPlace::InFolder{child.id}, std::move(child.name),
                     count == counts.per_folder.end() ? 0 : count->second});
  }
  return chips;
}

void note_list(NotesApp& app, ui::Builder& b, WidgetId parent, bool folders_shown) {
  NoteListView& view = app.note_list;
  // Filled again below with this build's rows; without the clearing it would grow on every build
  // and keep the ids of rows that are gone.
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

  const std::vector<NoteRow> rows = collect_rows(app, now_ms(), &view);
  const bool searching = search_active(app);

  const WidgetId header = b.row(column, Style{}.spacing(6).align_items(ui::Align::Center));
  // The search changes from the program too (a tag's chip, another server).
  if (b.state().exists(view.search.input()) && b.state().text(view.search.input()) != app.search)
    view.search.set_text(b.state(), app.search);
  view.search.set_count(rows.size(), searching);
  // Takes the request for focus and clears it, so it is passed on in one build and not repeated in
  // the next.
  view.search.view(b, header, std::exchange(app.focus_search, false));
  b.key("new-note").tooltip(command_tooltip(Cmd::New));
  const WidgetId add =
      ui::icon_button(b, header, command_icon(Cmd::New), "New", b.theme().color(Role::Text),
                      Style{}.pad(ui::Edges::xy(8, 4)));
  register_click(app, add, NotesMsg::Command{Cmd::New});

  if (!searching) {
    if (folders_shown) {
      b.key("place-title");
      b.text(column, place_title(app, app.place), TextStyle{}.sized(17).bold().elided());
    } else {
      place_navigation(app, b, column);
    }
  }

  b.key("rows");
  const WidgetId body = b.scroll(column, Style{}.spacing(2).grow_by(1));
  // A draft is not among the loaded notes, so collect_rows cannot list it. It stands first
  // whatever the place or the search, and the count in the header leaves it out.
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
  // No changed text leaves the search as it is. After a change app.search equals the field's text,
  // so note_list does not set the field again.
  if (!text) return false;
  app.search = std::move(*text);
  return true;
}

void on_folder_msg(NotesApp& app, ui::Context& ctx, const FolderMsg& msg) {
  if (const auto* choose = msg.get_if<FolderMsg::ChoosePlace>()) {
    // Choosing a shown folder again works as a switch: "Plans" chosen twice ends at all notes,
    // while "Unfiled" chosen twice stays.
    app.place = app.place == choose->place && choose->place.is<SidebarPlace::InFolder>()
                    ? SidebarPlace{SidebarPlace::AllNotes{}}
                    : choose->place;
    return;
  }
  on_folder_action(app, ctx, msg);
}

}  // namespace tovarn::notes_app
