/*
 * Builds the pane for the open note each frame and turns its widgets' events into changes of
 * `app.open`. Building leaves widget ids and states in `app.pane`; the event functions look for
 * those ids and do nothing when a widget is gone. Typed text goes into both `app.open.text` and
 * `app.pane.body_text`, and a difference between the two tells the next build that the text came
 * from elsewhere and the editor must be made anew. `open_count` marks which note the body was made
 * for, so text in an old editor is not taken for a new note.
 */
#include "tovarn/notes_app/editor_pane.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "list_icons.hpp"
#include "tovarn/base/check.hpp"
#include "tovarn/notes_app/body/choosers.hpp"
#include "tovarn/notes_app/body/links.hpp"
#include "tovarn/notes_app/command_set.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/places.hpp"
#include "tovarn/notes_app/storage.hpp"
#include "tovarn/notes_app/tags.hpp"
#include "tovarn/notes_app/update.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/ui/markdown.hpp"
#include "tovarn/ui/time.hpp"

namespace tovarn::notes_app {
namespace {

using ui::Style;

constexpr std::string_view kEmptyNote = "This note is empty. Write in it with {}.";
constexpr std::string_view kPickerTooltip = "The folder the note is in";
constexpr std::string_view kUnfiled = "Unfiled";
constexpr std::string_view kNoSharedFolder = "In no shared folder";
constexpr std::string_view kSharedPrefix = "Shared: ";
// Typing this in the editor starts the completion whose rows `app.completion` shows.
constexpr std::string_view kTrigger = "[[";

// The icon is made on the first call and kept, so the reference stays good for later frames.
const ui::Icon& split_icon() {
  static const ui::Icon icon =
      line_icon(R"(<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M12 4v16"/>)");
  return icon;
}
const ui::Icon& three_dots_icon() {
  static const ui::Icon icon = line_icon(
      R"(<circle cx="5" cy="12" r="1.6" fill="black"/><circle cx="12" cy="12" r="1.6" fill="black"/>)"
      R"(<circle cx="19" cy="12" r="1.6" fill="black"/>)");
  return icon;
}
const ui::Icon& tag_icon() {
  static const ui::Icon icon =
      line_icon(R"(<path d="M3 12V4h8l10 10-8 8z"/><circle cx="7.5" cy="8.5" r="1.5"/>)");
  return icon;
}

std::string shortcut_or_empty(Cmd cmd) {
  return command_shortcut_text(cmd).value_or(std::string());
}

// Null for a new note, which has no stored id to look for, and for a stored one that is not in the
// list. The pointer goes into `loaded_notes`, so it must not be kept across a change of that list.
const LoadedNote* listed_open_note(const NotesApp& app) {
  if (app.open.state != OpenNote::State::Stored) return nullptr;
  const auto at = std::ranges::find_if(app.loaded_notes,
                                       [&](const LoadedNote& n) { return n.id == app.open.id; });
  return at == app.loaded_notes.end() ? nullptr : &*at;
}

// The icon of a header button, as its only child.
ui::WidgetId icon_button(ui::Builder& b, ui::WidgetId parent, const ui::Icon& icon,
                         std::string_view tooltip) {
  b.tooltip(tooltip);
  ui::WidgetId button = b.button(parent, "", {.look = ui::ButtonLook::Flat},
                                 Style{}.pad(6).align_items(ui::Align::Center));
  b.icon(button, icon, 18, ui::Paint::of(ui::Role::Text));
  return button;
}

// The editor and preview are forgotten here, so the event functions and `shown_editor` find no
// widget left from the last note.
void no_note_hint(NotesApp& app, ui::Builder& b, ui::WidgetId pane) {
  app.pane.editor.reset();
  app.pane.preview.reset();
  ui::WidgetId column = b.column(pane, Style{}
                                           .spacing(8)
                                           .grow_by(1)
                                           .align_items(ui::Align::Center)
                                           .justify_content(ui::Justify::Center));
  b.icon(column, command_icon(Cmd::GoTo), 32, ui::Paint::of(ui::Role::Muted));
  b.text(column, "No note open", ui::TextStyle{.size = 16, .weight = 600});
  const ui::TextStyle muted = ui::TextStyle{}.role(ui::Role::Muted);
  b.text(column,
         fmt::format("Pick one on the left, or press New ({}).", shortcut_or_empty(Cmd::New)),
         muted);
  b.text(column, fmt::format("Every command: {}", shortcut_or_empty(Cmd::Palette)), muted);
}

void folder_picker(NotesApp& app, ui::Builder& b, ui::WidgetId row) {
  FolderPickerView& p = app.pane.folder_picker;
  FolderChoices choices = folder_choices(app);
  std::vector<std::string> texts;
  std::vector<FolderChoice::Key> keys;
  texts.reserve(choices.entries.size());
  keys.reserve(choices.entries.size());
  // Both texts and keys are compared, because two folders can have the same path text and still be
  // different folders.
  for (const FolderChoice& c : choices.entries) {
    texts.push_back(c.text);
    keys.push_back(c.key());
  }
  // Kept while nothing it shows changed, with whatever the user is doing in it.
  if (!p.made || texts != p.texts || keys != p.keys || choices.chosen != p.position) {
    p.made = true;
    // The count is part of the dropdown's key, so raising it makes a new dropdown and drops the
    // old one's state.
    ++p.made_count;
    p.texts = std::move(texts);
    p.keys = std::move(keys);
    p.entries = std::move(choices.entries);
    p.position = choices.chosen;
    // `position` is where the note is, `shown` what the dropdown displays. A pick changes only
    // `shown`: from entry 0, picking 3 leaves `position` at 0, so the picker is not remade. Once
    // the note is in that folder, the choice worked out is 3, which differs from 0, and the picker
    // is made again with both at 3.
    p.shown = choices.chosen;
  }
  b.icon(row, list_icons::folder(), 16, ui::Paint::of(ui::Role::Muted));
  b.key(ui::Key("folder-picker", p.made_count));
  b.tooltip(kPickerTooltip);
  p.widget = b.dropdown(row, p.texts, static_cast<int>(p.shown));
}

void header_row(NotesApp& app, ui::Builder& b, ui::WidgetId pane) {
  b.key("header");
  ui::WidgetId row = b.row(pane, Style{}.spacing(8).align_items(ui::Align::Center));
  if (app.open.shared) {
    b.tooltip(fmt::format("Shared with everyone on {}", server_label(app)));
    b.icon(row, command_icon(Cmd::Send), 16, ui::Paint::of(ui::Role::Muted));
  }
  b.key("status");
  // The status cell takes the spare width and so pushes the controls after it to the far end of
  // the row.
  ui::WidgetId status = b.row(row, Style{}.grow_by(1).align_items(ui::Align::Center));
  b.text(status, status_line(app, now_ms()), ui::TextStyle{}.role(ui::Role::Muted).sized(13));

  // The order must follow the values of `ViewMode`: the mode is cast to a segment's index here,
  // and `view_switch_events` casts the index back.
  std::vector<ui::Segment> segments = {
      {std::string(kViewModeLabels[0]), command_icon(Cmd::RenameFolder)},  // the pencil
      {std::string(kViewModeLabels[1]), split_icon()},
      {std::string(kViewModeLabels[2]), command_icon(Cmd::ToggleView)},  // the eye
  };
  // Taken from the note each frame, so the switch is right after another note opens with a
  // different mode.
  app.pane.view_switch.chosen = app.open.mode;
  b.key("view-switch");
  b.tooltip("View");
  app.pane.view_switch.widget =
      b.segmented(row, segments, static_cast<int>(app.pane.view_switch.chosen));

  folder_picker(app, b, row);

  b.key("output-menu");
  const ui::WidgetId output = icon_button(b, row, three_dots_icon(), "Print or export");
  // Kept so that code outside this function can find the button.
  app.output_button = output;
  register_click(app, output, NotesMsg::OutputMenu{});

  // Checked before the button asks for the command's tooltip, so a set without the command stops
  // here.
  base::expects(app.commands->find(action_id(Cmd::Delete)) != nullptr, "every Cmd is in the set");
  b.key("delete-note");
  const ui::WidgetId remove =
      icon_button(b, row, command_icon(Cmd::Delete), command_tooltip(Cmd::Delete));
  register_click(app, remove, NotesMsg::Command{Cmd::Delete});
}

void tags_row(NotesApp& app, ui::Builder& b, ui::WidgetId pane) {
  b.key("tags-row");
  ui::WidgetId row = b.row(pane, Style{}.spacing(6).align_items(ui::Align::Center));
  b.icon(row, tag_icon(), 16, ui::Paint::of(ui::Role::Muted));
  ui::WidgetId cell = b.column(row, Style{}.grow_by(1));
  // The key is new for each note opened or begun, so a half-typed tag does not carry over to the
  // next note.
  app.tag_field.field.view(b, cell, tags_key(app));
}

// The document is shared and constant: a holder keeps the one it was given, even after `p.doc`
// points to a newer parse.
std::shared_ptr<const ui::MarkdownDoc> parsed(std::string_view text) {
  return std::make_shared<const ui::MarkdownDoc>(ui::parse_markdown(text));
}

// Makes the body's state afresh when what it was made for changed (true then); a new theme only
// restyles.
bool update_body_state(NotesApp& app, const ui::PreviewStyle& look) {
  EditorPaneView& p = app.pane;
  // Compares the three inputs the body is made from. It is a lambda because it is asked twice,
  // before and after the text version may be raised.
  const auto same_inputs = [&] {
    return p.record && p.record->mode == app.open.mode && p.record->generation == app.open_count &&
           p.record->text_version == p.text_version;
  };
  // A text that did not come through the editor (a reload, a conflict, a task box) asks for a
  // body made from it.
  if (same_inputs() && app.open.text.view() != p.body_text.view()) ++p.text_version;
  // Asked again, since the version may just have gone up. Say the record has version 4 and a
  // reload changes the text: the version becomes 5, the record no longer fits and the body is made
  // once. `body_text` then equals the note's text, so the next frame finds nothing to do.
  if (!same_inputs()) {
    p.body_text = app.open.text;
    p.editor.reset();
    p.preview.reset();
    // The editor alone shows no preview, so nothing is parsed for it.
    p.doc = app.open.mode == ViewMode::Edit ? nullptr : parsed(p.body_text.view());
    // A new editor gets a completion of its own, offering the notes of this moment.
    app.completion = LinkCompletion(collect_note_choices(app, true));
    p.record = BodyRecord{.mode = app.open.mode,
                          .generation = app.open_count,
                          .text_version = p.text_version,
                          .look = look};
    return true;
  }
  p.record->look = look;
  // The live preview follows what is typed beside it.
  if (app.open.mode == ViewMode::EditAndPreview && (!p.doc || p.doc->source != p.body_text.view()))
    p.doc = parsed(p.body_text.view());
  // False tells `body` that the editor exists and already holds its text.
  return false;
}

void body(NotesApp& app, ui::Builder& b, ui::WidgetId pane) {
  EditorPaneView& p = app.pane;
  const ui::PreviewStyle look = ui::PreviewStyle::from(b.theme());
  const bool fresh = update_body_state(app, look);
  // The key uses the same three inputs as the record, for example "7/1/3" for open count 7, mode 1
  // and text version 3. So a new editor widget and `fresh` come together; if only the key changed,
  // the new editor would be given no text to start from.
  b.key(ui::Key("body", fmt::format("{}/{}/{}", app.open_count, static_cast<int>(app.open.mode),
                                    p.text_version)));
  ui::WidgetId column = b.row(pane, Style{}.spacing(12).grow_by(1));

  if (app.open.mode == ViewMode::Preview) {
    p.editor.reset();
    // A note of nothing but white space counts as empty and gets the hint. There is then no
    // preview widget, so its id is reset as well.
    if (text::trim(p.body_text.view()).empty()) {
      p.preview.reset();
      ui::WidgetId hint = b.column(column, Style{}.pad(16));
      b.text(hint, fmt::format(kEmptyNote, shortcut_or_empty(Cmd::ToggleView)),
             ui::TextStyle{}.role(ui::Role::Muted));
      return;
    }
    b.key("preview");
    p.preview = b.markdown_preview(column, p.doc, look, Style{}.grow_by(1));
    return;
  }

  b.key("editor");
  // Only a new editor starts from a text; after that the editor holds it.
  std::optional<std::string_view> start;
  // When the body is kept, no text is passed, so what the user is typing, and where, is left
  // alone.
  if (fresh) start = p.body_text.view();
  const ui::WidgetId editor = b.markdown_editor(
      column, {.placeholder = kEditorPlaceholder, .text = start, .trigger = kTrigger},
      Style{}.grow_by(1));
  // The request is cleared as it is read, so the focus is taken once and not pulled back every
  // frame.
  if (std::exchange(app.focus_editor, false)) b.focus(editor);
  const ui::WindowState& state = b.state();
  // Written afresh each frame, so the caret and focus are those of the present window state.
  p.editor = EditorOutput{
      .text_area = editor, .caret = state.caret(editor), .focused = state.focused() == editor};
  p.preview.reset();
  if (app.open.mode == ViewMode::EditAndPreview) {
    b.key("live-preview");
    p.preview = b.markdown_preview(column, p.doc, look, Style{}.grow_by(1));
  }
  // Comes after the editor, because the popup belongs to that widget and its keys are bound on it.
  app.completion.view(b, column, editor);
}

// Takes the new text of the open note, its save due a second from now.
void take_text(NotesApp& app, ui::Context& ctx, std::string_view text) {
  app.open.text = base::SecretString(text);
  app.save_due = ctx.now() + kSaveAfter;
  ctx.wake_at(*app.save_due);
}

std::string lower(std::string_view s) {
  return std::string(text::to_lower(s).view());
}

}  // namespace

// The first byte tells shared from own, the second whether there is a folder, and the id follows
// from the third. "Unfiled" starts 0, 0, "In no shared folder" 1, 0, and a shared folder 1, 1. The
// second byte keeps "no folder" apart from any id.
FolderChoice::Key FolderChoice::key() const {
  Key k{};
  k[0] = shared ? 1 : 0;
  k[1] = folder ? 1 : 0;
  if (folder) std::ranges::copy(folder->bytes, k.begin() + 2);
  return k;
}

// The body is built after the header and tags and grows to fill the height they leave; the linking
// notes come below it.
void editor_pane(NotesApp& app, ui::Builder& b, ui::WidgetId parent) {
  b.key("editor-pane");
  ui::WidgetId pane = b.column(parent, Style{}.pad(12).spacing(8).grow_by(1));
  if (app.open.state == OpenNote::State::None) {
    no_note_hint(app, b, pane);
    return;
  }
  header_row(app, b, pane);
  tags_row(app, b, pane);
  body(app, b, pane);
  linked_from_row(app, b, pane);
}

void close_open_note(NotesApp& app) {
  app.open = OpenNote{};
  // The text went with `app.open`, so a save still due would have nothing left to write.
  app.save_due.reset();
  app.tag_field.output.reset();
  // With these gone, the steps that run later in the same frame find no editor or preview to act
  // on.
  app.pane.editor.reset();
  app.pane.preview.reset();
  app.completion = LinkCompletion{};
}

// Counts the places where a word begins: a character that is not white space after one that is, or
// at the start. "- a  b" gives 3, since the dash counts and the double space starts nothing. The
// text is read by code point, so white space of several bytes is seen whole.
std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  while (!text.empty()) {
    const text::CodePoint c = text::next(text);
    const bool space = text::is_white_space(c);
    if (!space && !in_word) ++words;
    in_word = !space;
    text.remove_prefix(c.length);
  }
  return words;
}

