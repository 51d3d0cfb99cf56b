/*
 * Stands in for a backend in tests: it reads widgets out of a window's last frame and feeds the
 * WindowState the input a user would give. A Widget is a state pointer and an id, looked up again
 * when it is asked something, so it shows the frame that is current then. Input methods check the
 * handle, find the widget that would react and call the state's user_ methods; an Arrival in most
 * of them tells the loop when that queued an event. The view sees the input in the next frame, and
 * after_frame must follow that frame to report diagnostics and move the focus.
 */
#include "tovarn/ui/testing/driver.hpp"

#include <gtest/gtest.h>

#include "tovarn/text/text.hpp"
#include "tovarn/ui/actions.hpp"
#include "tovarn/ui/frame.hpp"
#include "tovarn/ui/graph.hpp"

namespace tovarn::ui::testing {

namespace {

const Node* node_of(const WindowState* s, WidgetId id) {
  return s ? s->node(id) : nullptr;
}

std::string where_text(const std::source_location& w) {
  return std::string(w.file_name()) + ":" + std::to_string(w.line());
}

// Chords that a focused text field keeps for editing, as Qt's line edits do.
bool editing_chord(Chord c) {
  using enum KeyCode;
  // The modifiers must match exactly: Ctrl+Left stays with the field, while Ctrl+Shift+Left falls
  // through to false and can be taken by a shortcut.
  if (c.mods == Modifiers::Ctrl)
    return c.key == key_of('A') || c.key == key_of('C') || c.key == key_of('V') ||
           c.key == key_of('X') || c.key == key_of('Z') || c.key == key_of('Y') || c.key == Left ||
           c.key == Right || c.key == Backspace || c.key == Delete;
  if (c.mods == Modifiers::None || c.mods == Modifiers::Shift)
    return c.key == Left || c.key == Right || c.key == Home || c.key == End || c.key == Backspace ||
           c.key == Delete;
  return false;
}

}  // namespace

// ---- widget handles

const Node* Widget::node() const {
  return node_of(state_, id_);
}

// A missing widget also gives Kind::Root, so test the handle itself when the difference matters.
Kind Widget::kind() const {
  const Node* n = node();
  return n ? n->kind : Kind::Root;
}

std::string_view Widget::text() const {
  return state_ ? state_->text(id_) : std::string_view();
}

std::string_view Widget::placeholder() const {
  const Node* n = node();
  if (!n) return {};
  if (auto* f = std::get_if<FieldProps>(&n->props)) return f->placeholder;
  return {};
}

std::string_view Widget::tooltip() const {
  const Node* n = node();
  return n ? state_->frame().tooltip_of(*n) : std::string_view();
}

// A missing widget counts as disabled, which lets input methods stop on an empty handle with this
// one test. Which props have an `enabled` member is settled at compile time; kinds without one
// count as enabled.
bool Widget::enabled() const {
  const Node* n = node();
  if (!n) return false;
  return std::visit(
      [](const auto& p) {
        if constexpr (requires { p.enabled; })
          return p.enabled;
        else
          return true;
      },
      n->props);
}

// Only text and icons have a colour to ask for. A paint whose source is not a role gives nullopt
// rather than whatever its role member holds.
std::optional<Role> Widget::color_role() const {
  const Node* n = node();
  if (!n) return std::nullopt;
  Paint paint;
  if (auto* t = std::get_if<TextProps>(&n->props))
    paint = t->style.color;
  else if (auto* i = std::get_if<IconProps>(&n->props))
    paint = i->tint;
  else
    return std::nullopt;
  if (paint.source != Paint::Source::Role) return std::nullopt;
  return paint.role;
}

bool Widget::masked() const {
  const Node* n = node();
  auto* f = n ? std::get_if<FieldProps>(&n->props) : nullptr;
  return f && f->masked;
}

bool Widget::secret() const {
  const Node* n = node();
  auto* f = n ? std::get_if<FieldProps>(&n->props) : nullptr;
  return f && f->secret;
}

bool Widget::chosen() const {
  const Node* n = node();
  auto* b = n ? std::get_if<ButtonProps>(&n->props) : nullptr;
  return b && b->chosen;
}

// A disabled button is not draggable even when its view marked it so; drop_target() below makes no
// such test.
bool Widget::draggable() const {
  const Node* n = node();
  auto* b = n ? std::get_if<ButtonProps>(&n->props) : nullptr;
  return b && b->draggable && b->enabled;
}

bool Widget::drop_target() const {
  const Node* n = node();
  if (!n) return false;
  if (auto* b = std::get_if<ButtonProps>(&n->props)) return b->drop_target;
  if (auto* b = std::get_if<BoxProps>(&n->props)) return b->drop_target;
  return false;
}

bool Widget::on() const {
  const Node* n = node();
  auto* t = n ? std::get_if<ToggleProps>(&n->props) : nullptr;
  return t && t->on;
}

// 0 stands both for a real value of 0 and for a missing widget or one that holds no number.
double Widget::value() const {
  const Node* n = node();
  if (!n) return 0;
  if (const auto* p = std::get_if<SliderProps>(&n->props)) return p->value;
  if (const auto* p = std::get_if<NumberProps>(&n->props)) return p->value;
  return 0;
}

int Widget::chosen_index() const {
  const Node* n = node();
  auto* c = n ? std::get_if<ChoiceProps>(&n->props) : nullptr;
  return c ? c->chosen : -1;
}

ButtonLook Widget::look() const {
  const Node* n = node();
  auto* b = n ? std::get_if<ButtonProps>(&n->props) : nullptr;
  return b ? b->look : ButtonLook::Plain;
}

const TextStyle* Widget::text_style() const {
  const Node* n = node();
  auto* t = n ? std::get_if<TextProps>(&n->props) : nullptr;
  return t ? &t->style : nullptr;
}

// The shared empty Style gives the returned reference something lasting to point at when the
// widget is missing.
const Style& Widget::style() const {
  static const Style none;
  const Node* n = node();
  return n ? state_->frame().style_of(*n) : none;
}

// Above the topmost widget this gives a handle that tests false, which is what ends the upward
// loops in path(), click() and drop().
Widget Widget::parent() const {
  return state_ ? Widget(state_, state_->parent(id_)) : Widget();
}

std::vector<Widget> Widget::children() const {
  std::vector<Widget> out;
  const Node* n = node();
  if (!n) return out;
  const Frame& f = state_->frame();
  for (std::uint32_t c = n->first_child; c != kNoNode; c = f.nodes[c].next_sibling)
    out.emplace_back(state_, f.nodes[c].id);
  return out;
}

// Finds the first match in frame order below this widget; the widget itself is not considered. The
// nodes of a subtree lie next to each other, from just after its top node up to but not including
// `end`: for a node at index 4 with end 9, indexes 5 to 8 are looked at.
Widget Widget::descendant(Kind kind) const {
  const Node* n = node();
  if (!n) return {};
  const Frame& f = state_->frame();
  // The subtraction gives the node's index only because node() points into this same nodes array.
  auto first = static_cast<std::uint32_t>(n - f.nodes.data());
  for (std::uint32_t i = first + 1; i < n->end && i < f.nodes.size(); ++i)
    if (f.nodes[i].kind == kind) return {state_, f.nodes[i].id};
  return {};
}

// Walks from the widget up to the root and puts each part in front, so C inside B inside A reads
// "A > B > C". A key, where there is one, follows the kind's name. An empty handle gives an empty
// string, so failure messages can use this on a missing widget.
std::string Widget::path() const {
  std::string out;
  for (Widget w = *this; w; w = w.parent()) {
    std::string part = kind_name(w.kind());
    if (const Key* k = state_->frame().key_of(*w.node())) part += " " + k->describe();
    out = out.empty() ? part : part + " > " + out;
  }
  return out;
}

// ---- one window

// Tells the loop about input when the call queued an event, as a backend does after a widget
// reported the user's input.
class WindowDriver::Arrival {
 public:
  explicit Arrival(WindowDriver& d) : d_(d), before_(d.state_.pending_events().size()) {}
  // Being a destructor, this runs on the early returns too. Input that the state did not queue
  // leaves the count as it was and wakes nothing, and a call that queued many events, such as
  // typing a word, reports once. Driver sets no callback, as its tests run frames by hand.
  ~Arrival() {
    if (d_.input_ && d_.state_.pending_events().size() != before_) d_.input_();
  }
  Arrival(const Arrival&) = delete;
  Arrival& operator=(const Arrival&) = delete;

