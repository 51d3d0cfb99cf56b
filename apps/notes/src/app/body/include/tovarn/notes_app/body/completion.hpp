#pragma once
// The editor's "[[" completion: the notes it offers, filtered by what was typed after "[[" as the
// editor reports it, drawn as a popup at the caret. While the popup shows, the arrows and page
// keys on the editor move its highlight, Enter chooses and Escape closes; a click on a row
// chooses it. A choice reports the note and the bytes of "[[" and the query, for the link to
// replace.
//
//   completion.view(b, pane, editor);                      // after the editor, every frame
//   for (const CompletionEvent& e : completion.events(state, events))
//     if (e.kind == CompletionEvent::Kind::Opened) completion.set_entries(notes_now());
//
// It knows nothing of notes: entries are chooser entries whose value is what a choice reports.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/kit/chooser.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::notes_app {

struct CompletionEvent {
  enum class Kind : std::uint8_t {
    Opened,    // "[[" was typed: the entries want refreshing
    Chosen,    // `value` and the `range` it replaces
    Closed,    // Escape, or the caret left the query
    Consumed,  // the query or the highlight moved
  };
  Kind kind = Kind::Consumed;
  std::string value{};
  ui::Completion range{};
  friend bool operator==(const CompletionEvent&, const CompletionEvent&) = default;
};

class LinkCompletion {
 public:
  static constexpr std::string_view kTrigger = "[[";
  static constexpr std::string_view kNoMatch = "No note matches";

  explicit LinkCompletion(std::vector<ui::ChooserEntry> entries = {});

  // Replaces the entries; while open it filters again, keeping the highlighted entry.
  void set_entries(std::vector<ui::ChooserEntry> entries);
  [[nodiscard]] bool is_open() const { return rows_.is_open(); }
  [[nodiscard]] const ui::Chooser& rows() const { return rows_; }

  // While `editor`'s completion is open: the popup under `parent` at its caret, and the keys
  // bound on the editor. Otherwise nothing, and the last frame's ids are forgotten.
  void view(ui::Builder& b, ui::WidgetId parent, ui::WidgetId editor);
  // This frame's reports of the editor's completion and of the popup. A choice closes the
  // editor's completion until "[[" is typed again.
  std::vector<CompletionEvent> events(ui::WindowState& state, std::span<const ui::Event> events);

 private:
  // The popup opens with the entries held, the query the editor reports.
  void open_at(const ui::Completion& c);
  std::optional<CompletionEvent> choose(ui::WindowState& state);

  ui::Chooser rows_{std::string(), std::string(kNoMatch)};
  ui::WidgetId editor_{}, popup_{};
  std::uint64_t built_frame_ = 0;
};

}  // namespace tovarn::notes_app
