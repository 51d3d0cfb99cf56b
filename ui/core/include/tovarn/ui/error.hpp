#pragma once
// What the toolkit's fallible calls report: a window that is gone, a key chord that cannot be
// read. Each case has a fixed text (`to_string`).

#include <cstddef>
#include <optional>
#include <string>

#include "tovarn/base/error.hpp"
#include "tovarn/base/result.hpp"

namespace tovarn::ui {

namespace ui_error {
// The window was closed, or never opened by this loop.
struct WindowGone {
  friend bool operator==(const WindowGone&, const WindowGone&) = default;
};
// A chord with nothing between two "+" or after the last one ("Ctrl+", "+").
struct EmptyChordPart {
  friend bool operator==(const EmptyChordPart&, const EmptyChordPart&) = default;
};
struct UnknownKey {
  std::string name;
  friend bool operator==(const UnknownKey&, const UnknownKey&) = default;
};
struct NotAModifier {
  std::string name;
  friend bool operator==(const NotAModifier&, const NotAModifier&) = default;
};
// A graph node's weight that is not positive and finite; `index` is its place in the list.
struct BadWeight {
  std::size_t index = 0;
  friend bool operator==(const BadWeight&, const BadWeight&) = default;
};
}  // namespace ui_error

struct UiError
    : base::ErrorVariant<ui_error::WindowGone, ui_error::EmptyChordPart, ui_error::UnknownKey,
                         ui_error::NotAModifier, ui_error::BadWeight> {
  using WindowGone = ui_error::WindowGone;
  using EmptyChordPart = ui_error::EmptyChordPart;
  using UnknownKey = ui_error::UnknownKey;
  using NotAModifier = ui_error::NotAModifier;
  using BadWeight = ui_error::BadWeight;
  using ErrorVariant::ErrorVariant;
};

// "the window is gone", "an empty part", "no key is called {name}", "{name} is not a modifier",
// "node {index} has a weight that is not positive and finite".
std::string to_string(const UiError& e);
std::optional<base::Cause> cause(const UiError& e);

template <class T>
using Result = base::Result<T, UiError>;

}  // namespace tovarn::ui
