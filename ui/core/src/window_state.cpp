/*
 * Keeps what one window knows about its widgets: two frames of nodes, a table of slots that
 * WidgetIds refer to, and the text fields, which outlive a frame. The user_ methods take in what
 * the user did, update slots and fields, and in most cases push an event that take_events later
 * drains. Changes made by the program go the other way, queued in text_pushes_ and edits_ until
 * they are taken. Most lookups go through live_slot, so an id whose widget is gone finds nothing.
 * Completions are worked out again from text and caret whenever either is reported.
 */
#include <algorithm>

#include "tovarn/ui/window_state.hpp"
#include "tree_internal.hpp"

namespace tovarn::ui {

WindowState::WindowState() : WindowState(Theme::light()) {}

WindowState::WindowState(Theme theme) : scratch_(std::make_unique<Scratch>()), theme_(theme) {
  // Slot 0 is the root, the same widget for the window's whole life.
  slots_.emplace_back();
  // Live with the slot's first generation, 1, which is what root() puts in its id; the two must
  // agree.
  slots_[0].live = true;
  slots_[0].node = 0;
  Node root;
  root.id = WidgetId{1, 0};
  root.kind = Kind::Root;
  root.end = 1;
  root.props = BoxProps{};
  frames_[0].styles.emplace_back();
  frames_[0].nodes.push_back(std::move(root));
  frames_[1].styles.emplace_back();
  frames_[0].changed = true;
}

WindowState::WindowState(WindowState&&) noexcept = default;
WindowState& WindowState::operator=(WindowState&&) noexcept = default;
WindowState::~WindowState() {
  for (auto& s : slots_)
    if (s.field) s.field->secret.clear();
}

WindowState::Slot* WindowState::live_slot(WidgetId id) {
  if (!id.valid() || id.slot >= slots_.size()) return nullptr;
  Slot& s = slots_[id.slot];
  // The generation tells apart widgets that used the same slot in turn: an id of generation 2
  // finds nothing once the slot is at 3.
  return (s.live && s.generation == id.generation) ? &s : nullptr;
}
const WindowState::Slot* WindowState::live_slot(WidgetId id) const {
  return const_cast<WindowState*>(this)->live_slot(id);
}

WindowState::FieldState* WindowState::field(WidgetId id) {
  Slot* s = live_slot(id);
  return s ? s->field.get() : nullptr;
}
const WindowState::FieldState* WindowState::field(WidgetId id) const {
  const Slot* s = live_slot(id);
  return s ? s->field.get() : nullptr;
}

bool WindowState::exists(WidgetId id) const {
  return live_slot(id) != nullptr;
}

WidgetId WindowState::root() const {
  return WidgetId{1, 0};
}

const Node* WindowState::node(WidgetId id) const {
  const Slot* s = live_slot(id);
  // A live widget need not have a node yet.
  if (!s || s->node == kNoNode) return nullptr;
  // While a frame is being built a widget not yet built again still sits in the previous frame.
  const Frame& cur = frames_[current_];
  const Frame& prev = frames_[current_ ^ 1];
  // `claimed` is the number of the frame that s->node is an index into. It may be neither of the
  // two kept, hence the check below; current_ ^ 1 is the other frame, 0 for 1 and 1 for 0.
  const Frame& f = s->claimed == cur.number ? cur : prev;
  if (s->claimed != f.number || s->node >= f.nodes.size()) return nullptr;
  return &f.nodes[s->node];
}

WidgetId WindowState::parent(WidgetId id) const {
  const Slot* s = live_slot(id);
  if (!s) return {};
  const Frame& cur = frames_[current_];
  const Frame& f = s->claimed == cur.number ? cur : frames_[current_ ^ 1];
  if (s->node >= f.nodes.size()) return {};
  std::uint32_t p = f.nodes[s->node].parent;
  // The root has no parent and gives an empty id, which ends a climb such as the one in
  // keys_bound_for.
  return p == kNoNode ? WidgetId{} : f.nodes[p].id;
}

std::optional<Kind> WindowState::kind(WidgetId id) const {
  const Node* n = node(id);
  return n ? std::optional(n->kind) : std::nullopt;
}

std::string_view WindowState::text(WidgetId id) const {
  const Node* n = node(id);
  if (const auto* p = n ? std::get_if<PreviewProps>(&n->props) : nullptr) {
    // A preview's text is its source, or the source with the boxes the user flipped.
    const FieldState* f = field(id);
    // The revision decides, not the mere presence of a field: user_link also gives a preview a
    // field, with empty text and revision 0, and the source must still be shown then.
    if (f && f->revision > 0) return f->text;
    return p->doc ? std::string_view(p->doc->source) : std::string_view();
  }
  // A secret field answers with an empty string here; its content is had through secret_text or
  // take_secret.
  if (const FieldState* f = field(id)) return f->is_secret ? std::string_view() : f->text;
  if (!n) return {};
  if (auto* t = std::get_if<TextProps>(&n->props)) return t->text;
  if (auto* b = std::get_if<ButtonProps>(&n->props)) return b->label;
  if (auto* t = std::get_if<ToggleProps>(&n->props)) return t->label;
  return {};
}

std::uint64_t WindowState::text_revision(WidgetId id) const {
  const FieldState* f = field(id);
  return f ? f->revision : 0;
}

Caret WindowState::caret(WidgetId id) const {
  const FieldState* f = field(id);
  return f ? f->caret : Caret{};
}

const base::SecretString* WindowState::secret_text(WidgetId id) const {
  const FieldState* f = field(id);
  return (f && f->is_secret) ? &f->secret : nullptr;
}

void WindowState::set_text(WidgetId id, std::string_view text) {
  FieldState* f = field(id);
  if (!f || f->is_secret) return;
  f->text.assign(text);
  auto end = static_cast<std::uint32_t>(f->text.size());
  // The caret goes to the end with nothing selected. Offsets count bytes.
  f->caret = {end, end};
  ++f->revision;
  // A change by the program raises no TextChanged; it is recorded here for take_text_pushes.
  text_pushes_.push_back(id);
}

void WindowState::set_secret_text(WidgetId id, base::SecretString text) {
  FieldState* f = field(id);
  if (!f || !f->is_secret) return;
  // Read before the move below, which may leave `text` empty.
  auto end = static_cast<std::uint32_t>(text.size());
  f->secret = std::move(text);
  f->caret = {end, end};
  ++f->revision;
  text_pushes_.push_back(id);
}

void WindowState::clear_text(WidgetId id) {
  FieldState* f = field(id);
  if (!f) return;
  if (f->is_secret)
    f->secret.clear();
  else
    f->text.clear();
  f->caret = {};
  ++f->revision;
  text_pushes_.push_back(id);
}

base::SecretString WindowState::take_secret(WidgetId id) {
  FieldState* f = field(id);
  if (!f || !f->is_secret) return {};
  base::SecretString out = std::move(f->secret);
  // After the move this also resets the caret, raises the revision and queues the push, so the
  // emptied field is reported like any other change.
  clear_text(id);
  return out;
}

void WindowState::request_focus(WidgetId id) {
  // Only the last request before take_focus_request counts.
  focus_request_ = id;
}

void WindowState::set_theme(const Theme& theme) {
  if (theme.same_look(theme_)) return;
  // The count goes on from the current theme, whatever number the new one carries: from 4 it goes
  // to 5. The assignment would overwrite it, so it is worked out first. A theme of the same look
  // leaves it unchanged.
  std::uint64_t generation = theme_.generation + 1;
  theme_ = theme;
  theme_.generation = generation;
}

WidgetId WindowState::take_focus_request() {
  WidgetId id = focus_request_;
  focus_request_ = {};
  // The widget may have gone since the request, which then counts as none.
  return exists(id) ? id : WidgetId{};
}

std::vector<WidgetId> WindowState::take_text_pushes() {
  std::vector<WidgetId> out;
  out.swap(text_pushes_);
  std::erase_if(out, [&](WidgetId id) { return !exists(id); });
  // Sorted because unique drops only neighbouring duplicates. Pushes for b, a, b come out as a, b,
  // so the order in which they were made is lost.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<Event> WindowState::take_events() {
  std::vector<Event> out;
  out.swap(events_);
  return out;
}

void WindowState::mark_dirty(WidgetId id) {
  if (Slot* s = live_slot(id)) s->dirty = true;
}

// ---- input

void WindowState::user_text(WidgetId id, std::string_view text, Caret caret) {
  FieldState* f = field(id);
  if (!f || f->is_secret) return;
  f->caret = caret;
  // A report of the text already held, as after set_text, raises neither the revision nor an
  // event, but the caret may have moved and with it the completion.
  if (f->text == text) {
    update_completion(id, *f);
    return;
  }
  f->text.assign(text);
  ++f->revision;
  push({.kind = EventKind::TextChanged, .widget = id});
  // Comes after the push, so the program sees TextChanged before the CompletionChanged that
  // follows from it.
  update_completion(id, *f);
}

void WindowState::user_secret_text(WidgetId id, base::SecretString text, Caret caret) {
  FieldState* f = field(id);
  if (!f || !f->is_secret) return;
  f->caret = caret;
  if (f->secret == text) return;
  f->secret = std::move(text);
  ++f->revision;
  push({.kind = EventKind::TextChanged, .widget = id});
}

void WindowState::user_caret(WidgetId id, Caret caret) {
  if (FieldState* f = field(id)) {
    f->caret = caret;
    update_completion(id, *f);
  }
}

void WindowState::user_focus(WidgetId id) {
  // Focus on a widget that is gone is treated as focus on nothing.
  if (!exists(id)) id = {};
  if (id == focused_) return;
  // The loss, detail 0, is told before the gain, detail 1. A widget that no longer exists gets no
  // loss event.
  if (exists(focused_)) push({.kind = EventKind::Focus, .detail = 0, .widget = focused_});
  focused_ = id;
  if (id.valid()) push({.kind = EventKind::Focus, .detail = 1, .widget = id});
}

void WindowState::user_window_focus(bool active) {
  push({.kind = EventKind::WindowFocus,
        .detail = active ? std::uint8_t{1} : std::uint8_t{0},
        .widget = root()});
}

std::optional<WidgetId> WindowState::keys_bound_for(WidgetId focused, Chord chord) const {
  const auto& keys = frame().widget_keys;
  if (keys.empty()) return std::nullopt;
  // Climbs from the focused widget towards the root, so the nearest widget that binds the chord
  // wins over its ancestors.
  for (WidgetId at = focused; at.valid(); at = parent(at))
    for (const WidgetKeys& k : keys)
      if (k.widget == at && k.chord == chord) return at;
  return std::nullopt;
}

void WindowState::user_bound_keys(WidgetId id, Chord chord) {
  push({.kind = EventKind::KeysBound,
        .detail = static_cast<std::uint8_t>(chord.key),
        .widget = id,
        .mods = chord.mods});
}

void WindowState::user_key(WidgetId target, Chord chord) {
  // A key without a living target, as when nothing has focus, goes to the root.
  if (!exists(target)) target = root();
  push({.kind = EventKind::KeyPressed,
        .detail = static_cast<std::uint8_t>(chord.key),
        .widget = target,
        .mods = chord.mods});
  auto k = kind(target);
  if (chord.key == KeyCode::Enter) {
    // Plain Enter submits a one-line field. In a text area it takes Ctrl+Enter, and Enter alone
    // raises only KeyPressed.
    bool one_line = k == Kind::TextField && chord.mods == Modifiers::None;
    bool many_lines = k == Kind::TextArea && chord.mods == Modifiers::Ctrl;
    if (one_line || many_lines) push({.kind = EventKind::Submitted, .widget = target});
  }
  if (chord.key == KeyCode::Escape && chord.mods == Modifiers::None) {
    // The topmost dismissable layer is the last one built.
    const Frame& f = frame();
    // Goes backwards and stops at the first dismissable overlay, passing over others, so one
    // Escape dismisses one layer. Only the event is raised; the overlay stays in the frame.
    for (auto it = f.nodes.rbegin(); it != f.nodes.rend(); ++it) {
      if (it->kind != Kind::Overlay) continue;
      if (std::get<BoxProps>(it->props).dismissable) {
        push({.kind = EventKind::Dismissed, .widget = it->id});
        break;
      }
    }
  }
}

void WindowState::user_click(WidgetId id, std::uint8_t button, Modifiers mods, float x, float y) {
  push({.kind = EventKind::Click, .detail = button, .widget = id, .mods = mods, .x = x, .y = y});
}

void WindowState::user_context(WidgetId innermost, float x, float y) {
  if (!exists(innermost)) innermost = root();
  push({.kind = EventKind::ContextRequest, .detail = 1, .widget = innermost, .x = x, .y = y});
}

void WindowState::user_toggle(WidgetId id, bool on) {
  // The new value travels in the event alone; the slot only notes that it differs from what was
  // last built.
  mark_dirty(id);
  push({.kind = EventKind::Toggled, .detail = static_cast<std::uint8_t>(on ? 1 : 0), .widget = id});
}

void WindowState::user_choose(WidgetId id, std::uint32_t entry) {
  mark_dirty(id);
  push({.kind = EventKind::Chosen, .widget = id, .number = entry});
}

bool WindowState::list_open(WidgetId id) const {
  const Slot* s = live_slot(id);
  return s && s->list_open;
}

void WindowState::user_list_open(WidgetId id, bool open) {
  // Kept in the slot without an event, so the program is not told that a list opened or closed.
  if (Slot* s = live_slot(id)) s->list_open = open;
}

void WindowState::user_value(WidgetId id, double value) {
  mark_dirty(id);
  push({.kind = EventKind::ValueChanged, .widget = id, .value = value});
}

void WindowState::user_dismiss(WidgetId id) {
  push({.kind = EventKind::Dismissed, .widget = id});
}

void WindowState::user_action(std::uint32_t set_id, std::uint32_t action_id) {
  push({.kind = EventKind::ActionInvoked,
        .widget = root(),
        .number = action_id,
        .action_set = set_id});
}

void WindowState::user_drop(WidgetId target, WidgetId dragged) {
  push({.kind = EventKind::Dropped, .widget = target, .other = dragged});
}

}  // namespace tovarn::ui

