/*
 * Puts links to notes into an editor, follows the links a user activates and shows which notes
 * link to the open one. Inserting picks a byte range of the editor's text and replaces it;
 * following sorts a target into note, web or mail, or refusal. Both look notes up in
 * app.loaded_notes and answer a problem with a notice. The row of linking notes is worked out from
 * the same list when it is drawn, so no separate index has to be kept in step.
 */
#include "tovarn/notes_app/body/links.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "tovarn/base/check.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/notes_app/command_set.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/note_texts.hpp"

namespace tovarn::notes_app {
namespace {

using proto::ItemId;

void notice(NotesApp& app, ui::Context& ctx, ui::NoticeKind kind, std::string text) {
  app.notices.show(kind, std::move(text), ctx.now());
}

// Returns a pointer into app.loaded_notes, so it must not be kept past a change of that list; null
// means that no loaded note has the id.
const LoadedNote* find_note(const NotesApp& app, const ItemId& id) {
  auto it = std::ranges::find(app.loaded_notes, id, &LoadedNote::id);
  return it == app.loaded_notes.end() ? nullptr : &*it;
}

// Whether begin..end lies inside `text` and cuts no UTF-8 character.
bool on_whole_characters(std::string_view text, TextRange r) {
  // With begin not past end, checking end alone bounds both, and the byte reads below stay inside
  // the text.
  if (r.begin > r.end || r.end > text.size()) return false;
  auto starts_char = [&](std::uint32_t at) {
    // Continuation bytes look like 10xxxxxx. In "é", bytes c3 a9, offsets 0 and 2 pass and offset
    // 1 fails; the end of the text counts as a boundary and is not read.
    return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xc0) != 0x80;
  };
  return starts_char(r.begin) && starts_char(r.end);
}

// Link targets compared byte for byte: "HTTP://" is not a web link here.
bool is_web_or_mail(std::string_view target) {
  return target.starts_with("http://") || target.starts_with("https://") ||
         target.starts_with("mailto:");
}

}  // namespace

// Checks the note and the editor before touching the text, so a refusal leaves the text as it was.
// A usable given range wins, then the caret, then the end. The flag is taken ahead of the early
// returns, or a refused insertion would leave it for the next one.
void insert_link(NotesApp& app, ui::Context& ctx, ui::WindowState& state,
                 std::optional<ui::WidgetId> editor, const ItemId& id,
                 std::optional<TextRange> range) {
  // Whether "Link to note" covered a focused editor is read once, whatever happens now.
  const bool chooser_over_editor = std::exchange(app.link_over_editor, std::nullopt) == true;
  const LoadedNote* note = find_note(app, id);
  if (note == nullptr) {
    notice(app, ctx, ui::NoticeKind::Warning, std::string(kLinkDeletedMeanwhile));
    return;
  }
  if (!note->content) {
    notice(app, ctx, ui::NoticeKind::Error, notes::to_string(note->content.error()));
    return;
  }
  const base::SecretString title = note::title_or_empty(note->content->text.view());
  if (!editor) {
    notice(app, ctx, ui::NoticeKind::Warning, std::string(kSwitchToEditor));
    return;
  }
  base::expects(state.exists(*editor), "the shown editor names its text area");
  const std::string_view text = state.text(*editor);
  // A range from elsewhere that would cut the text between the bytes of a character, or lies
  // beyond it, is not used: the rules without one place the link on whole characters.
  if (range && !on_whole_characters(text, *range)) range.reset();
  // An open chooser holds the focus itself, so the flag stands in for it: the caret of the editor
  // below still tells where to write.
  if (!range && (state.focused() == *editor || chooser_over_editor)) {
    const ui::Caret caret = state.caret(*editor);
    // The caret may stand before its anchor: position 2 and anchor 7 give 2..7, and the link
    // replaces that selection. Equal values give an empty range, a plain insertion.
    range =
        TextRange{std::min(caret.position, caret.anchor), std::max(caret.position, caret.anchor)};
    if (!on_whole_characters(text, *range)) range.reset();
  }
  if (!range) {
    const auto end = static_cast<std::uint32_t>(text.size());
    range = TextRange{end, end};
  }
  const base::SecretString link = note::note_link(title.view(), id);
  const bool replaced = state.replace_text(*editor, range->begin, range->end, link.view());
  base::expects(replaced, "a range on whole characters of the text is replaced");
}

void open_link(NotesApp& app, ui::Context& ctx, std::string_view target) {
  constexpr std::string_view kNoteScheme = "note:";
  if (target.starts_with(kNoteScheme)) {
    // An id that does not parse falls through to the refusal at the end, since "note:" is no web
    // or mail prefix.
    if (const std::optional<ItemId> id = parse_hex_id(target.substr(kNoteScheme.size()))) {
      if (find_note(app, *id) == nullptr) {
        notice(app, ctx, ui::NoticeKind::Warning, std::string(kLinkedNoteDeleted));
        return;
      }
      open_note(app, ctx, *id);
      return;
    }
  }
  if (is_web_or_mail(target)) {
    // Starting out failed lets a missing desktop take the same error path as an opener that fails.
    ui::desktop::Result<void> opened =
        std::unexpected(ui::desktop::DesktopError::OpenFailed{"no desktop to hand it to"});
    if (app.desktop != nullptr) opened = app.desktop->opener().open_uri(target);
    if (!opened) {
      notice(app, ctx, ui::NoticeKind::Error,
             fmt::format(kCouldNotOpenLink, base::error_chain(opened.error())));
    }
    return;
  }
  notice(app, ctx, ui::NoticeKind::Warning, fmt::format(kLinkRefused, target));
}

// Reads the link targets out of the notes' texts anew on each call. A note is listed once however
// often it links here; the open note itself and notes whose content failed to load are left out.
std::vector<Backlink> backlinks(const NotesApp& app, const ItemId& open) {
  std::vector<Backlink> out;
  for (const LoadedNote& n : app.loaded_notes) {
    if (n.id == open || !n.content) continue;
    const std::vector<ItemId> targets = note::linked_note_ids(n.content->text.view());
    if (std::ranges::find(targets, open) != targets.end())
      out.push_back({n.id, note::title_or_empty(n.content->text.view())});
  }
  return out;
}

void linked_from_row(NotesApp& app, ui::Builder& b, ui::WidgetId parent) {
  if (app.open.state != OpenNote::State::Stored) return;
  const std::vector<Backlink> links = backlinks(app, app.open.id);
  if (links.empty()) return;
  const ui::Paint muted = ui::Paint::of(ui::Role::Muted);
  b.key("linked-from");
  const ui::WidgetId row =
      b.row(parent, ui::Style{}.spacing(6).wrapping().align_items(ui::Align::Center));
  b.icon(row, command_icon(Cmd::CopyLink), 16, muted);
  b.text(row, kLinkedFrom, ui::TextStyle{}.role(ui::Role::Muted));
  for (const Backlink& link : links) {
    // Keyed by the linking note's id instead of its place in the list, so chips do not trade
    // identities when a link comes or goes.
    b.key(ui::Key("linked-from", proto::to_string(link.id)));
    const ui::WidgetId chip = b.button(
        row, "", {.look = ui::ButtonLook::Plain, .focusable = false},
        ui::Style{}.pad(ui::Edges{10, 10, 3, 3}).spacing(5).align_items(ui::Align::Center));
    b.icon(chip, command_icon(Cmd::GoTo), 14, muted);
    b.text(chip, link.title.view());
    register_click(app, chip, NotesMsg::OpenNote{link.id});
  }
}

}  // namespace tovarn::notes_app
