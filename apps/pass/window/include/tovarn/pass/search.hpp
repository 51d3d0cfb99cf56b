#pragma once
// The search field above the login list: the toolkit's search field at the list's width.

#include <string_view>

#include "tovarn/ui/kit/search_field.hpp"

namespace tovarn::pass {

class SearchField : public ui::SearchField {
 public:
  static constexpr std::string_view kPlaceholder = "Search, or #tag";
  static constexpr float kWidth = 220;

  SearchField() : ui::SearchField({.placeholder = kPlaceholder, .width = kWidth}) {}
};

// A new, empty search field.
[[nodiscard]] inline SearchField search_field() {
  return SearchField{};
}

}  // namespace tovarn::pass
