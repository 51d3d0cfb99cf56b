#pragma once
// A window's toolkit record, kept from frame to frame: the widget table (which slot holds which
// widget, and the state that lives in widgets such as a field's text, caret and revision), the
// tree of the last frame, the focus, the time of the last input and the theme.
//
// The queries answer about the last frame built; views and updates use them, and backends (the
// Qt one and the headless test driver) feed the user's input in through the `user_*` calls, which
// keep the state and queue the events of the next frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/style.hpp"
#include "tovarn/ui/time.hpp"
#include "tovarn/ui/tree.hpp"

namespace tovarn::ui {

class Builder;
class GraphLayout;

// A fault in how a view built its frame: two widgets with one id, or a widget added under a
// parent that is not part of this frame. Both places are named.
struct Diagnostic {
  std::string message{};
  std::source_location first{};
  std::source_location second{};
};

struct Caret {
  std::uint32_t position = 0;  // byte offsets into the UTF-8 text
  std::uint32_t anchor = 0;    // the other end of the selection; equal to position when none
};

// A Markdown editor's completion: the text typed after its trigger up to the caret, and the
// byte range from the trigger to the caret that a choice replaces.
struct Completion {
  std::string query{};
  std::uint32_t begin = 0, end = 0;
  friend bool operator==(const Completion&, const Completion&) = default;
};

// The completion at `caret` (no selection): the trigger last typed before it on the same line,
// followed by at most 200 bytes that hold no "[", "]" or line end.
std::optional<Completion> find_completion(std::string_view text, std::uint32_t caret,
                                          std::string_view trigger);

// A range of an editor's text replaced from code, for the backend to carry out as one step of
// the editor's undo.
struct TextEdit {
  WidgetId id{};
  std::uint32_t begin = 0, end = 0;
  std::string text{};
};

class WindowState {
 public:
  WindowState();
  explicit WindowState(Theme theme);
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;
  WindowState(WindowState&&) noexcept;
  WindowState& operator=(WindowState&&) noexcept;
  ~WindowState();

  // ---- queries about the last frame
  [[nodiscard]] bool exists(WidgetId id) const;
  [[nodiscard]] WidgetId parent(WidgetId id) const;  // none for the root and for gone widgets
  [[nodiscard]] std::optional<Kind> kind(WidgetId id) const;
  // A field's text, a text's or button's label; empty for other widgets, for gone ones and for
  // secret fields (their text is read with `secret_text`).
  [[nodiscard]] std::string_view text(WidgetId id) const;
  // Counts up on every change of a field's text, by the user or from code.
  [[nodiscard]] std::uint64_t text_revision(WidgetId id) const;
  [[nodiscard]] Caret caret(WidgetId id) const;
  [[nodiscard]] const base::SecretString* secret_text(WidgetId id) const;
  // The destination of the link last activated in a Markdown editor or preview.
  [[nodiscard]] std::string_view activated_link(WidgetId id) const;
  // A Markdown editor's open completion.
  [[nodiscard]] std::optional<Completion> completion(WidgetId id) const;
  // Whether a dropdown's list is open: the user is choosing, so the program leaves it alone.
  [[nodiscard]] bool list_open(WidgetId id) const;
  [[nodiscard]] WidgetId root() const;
  [[nodiscard]] WidgetId focused() const { return focused_; }
  [[nodiscard]] std::optional<Instant> last_input() const { return last_input_; }
  [[nodiscard]] const Frame& frame() const { return frames_[current_]; }
  [[nodiscard]] const Node* node(WidgetId id) const;
  [[nodiscard]] std::uint64_t frame_number() const { return frame().number; }
  [[nodiscard]] const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }
  [[nodiscard]] const Theme& theme() const { return theme_; }
  [[nodiscard]] float scale() const { return scale_; }
  // The window's size in logical pixels as last laid out, none before the first layout.
  [[nodiscard]] std::optional<std::pair<float, float>> size() const { return size_; }

