#pragma once
// Colours, the theme and the flex-box style of a widget.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tovarn::ui {

// The theme's colour roles. Views name a role; the theme says what colour it is, so a change of
// the desktop's light or dark scheme recolours every window.
enum class Role : std::uint8_t {
  Text,
  Muted,
  Accent,
  OnAccent,
  Info,
  Success,
  Warning,
  Error,
  Selection,
  Border,
  Inset,
  Backdrop,
  Surface,
  Card,
  WindowBackground,
};
inline constexpr std::size_t kRoleCount = 15;

const char* role_name(Role role);

// Straight (not premultiplied) colour, each channel 0 to 1.
struct Color {
  float r = 0, g = 0, b = 0, a = 0;

  static constexpr Color rgb(std::uint32_t hex, float alpha = 1) {
    return {static_cast<float>((hex >> 16) & 0xff) / 255.0f,
            static_cast<float>((hex >> 8) & 0xff) / 255.0f, static_cast<float>(hex & 0xff) / 255.0f,
            alpha};
  }
  [[nodiscard]] constexpr Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
  friend constexpr bool operator==(const Color&, const Color&) = default;
};

struct Theme {
  std::array<Color, kRoleCount> colors{};
  float radius = 6;      // corners of buttons, fields and cards
  float font_size = 14;  // pixels
  bool dark = false;
  std::uint64_t generation = 0;  // counts up whenever colours or sizes change

  [[nodiscard]] Color color(Role role) const { return colors[static_cast<std::size_t>(role)]; }
  static Theme light();
  static Theme dark_scheme();
  // Same colours and sizes; the generation is left out.
  [[nodiscard]] bool same_look(const Theme& other) const {
    return colors == other.colors && radius == other.radius && font_size == other.font_size &&
           dark == other.dark;
  }
};

// A colour for a background, border, text or tint: nothing, a theme role at an opacity, or a
// fixed colour.
struct Paint {
  enum class Source : std::uint8_t { None, Role, Fixed };
  Source source = Source::None;
  Role role = Role::Text;
  float opacity = 1;
  Color fixed{};

  static constexpr Paint none() { return {}; }
  static constexpr Paint of(Role r, float opacity = 1) { return {Source::Role, r, opacity, {}}; }
  static constexpr Paint of(Color c) { return {Source::Fixed, Role::Text, 1, c}; }
  [[nodiscard]] constexpr bool is_none() const { return source == Source::None; }
  [[nodiscard]] Color resolve(const Theme& theme) const;
  friend constexpr bool operator==(const Paint&, const Paint&) = default;
};

enum class Align : std::uint8_t { Auto, Stretch, Start, Center, End };
enum class Justify : std::uint8_t { Start, Center, End };

// A size: as the content needs (Auto), in logical pixels, or a share of the parent.
struct Dim {
  enum class Unit : std::uint8_t { Auto, Px, Percent };
  Unit unit = Unit::Auto;
  float value = 0;

  static constexpr Dim px(float v) { return {Unit::Px, v}; }
  static constexpr Dim percent(float v) { return {Unit::Percent, v}; }
  static constexpr Dim full() { return {Unit::Percent, 100}; }
  [[nodiscard]] constexpr bool is_auto() const { return unit == Unit::Auto; }
  friend constexpr bool operator==(const Dim&, const Dim&) = default;
};

struct Edges {
  float left = 0, right = 0, top = 0, bottom = 0;

  static constexpr Edges all(float v) { return {v, v, v, v}; }
  static constexpr Edges xy(float x, float y) { return {x, x, y, y}; }
  [[nodiscard]] constexpr bool zero() const {
    return left == 0 && right == 0 && top == 0 && bottom == 0;
  }
  friend constexpr bool operator==(const Edges&, const Edges&) = default;
};

struct Shadow {
  Paint color{};
  float dx = 0, dy = 0, blur = 0;
  friend constexpr bool operator==(const Shadow&, const Shadow&) = default;
};

// The flex-box style of a widget. Rows lay their children out side by side, columns top to
// bottom; `grow` and `shrink` share the parent's main axis, `align` places the children on the
// cross axis and `self_align` overrides it for one child. A wrapping row starts a new line where
// the next child does not fit (chips); there `gap` is kept between lines too, and a growing
// child takes the rest of its line.
struct Style {
  Edges padding{};
  Edges margin{};
  float gap = 0;
  float grow = 0;
  float shrink = 1;
  Align align = Align::Stretch;
  Align self_align = Align::Auto;
  Justify justify = Justify::Start;
  Dim width{}, height{}, min_width{}, min_height{}, max_width{}, max_height{};
  float radius = 0;
  Paint background{};
  Paint border{};
  float border_width = 0;
  Shadow shadow{};
  bool wrap = false;  // rows only

  friend bool operator==(const Style&, const Style&) = default;

  // Fluent setters for the common cases: Style{}.pad(12).spacing(10).fill(Paint::of(Role::Card)).
  Style& pad(float v) {
    padding = Edges::all(v);
    return *this;
  }
  Style& pad(Edges e) {
    padding = e;
    return *this;
  }
  Style& spacing(float v) {
    gap = v;
    return *this;
  }
  Style& grow_by(float v) {
    grow = v;
    return *this;
  }
  Style& shrink_by(float v) {
    shrink = v;
    return *this;
  }
  Style& align_items(Align a) {
    align = a;
    return *this;
  }
  Style& align_self(Align a) {
    self_align = a;
    return *this;
  }
  Style& justify_content(Justify j) {
    justify = j;
    return *this;
  }
  Style& fixed_width(float v) {
    width = Dim::px(v);
    return *this;
  }
  Style& fixed_height(float v) {
    height = Dim::px(v);
    return *this;
  }
  Style& fill_width() {
    width = Dim::full();
    return *this;
  }
  Style& fill_height() {
    height = Dim::full();
    return *this;
  }
  Style& rounded(float r) {
    radius = r;
    return *this;
  }
  Style& fill(Paint p) {
    background = p;
    return *this;
  }
  Style& wrapping() {
    wrap = true;
    return *this;
  }
  Style& outline(Paint p, float w = 1) {
    border = p;
    border_width = w;
    return *this;
  }
};

// How a text is drawn. Size 0 takes the theme's size.
struct TextStyle {
  float size = 0;
  std::uint16_t weight = 400;
  Paint color = Paint::of(Role::Text);
  bool wrap = false;
  float max_width = 0;    // with wrap: the widest a line may be; 0 = the parent's width
  bool ellipsis = false;  // one line, cut with "…" when it does not fit
  bool mono = false;
  bool selectable = false;

  friend bool operator==(const TextStyle&, const TextStyle&) = default;

  TextStyle& sized(float v) {
    size = v;
    return *this;
  }
  TextStyle& bold() {
    weight = 700;
    return *this;
  }
  TextStyle& role(Role r) {
    color = Paint::of(r);
    return *this;
  }
  TextStyle& wrapped(float max = 0) {
    wrap = true;
    max_width = max;
    return *this;
  }
  TextStyle& elided() {
    ellipsis = true;
    return *this;
  }
  TextStyle& monospace() {
    mono = true;
    return *this;
  }
};

}  // namespace tovarn::ui
