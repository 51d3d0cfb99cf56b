#pragma once
// One frame's widget tree as the builder leaves it for a backend: nodes in build order (every
// parent before its children), each with its id, what it shows, and what changed since the
// previous frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovarn/ui/event.hpp"
#include "tovarn/ui/icon.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/markdown.hpp"
#include "tovarn/ui/style.hpp"

namespace tovarn::ui {

class ActionSet;

enum class Kind : std::uint8_t {
  Root,  // the window's content, a column
  Column,
  Row,
  Scroll,   // a column that scrolls when its content is taller than it
  Overlay,  // a layer over the whole window (dialogs, notices, palettes)
  Text,
  Button,  // clickable; holds a label or children of its own
  Icon,
  Image,
  TextField,  // one line
  TextArea,   // several lines
  CheckBox,
  Switch,
  Dropdown,
  Segmented,
  Slider,
  NumberField,      // a number typed or stepped, within a range
  Menu,             // a context or popup menu; not laid out
  MarkdownEditor,   // a text area for Markdown: marks highlighted, links, a completion trigger
  MarkdownPreview,  // a read-only Markdown document: links and task boxes report clicks
  CompletionPopup,  // a list at a Markdown editor's caret; not laid out, takes no focus
  Graph,            // a force-directed graph canvas (graph.hpp)
};
inline constexpr std::size_t kKindCount = 22;
const char* kind_name(Kind kind);
// Kinds that hold children.
constexpr bool is_container(Kind k) {
  return k == Kind::Root || k == Kind::Column || k == Kind::Row || k == Kind::Scroll ||
         k == Kind::Overlay || k == Kind::Button;
}

struct BoxProps {
  bool dismissable = false;  // overlays: Escape reports Dismissed on the overlay
  bool drop_target = false;  // draggable widgets dropped on it report Dropped here
  friend bool operator==(const BoxProps&, const BoxProps&) = default;
};

// A byte range of a text drawn highlighted (the letters a filter matched).
struct TextMark {
  std::uint32_t begin = 0, end = 0;
  friend bool operator==(const TextMark&, const TextMark&) = default;
};

struct TextProps {
  std::string text{};
  TextStyle style{};
  std::vector<TextMark> marks{};
  friend bool operator==(const TextProps&, const TextProps&) = default;
};

enum class ButtonLook : std::uint8_t {
  Plain,    // bordered, on the surface colour
  Primary,  // accent background, on-accent label
  Flat,     // no border or background until hovered (icon buttons)
  Row,      // a list row: the selection colour when chosen
  Card,     // a clickable card
  Tab,      // accent colours when chosen, plain otherwise
};
const char* look_name(ButtonLook look);

struct ButtonProps {
  std::string label{};
  ButtonLook look = ButtonLook::Plain;
  bool enabled = true;
  bool chosen = false;
  bool focusable = true;
  bool draggable = false;    // the user may drag it onto a drop target
  bool drop_target = false;  // draggable widgets dropped on it report Dropped here
  friend bool operator==(const ButtonProps&, const ButtonProps&) = default;
};

struct IconProps {
  Icon icon{};
  float size = 18;
  Paint tint = Paint::of(Role::Text);
  friend bool operator==(const IconProps&, const IconProps&) = default;
};

struct ImageProps {
  RgbaImage image{};
  float width = 0, height = 0;  // the picture is fitted into this box, keeping its proportions
  friend bool operator==(const ImageProps&, const ImageProps&) = default;
};

struct FieldProps {
  std::string placeholder{};
  std::optional<std::string> text{};  // when set, the field's text is made this (never for secrets)
  bool secret = false;  // the text lives in a zeroing buffer and is never read as plain text
  bool masked = false;  // drawn as dots
  bool enabled = true;
  float width = 0;   // 0: as wide as the layout gives
  float height = 0;  // multi-line fields: a fixed height
  friend bool operator==(const FieldProps&, const FieldProps&) = default;
};

struct ToggleProps {
  std::string label{};
  std::string description{};
  bool on = false;
  bool enabled = true;
  friend bool operator==(const ToggleProps&, const ToggleProps&) = default;
};

struct ChoiceProps {
  std::vector<std::string> labels{};
  std::vector<Icon> icons{};  // segmented controls: one per label, or none
  std::int32_t chosen = -1;
  bool enabled = true;
  float width = 0;
  friend bool operator==(const ChoiceProps&, const ChoiceProps&) = default;
};

struct SliderProps {
  double min = 0, max = 1, step = 0.01, value = 0;
  bool enabled = true;
  friend bool operator==(const SliderProps&, const SliderProps&) = default;
};

struct NumberProps {
  double min = 0, max = 100, step = 1, value = 0;
  int decimals = 0;
  bool enabled = true;
  friend bool operator==(const NumberProps&, const NumberProps&) = default;
};

struct MenuEntry {
  enum class Type : std::uint8_t { Item, Separator, Submenu };
  Type type = Type::Item;
  std::uint32_t id = 0;
  std::string label{};
  Icon icon{};
  std::string shortcut{};         // shown at the right, e.g. "Ctrl+N"
  std::optional<bool> checked{};  // a check mark when set
  bool enabled = true;
  std::vector<MenuEntry> children{};