 private:
  WindowDriver& d_;
  std::size_t before_;
};

// The clock is stored here and not called: Driver passes a closure over its own now_, a member
// that is not yet initialized while this base is being built.
WindowDriver::WindowDriver(Theme theme, std::function<Instant()> clock, std::function<void()> input)
    : state_(theme), clock_(std::move(clock)), input_(std::move(input)) {}

// Must run after each frame, since diagnostics and the focus request come from that frame. Text
// pushes and edits are taken and dropped at the end, so they do not pile up for a native widget
// that does not exist here.
void WindowDriver::after_frame() {
  // The failure is placed at the second of the two source locations, in the test's or view's own
  // code, and its message names the first.
  for (const Diagnostic& d : state_.diagnostics())
    ADD_FAILURE_AT(d.second.file_name(), static_cast<int>(d.second.line()))
        << d.message << " (first at " << where_text(d.first) << ")";
  // As a backend would: move the focus where the view asked, caret at the end.
  WidgetId focus = state_.take_focus_request();
  if (focus.valid()) {
    state_.user_focus(focus);
    // secret_text() gives null for a field that is not secret, so it also decides which text to
    // measure. Caret positions count bytes, not characters.
    if (state_.secret_text(focus)) {
      auto end = static_cast<std::uint32_t>(state_.secret_text(focus)->size());
      state_.user_caret(focus, {end, end});
    } else {
      auto end = static_cast<std::uint32_t>(state_.text(focus).size());
      state_.user_caret(focus, {end, end});
    }
  }
  (void)state_.take_text_pushes();
  (void)state_.take_edits();
}

// A copy, so the result stays readable after more input or a frame changes the queue.
std::vector<Event> WindowDriver::pending() const {
  auto events = state_.pending_events();
  return {events.begin(), events.end()};
}

// With several widgets under the same key the first in frame order wins; find_all() gives them
// all.
Widget WindowDriver::try_find(const Key& key) const {
  for (const Node& n : state_.frame().nodes)
    if (const Key* k = state_.frame().key_of(n); k && *k == key) return {&state_, n.id};
  return {};
}

// The failure does not stop the test: the caller gets an empty handle and goes on with it.
Widget WindowDriver::find(const Key& key) const {
  Widget w = try_find(key);
  if (!w) ADD_FAILURE() << "no widget is keyed " << key.describe();
  return w;
}

std::vector<Widget> WindowDriver::find_all(const Key& key) const {
  std::vector<Widget> out;
  for (const Node& n : state_.frame().nodes)
    if (const Key* k = state_.frame().key_of(n); k && *k == key) out.emplace_back(&state_, n.id);
  return out;
}

// The whole text must be equal; a part of it does not match.
Widget WindowDriver::try_find_text(std::string_view text) const {
  for (const Node& n : state_.frame().nodes)
    if (state_.text(n.id) == text) return {&state_, n.id};
  return {};
}

Widget WindowDriver::find_text(std::string_view text) const {
  Widget w = try_find_text(text);
  if (!w) ADD_FAILURE() << "no widget shows \"" << text << "\"";
  return w;
}

std::vector<Widget> WindowDriver::all(Kind kind) const {
  std::vector<Widget> out;
  for (const Node& n : state_.frame().nodes)
    if (n.kind == kind) out.emplace_back(&state_, n.id);
  return out;
}

// The key may sit on the field or on a box around it. Below a box the kinds are tried one after
// the other, so a TextField is preferred to a TextArea that comes earlier in the frame. When
// find() has already failed, no second failure is added.
Widget WindowDriver::field(const Key& key) const {
  Widget w = find(key);
  if (!w) return w;
  if (w.kind() == Kind::TextField || w.kind() == Kind::TextArea || w.kind() == Kind::MarkdownEditor)
    return w;
  Widget f = w.descendant(Kind::TextField);
  if (!f) f = w.descendant(Kind::TextArea);
  if (!f) f = w.descendant(Kind::MarkdownEditor);
  if (!f) ADD_FAILURE() << "no text field at or below " << w.path();
  return f;
}

// Records a failure and returns, so each caller must itself cope with an empty handle before it
// reads node().
void WindowDriver::require(const Widget& w, std::string_view what) const {
  if (!w) ADD_FAILURE() << what << ": the widget is not in the last frame";
}

// Climbs from `w` to the nearest button, check box or switch, so a click on the label inside a
// button presses the button. Without such a target, or with a disabled one, nothing is sent and no
// failure is recorded, as when a user clicks there.
void WindowDriver::click(const Widget& w, Modifiers mods, std::uint8_t button) {
  const Arrival arrival(*this);
  require(w, "click");
  state_.note_input(clock_());
  Widget target = w;
  while (target && target.kind() != Kind::Button && target.kind() != Kind::CheckBox &&
         target.kind() != Kind::Switch)
    target = target.parent();
  if (!target || !target.enabled()) return;
  if (target.kind() == Kind::Button) {
    auto* props = std::get_if<ButtonProps>(&target.node()->props);
    // Only a primary click moves the focus, and it does so before the click is reported. Other
    // buttons still report their click.
    if (props->focusable && button == 0) state_.user_focus(target.id());
    state_.user_click(target.id(), button, mods);
  } else if (button == 0) {
    state_.user_focus(target.id());
    // The state is told the wanted value, not just that a click came: a switch that is off in the
    // last frame is sent true.
    state_.user_toggle(target.id(), !target.on());
  }
}

void WindowDriver::right_click(const Widget& w) {
  const Arrival arrival(*this);
  require(w, "right click");
  state_.note_input(clock_());
  // A right click also reaches a button under the pointer as a secondary click.
  for (Widget t = w; t; t = t.parent())
    if (t.kind() == Kind::Button) {
      // The search stops at the nearest button even if that is disabled, so an outer button never
      // gets the click instead. The context request below goes to `w` itself either way.
      if (t.enabled()) state_.user_click(t.id(), 1, Modifiers::None);
      break;
    }
  state_.user_context(w.id(), 0, 0);
}

// Replaces the selection with `insert` and leaves the caret behind it, with nothing selected.
// `erase_before` works as a flag: above 0 it removes one character before the caret, and only when
// nothing is selected. In "añb" with the caret at byte 3, `lo` steps back to 2, a continuation
// byte, then to 1, where ñ begins; bytes 1 and 2 go and "ab" remains with the caret at 1.
void WindowDriver::edit(WidgetId id, std::string_view insert, int erase_before) {
  // The caret may be at either end of the selection, so the two are sorted before use.
  Caret c = state_.caret(id);
  std::uint32_t lo = std::min(c.position, c.anchor);
  std::uint32_t hi = std::max(c.position, c.anchor);
  auto apply = [&](auto& text) {
    // The caret can lie beyond the text, and substr() throws for a start past the end. Position 9
    // in a text of 4 bytes becomes 4.
    lo = std::min<std::uint32_t>(lo, static_cast<std::uint32_t>(text.size()));
    hi = std::min<std::uint32_t>(hi, static_cast<std::uint32_t>(text.size()));
    if (lo == hi && erase_before > 0) {
      // Back up over one whole UTF-8 character.
      while (lo > 0) {
        --lo;
        if ((static_cast<unsigned char>(text[lo]) & 0xc0) != 0x80) break;
      }
    }
  };
  // The new secret is put together in a SecretString, never in a plain std::string. `old` is a
  // view of the state's own text, so the parts to keep are copied out before user_secret_text()
  // replaces it.
  if (const base::SecretString* s = state_.secret_text(id)) {
    base::SecretString next;
    std::string_view old = s->view();
    apply(old);
    next.append(old.substr(0, lo));
    next.append(insert);
    next.append(old.substr(hi));
    auto at = static_cast<std::uint32_t>(lo + insert.size());
    state_.user_secret_text(id, std::move(next), {at, at});
  } else {
    std::string old(state_.text(id));
    apply(old);
    std::string next = old.substr(0, lo);
    next.append(insert);
    next.append(old.substr(hi));
    auto at = static_cast<std::uint32_t>(lo + insert.size());
    state_.user_text(id, next, {at, at});
  }
}

// Sends one edit per character, as typing does, each going in where the one before left the caret:
// "aé" is an edit of one byte and then one of two. A disabled field takes nothing and fails
// nothing; a widget of another kind fails the test.
void WindowDriver::type(const Widget& field, std::string_view text) {
  const Arrival arrival(*this);
  require(field, "type");
  if (!field || (field.kind() != Kind::TextField && field.kind() != Kind::TextArea &&
                 field.kind() != Kind::MarkdownEditor)) {
    ADD_FAILURE() << "type: " << field.path() << " is not a text field";
    return;
  }
  if (!field.enabled()) return;
  state_.note_input(clock_());
  state_.user_focus(field.id());
  for (std::size_t i = 0; i < text.size();) {
    // The step comes from text::next so that no multi-byte character is split between two edits.
    // It must be at least 1, or the loop would not end.
    std::size_t n = text::next(text.substr(i)).length;
    edit(field.id(), text.substr(i, n), 0);
    i += n;
  }
}

// Positions are byte offsets. Without an anchor nothing is selected; position 5 with anchor 2
// selects bytes 2 to 4, which the next edit replaces.
void WindowDriver::set_caret(const Widget& field, std::uint32_t position,
                             std::optional<std::uint32_t> anchor) {
  require(field, "set_caret");
  state_.user_caret(field.id(), {position, anchor.value_or(position)});
}

// A chord that does not parse fails the test and sends no key.
void WindowDriver::press(std::string_view chord) {
  auto c = parse_chord(chord);
  if (!c) {
    ADD_FAILURE() << "press: " << to_string(c.error());
    return;
  }
  press(*c);
}

// Offers the chord in a fixed order: keys bound for the focused widget, then the installed action
// sets, then the widget itself. The first taker ends it, so a shortcut never also types or clicks.
// In a text field the editing chords skip the first two steps: Ctrl+C goes to the field even if an
// action uses it, while Ctrl+S still reaches its action.
void WindowDriver::press(Chord chord) {
  const Arrival arrival(*this);
  state_.note_input(clock_());
  // This can be empty when nothing has the focus. Shortcuts still work then, and only the widget's
  // own reaction at the end is left out.
  Widget target = focused();
  bool in_field = target && (target.kind() == Kind::TextField || target.kind() == Kind::TextArea ||
                             target.kind() == Kind::MarkdownEditor);
  if (!(in_field && editing_chord(chord))) {
    if (auto bound = state_.keys_bound_for(target.id(), chord)) {
      state_.user_bound_keys(*bound, chord);
      return;
    }
    // Sets are asked in the order the frame lists them, so where two share a chord the earlier one
    // gets it.
    for (const InstalledActions& a : state_.frame().actions) {
      if (auto id = a.set->match(chord)) {
        state_.user_action(a.set_id, *id);
        return;
      }
    }
  }
  // The key event is queued before its effect, so the update sees the key first and then the
  // click, toggle or edit that it caused.
  state_.user_key(target.id(), chord);
  // What the focused widget does with the key itself.
  if (!target || !target.enabled()) return;
  const bool plain = chord.mods == Modifiers::None;
  // Only keys without modifiers act here: Space presses a focused button, Ctrl+Space does not.
  switch (target.kind()) {
    case Kind::Button:
      if (plain && (chord.key == KeyCode::Enter || chord.key == KeyCode::Space))
        state_.user_click(target.id(), 0, Modifiers::None);
      break;
    case Kind::CheckBox:
    case Kind::Switch:
      if (plain && chord.key == KeyCode::Space) state_.user_toggle(target.id(), !target.on());
      break;
    case Kind::Graph:
      // Enter activates the canvas's focused dot, as the real canvas does.
      if (plain && chord.key == KeyCode::Enter)
        if (const GraphLayout* layout = graph_layout(state_, target.id());
            layout && layout->focused_dot())
          state_.user_graph(target.id(), EventKind::GraphActivated,
                            layout->model().nodes()[*layout->focused_dot()].id);
      break;
    case Kind::TextField:
    case Kind::TextArea:
    case Kind::MarkdownEditor:
      if (plain && chord.key == KeyCode::Backspace) edit(target.id(), "", 1);
      // Enter adds a line only in the kinds that hold several lines; in a TextField it stays a
      // mere key event.
      if (target.kind() != Kind::TextField && plain && chord.key == KeyCode::Enter)
        edit(target.id(), "\n", 0);
      if (plain && chord.key == KeyCode::Space) edit(target.id(), " ", 0);
      break;
    default:
      break;
  }
}

// A preview carries its parsed document, while an editor's is parsed from the text it holds now,
// so a link just typed can be followed. The destination must match a link in that document
// exactly, which keeps a test from following a link the user does not have.
void WindowDriver::activate_link(const Widget& view, std::string_view destination) {
  const Arrival arrival(*this);
  require(view, "activate_link");
  if (!view) return;
  const Node* n = view.node();
  const MarkdownDoc* doc = nullptr;
  // Declared outside the branches because `doc` points into it until the end of the function.
  std::optional<MarkdownDoc> parsed;
  if (const auto* p = std::get_if<PreviewProps>(&n->props)) {
    doc = p->doc.get();
  } else if (n->kind == Kind::MarkdownEditor) {
    parsed = parse_markdown(state_.text(view.id()));
    doc = &*parsed;
  }
  if (!doc) {
    ADD_FAILURE() << "activate_link: " << view.path() << " is not a Markdown view";
    return;
  }
  const bool shown = std::any_of(doc->links.begin(), doc->links.end(),
                                 [&](const MdLink& l) { return l.destination == destination; });
  if (!shown) {
    ADD_FAILURE() << "activate_link: no link to \"" << destination << "\" in " << view.path();
    return;
  }
  state_.note_input(clock_());
  state_.user_link(view.id(), destination);
}

// `index` counts the document's task boxes from 0, but the state is told the box's offset in the
// text: index 1 sends the offset of the second box.
void WindowDriver::click_task(const Widget& preview, std::size_t index) {
  const Arrival arrival(*this);
  require(preview, "click_task");
  if (!preview) return;
  const auto* p = std::get_if<PreviewProps>(&preview.node()->props);
  if (!p || !p->doc || index >= p->doc->tasks.size()) {
    ADD_FAILURE() << "click_task: no task box " << index << " in " << preview.path();
    return;
  }
  state_.note_input(clock_());
  state_.user_task(preview.id(), p->doc->tasks[index].offset);
}

// Acts on `w` itself: unlike click(), it neither climbs to a parent nor moves the focus.
void WindowDriver::toggle(const Widget& w) {
  const Arrival arrival(*this);
  require(w, "toggle");
  if (!w.enabled()) return;
  state_.note_input(clock_());
  state_.user_toggle(w.id(), !w.on());
}

void WindowDriver::choose(const Widget& w, std::uint32_t entry) {
  const Arrival arrival(*this);
  require(w, "choose");
  if (!w.enabled()) return;
  state_.note_input(clock_());
  state_.user_choose(w.id(), entry);
}

// There is no Arrival here: closing the list calls the loop whether or not an event was queued,
// and opening it never does.
void WindowDriver::open_list(const Widget& w, bool open) {
  require(w, "open the list of");
  if (!w.enabled()) return;
  state_.note_input(clock_());
  state_.user_list_open(w.id(), open);
  if (!open && input_) input_();
}

void WindowDriver::slide(const Widget& w, double value) {
  const Arrival arrival(*this);
  require(w, "slide");
  if (!w.enabled()) return;
  state_.note_input(clock_());
  state_.user_value(w.id(), value);
}

// Moves the focus to the field first, which slide() does not do. Other kinds of widget are left
// alone without a failure.
void WindowDriver::enter_number(const Widget& w, double value) {
  const Arrival arrival(*this);
  require(w, "enter a number into");
  if (!w.enabled() || w.kind() != Kind::NumberField) return;
  state_.note_input(clock_());
  state_.user_focus(w.id());
  state_.user_value(w.id(), value);
}

void WindowDriver::dismiss(const Widget& w) {
  const Arrival arrival(*this);
  require(w, "dismiss");
  state_.user_dismiss(w.id());
}

// Both ends climb to the nearest widget that can take part, so a test may name a label inside a
// dragged row or inside the box that receives it.
void WindowDriver::drop(const Widget& target, const Widget& dragged) {
  const Arrival arrival(*this);
  require(target, "drop");
  require(dragged, "drop");
  Widget from = dragged;
  while (from && !from.draggable()) from = from.parent();
  Widget onto = target;
  while (onto && !onto.drop_target()) onto = onto.parent();
  if (!from || !onto) {
    // Names the end that is missing; when both are, the dragged one is reported.
    ADD_FAILURE() << "drop: "
                  << (from ? "no drop target at or above " + target.path()
                           : "nothing draggable at or above " + dragged.path());
    return;
  }
  state_.note_input(clock_());
  state_.user_drop(onto.id(), from.id());
}

void WindowDriver::focus(const Widget& w) {
  const Arrival arrival(*this);
  require(w, "focus");
  state_.user_focus(w.id());
}

void WindowDriver::window_focus(bool active) {
  const Arrival arrival(*this);
  state_.user_window_focus(active);
}

// ---- the driver

Driver::Driver(View view, Update update, Theme theme)
    : WindowDriver(theme, [this] { return now_; }),
      view_(std::move(view)),
      update_(std::move(update)),
      now_(BootClock::now()) {}

// Wake-up times the view asks for are only collected in wakes_; nothing here runs a frame because
// of them.
void Driver::frame() {
  run_frame(state(), now_, update_, view_, [this](Instant t) { wakes_.push_back(t); });
  after_frame();
}

void Driver::frames(int count) {
  for (int i = 0; i < count; ++i) frame();
}

}  // namespace tovarn::ui::testing

namespace tovarn::ui::testing {

const GraphModel* Widget::graph_model() const {
  const Node* n = node();
  const auto* props = n ? std::get_if<GraphProps>(&n->props) : nullptr;
  return props ? props->model.get() : nullptr;
}

// Activates a dot directly, without it being the focused one as the Enter key needs. A node that
// the layout knows but does not show fails just like an unknown id, since a user could not reach
// it.
void WindowDriver::activate_dot(const Widget& canvas, const GraphNodeId& node) {
  const Arrival arrival(*this);
  require(canvas, "activate a dot");
  const GraphLayout* layout = graph_layout(state_, canvas.id());
  if (!layout) {
    ADD_FAILURE() << canvas.path() << " is not a graph canvas";
    return;
  }
  // `i` is an empty optional for an unknown node, so it must be tested before shown() uses it.
  const auto i = layout->index_of(node);
  if (!i || !layout->shown(*i)) {
    ADD_FAILURE() << "no dot with that id is shown on " << canvas.path();
    return;
  }
  state_.note_input(clock_());
  state_.user_focus(canvas.id());
  state_.user_graph(canvas.id(), EventKind::GraphActivated, node);
}

}  // namespace tovarn::ui::testing
