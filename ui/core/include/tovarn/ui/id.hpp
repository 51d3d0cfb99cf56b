#pragma once
// Widget ids, window ids and widget keys.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tovarn::ui {

// A widget of a window's tree: a slot of the window's widget table and the generation the slot
// had when the widget took it. A freed slot that is used again gets a new generation, so an old
// id never names the widget that came after it. Generation 0 names no widget.
struct WidgetId {
  std::uint32_t generation = 0;
  std::uint32_t slot = 0;

  [[nodiscard]] constexpr bool valid() const { return generation != 0; }
  friend constexpr bool operator==(WidgetId, WidgetId) = default;
  friend constexpr auto operator<=>(WidgetId, WidgetId) = default;
};

struct WidgetIdHash {
  std::size_t operator()(WidgetId id) const noexcept {
    std::uint64_t v = (std::uint64_t{id.generation} << 32) | id.slot;
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    return static_cast<std::size_t>(v);
  }
};

// A window opened by the loop. Ids are never reused within a run.
struct WindowId {
  std::uint64_t value = 0;

  [[nodiscard]] constexpr bool valid() const { return value != 0; }
  friend constexpr bool operator==(WindowId, WindowId) = default;
  friend constexpr auto operator<=>(WindowId, WindowId) = default;
};

// What a widget is matched by from frame to frame instead of its position: a text, optionally
// with a name or a number ("note" with a note's id). Keys are compared among the children of one
// parent.
class Key {
 public:
  Key(const char* text) : Key(std::string_view(text)) {}  // NOLINT: keys read best as literals
  Key(std::string_view text);                             // NOLINT
  Key(std::string_view text, std::string_view name);
  Key(std::string_view text, std::uint64_t number);

  [[nodiscard]] std::string_view text() const;
  [[nodiscard]] std::uint64_t hash() const { return hash_; }
  // "note 42", "tab vault" — for messages about the key.
  [[nodiscard]] std::string describe() const;

  friend bool operator==(const Key& a, const Key& b) {
    return a.hash_ == b.hash_ && a.number_ == b.number_ && a.form_ == b.form_ &&
           a.parts_ == b.parts_;
  }

 private:
  enum class Form : std::uint8_t { Text, Named, Numbered };
  std::string parts_{};  // the text, then for Named a NUL and the name
  std::uint64_t number_ = 0;
  std::uint64_t hash_ = 0;
  Form form_ = Form::Text;
};

}  // namespace tovarn::ui

template <>
struct std::hash<tovarn::ui::WidgetId> : tovarn::ui::WidgetIdHash {};