  static MenuEntry item(std::uint32_t id, std::string label) {
    MenuEntry e;
    e.id = id;
    e.label = std::move(label);
    return e;
  }
  static MenuEntry separator() {
    MenuEntry e;
    e.type = Type::Separator;
    return e;
  }
  static MenuEntry submenu(std::string label, std::vector<MenuEntry> children) {
    MenuEntry e;
    e.type = Type::Submenu;
    e.label = std::move(label);
    e.children = std::move(children);
    return e;
  }
  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// Where a menu opens: at a point of the window (a context request's position) or below a
// widget (its bottom-left corner, `x` further right: a list row's menu opened from the keyboard).
struct MenuAnchor {
  enum class At : std::uint8_t { Point, Below };
  At at = At::Point;
  float x = 0, y = 0;
  WidgetId widget{};
  static MenuAnchor point(float x, float y) { return {At::Point, x, y, {}}; }
  static MenuAnchor below(WidgetId w, float right = 0) { return {At::Below, right, 0, w}; }
  friend bool operator==(const MenuAnchor&, const MenuAnchor&) = default;
};

struct MenuProps {
  std::vector<MenuEntry> entries{};
  MenuAnchor anchor{};
  friend bool operator==(const MenuProps&, const MenuProps&) = default;
};

struct EditorProps {
  FieldProps field{};
  std::string trigger{};  // typed before the caret, it opens the completion ("[[")
  friend bool operator==(const EditorProps&, const EditorProps&) = default;
};

struct PreviewProps {
  std::shared_ptr<const MarkdownDoc> doc{};  // compared by identity: a new model is a new text
  PreviewStyle style{};
  friend bool operator==(const PreviewProps& a, const PreviewProps& b) {
    return a.doc == b.doc && a.style == b.style;
  }
};

struct CompletionRow {
  std::string label{};
  std::string detail{};  // muted, after the label
  Icon icon{};
  std::vector<TextMark> marks{};  // letters of the label the filter matched
  friend bool operator==(const CompletionRow&, const CompletionRow&) = default;
};

struct PopupProps {
  WidgetId editor{};  // whose caret it opens at
  std::vector<CompletionRow> rows{};
  std::int32_t highlighted = -1;
  std::string empty_text{};  // shown when there are no rows
  friend bool operator==(const PopupProps&, const PopupProps&) = default;
};

class GraphModel;

// A graph canvas's data and options, shared with the program that made it: a model is never
// changed once handed over; a change is a new model.
struct GraphProps {
  std::shared_ptr<const GraphModel> model{};
  friend bool operator==(const GraphProps& a, const GraphProps& b);
};

using Props = std::variant<BoxProps, TextProps, ButtonProps, IconProps, ImageProps, FieldProps,
                           ToggleProps, ChoiceProps, SliderProps, MenuProps, NumberProps,
                           EditorProps, PreviewProps, PopupProps, GraphProps>;

// What changed about a node since the previous frame.
enum Change : std::uint8_t {
  kCreated = 1,    // a new widget (new slot or new generation)
  kUpdated = 2,    // its props, style or tooltip differ, or the user changed its state
  kRelayout = 4,   // its children are not the same widgets in the same order as before
  kReused = 8,     // a cached subtree taken over unchanged (nothing below it changed either)
  kRestyled = 16,  // its style differs (with kUpdated); its parent may have to lay it out anew
};

inline constexpr std::uint32_t kNoNode = 0xffffffffu;

struct Node {
  WidgetId id{};
  Kind kind = Kind::Column;
  std::uint8_t changes = 0;
  std::uint32_t key = kNoNode;      // index into Frame::keys
  std::uint32_t tooltip = kNoNode;  // index into Frame::tooltips
  std::uint32_t parent = kNoNode;
  std::uint32_t first_child = kNoNode;
  std::uint32_t last_child = kNoNode;
  std::uint32_t next_sibling = kNoNode;
  std::uint32_t end = 0;         // one past the last node of this node's subtree
  std::uint32_t prev = kNoNode;  // this widget's node in the previous frame
  std::uint32_t style = 0;       // index into Frame::styles; 0 is the default style
  std::uint32_t child_count = 0;
  std::uint32_t ordinal = 0;  // unkeyed: its place among its parent's unkeyed children of its kind
  std::uint64_t fingerprint = 0;  // cached subtrees: what the subtree was built from
  Props props{};
  std::source_location where{};

  [[nodiscard]] bool keyed() const { return key != kNoNode; }
};

// An action set installed in the window this frame (its shortcuts work while it is installed).
struct InstalledActions {
  std::uint32_t set_id = 0;
  std::uint64_t revision = 0;
  std::shared_ptr<const ActionSet> set{};
};

// Keys bound for one widget: pressed while the focus is in it (or is it), they report KeysBound
// on that widget instead of invoking a window action with the same keys.
struct WidgetKeys {
  WidgetId widget{};
  Chord chord{};
  friend bool operator==(const WidgetKeys&, const WidgetKeys&) = default;
};

struct Frame {
  std::uint64_t number = 0;
  std::vector<Node> nodes{};
  std::vector<Style> styles{};          // [0] is the default style
  std::vector<Key> keys{};              // the few nodes with keys or tooltips point here,
  std::vector<std::string> tooltips{};  // which keeps nodes small
  std::vector<InstalledActions> actions{};
  std::vector<WidgetKeys> widget_keys{};
  std::vector<WidgetId> freed{};  // widgets of the previous frame that are gone
  bool changed = false;           // any node created, updated or relaid, or any freed

  [[nodiscard]] const Style& style_of(const Node& n) const { return styles[n.style]; }
  [[nodiscard]] const Key* key_of(const Node& n) const {
    return n.keyed() ? &keys[n.key] : nullptr;
  }
  [[nodiscard]] std::string_view tooltip_of(const Node& n) const {
    return n.tooltip == kNoNode ? std::string_view() : std::string_view(tooltips[n.tooltip]);
  }
};

}  // namespace tovarn::ui