// Zero takes the plural: "0 words".
std::string words_text(std::size_t words) {
  return words == 1 ? std::string("1 word") : fmt::format("{} words", words);
}

std::string edited_text(const NotesApp& app, std::uint64_t now) {
  if (app.open.state == OpenNote::State::New) return "New note";
  const LoadedNote* listed = listed_open_note(app);
  if (listed == nullptr) return {};
  std::uint64_t when = listed->modified;
  // The time in the note's content wins over the one in the list; a content time of 0 counts as
  // not set.
  if (listed->content && listed->content->modified >= 1) when = listed->content->modified;
  const std::string ago = ui::time_ago(when, now);
  if (!listed->shared) return fmt::format("Edited {}", ago);
  std::string_view user = listed->device;
  // Only the part before the first slash is shown: "ann/laptop" gives "ann". Without a slash
  // `find` returns `npos`, and the whole name stays.
  user = user.substr(0, user.find('/'));
  // An empty name reads as "you", like the user's own.
  if (user.empty() || (app.user && user == *app.user)) user = "you";
  return fmt::format("Edited by {}, {}", user, ago);
}

// The words are counted in the text as it is now, unsaved typing included, and the whole text is
// read on each call.
std::string status_line(const NotesApp& app, std::uint64_t now) {
  return fmt::format("{}  ·  {}", edited_text(app, now),
                     words_text(word_count(app.open.text.view())));
}

