/*
 * Draws the quick note window, turns its events into actions and writes the finished text as a
 * sealed note. view() builds the widgets from the QuickNote state and binds the buttons; update()
 * reads events on those widgets, changes the state and returns what the caller has to carry out.
 * If the vault is locked at a save, the caller sets save_pending, which makes view() ask for the
 * password and lets the save run once the vault opens. save_note() needs no window and serves
 * clips as well.
 */
#include "tovarn/hub/quick_note.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "tovarn/base/check.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/notes/seal.hpp"
#include "tovarn/pass/padlock.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::hub {

namespace qa = quick_note_action;

namespace quick_note {

// The target isn't checked against the list; view() falls back to a message without a server name
// if it can't find it.
QuickNote make(ui::WindowId window, std::vector<QuickNoteServer> servers, std::uint64_t target) {
  QuickNote state;
  state.window = window;
  state.servers = std::move(servers);
  state.target = target;
  return state;
}

// Removing a server other than the target only shortens the list. Otherwise the note moves to the
// replacement with its text kept.
void forget_server(QuickNote& state, std::uint64_t removed, std::uint64_t replacement) {
  std::erase_if(state.servers, [&](const QuickNoteServer& s) { return s.server == removed; });
  if (state.target != removed) return;
  state.target = replacement;
  // A waiting save was meant for the removed server. Left set, it would send the note to the
  // replacement as soon as that vault is open.
  state.save_pending = false;
  state.error.reset();
  state.focus_wanted = true;
}

// Gives nothing when the field isn't on screen or is empty, so no unlock is tried with an empty
// password. Both Enter in the field and the save button come through here.
std::optional<base::SecretString> take_password(QuickNote& state, ui::WindowState& window) {
  if (!state.password.built(window)) return std::nullopt;
  const base::SecretString* typed = window.secret_text(state.password.input());
  if (typed == nullptr || typed->empty()) return std::nullopt;
  return state.password.take(window);
}

// Actions are collected and carried out only after this returns, so a save also includes text
// changes from the same batch of events.
std::vector<QuickNoteAction> update(QuickNote& state, ui::WindowState& window,
                                    std::span<const ui::Event> events) {
  std::vector<QuickNoteAction> out;
  for (const QuickNoteViewAction& action : state.actions.resolve(window, events)) {
    if (const auto* chosen = action.get_if<QuickNoteViewAction::Target>()) {
      // Clicking the server already chosen must not cancel a waiting save or clear its error.
      if (chosen->server == state.target) continue;
      state.target = chosen->server;
      state.save_pending = false;
      state.error.reset();
      state.focus_wanted = true;
    } else {
      out.emplace_back(qa::Save{});
    }
  }

  for (ui::PasswordEvent e : state.password.events(window, events)) {
    if (e != ui::PasswordEvent::Submitted) continue;
    // save_pending stays set, so the tick saves the note once this unlock succeeds.
    if (auto typed = take_password(state, window)) out.emplace_back(qa::Unlock{std::move(*typed)});
  }

  for (const ui::Event& e : events) {
    using ui::KeyCode;
    using ui::Modifiers;
    // Before the first view() the editor id is the default one, which an event without a widget
    // could otherwise match.
    const bool in_editor = state.editor != ui::WidgetId{} && e.widget == state.editor;
    if (in_editor && e.is_key(KeyCode::Enter, Modifiers::Ctrl)) {
      out.emplace_back(qa::Save{});
    } else if (e.kind == ui::EventKind::KeyPressed && e.key() == KeyCode::Escape) {
      // With "milk" typed, the first Escape only sets escape_once and the second closes. A note of
      // nothing but spaces closes at the first. The key isn't tied to the editor, so it works from
      // the password field too.
      if (!text::trim(state.text.view()).empty() && !state.escape_once)
        state.escape_once = true;
      else
        out.emplace_back(qa::Close{});
    } else if (in_editor && e.kind == ui::EventKind::TextChanged) {
      // state.text is what gets saved, so it follows each edit. Typing also takes back the first
      // Escape, and the next one warns again.
      state.text = base::SecretString(window.text(state.editor));
      state.escape_once = false;
      state.error.reset();
    }
  }
  return out;
}

pass::GlobalShortcut register_hotkey() {
  auto keys = ui::parse_chord(kShortcutKeys);
  // A fixed text of the program: it always reads.
  base::expects(keys.has_value(), "the quick note's shortcut reads");
  return {std::string(kShortcutLabel), *keys, kShortcutId};
}

namespace {

ui::TextStyle heading() {
  ui::TextStyle s;
  s.size = 17;
  s.weight = 700;
  return s;
}

ui::TextStyle muted() {
  ui::TextStyle s;
  s.size = 12;
  s.color = ui::Paint::of(ui::Role::Muted);
  s.wrap = true;
  return s;
}

}  // namespace

void view(QuickNote& state, ui::Builder& b, bool locked, bool unlocking,
          const std::optional<std::string>& notice) {
  using ui::Style;
  state.actions.prune(b.state());
  const bool many = state.servers.size() > 1;
  // A locked vault alone doesn't interrupt the writing; the password is asked for only after a
  // save was tried.
  const bool asking = locked && state.save_pending;

  ui::WidgetId column = b.column(b.root(), Style{}.pad(16).spacing(10));
  ui::WidgetId head = b.column(column, Style{}.spacing(2));
  b.text(head, "Quick note", heading());
  b.text(head, "to tovarn notes, unfiled", muted());

  if (many) {
    ui::WidgetId row = b.row(column, Style{}.spacing(6));
    b.text(row, "On");
    for (const QuickNoteServer& server : state.servers) {
      // Keyed by the server's number rather than its position, so removing one server doesn't hand
      // its button's identity to the next.
      b.key(ui::Key("quick-note-server", server.server));
      ui::WidgetId button = b.button(row, server.name, {.chosen = server.server == state.target});
      state.actions.bind(button, ui::Binding<QuickNoteViewAction>::click(
                                     QuickNoteViewAction::Target{server.server}));
    }
  }

  // The stored text is given only when the editor is first built. After that the widget holds the
  // text and update() copies it back.
  const bool fresh = !b.state().exists(state.editor);
  b.key(ui::Key(kEditorKey));
  state.editor = b.text_area(
      column,
      {.placeholder = kPlaceholder,
       .text = fresh ? std::optional<std::string_view>(state.text.view()) : std::nullopt,
       // The least it takes: it grows into what the rows below leave of the window.
       .height = 96},
      Style{}.grow_by(1));

  if (state.error)
    ui::banner(b, column, ui::BannerKind::Error, ui::banner_icon(ui::BannerKind::Error),
               *state.error);

  if (asking) {
    if (notice)
      ui::banner(b, column, ui::BannerKind::Error, ui::banner_icon(ui::BannerKind::Error), *notice);
    ui::WidgetId row = b.row(column, Style{}.spacing(8).align_items(ui::Align::Center));
    b.icon(row, pass::padlock_icon(false), 16, ui::Paint::of(ui::Role::Text));
    auto target = std::ranges::find(state.servers, state.target, &QuickNoteServer::server);
    // In a growing cell, so the line wraps at the window's width and not at the label's own.
    b.text(b.column(row, Style{}.grow_by(1)),
           many && target != state.servers.end()
               ? fmt::format("{}'s vault is locked. Unlock it to save the note.", target->name)
               : std::string("The vault is locked. Unlock it to save the note."),
           ui::TextStyle{.wrap = true});
  }

  // The Escape warning wins over the rest. While the password is asked for there is otherwise no
  // help line.
  std::string_view help = state.escape_once ? "Press Escape again to throw the note away."
                          : asking          ? ""
                                            : "Ctrl+Enter saves, Escape closes.";
  if (!help.empty()) b.text(column, help, muted());

  // Keeps its default value unless the password field is built, which is how the focus step below
  // chooses between field and editor.
  ui::WidgetId password_input{};
  ui::WidgetId buttons = b.row(column, Style{}.spacing(8).align_items(ui::Align::Center));
  std::string_view label = "Save";
  if (asking) {
    password_input = state.password.view(b, buttons, ui::Key("quick-note-password"),
                                         {.width = 240, .enabled = !unlocking});
    label = unlocking ? "Unlocking..." : "Unlock and save";
  }
  b.key(ui::Key("quick-note-save"));
  ui::WidgetId save = b.button(
      buttons, label, {.look = ui::ButtonLook::Primary, .enabled = !(asking && unlocking)});
  // Both labels send the same Save. With the vault locked, the caller takes the typed password and
  // unlocks first.
  state.actions.bind(save, ui::Binding<QuickNoteViewAction>::click(QuickNoteViewAction::Save{}));

  // The request is cleared as it is read; otherwise each redraw would pull the focus back.
  if (std::exchange(state.focus_wanted, false))
    b.focus(password_input != ui::WidgetId{} ? password_input : state.editor);
}

// Returns the text of the first step that failed, or nothing on success. The insert comes last, so
// a failure to make the id or seal the note adds no item.
std::optional<std::string> save_note(const std::filesystem::path& notes_db,
                                     const vault::Keyring& keys, std::string_view text,
                                     std::span<const std::string> tags) {
  auto store = sync::LocalStore::open(notes_db);
  if (!store)
    return fmt::format("Could not open tovarn notes' notes: {}", base::error_chain(store.error()));
  auto id = proto::ItemId::random();
  if (!id) return fmt::format("Could not make the note's id: {}", id.error().message());

  notes::Note note;
  note.text = base::SecretString(text);
  for (const std::string& tag : tags) note.tags.emplace_back(tag);
  // One reading of the clock serves both times, so a new note has equal created and modified
  // values.
  const auto now = static_cast<std::uint64_t>(proto::unix_time_ms());
  note.created = now;
  note.modified = now;

  // The note is sealed with this id and must be inserted under the same one.
  auto body = notes::note::seal_note(note, keys, *id);
  if (!body) return fmt::format("Could not seal the note: {}", base::error_chain(body.error()));
  if (auto put = store->insert("notes", *id, *body); !put)
    return fmt::format("Could not save the note: {}", base::error_chain(put.error()));
  return std::nullopt;
}

}  // namespace quick_note
}  // namespace tovarn::hub
