#pragma once
// A list's search field: a one-line field, the number of rows that match while a search is in
// use, and a button that empties the field.
//
//   ui::SearchField search({.placeholder = "Search, or #tag"});   // kept with the window's state
//   ... view:   search.set_count(rows.size(), searching); search.view(b, header, focus_once);
//   ... update: if (auto text = search.events(window, events)) query = *text;

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/id.hpp"

namespace tovarn::ui {

struct SearchFieldOptions {
  std::string_view placeholder{};
  float width = 0;  // the field's width; 0: the row grows and the field takes what is free
};

class SearchField {
 public:
  explicit SearchField(const SearchFieldOptions& options = {})
      : placeholder_(options.placeholder), width_(options.width) {}

  // What the list found on its last build: how many rows match, and whether a search is in use
  // (the count and the clear button show only then).
  void set_count(std::size_t count, bool searching) {
    count_ = count;
    searching_ = searching;
  }
  [[nodiscard]] std::size_t count() const { return count_; }
  [[nodiscard]] bool searching() const { return searching_; }

  // Builds the row, keyed "search", under `parent`; returns the field's id. A new field state
  // empties the field on its first build, whatever the window kept under that key.
  WidgetId view(Builder& b, WidgetId parent, bool focus = false);

  // The field's new text when it changed in this frame, typed or emptied by the clear button.
  // Nothing when the view did not build it in the last frame.
  std::optional<std::string> events(WindowState& state, std::span<const Event> events);

  // Replaces the field's whole text from the program (a click on a tag searches for it); the
  // change is not reported back by `events`.
  void set_text(WindowState& state, std::string_view text);

  [[nodiscard]] WidgetId input() const { return input_; }
  [[nodiscard]] WidgetId clear_button() const { return clear_; }
  [[nodiscard]] WidgetId count_text() const { return count_text_; }

 private:
  [[nodiscard]] bool built(const WindowState& state) const;

  std::string placeholder_;
  float width_ = 0;
  std::size_t count_ = 0;
  bool searching_ = false;
  bool fresh_ = true;
  WidgetId input_{};
  WidgetId clear_{};
  WidgetId count_text_{};
  std::uint64_t built_frame_ = 0;
  std::optional<std::uint64_t> seen_revision_{};
};

}  // namespace tovarn::ui
