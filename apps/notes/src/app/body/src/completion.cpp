/*
 * Runs the list of notes that pops up while the editor has a completion. The window's state holds
 * the completion itself, its query and range, while `rows_` holds the entries and the highlight;
 * `view` and `events` keep the two in step. Each frame `view` must run first, since it records the
 * editor, the popup and the frame number that `events` checks. What happened is returned as
 * events, and the caller puts the link in.
 */
#include "tovarn/notes_app/body/completion.hpp"

#include <utility>

namespace tovarn::notes_app {
namespace {

constexpr int kPage = 8;
constexpr ui::KeyCode kBound[] = {ui::KeyCode::Up,       ui::KeyCode::Down,  ui::KeyCode::PageUp,
                                  ui::KeyCode::PageDown, ui::KeyCode::Enter, ui::KeyCode::Escape};

}  // namespace

LinkCompletion::LinkCompletion(std::vector<ui::ChooserEntry> entries) {
  rows_.set_entries(std::move(entries));
}

void LinkCompletion::set_entries(std::vector<ui::ChooserEntry> entries) {
  rows_.set_entries(std::move(entries));
}

// The list is opened with its own entries again, and the query is set last, so the rows match what
// is already typed.
void LinkCompletion::open_at(const ui::Completion& c) {
  rows_.open(rows_.entries());
  rows_.set_query(c.query);
}

void LinkCompletion::view(ui::Builder& b, ui::WidgetId parent, ui::WidgetId editor) {
  editor_ = editor;
  // Cleared first, so in a frame without a popup no event can match the last one's id.
  popup_ = {};
  built_frame_ = b.state().frame_number();
  const std::optional<ui::Completion> c = b.state().completion(editor);
  if (!c) {
    rows_.close();
    return;
  }
  // A completion that opened before this state was made (a new editor over old text) shows too.
  if (!rows_.is_open()) open_at(*c);
  const std::optional<std::size_t> at = rows_.highlighted();
  // The popup takes -1 for no highlighted row.
  popup_ = b.completion_popup(parent, editor, rows_.popup_rows(), at ? static_cast<int>(*at) : -1,
                              kNoMatch);
  // Bound only when a popup was built: without a completion `view` has returned above, and these
  // keys stay with the editor.
  for (const ui::KeyCode key : kBound) b.bind_keys(editor, {key, ui::Modifiers::None});
}

// The range is read before the completion is closed, because the caller needs it. With no
// completion or no highlighted row the result is empty and the completion stays open.
std::optional<CompletionEvent> LinkCompletion::choose(ui::WindowState& state) {
  const std::optional<ui::Completion> range = state.completion(editor_);
  if (!range) return std::nullopt;
  std::optional<std::string> value = rows_.choose_highlighted();
  if (!value) return std::nullopt;
  state.close_completion(editor_);
  return CompletionEvent{CompletionEvent::Kind::Chosen, std::move(*value), *range};
}

std::vector<CompletionEvent> LinkCompletion::events(ui::WindowState& state,
                                                    std::span<const ui::Event> events) {
  std::vector<CompletionEvent> out;
  // The ids belong to the frame `view` last built; in another frame, or with the editor gone, they
  // are not used.
  if (built_frame_ != state.frame_number() || !state.exists(editor_)) return out;
  using Kind = CompletionEvent::Kind;
  for (const ui::Event& e : events) {
    if (e.kind == ui::EventKind::CompletionChanged && e.widget == editor_) {
      const std::optional<ui::Completion> c = state.completion(editor_);
      if (!c) {
        // Escape and a choice close the completion themselves. If the rows are already closed when
        // the change arrives, it is skipped, so a close is not reported twice.
        if (!rows_.is_open()) continue;
        rows_.close();
        out.push_back({Kind::Closed});
      } else if (!rows_.is_open()) {
        open_at(*c);
        out.push_back({Kind::Opened});
      } else {
        rows_.set_query(c->query);
        out.push_back({Kind::Consumed});
      }
    } else if (e.kind == ui::EventKind::KeysBound && e.widget == editor_ && rows_.is_open() &&
               e.mods == ui::Modifiers::None) {
      switch (e.key()) {
        case ui::KeyCode::Up:
          rows_.move(-1);
          break;
        case ui::KeyCode::Down:
          rows_.move(1);
          break;
        case ui::KeyCode::PageUp:
          rows_.move(-kPage);
          break;
        case ui::KeyCode::PageDown:
          rows_.move(kPage);
          break;
        case ui::KeyCode::Enter:
          // No row highlighted: nothing happens, as in the choosers.
          if (auto chosen = choose(state)) {
            out.push_back(std::move(*chosen));
            // The choice is the report for this key, so the `Consumed` below the switch is
            // skipped.
            continue;
          }
          break;
        case ui::KeyCode::Escape:
          state.close_completion(editor_);
          rows_.close();
          out.push_back({Kind::Closed});
          continue;
        default:
          continue;
      }
      out.push_back({Kind::Consumed});
    } else if (e.kind == ui::EventKind::Chosen && popup_.valid() && e.widget == popup_ &&
               rows_.is_open()) {
      const int at = rows_.highlighted() ? static_cast<int>(*rows_.highlighted()) : 0;
      // The highlight moves only by steps, so a click becomes a difference: with row 2
      // highlighted, a click on row 5 moves by 3. The row is chosen only if the highlight really
      // landed on it.
      rows_.move(static_cast<int>(e.number) - at);
      if (rows_.highlighted() == e.number)
        if (auto chosen = choose(state)) out.push_back(std::move(*chosen));
    }
  }
  return out;
}

}  // namespace tovarn::notes_app