  // ---- changes from code
  // Replaces a plain field's text, puts the caret at its end with no selection, and counts the
  // revision up. Secret fields are only cleared (`clear_text`).
  void set_text(WidgetId id, std::string_view text);
  // Replaces a secret field's text (a generated password), caret at its end; no effect on
  // plain fields.
  void set_secret_text(WidgetId id, base::SecretString text);
  // Empties a field, plain or secret, wiping a secret's buffer.
  void clear_text(WidgetId id);
  // Replaces the bytes begin..end of an editor's (or plain field's) text, puts the caret after the
  // new text and reports TextChanged as typing would. False, and nothing changed, when the range
  // is not inside the text or cuts a character.
  bool replace_text(WidgetId id, std::uint32_t begin, std::uint32_t end, std::string_view text);
  // Closes a Markdown editor's completion until its trigger is typed again (a choice, Escape).
  void close_completion(WidgetId id);
  // Takes the text out of a secret field and empties the field.
  base::SecretString take_secret(WidgetId id);
  // Moves the keyboard focus to the widget after the next frame, a field's caret to its end.
  void request_focus(WidgetId id);
  void set_theme(const Theme& theme);
  void set_scale(float scale) { scale_ = scale; }
  void set_size(float width, float height) { size_ = std::pair(width, height); }

  // ---- the user's input, from a backend
  void user_text(WidgetId id, std::string_view text, Caret caret);
  void user_secret_text(WidgetId id, base::SecretString text, Caret caret);
  void user_caret(WidgetId id, Caret caret);
  void user_focus(WidgetId id);
  // The window became the active one, or stopped being it (WindowFocus on the root).
  void user_window_focus(bool active);
  // A key press on the focused widget (or the root). Besides KeyPressed it reports Submitted for
  // Enter in a one-line field and Ctrl+Enter in a multi-line one, and Dismissed on the topmost
  // dismissable overlay for Escape.
  void user_key(WidgetId target, Chord chord);
  void user_click(WidgetId id, std::uint8_t button, Modifiers mods, float x = 0, float y = 0);
  void user_context(WidgetId innermost, float x, float y);
  void user_toggle(WidgetId id, bool on);
  void user_choose(WidgetId id, std::uint32_t entry);
  // A dropdown's list opened or closed; no event (a choice made in it reports Chosen).
  void user_list_open(WidgetId id, bool open);
  void user_value(WidgetId id, double value);
  void user_dismiss(WidgetId id);
  void user_action(std::uint32_t set_id, std::uint32_t action_id);
  // The widget whose bound keys (Builder::bind_keys) `chord` is with the focus on `focused`: the
  // innermost at or above it; none when no binding applies.
  [[nodiscard]] std::optional<WidgetId> keys_bound_for(WidgetId focused, Chord chord) const;
  void user_bound_keys(WidgetId id, Chord chord);
  void user_drop(WidgetId target, WidgetId dragged);
  // A link activated in a Markdown editor or preview, with its destination.
  void user_link(WidgetId id, std::string_view destination);
  // A task box clicked in a Markdown preview: the box's source offset.
  void user_task(WidgetId id, std::uint32_t offset);
  // A graph canvas's report about the dot `node` (GraphActivated and the others).
  void user_graph(WidgetId canvas, EventKind kind, const GraphNodeId& node,
                  std::uint8_t detail = 0);
  // A mounted graph canvas's layout (graph.hpp); none for other widgets.
  [[nodiscard]] std::shared_ptr<GraphLayout> graph_layout(WidgetId canvas) const;
  void note_input(Instant when) { last_input_ = when; }

  [[nodiscard]] bool has_events() const { return !events_.empty(); }
  [[nodiscard]] std::span<const Event> pending_events() const { return events_; }
  std::vector<Event> take_events();

  // ---- for backends, after a frame was built
  WidgetId take_focus_request();
  // Fields whose text was set or cleared from code since the backend last asked.
  std::vector<WidgetId> take_text_pushes();
  // Ranges replaced from code since the backend last asked, in order.
  std::vector<TextEdit> take_edits();

 private:
  friend class Builder;
  struct FieldState;
  struct Slot;
  struct Scratch;

  Slot* live_slot(WidgetId id);
  const Slot* live_slot(WidgetId id) const;
  FieldState* field(WidgetId id);
  const FieldState* field(WidgetId id) const;
  void push(Event e) { events_.push_back(e); }
  void mark_dirty(WidgetId id);
  void update_completion(WidgetId id, FieldState& f);

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_{};
  Frame frames_[2];
  int current_ = 0;
  std::unique_ptr<Scratch> scratch_;
  std::vector<Diagnostic> diagnostics_{};
  std::vector<Event> events_{};
  std::vector<WidgetId> text_pushes_{};
  std::vector<TextEdit> edits_{};
  WidgetId focused_{};
  WidgetId focus_request_{};
  std::optional<Instant> last_input_{};
  Theme theme_;
  float scale_ = 1;
  std::optional<std::pair<float, float>> size_{};
  bool building_ = false;
};

}  // namespace tovarn::ui
