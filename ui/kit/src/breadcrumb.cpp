#include "tovarn/ui/kit/breadcrumb.hpp"

#include <algorithm>

namespace tovarn::ui {

Key crumb_key(std::size_t index) {
  return Key("crumb", static_cast<std::uint64_t>(index));
}

Breadcrumb::Breadcrumb(std::string label, std::vector<std::string> crumbs)
    : label_(std::move(label)), crumbs_(std::move(crumbs)) {}

WidgetId Breadcrumb::view(Builder& b, WidgetId parent, const Style& style) {
  // A deep trail goes on to a second line rather than cutting names short.
  Style row_style = style;
  row_style.align = Align::Center;
  row_style.wrap = true;
  if (!label_.empty()) b.tooltip(label_);
  row_ = b.row(parent, row_style);
  drawn_.clear();
  for (std::size_t i = 0; i < crumbs_.size(); ++i) {
    const bool last = i + 1 == crumbs_.size();
    if (i > 0) b.text(row_, "\u203a", TextStyle{}.role(Role::Muted));
    b.key(crumb_key(i));
    const WidgetId crumb = b.button(row_, "", {.look = ButtonLook::Flat, .focusable = false},
                                    Style{}.pad(Edges::xy(4, 2)).shrink_by(last ? 1 : 2));
    // Not cut: a cut text in a button gives up all its width to the row, which drew no crumb.
    TextStyle text;
    if (last) {
      text.bold();
    } else {
      text.role(Role::Muted);
    }
    b.text(crumb, crumbs_[i], text);
    drawn_.push_back(crumb);
  }
  built_frame_ = b.state().frame_number();
  return row_;
}

std::vector<std::size_t> Breadcrumb::events(const WindowState& state,
                                            std::span<const Event> events) const {
  std::vector<std::size_t> out;
  if (!row_.valid() || built_frame_ != state.frame_number() || !state.exists(row_)) return out;
  for (const Event& e : events) {
    if (!e.is_primary_click()) continue;
    auto it = std::ranges::find(drawn_, e.widget);
    if (it != drawn_.end()) out.push_back(static_cast<std::size_t>(it - drawn_.begin()));
  }
  return out;
}

}  // namespace tovarn::ui