FolderChoices folder_choices(const NotesApp& app) {
  FolderChoices out;
  struct Sorted {
    FolderChoice choice;
    std::string lower;
  };
  std::vector<Sorted> folders;
  folders.reserve(app.loaded_folders.size());
  for (const LoadedFolder& f : app.loaded_folders) {
    std::string path = folder_path(app, f.id);
    if (f.shared) path.insert(0, kSharedPrefix);
    // Made once for each folder, so the sort does not convert on every comparison. It must come
    // before the next line, which moves the path away.
    std::string low = lower(path);
    folders.push_back({FolderChoice{std::move(path), f.shared, f.id}, std::move(low)});
  }
  // Own folders come first, then shared ones, each group by path without regard to case: "Work",
  // "Shared: Beta" and "alpha" become "alpha", "Work", "Shared: Beta". Equal paths keep the order
  // they were loaded in, so the picker does not change from frame to frame.
  std::ranges::stable_sort(folders, [](const Sorted& a, const Sorted& b) {
    if (a.choice.shared != b.choice.shared) return !a.choice.shared;
    return a.lower < b.lower;
  });
  // Two more than the folders: "Unfiled" at the front, and the entry a shared note may add at the
  // end.
  out.entries.reserve(folders.size() + 2);
  out.entries.push_back(FolderChoice{std::string(kUnfiled), false, std::nullopt});
  for (Sorted& s : folders) out.entries.push_back(std::move(s.choice));

  const OpenNote& open = app.open;
  // A folder id that is not among the loaded folders is treated as no folder, and the note falls
  // to one of the cases below.
  if (open.folder && find_folder(app, *open.folder) != nullptr) {
    const auto at = std::ranges::find_if(out.entries, [&](const FolderChoice& c) {
      return c.shared == open.shared && c.folder == open.folder;
    });
    // The shared flag has to match along with the id; with no match the choice falls back to entry
    // 0, "Unfiled".
    out.chosen = at == out.entries.end() ? 0 : static_cast<std::size_t>(at - out.entries.begin());
  } else if (open.shared) {
    // Listed only while the open note is in this state, so it cannot be picked for other notes.
    // With three folders the entries run from 0 to 3, and this one is 4.
    out.entries.push_back(FolderChoice{std::string(kNoSharedFolder), true, std::nullopt});
    out.chosen = out.entries.size() - 1;
  } else {
    out.chosen = 0;
  }
  return out;
}

