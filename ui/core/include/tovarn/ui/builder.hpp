#pragma once
// Builds one frame's widget tree. Every add returns the widget's id at once, so a view can bind
// what the widget means right after building it.
//
// A widget keeps its id from frame to frame while it stays in the tree: matched among its
// parent's children by its key when it has one, else by its kind and its place among the unkeyed
// children of that kind. A keyed container carries its subtree with it; a new key starts the
// subtree afresh (a field below it loses its text).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/ui/icon.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/style.hpp"
#include "tovarn/ui/time.hpp"
#include "tovarn/ui/tree.hpp"
#include "tovarn/ui/window_state.hpp"

namespace tovarn::ui {

class ActionSet;

struct ButtonOptions {
  ButtonLook look = ButtonLook::Plain;
  bool enabled = true;
  bool chosen = false;
  bool focusable = true;   // false: clicking it leaves the keyboard focus where it was
  bool draggable = false;  // the user may drag it onto a drop target (list rows)
};

struct FieldOptions {
  std::string_view placeholder{};
  std::optional<std::string_view> text{};  // make the field's text this (plain fields only)
  bool secret = false;
  bool masked = false;
  bool enabled = true;
  float width = 0;
  float height = 0;    // multi-line fields
  bool focus = false;  // take the keyboard focus, caret at the end
};

struct ToggleOptions {
  std::string_view description{};  // a muted line under the label
  bool enabled = true;
};

struct ChoiceOptions {
  bool enabled = true;
  float width = 0;
};

struct Segment {
  std::string label{};
  Icon icon{};
};

struct SliderOptions {
  double min = 0, max = 1, step = 0.01, value = 0;
  bool enabled = true;
};

// A number field: typed or stepped by `step`, kept within min..max by the backend, which reports
// each new value as it is entered (ValueChanged). `decimals` is how many places it shows.
struct NumberOptions {
  double min = 0, max = 100, step = 1, value = 0;
  int decimals = 0;
  bool enabled = true;
};

// A Markdown editor. Its text, caret and selection live in the window state like a field's (byte
// offsets); `replace_text` changes a range from code as one undo step, `completion` tells what
// was typed after the trigger. A Ctrl+click on a link reports LinkActivated.
struct EditorOptions {
  std::string_view placeholder{};          // shown while the text is empty
  std::optional<std::string_view> text{};  // the text it starts with, when it is made
  std::string_view trigger{};              // typed, it opens the completion ("[["); none: ""
  bool focus = false;                      // take the keyboard focus, caret at the end
  float height = 0;
};

class Builder {
 public:
  using WakeSink = std::function<void(Instant)>;

  // Starts a frame of `state`; the frame is finished by `finish()` or when the builder ends.
  // One builder per window at a time; adding after `finish()` is a fault (the program stops).
  Builder(WindowState& state, Instant now, WakeSink wake = {});
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  ~Builder();

  [[nodiscard]] WidgetId root() const;
  [[nodiscard]] WindowState& state() { return state_; }
  [[nodiscard]] const Theme& theme() const { return state_.theme(); }
  [[nodiscard]] Instant now() const { return now_; }

  // The key and tooltip of the next widget added.
  Builder& key(Key k);
  Builder& tooltip(std::string_view text);
  // The next widget added, a row, column, scroll area or button, takes draggable widgets: one
  // dropped on it or on a widget inside it that takes none reports Dropped, naming both.
  Builder& drop_target();

