#pragma once
// The search field above the login list: a one-line field, the number of logins that match while
// a query is in use, and a button that empties the field.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/id.hpp"

namespace tovarn::pass {

class SearchField {
 public:
  static constexpr std::string_view kPlaceholder = "Search, or #tag";
  static constexpr float kWidth = 220;

  // What the login list found on its last build: how many logins match, and whether a query is
  // in use (the count and the clear button show only then).
  void set_count(std::size_t count, bool searching) {
    count_ = count;
    searching_ = searching;
  }
  [[nodiscard]] std::size_t count() const { return count_; }
  [[nodiscard]] bool searching() const { return searching_; }

  // Builds the row, keyed "search", under `parent`; returns the field's id. A new field state
  // empties the field on its first build, whatever the window kept under that key.
  ui::WidgetId view(ui::Builder& b, ui::WidgetId parent, bool focus = false);

  // The field's new text when it changed in this frame, typed or emptied by the clear button.
  // Nothing when the view did not build it in the last frame.
  std::optional<std::string> events(ui::WindowState& state, std::span<const ui::Event> events);

  // Replaces the field's whole text from the program (a click on a tag searches for it); the
  // change is not reported back by `events`.
  void set_text(ui::WindowState& state, std::string_view text);

  [[nodiscard]] ui::WidgetId input() const { return input_; }
  [[nodiscard]] ui::WidgetId clear_button() const { return clear_; }

 private:
  [[nodiscard]] bool built(const ui::WindowState& state) const;

  std::size_t count_ = 0;
  bool searching_ = false;
  bool fresh_ = true;
  ui::WidgetId input_{};
  ui::WidgetId clear_{};
  std::uint64_t built_frame_ = 0;
  std::optional<std::uint64_t> seen_revision_{};
};

// A new, empty search field.
[[nodiscard]] inline SearchField search_field() {
  return SearchField{};
}

}  // namespace tovarn::pass