std::optional<FolderChoice> picked_folder(const NotesApp& app) {
  const FolderPickerView& p = app.pane.folder_picker;
  // The index is checked again, because the picker may have been built with fewer entries since
  // the pick.
  if (!p.picked || *p.picked >= p.entries.size()) return std::nullopt;
  return p.entries[*p.picked];
}

bool folder_picker_events(NotesApp& app, const ui::WindowState& state,
                          std::span<const ui::Event> events) {
  FolderPickerView& p = app.pane.folder_picker;
  // Cleared before any early return, so a pick lasts for one frame and is not acted on twice.
  p.picked.reset();
  if (!p.widget || !state.exists(*p.widget)) return false;
  for (const ui::Event& e : events) {
    if (e.kind != ui::EventKind::Chosen || e.widget != *p.widget) continue;
    if (e.number >= p.entries.size()) continue;
    p.picked = e.number;
    // The dropdown keeps showing the pick while the note is still in its old folder. With several
    // picks in one frame the last one counts.
    p.shown = e.number;
  }
  return p.picked.has_value();
}

bool view_switch_events(NotesApp& app, const ui::WindowState& state,
                        std::span<const ui::Event> events) {
  ViewSwitchView& s = app.pane.view_switch;
  if (!s.widget || !state.exists(*s.widget) || app.open.state == OpenNote::State::None)
    return false;
  bool any = false;
  for (const ui::Event& e : events) {
    if (e.kind != ui::EventKind::Chosen || e.widget != *s.widget) continue;
    // Checked before the cast, which would otherwise make a `ViewMode` that does not exist.
    base::expects(e.number <= 2, "the view switch has three segments");
    any = true;
    s.chosen = static_cast<ViewMode>(e.number);
    app.open.mode = s.chosen;
    // `body` acts on this when it builds the new editor. The preview alone has no editor, so the
    // request is withdrawn.
    app.focus_editor = s.chosen != ViewMode::Preview;
  }
  return any;
}