  using Where = std::source_location;
  WidgetId column(WidgetId parent, const Style& style = {}, Where w = Where::current());
  WidgetId row(WidgetId parent, const Style& style = {}, Where w = Where::current());
  WidgetId scroll(WidgetId parent, const Style& style = {}, Where w = Where::current());
  // A layer over the whole window, drawn above everything built before it. Without a background
  // it lets clicks through where it has no children.
  WidgetId overlay(WidgetId parent, const Style& style = {}, bool dismissable = false,
                   Where w = Where::current());
  WidgetId text(WidgetId parent, std::string_view text, const TextStyle& style = {},
                Where w = Where::current());
  WidgetId marked_text(WidgetId parent, std::string_view text, std::vector<TextMark> marks,
                       const TextStyle& style = {}, Where w = Where::current());
  // A button with a label; with an empty label it shows the children added under it.
  WidgetId button(WidgetId parent, std::string_view label, const ButtonOptions& options = {},
                  const Style& style = {}, Where w = Where::current());
  WidgetId icon(WidgetId parent, const Icon& icon, float size, Paint tint, const Style& style = {},
                Where w = Where::current());
  WidgetId image(WidgetId parent, const RgbaImage& image, float width, float height,
                 const Style& style = {}, Where w = Where::current());
  WidgetId text_field(WidgetId parent, const FieldOptions& options, const Style& style = {},
                      Where w = Where::current());
  WidgetId text_area(WidgetId parent, const FieldOptions& options, const Style& style = {},
                     Where w = Where::current());
  WidgetId check_box(WidgetId parent, std::string_view label, bool on,
                     const ToggleOptions& options = {}, Where w = Where::current());
  WidgetId toggle_switch(WidgetId parent, std::string_view label, bool on,
                         const ToggleOptions& options = {}, Where w = Where::current());
  WidgetId dropdown(WidgetId parent, std::span<const std::string> labels, int chosen,
                    const ChoiceOptions& options = {}, Where w = Where::current());
  WidgetId segmented(WidgetId parent, std::span<const Segment> segments, int chosen,
                     const ChoiceOptions& options = {}, Where w = Where::current());
  WidgetId slider(WidgetId parent, const SliderOptions& options, const Style& style = {},
                  Where w = Where::current());
  // An open context or popup menu. It reports Chosen with an entry's id, or Dismissed.
  WidgetId number_field(WidgetId parent, const NumberOptions& options, const Style& style = {},
                        Where w = Where::current());
  WidgetId menu(WidgetId parent, std::vector<MenuEntry> entries, MenuAnchor anchor,
                Where w = Where::current());
  WidgetId markdown_editor(WidgetId parent, const EditorOptions& options, const Style& style = {},
                           Where w = Where::current());
  // A read-only Markdown document in `look`. A new model is drawn afresh; the same model in a new
  // look is only restyled, keeping its scroll position. A click on a link reports
  // LinkActivated, one on a task box TaskToggled (the flipped source is the widget's text).
  WidgetId markdown_preview(WidgetId parent, std::shared_ptr<const MarkdownDoc> doc,
                            const PreviewStyle& look, const Style& style = {},
                            Where w = Where::current());
  // A list of rows at the caret of the Markdown editor `editor` (a completion). A click on a row
  // reports Chosen with its index on the popup. It takes no focus, so typing goes on in the
  // editor; the view binds the keys that move the highlight, choose and close on the editor
  // (bind_keys: Up, Down, PageUp, PageDown, Enter, Escape) while it shows the popup.
  WidgetId completion_popup(WidgetId parent, WidgetId editor, std::vector<CompletionRow> rows,
                            int highlighted, std::string_view empty_text = {},
                            Where w = Where::current());
  // A force-directed graph canvas showing `model` (graph.hpp). Its layout stays with the widget:
  // a new model keeps the places of the ids that stay.
  WidgetId graph(WidgetId parent, std::shared_ptr<const GraphModel> model, const Style& style = {},
                 Where w = Where::current());

  // Makes the action set's shortcuts work in this window for this frame.
  void install(std::shared_ptr<const ActionSet> actions);
  // Binds the keys for `id` in this frame: pressed with the focus at or inside it, they report
  // KeysBound on `id` and invoke no installed action. The innermost binding wins.
  void bind_keys(WidgetId id, Chord chord);
  // Asks the loop for a frame at `when` (a notice running out).
  void wake_at(Instant when);
  void focus(WidgetId id) { state_.request_focus(id); }

  // A subtree rebuilt only when `fingerprint` changes: when the widget keyed `key` under `parent`
  // was built last frame with the same fingerprint, it is taken over whole and `build` is not
  // called. `build` must add the subtree's top widget first, directly under `parent`; it gets the
  // key and fingerprint, and returns its id.
  template <class F>
  WidgetId cached(WidgetId parent, const Key& key, std::uint64_t fingerprint, F&& build,
                  Where w = Where::current()) {
    if (auto id = reuse(parent, key, fingerprint, w)) return *id;
    expect_cached(key, fingerprint);
    WidgetId id = std::forward<F>(build)(*this);
    check_cached(parent, id, key, w);
    return id;
  }

  // Ends the frame: frees the widgets that were not built again and works out what changed.
  void finish();

 private:
  WidgetId add(WidgetId parent, Kind kind, Props props, const Style* style, Where where);
  std::optional<WidgetId> reuse(WidgetId parent, const Key& key, std::uint64_t fingerprint,
                                Where where);
  // Takes `key` under the parent node for `node`; false (and a diagnostic) when a sibling has it.
  bool claim_key(std::uint32_t parent, const Key& key, std::uint32_t node, Where where);
  void expect_cached(const Key& key, std::uint64_t fingerprint);
  void check_cached(WidgetId parent, WidgetId id, const Key& key, Where where);

  WindowState& state_;
  Instant now_{};
  WakeSink wake_;
  std::optional<Key> next_key_{};
  std::string next_tooltip_{};
  bool next_drop_target_ = false;
  std::optional<std::uint64_t> next_fingerprint_{};
  bool finished_ = false;
};

}  // namespace tovarn::ui
