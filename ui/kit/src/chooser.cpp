/*
 * Lets the user pick one value from a list narrowed by typing. The entries keep the order they
 * were given in; the filter builds the shown rows as indexes into them, and the highlight is in
 * turn an index into those rows, so a change to the entries or the pattern has to go through the
 * filter again. Each view records which widget stands for which row, and the event pass reads
 * input against that record, moving the highlight, refiltering or closing with a result. It
 * reports nothing unless the view ran in the state's current frame.
 */
#include "tovarn/ui/kit/chooser.hpp"

#include <algorithm>

#include "panel.hpp"

namespace tovarn::ui {
namespace {

constexpr int kPage = 8;

// Drops white space and lowers ASCII capitals only, so "New Log" becomes "newlog"; other bytes,
// such as those of UTF-8 letters, pass through unchanged.
std::string pattern_of(std::string_view query) {
  std::string out;
  for (char c : query) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace

Chooser::Chooser(std::string label, std::string no_match, std::string placeholder)
    : label_(std::move(label)),
      no_match_(std::move(no_match)),
      placeholder_(std::move(placeholder)) {}

void Chooser::open(std::vector<ChooserEntry> entries) {
  entries_ = std::move(entries);
  open_ = true;
  query_.clear();
  pattern_.clear();
  // The serial is part of the query field's key, so each opening gets a new widget instead of the
  // one holding the previous text.
  ++serial_;
  filter(std::nullopt);
}

void Chooser::set_entries(std::vector<ChooserEntry> entries) {
  std::optional<std::string> keep;
  // The value is copied before the entries are replaced, because the rows still index the old
  // list.
  if (highlighted_) keep = entries_[rows_[*highlighted_].entry].value;
  entries_ = std::move(entries);
  if (open_) filter(keep);
}

void Chooser::close() {
  open_ = false;
  rows_.clear();
  highlighted_.reset();
  overlay_ = {};
  field_ = {};
  drawn_rows_.clear();
}

void Chooser::set_query(std::string_view query) {
  std::string pattern = pattern_of(query);
  query_.assign(query);
  // Typing only a space or changing case leaves the pattern as it was, and returning here keeps
  // the highlight where the user moved it.
  if (pattern == pattern_) return;
  pattern_ = std::move(pattern);
  filter(std::nullopt);
}

// Rebuilds the rows and highlights the first, or the row whose value is `keep` if it is still
// shown; among rows with equal values the last one wins.
void Chooser::filter(const std::optional<std::string>& keep) {
  rows_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const ChooserEntry& e = entries_[i];
    const std::string text = e.detail.empty() ? e.label : e.label + " " + e.detail;
    if (pattern_.empty()) {
      rows_.push_back({i, {}});
    } else if (auto m = fuzzy_match(pattern_, text)) {
      rows_.push_back({i, std::move(*m)});
    }
  }
  // Best score first. The sort is stable, so equal scores, and all rows under an empty pattern,
  // stay in entry order.
  std::stable_sort(rows_.begin(), rows_.end(),
                   [](const Row& a, const Row& b) { return a.match.score > b.match.score; });
  highlighted_.reset();
  if (rows_.empty()) return;
  highlighted_ = 0;
  if (keep)
    for (std::size_t r = 0; r < rows_.size(); ++r)
      if (entries_[rows_[r].entry].value == *keep) highlighted_ = r;
}

// Stops at the ends instead of wrapping: from row 2, a page up gives -6, clamped to 0.
void Chooser::move(int by) {
  if (rows_.empty()) return;
  const int at = highlighted_ ? static_cast<int>(*highlighted_) : 0;
  highlighted_ =
      static_cast<std::size_t>(std::clamp(at + by, 0, static_cast<int>(rows_.size()) - 1));
}

std::optional<std::string> Chooser::choose_highlighted() {
  if (!open_ || !highlighted_) return std::nullopt;
  // Copied out first, since close() clears the rows and the highlight this reads.
  std::string value = entries_[rows_[*highlighted_].entry].value;
  close();
  return value;
}

std::vector<CompletionRow> Chooser::popup_rows() const {
  std::vector<CompletionRow> out;
  out.reserve(rows_.size());
  for (const Row& r : rows_) {
    const ChooserEntry& e = entries_[r.entry];
    // Marks count from the start of the label, so they are cut at its end and those wholly in the
    // detail are left out: with the label "Mail", a mark 2..6 becomes 2..4.
    CompletionRow row{e.label, e.detail, e.icon, {}};
    for (const TextMark& m : r.match.marks)
      if (m.begin < e.label.size())
        row.marks.push_back(
            {m.begin, std::min<std::uint32_t>(m.end, static_cast<std::uint32_t>(e.label.size()))});
    out.push_back(std::move(row));
  }
  return out;
}

void Chooser::view(Builder& b, WidgetId parent) {
  if (!open_) return;
  Style layer;
  layer.background = Paint::of(Role::Backdrop, 0.5f);
  layer.padding = Edges{16, 16, 56, 16};
  layer.align = Align::Center;
  overlay_ = b.overlay(parent, layer, true);
  Style card = panel_card(520);
  card.padding = Edges::all(8);
  card.gap = 6;
  WidgetId body = b.column(overlay_, card);
  b.text(body, label_, TextStyle{}.bold());
  b.key(Key("chooser-query", serial_));
  // close() empties `field_`, so the first view after it asks for the focus and later frames do
  // not ask again.
  const bool fresh = built_frame_ == 0 || !field_.valid();
  field_ = b.text_field(body, {.placeholder = placeholder_, .focus = fresh});
  drawn_rows_.clear();
  if (rows_.empty()) {
    b.text(body, no_match_, TextStyle{}.role(Role::Muted));
  } else {
    // As tall as its rows, up to ten of them; the rest scroll.
    Style list_style = Style{}.spacing(2);
    list_style.height = Dim::px(static_cast<float>(std::min<std::size_t>(rows_.size(), 10)) * 34);
    WidgetId list = b.scroll(body, list_style);
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      const ChooserEntry& e = entries_[rows_[r].entry];
      // Keyed by entry, not by position, so a row keeps its widget when filtering moves it.
      b.key(Key("chooser-row", rows_[r].entry));
      WidgetId row = b.button(
          list, "", {.look = ButtonLook::Row, .chosen = highlighted_ == r, .focusable = false},
          Style{}.pad(Edges::xy(10, 6)).spacing(10).align_items(Align::Center));
      if (!e.icon.empty()) b.icon(row, e.icon, 16, Paint::of(Role::Muted));
      std::vector<TextMark> label_marks, detail_marks;
      const auto label_end = static_cast<std::uint32_t>(e.label.size());
      // Marks refer to label, one space, detail. With "Mail" and "work", a mark 3..6 splits into
      // 3..4 in the label and 0..1 in the detail; one on the space alone goes to neither.
      for (const TextMark& m : rows_[r].match.marks) {
        if (m.begin < label_end) label_marks.push_back({m.begin, std::min(m.end, label_end)});
        if (m.end > label_end + 1)
          detail_marks.push_back(
              {std::max(m.begin, label_end + 1) - label_end - 1, m.end - label_end - 1});
      }
      b.marked_text(row, e.label, std::move(label_marks), TextStyle{});
      // An empty growing row takes the spare width and pushes the detail to the far side.
      b.row(row, Style{}.grow_by(1));
      if (!e.detail.empty())
        b.marked_text(row, e.detail, std::move(detail_marks),
                      TextStyle{}.role(Role::Muted).sized(12));
      drawn_rows_.emplace_back(row, r);
    }
  }
  built_frame_ = b.state().frame_number();
}

std::vector<ChooserEvent> Chooser::events(const WindowState& state, std::span<const Event> events) {
  std::vector<ChooserEvent> out;
  if (!open_ || built_frame_ != state.frame_number() || !state.exists(overlay_)) return out;
  for (const Event& e : events) {
    // A choice or dismissal earlier in this batch closes the chooser, and the events after it are
    // not handled.
    if (!open_) break;
    if (e.kind == EventKind::Dismissed && e.widget == overlay_) {
      close();
      out.push_back({ChooserEvent::Kind::Closed, {}});
    } else if (e.kind == EventKind::TextChanged && e.widget == field_) {
      set_query(state.text(field_));
      out.push_back({ChooserEvent::Kind::Consumed, {}});
    } else if (e.kind == EventKind::KeyPressed && e.widget == field_ && e.mods == Modifiers::None) {
      switch (e.key()) {
        case KeyCode::Up:
          move(-1);
          break;
        case KeyCode::Down:
          move(1);
          break;
        case KeyCode::PageUp:
          move(-kPage);
          break;
        case KeyCode::PageDown:
          move(kPage);
          break;
        case KeyCode::Enter:
          if (auto v = choose_highlighted()) {
            out.push_back({ChooserEvent::Kind::Chosen, std::move(*v)});
            // Skips the Consumed event below, so a choice is reported once; Enter with no row to
            // choose still counts as consumed.
            continue;
          }
          break;
        default:
          continue;
      }
      out.push_back({ChooserEvent::Kind::Consumed, {}});
    } else if (e.is_primary_click()) {
      for (const auto& [row, r] : drawn_rows_)
        if (row == e.widget) {
          highlighted_ = r;
          if (auto v = choose_highlighted()) out.push_back({ChooserEvent::Kind::Chosen, *v});
          // Needed because choosing closes the chooser, which empties the list this loop is
          // walking.
          break;
        }
    }
  }
  return out;
}

}  // namespace tovarn::ui