bool body_text_events(NotesApp& app, ui::Context& ctx, const ui::WindowState& state,
                      std::span<const ui::Event> events) {
  // Once another note opened in this frame, the widgets still hold the last note's text; it was
  // taken for that note before the switch and must not become the new one's.
  if (app.open.state == OpenNote::State::None || !app.pane.record ||
      app.pane.record->generation != app.open_count)
    return false;
  bool any = false;
  if (app.pane.editor && state.exists(app.pane.editor->text_area)) {
    const ui::WidgetId editor = app.pane.editor->text_area;
    const bool typed = std::ranges::any_of(events, [&](const ui::Event& e) {
      return e.widget == editor && e.kind == ui::EventKind::TextChanged;
    });
    // An event whose text equals the note's makes no save due, though the function still returns
    // true for it.
    if (typed && state.text(editor) != app.open.text.view()) {
      // The body's state holds what the editor holds: nothing to make again.
      app.pane.body_text = base::SecretString(state.text(editor));
      take_text(app, ctx, state.text(editor));
    }
    any = typed;
  }
  // In the split view both widgets exist, so the preview is checked as well as the editor.
  if (app.pane.preview && state.exists(*app.pane.preview)) {
    const ui::WidgetId preview = *app.pane.preview;
    for (const ui::Event& e : events) {
      if (e.widget != preview || e.kind != ui::EventKind::TaskToggled) continue;
      // `body_text` is not updated here, unlike for typing, and that difference is what makes
      // `update_body_state` build a new body.
      any = true;
      // The preview's text is the note's source with the box flipped; a different body is
      // made from it, since the editor beside a live preview does not hold it yet.
      take_text(app, ctx, state.text(preview));
    }
  }
  return any;
}

