#pragma once
// A chooser: an overlay with a label, a query field and the entries that match the query best
// first (`fuzzy_match` over "{label} {detail}"), one highlighted. Arrows and page keys move the
// highlight, Enter or a click chooses, Escape or a click outside closes. The same filtering feeds
// a completion popup at an editor's caret (`popup_rows`), whose keys the view binds on the editor.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/kit/menus.hpp"

namespace tovarn::ui {

struct ChooserEntry {
  std::string value{};  // what a choice reports (a note's id, a user's name)
  std::string label{};
  std::string detail{};  // shown muted after the label, and matched too
  Icon icon{};
  friend bool operator==(const ChooserEntry&, const ChooserEntry&) = default;
};

struct ChooserEvent {
  enum class Kind : std::uint8_t { Chosen, Closed, Consumed };
  Kind kind = Kind::Consumed;
  std::string value{};  // Chosen: the entry's value
  friend bool operator==(const ChooserEvent&, const ChooserEvent&) = default;
};

class Chooser {
 public:
  Chooser(std::string label, std::string no_match, std::string placeholder = {});

  // Replaces the entries, opens, empties the query; the first row is highlighted.
  void open(std::vector<ChooserEntry> entries);
  // Replaces the entries; while open, filters again and keeps the highlight on the entry with
  // the same value when it is still listed.
  void set_entries(std::vector<ChooserEntry> entries);
  void close();
  [[nodiscard]] bool is_open() const { return open_; }
  [[nodiscard]] const std::string& query() const { return query_; }
  // Filters with a new query (white space dropped, lower-cased); the same query changes nothing.
  void set_query(std::string_view query);

  struct Row {
    std::size_t entry = 0;
    FuzzyMatch match{};
  };
  [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }
  [[nodiscard]] const std::vector<ChooserEntry>& entries() const { return entries_; }
  [[nodiscard]] std::optional<std::size_t> highlighted() const { return highlighted_; }
  // Moves the highlight by `by` rows, stopping at the ends.
  void move(int by);
  // The highlighted entry's value, and the chooser closes; none (and it stays) without one.
  std::optional<std::string> choose_highlighted();

  void view(Builder& b, WidgetId parent);
  std::vector<ChooserEvent> events(const WindowState& state, std::span<const Event> events);

  // The rows as a completion popup draws them, the label's matched letters marked.
  [[nodiscard]] std::vector<CompletionRow> popup_rows() const;
  [[nodiscard]] const std::string& no_match() const { return no_match_; }

 private:
  void filter(const std::optional<std::string>& keep);

  std::string label_, no_match_, placeholder_;
  std::vector<ChooserEntry> entries_{};
  std::vector<Row> rows_{};
  std::optional<std::size_t> highlighted_{};  // index into rows_
  std::string query_{};
  std::string pattern_{};
  bool open_ = false;
  std::uint64_t serial_ = 0;
  std::uint64_t built_frame_ = 0;
  WidgetId overlay_{}, field_{};
  std::vector<std::pair<WidgetId, std::size_t>> drawn_rows_{};
};

}  // namespace tovarn::ui