// ---- Markdown views

namespace tovarn::ui {

std::optional<Completion> find_completion(std::string_view text, std::uint32_t caret,
                                          std::string_view trigger) {
  if (trigger.empty() || caret > text.size()) return std::nullopt;
  // Text after the caret plays no part. With "see [[no", caret 8 and trigger "[[", the last
  // trigger is at 4, the query starts at 6, and the result is "no" from 4 to 8.
  const std::string_view before = text.substr(0, caret);
  const std::size_t at = before.rfind(trigger);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + trigger.size();
  const std::string_view query = before.substr(from);
  // A bracket or line break ends the query, so in "[[a]] b" nothing is offered after the closing
  // brackets. The limit of 200 bytes drops a trigger left far behind.
  if (query.size() > 200 || query.find_first_of("[]\n\r") != std::string_view::npos)
    return std::nullopt;
  return Completion{std::string(query), static_cast<std::uint32_t>(at), caret};
}

std::string_view WindowState::activated_link(WidgetId id) const {
  const FieldState* f = field(id);
  return f ? std::string_view(f->link) : std::string_view();
}

std::optional<Completion> WindowState::completion(WidgetId id) const {
  const FieldState* f = field(id);
  return f ? f->completion : std::nullopt;
}

void WindowState::update_completion(WidgetId id, FieldState& f) {
  const Node* n = node(id);
  const auto* editor = n ? std::get_if<EditorProps>(&n->props) : nullptr;
  if (!editor || editor->trigger.empty()) return;
  // A backend may tell of the caret before the text it moved in; the text's report follows.
  if (std::max(f.caret.position, f.caret.anchor) > f.text.size()) return;
  std::optional<Completion> c = find_completion(f.text, f.caret.position, editor->trigger);
  // A closed completion stays closed while its trigger stays; a selection only hides it.
  if (!c || c->begin != f.closed_at) f.closed_at = kNoNode;
  // Say the completion at 4 was closed: typing on still finds a trigger at 4, so it stays closed.
  // Deleting the trigger clears closed_at in the step above, and typing it again opens a new one.
  // closed_at is settled before a selection is looked at, so selecting text does not forget the
  // closing.
  if (c && (c->begin == f.closed_at || f.caret.position != f.caret.anchor)) c.reset();
  // No event when nothing changed, as with a second report of the same text and caret.
  if (c == f.completion) return;
  if (c)
    f.completion.emplace(std::move(*c));
  else
    f.completion.reset();
  push({.kind = EventKind::CompletionChanged,
        .detail = static_cast<std::uint8_t>(f.completion ? 1 : 0),
        .widget = id});
}

void WindowState::close_completion(WidgetId id) {
  FieldState* f = field(id);
  if (!f || !f->completion) return;
  // Remembered before the reset, so update_completion can tell this trigger from a new one.
  f->closed_at = f->completion->begin;
  f->completion.reset();
  push({.kind = EventKind::CompletionChanged, .detail = 0, .widget = id});
}

bool WindowState::replace_text(WidgetId id, std::uint32_t begin, std::uint32_t end,
                               std::string_view text) {
  FieldState* f = field(id);
  // Offsets are bytes with begin <= end <= size. A refused edit returns false and changes nothing.
  if (!f || f->is_secret || begin > end || end > f->text.size()) return false;
  // A continuation byte of UTF-8 is never where a character starts.
  auto inside_char = [&](std::uint32_t at) {
    // The end of the text is a valid place and has no byte to look at. In a text that starts with
    // a two-byte character, offset 1 is refused.
    return at < f->text.size() && (static_cast<unsigned char>(f->text[at]) & 0xc0) == 0x80;
  };
  if (inside_char(begin) || inside_char(end)) return false;
  f->text.replace(begin, end - begin, text);
  // Just after the new text: replacing 4 to 8 with "[[note]]", 8 bytes, puts the caret at 12.
  const auto caret = static_cast<std::uint32_t>(begin + text.size());
  f->caret = {caret, caret};
  ++f->revision;
  // The offsets are those before this edit, so a list of edits is right only when applied in the
  // order made.
  edits_.push_back({id, begin, end, std::string(text)});
  push({.kind = EventKind::TextChanged, .widget = id});
  update_completion(id, *f);
  return true;
}

std::vector<TextEdit> WindowState::take_edits() {
  std::vector<TextEdit> out;
  out.swap(edits_);
  // Keeps the order and each edit, unlike take_text_pushes, because edits build on one another.
  std::erase_if(out, [&](const TextEdit& e) { return !exists(e.id); });
  return out;
}

void WindowState::user_link(WidgetId id, std::string_view destination) {
  Slot* s = live_slot(id);
  if (!s) return;
  // A preview may have no field until the user acts on it. The revision stays 0, so text() goes on
  // giving the source.
  if (!s->field) s->field = std::make_unique<FieldState>();
  s->field->link.assign(destination);
  push({.kind = EventKind::LinkActivated, .widget = id});
}

void WindowState::user_task(WidgetId id, std::uint32_t offset) {
  Slot* s = live_slot(id);
  const Node* n = node(id);
  const auto* preview = n ? std::get_if<PreviewProps>(&n->props) : nullptr;
  if (!s || !preview || !preview->doc) return;
  if (!s->field) s->field = std::make_unique<FieldState>();
  // A second click before the program took the first builds on the first.
  const std::string base = s->field->revision > 0 ? s->field->text : preview->doc->source;
  // A flip swaps one byte for another, so the offsets of the document's other tasks still fit the
  // changed text.
  s->field->text = toggle_task(base, offset);
  // From now on text() answers with the field's text instead of the document's source.
  ++s->field->revision;
  push({.kind = EventKind::TaskToggled, .widget = id, .number = offset});
}

}  // namespace tovarn::ui