bool editor_events(NotesApp& app, ui::Context& ctx, const ui::WindowState& state,
                   std::span<const ui::Event> events) {
  if (!app.pane.editor || app.open.state == OpenNote::State::None) return false;
  const ui::WidgetId editor = app.pane.editor->text_area;
  // The id was kept when the pane was built; the widget may have gone since.
  if (!state.exists(editor)) return false;
  const bool link = std::ranges::any_of(events, [&](const ui::Event& e) {
    return e.widget == editor && e.kind == ui::EventKind::LinkActivated;
  });
  // The widget keeps only the last link activated, so a frame opens at most one.
  if (link) open_link(app, ctx, std::string(state.activated_link(editor)));
  return link;
}

// Works like `editor_events` for the preview, alone or beside the editor. The link's text is
// copied out of the window's state before `open_link` runs, and only the last one activated in the
// frame is opened.
bool preview_events(NotesApp& app, ui::Context& ctx, const ui::WindowState& state,
                    std::span<const ui::Event> events) {
  if (!app.pane.preview || app.open.state == OpenNote::State::None) return false;
  const ui::WidgetId preview = *app.pane.preview;
  if (!state.exists(preview)) return false;
  const bool link = std::ranges::any_of(events, [&](const ui::Event& e) {
    return e.widget == preview && e.kind == ui::EventKind::LinkActivated;
  });
  if (link) open_link(app, ctx, std::string(state.activated_link(preview)));
  return link;
}

}  // namespace tovarn::notes_app
