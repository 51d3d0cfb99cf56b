/*
 * Supplies the rows of the go-to, insert-link and send-to choosers and of the link completion,
 * draws the choosers and carries out what is chosen in them. The rows come from the loaded notes
 * or the list of users. A note's row carries its id as text, which the event functions read back
 * with `parse_hex_id` before they open the note or link to it. The `open_*` functions fill a
 * chooser, `chooser_overlays` builds it each frame, and the matching `*_events` function handles
 * its result.
 */
#include "tovarn/notes_app/body/choosers.hpp"

#include <string>
#include <utility>

#include "tovarn/notes_app/body/links.hpp"
#include "tovarn/notes_app/command_set.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/notes_app/places.hpp"

namespace tovarn::notes_app {
namespace {

using proto::ItemId;

}  // namespace

// The text and folder are parameters, not read from the loaded note, so the open note can be
// listed with what the editor has. Without a folder the detail stays empty.
ui::ChooserEntry note_choice_entry(const NotesApp& app, const ItemId& id, std::string_view text,
                                   const std::optional<ItemId>& folder) {
  ui::ChooserEntry entry;
  entry.value = proto::to_string(id);
  entry.label = std::string(note::title_or_empty(text).view());
  if (folder) entry.detail = folder_path(app, *folder);
  entry.icon = command_icon(Cmd::GoTo);
  return entry;
}

// A loaded note without content gets no row. Link lists pass true for `leave_out_open`, so a note
// is not offered as a link to itself; the go-to list passes false.
std::vector<ui::ChooserEntry> collect_note_choices(const NotesApp& app, bool leave_out_open) {
  const bool stored_open = app.open.state == OpenNote::State::Stored;
  std::vector<ui::ChooserEntry> out;
  out.reserve(app.loaded_notes.size());
  for (const LoadedNote& n : app.loaded_notes) {
    if (!n.content) continue;
    if (stored_open && n.id == app.open.id) {
      if (leave_out_open) continue;
      // Its title and folder as the editor has them now, saved or not.
      out.push_back(note_choice_entry(app, n.id, app.open.text.view(), app.open.folder));
      continue;
    }
    out.push_back(note_choice_entry(app, n.id, n.content->text.view(), n.content->folder));
  }
  return out;
}

// With `own` unset nobody is left out, so the list then holds every user given.
std::vector<ui::ChooserEntry> collect_send_targets(std::span<const std::string> users,
                                                   const std::optional<std::string>& own) {
  std::vector<ui::ChooserEntry> out;
  for (const std::string& user : users) {
    if (own && user == *own) continue;
    out.push_back({.value = user, .label = user, .detail = {}, .icon = command_icon(Cmd::Send)});
  }
  return out;
}

// The editor counts as shown only while the body was made for the present open count: a record
// made at count 4 gives none once the count is 5, until the pane is built again.
std::optional<ui::WidgetId> shown_editor(const NotesApp& app) {
  if (!app.pane.editor) return std::nullopt;
  // Another note opened earlier in this frame: the editor still shown holds the last note's
  // text, and a link put there would come back as the new note's text.
  if (!app.pane.record || app.pane.record->generation != app.open_count) return std::nullopt;
  return app.pane.editor->text_area;
}

// The whole state is replaced, not just its rows, so the query and highlight go too. If the editor
// still has a completion, the next `view` opens the list again.
void renew_completion(NotesApp& app) {
  app.completion = LinkCompletion(collect_note_choices(app, true));
}

void open_go_to(NotesApp& app) {
  app.go_to.open(collect_note_choices(app, false));
}

// The old answer is cleared first, so `chooser_overlays` looks at the focus again for this
// opening.
void open_insert_link(NotesApp& app) {
  app.link_over_editor.reset();
  app.insert_link.open(collect_note_choices(app, true));
}

void open_send_to(NotesApp& app) {
  app.send_to.open(collect_send_targets(app.users, app.user));
}

// The focus is read once per opening: after that `link_over_editor` has a value, even if it is
// false. A later read would find the chooser's own field focused and lose the answer.
void chooser_overlays(NotesApp& app, ui::Builder& b, std::optional<ui::WidgetId> editor) {
  if (app.insert_link.is_open() && !app.link_over_editor) {
    // The chooser's field takes the focus after this frame; what it covers is read now.
    app.link_over_editor = editor.has_value() && b.state().focused() == *editor;
  }
  app.go_to.view(b, b.root());
  app.insert_link.view(b, b.root());
  app.send_to.view(b, b.root());
}

// True for any chooser event, not only a choice. A value that does not parse as an id opens
// nothing.
bool go_to_events(NotesApp& app, ui::WindowContext& ctx, std::span<const ui::Event> events) {
  const std::vector<ui::ChooserEvent> out = app.go_to.events(ctx.state, events);
  for (const ui::ChooserEvent& e : out) {
    if (e.kind != ui::ChooserEvent::Kind::Chosen) continue;
    if (const std::optional<ItemId> id = parse_hex_id(e.value)) open_note(app, ctx.loop, *id);
  }
  return !out.empty();
}

bool insert_link_events(NotesApp& app, ui::WindowContext& ctx, std::optional<ui::WidgetId> editor,
                        std::span<const ui::Event> events) {
  const std::vector<ui::ChooserEvent> out = app.insert_link.events(ctx.state, events);
  for (const ui::ChooserEvent& e : out) {
    // Only a close forgets the answer here; a choice leaves it set while `insert_link` runs.
    if (e.kind == ui::ChooserEvent::Kind::Closed) app.link_over_editor.reset();
    if (e.kind != ui::ChooserEvent::Kind::Chosen) continue;
    if (const std::optional<ItemId> id = parse_hex_id(e.value))
      insert_link(app, ctx.loop, ctx.state, editor, *id, std::nullopt);
  }
  return !out.empty();
}

// The value is the user's name itself, so it needs no parsing.
bool send_to_events(NotesApp& app, ui::WindowContext& ctx, std::span<const ui::Event> events) {
  const std::vector<ui::ChooserEvent> out = app.send_to.events(ctx.state, events);
  for (const ui::ChooserEvent& e : out)
    if (e.kind == ui::ChooserEvent::Kind::Chosen) send_copy(app, ctx.loop, e.value);
  return !out.empty();
}

bool completion_events(NotesApp& app, ui::WindowContext& ctx, std::optional<ui::WidgetId> editor,
                       std::span<const ui::Event> events) {
  if (!editor) return false;
  bool any = false;
  for (CompletionEvent& e : app.completion.events(ctx.state, events)) {
    any = true;
    if (e.kind == CompletionEvent::Kind::Opened) {
      // The list has just opened with the rows it held before; new ones are put in now, so that
      // notes added or retitled since then show correctly.
      app.completion.set_entries(collect_note_choices(app, true));
    } else if (e.kind == CompletionEvent::Kind::Chosen) {
      // Unlike the insert-link chooser, a choice here passes the range of the completion along
      // with the note.
      if (const std::optional<ItemId> id = parse_hex_id(e.value))
        insert_link(app, ctx.loop, ctx.state, editor, *id, TextRange{e.range.begin, e.range.end});
    }
  }
  return any;
}

}  // namespace tovarn::notes_app
