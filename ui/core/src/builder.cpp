/*
 * Builds one frame of a window's widget tree and matches it to the frame before, so widgets keep
 * their ids and slot state. The constructor swaps the two frames and starts a root; the widget
 * methods pack their arguments into props and pass them to add(), which finds the old widget,
 * notes what changed and links the new node. reuse() takes over a whole unchanged subtree instead.
 * finish() frees the slots of widgets that were not built again and decides whether the frame
 * changed. A slot whose claimed number equals the frame number is taken in this frame, and both
 * paths and finish() rely on that.
 */
#include <fmt/format.h>
#include <algorithm>
#include <utility>

#include "tovarn/base/check.hpp"
#include "tovarn/ui/actions.hpp"
#include "tovarn/ui/builder.hpp"
#include "tree_internal.hpp"

namespace tovarn::ui {

namespace {

// Mixed into the hash of keyed children when the index is filled and again when it is searched.
// Both sides must use the same tag, or a keyed child that moved would not be found.
constexpr std::uint64_t kKeyedTag = 0x6b65796564ULL;

std::uint64_t unkeyed_hash(Kind kind, std::uint32_t ordinal) {
  // The kind sits above bit 32 and the ordinal below it, so the two cannot overlap: kind 3 with
  // ordinal 2 gives 0x300000002.
  return (std::uint64_t{static_cast<std::uint8_t>(kind)} << 32) | ordinal;
}

// Must give the same value as the lookup hashes in add() and reuse(), because it fills the index
// they search.
std::uint64_t match_hash(const Frame& f, const Node& n) {
  return n.keyed() ? (f.keys[n.key].hash() ^ kKeyedTag) : unkeyed_hash(n.kind, n.ordinal);
}

// Mixes in the parent's node index, so one key may be used under different parents. claim_key()
// compares the keys themselves afterwards, so two different keys that collide here are not
// reported as duplicates.
std::uint64_t parent_key(std::uint32_t parent_node, const Key& key) {
  std::uint64_t h = key.hash() ^ (std::uint64_t{parent_node} * 0x9e3779b97f4a7c15ULL);
  return h ^ (h >> 29);
}

std::string where_text(const std::source_location& w) {
  return fmt::format("{}:{}", w.file_name(), w.line());
}

}  // namespace

// Walks from the node up to the root, which yields the parts leaf first, then joins them in
// reverse. The root shows its kind alone; other nodes add their key or, without one, their ordinal
// such as "#1".
std::string describe_path(const Frame& frame, std::uint32_t node) {
  std::vector<std::string> parts;
  for (std::uint32_t i = node; i != kNoNode; i = frame.nodes[i].parent) {
    const Node& n = frame.nodes[i];
    std::string part = kind_name(n.kind);
    if (n.keyed())
      part += " " + frame.keys[n.key].describe();
    else if (n.parent != kNoNode)
      part += fmt::format(" #{}", n.ordinal);
    parts.push_back(std::move(part));
  }
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!out.empty()) out += " > ";
    out += *it;
  }
  return out;
}

Builder::Builder(WindowState& state, Instant now, WakeSink wake)
    : state_(state), now_(now), wake_(std::move(wake)) {
  WindowState& s = state_;
  // Two builders would claim the same slots for two different frames.
  base::expects(!s.building_, "a window builds one frame at a time");
  s.building_ = true;
  const Frame& prev = s.frames_[s.current_];
  // Read from the old frame before the swap. Slots store this number as their claim, so it has to
  // differ from that of the frame before.
  std::uint64_t number = prev.number + 1;
  s.current_ ^= 1;
  Frame& f = s.frames_[s.current_];
  f.number = number;
  f.nodes.clear();
  f.styles.clear();
  // Style 0 is the default style in each frame. add() leaves n.style alone for a default style and
  // reuse() does not remap 0, so this entry must come first.
  f.styles.emplace_back();
  f.actions.clear();
  f.widget_keys.clear();
  f.freed.clear();
  f.keys.clear();
  f.tooltips.clear();
  f.changed = false;
  s.diagnostics_.clear();
  s.scratch_->reset();

  Node root;
  // The root lives in slot 0 and node 0 in each frame, so it needs no search. Its prev is 0 too,
  // unless there was no earlier frame.
  root.id = s.root();
  root.kind = Kind::Root;
  root.props = BoxProps{};
  root.prev = prev.nodes.empty() ? kNoNode : 0;
  auto& slot = s.slots_[0];
  slot.claimed = number;
  slot.node = 0;
  slot.dirty = false;
  f.nodes.push_back(std::move(root));
  // cursor and counter_of run parallel to f.nodes, one entry for each node. Whoever pushes a node
  // must push to both. The cursor is the old child expected next under that node.
  s.scratch_->cursor.push_back(prev.nodes.empty() ? kNoNode : prev.nodes[0].first_child);
  s.scratch_->counter_of.push_back(kNoNode);
}

Builder::~Builder() {
  // Covers a view that throws or returns early: without it building_ would stay set and the next
  // Builder would fail its check.
  if (!finished_) finish();
}

WidgetId Builder::root() const {
  return state_.root();
}

// Key, tooltip and drop target wait here for the next widget. add() consumes them; reuse() drops
// them when it succeeds and leaves them for the following add() when it does not.
Builder& Builder::key(Key k) {
  next_key_ = std::move(k);
  return *this;
}

Builder& Builder::tooltip(std::string_view text) {
  next_tooltip_.assign(text);
  return *this;
}

Builder& Builder::drop_target() {
  next_drop_target_ = true;
  return *this;
}

WidgetId Builder::add(WidgetId parent, Kind kind, Props props, const Style* style, Where where) {
  base::expects(!finished_, "a widget was added after its frame was finished", where);
  WindowState& s = state_;
  Frame& f = s.frames_[s.current_];
  const Frame& prev = s.frames_[s.current_ ^ 1];
  WindowState::Scratch& sc = *s.scratch_;

  std::optional<Key> key = std::move(next_key_);
  // Moving from an optional leaves it engaged, so without the reset the next widget would seem to
  // have a key as well.
  next_key_.reset();
  std::optional<std::uint64_t> fingerprint = next_fingerprint_;
  next_fingerprint_.reset();

  // The parent must be a container built in this frame.
  std::uint32_t p = kNoNode;
  // Ids live on across frames, so a live slot is not enough: the parent must also have been
  // claimed in this frame, or its node index would refer to the old tree.
  if (auto* ps = s.live_slot(parent); ps && ps->claimed == f.number) p = ps->node;
  if (p == kNoNode || !is_container(f.nodes[p].kind)) {
    s.diagnostics_.push_back(
        {fmt::format("a {} was added under a widget that is not a container of this frame",
                     kind_name(kind)),
         where, where});
    // Falls back to the root, so the caller still gets a usable id and the fault shows up as a
    // diagnostic.
    p = 0;
  }

  // The index this node will have once it is pushed at the end. It is stored in the key table, the
  // slot and the links before then, so no other node may be pushed in between.
  const std::uint32_t index = static_cast<std::uint32_t>(f.nodes.size());
  std::uint32_t ordinal = 0;
  if (!key) {
    // Ordinals count unkeyed children by kind under one parent: a text, a button and a text get 0,
    // 0 and 1. Keyed children do not count, so adding one leaves its neighbours' ordinals alone.
    // The counters are made on the first unkeyed child.
    std::uint32_t& ci = sc.counter_of[p];
    if (ci == kNoNode) {
      ci = static_cast<std::uint32_t>(sc.counters.size());
      sc.counters.emplace_back();
      sc.counters.back().fill(0);
    }
    ordinal = sc.counters[ci][static_cast<std::size_t>(kind)]++;
  }

  // A duplicate key is reported but the widget is still built. The first one has already claimed
  // its old slot, so claimable() keeps the second from sharing it.
  if (key) (void)claim_key(p, *key, index, where);

  // Find this widget in the previous frame: first the next child in order, else by hash.
  auto matches = [&](const Node& c) {
    if (c.kind != kind) return false;
    if (key) return c.keyed() && prev.keys[c.key] == *key;
    return !c.keyed() && c.ordinal == ordinal;
  };
  // Rejects an old widget whose slot was freed, given to another widget or already taken in this
  // frame, so no two nodes end up with the same id.
  auto claimable = [&](const Node& c) {
    const auto& slot = s.slots_[c.id.slot];
    return slot.live && slot.generation == c.id.generation && slot.claimed != f.number;
  };
  std::uint32_t found = kNoNode;
  bool in_order = false;
  // A parent that is new in this frame has no old children, so its children are created without a
  // search.
  const std::uint32_t pp = f.nodes[p].prev;
  if (pp != kNoNode) {
    std::uint32_t c = sc.cursor[p];
    if (c != kNoNode && matches(prev.nodes[c]) && claimable(prev.nodes[c])) {
      found = c;
      in_order = true;
    } else {
      // The hash index of the old parent's children is built on the first miss and kept for the
      // rest of the build, so a tree that keeps its order does not pay for it. reuse() shares it.
      auto [idx, made] = sc.index.try_emplace(pp);
      if (made) {
        for (std::uint32_t k = prev.nodes[pp].first_child; k != kNoNode;
             k = prev.nodes[k].next_sibling)
          idx->second.emplace(match_hash(prev, prev.nodes[k]), k);
      }
      std::uint64_t h = key ? (key->hash() ^ kKeyedTag) : unkeyed_hash(kind, ordinal);
      // Equal hashes are only candidates; kind, key or ordinal and the slot are checked again for
      // each.
      auto [lo, hi] = idx->second.equal_range(h);
      for (auto it = lo; it != hi; ++it) {
        if (matches(prev.nodes[it->second]) && claimable(prev.nodes[it->second])) {
          found = it->second;
          break;
        }
      }
    }
    // Without a match the cursor stays put. With old children A, B and new ones A, X, B, the new X
    // misses and B is still found in order. With A, B, C becoming A, C, the search finds C and the
    // cursor moves past it.
    if (found != kNoNode) sc.cursor[p] = prev.nodes[found].next_sibling;
  }

  Node n;
  n.kind = kind;
  n.parent = p;
  // The key is moved into the frame here, so the claim and the search above, which read it, have
  // to come first.
  if (key) {
    n.key = static_cast<std::uint32_t>(f.keys.size());
    f.keys.push_back(std::move(*key));
  }
  n.ordinal = ordinal;
  if (!next_tooltip_.empty()) {
    n.tooltip = static_cast<std::uint32_t>(f.tooltips.size());
    f.tooltips.push_back(std::move(next_tooltip_));
    next_tooltip_.clear();
  }
  // The flag is cleared even when the widget cannot take it, so it does not leak to the next one.
  // Overlays share BoxProps but are refused.
  if (std::exchange(next_drop_target_, false)) {
    if (auto* box = std::get_if<BoxProps>(&props); box && kind != Kind::Overlay)
      box->drop_target = true;
    else if (auto* button = std::get_if<ButtonProps>(&props))
      button->drop_target = true;
    else
      s.diagnostics_.push_back(
          {fmt::format("a {} cannot be a drop target", kind_name(kind)), where, where});
  }
  // Comes after the drop target is set, so that switching it on or off shows as a difference in
  // the props comparison below.
  n.props = std::move(props);
  n.where = where;
  n.fingerprint = fingerprint.value_or(0);
  if (style && !(*style == Style{})) {
    n.style = static_cast<std::uint32_t>(f.styles.size());
    f.styles.push_back(*style);
  }

  WindowState::Slot* slot = nullptr;
  if (found != kNoNode) {
    const Node& old = prev.nodes[found];
    n.id = old.id;
    n.prev = found;
    slot = &s.slots_[old.id.slot];
    // Compares the styles themselves, since the indices belong to two separate frames and may
    // differ for equal styles.
    const bool same_style = prev.styles[old.style] == f.styles[n.style];
    if (!same_style) n.changes |= kRestyled;
    if (!same_style || slot->dirty || !(old.props == n.props) ||
        prev.tooltip_of(old) != f.tooltip_of(n))
      n.changes |= kUpdated;
    // A match away from the cursor means that the order of siblings changed, so the parent has to
    // be laid out again even if the child itself is the same.
    if (!in_order) f.nodes[p].changes |= kRelayout;
  } else {
    std::uint32_t slot_index;
    if (!s.free_.empty()) {
      // A freed slot already had its generation raised in finish(), so the id made below differs
      // from the one its former widget had.
      slot_index = s.free_.back();
      s.free_.pop_back();
    } else {
      slot_index = static_cast<std::uint32_t>(s.slots_.size());
      s.slots_.emplace_back();
    }
    slot = &s.slots_[slot_index];
    slot->live = true;
    n.id = WidgetId{slot->generation, slot_index};
    n.changes |= kCreated;
    f.nodes[p].changes |= kRelayout;
  }
  // From here the widget counts as built: children can name it as parent, and a second match is
  // refused. dirty is cleared only after the comparison above has read it.
  slot->claimed = f.number;
  slot->node = index;
  slot->dirty = false;

  // Fields keep their text in the slot; a plain field can be given its text from the view.
  FieldProps* fp = std::get_if<FieldProps>(&n.props);
  if (auto* ep = std::get_if<EditorProps>(&n.props)) fp = &ep->field;
  if (auto* preview = std::get_if<PreviewProps>(&n.props)) {
    // A preview keeps the flipped boxes and activated link of its current document only.
    const auto* old =
        found != kNoNode ? std::get_if<PreviewProps>(&prev.nodes[found].props) : nullptr;
    if (!old || old->doc != preview->doc) slot->field.reset();
  } else if (fp) {
    // A field that switches between secret and plain starts with fresh state, so text does not
    // cross from one to the other. Only a plain field is seeded with the view's text, with the
    // caret at its end: "abc" gives 3, 3.
    if (!slot->field || slot->field->is_secret != fp->secret) {
      slot->field = std::make_unique<WindowState::FieldState>();
      slot->field->is_secret = fp->secret;
      if (!fp->secret && fp->text) {
        slot->field->text = *fp->text;
        auto end = static_cast<std::uint32_t>(slot->field->text.size());
        slot->field->caret = {end, end};
      }
    } else if (!std::holds_alternative<EditorProps>(n.props) && !fp->secret && fp->text &&
               slot->field->text != *fp->text) {
      // The view's text differs from the slot's, so the view wins: the caret goes to the end, the
      // revision rises and the id is queued in text_pushes_. Equal text leaves the caret alone.
      // Editors do not get here; their text counts only when the state is created.
      slot->field->text = *fp->text;
      auto end = static_cast<std::uint32_t>(slot->field->text.size());
      slot->field->caret = {end, end};
      ++slot->field->revision;
      s.text_pushes_.push_back(n.id);
    }
  } else if (slot->field) {
    slot->field.reset();
  }

  // Link under the parent.
  Node& parent_node = f.nodes[p];
  if (parent_node.last_child == kNoNode)
    parent_node.first_child = index;
  else
    f.nodes[parent_node.last_child].next_sibling = index;
  parent_node.last_child = index;
  ++parent_node.child_count;

  // Starts the search for this node's own children at the first old child, or at nothing for a new
  // widget.
  sc.cursor.push_back(n.prev != kNoNode ? prev.nodes[n.prev].first_child : kNoNode);
  sc.counter_of.push_back(kNoNode);
  WidgetId id = n.id;
  f.nodes.push_back(std::move(n));
  return id;
}

// Takes over a keyed child of the same parent with its whole subtree when the fingerprint is
// unchanged. An empty result means that the caller has to build the subtree itself.
std::optional<WidgetId> Builder::reuse(WidgetId parent, const Key& key, std::uint64_t fingerprint,
                                       Where where) {
  base::expects(!finished_, "a widget was added after its frame was finished", where);
  WindowState& s = state_;
  Frame& f = s.frames_[s.current_];
  Frame& prev = s.frames_[s.current_ ^ 1];
  WindowState::Scratch& sc = *s.scratch_;

  std::uint32_t p = kNoNode;
  if (auto* ps = s.live_slot(parent); ps && ps->claimed == f.number) p = ps->node;
  // Unlike add(), there is no fallback to the root and no diagnostic here: with a bad or new
  // parent there is nothing to take over.
  if (p == kNoNode || f.nodes[p].prev == kNoNode) return std::nullopt;
  const std::uint32_t pp = f.nodes[p].prev;

  // Find the keyed child of any kind in the previous frame.
  std::uint32_t found = kNoNode;
  bool in_order = false;
  // The kind is not compared; key and fingerprint decide. Nodes built without a fingerprint hold
  // 0, so a real fingerprint must not be 0.
  auto fits = [&](const Node& c) {
    if (!c.keyed() || !(prev.keys[c.key] == key) || c.fingerprint != fingerprint) return false;
    const auto& slot = s.slots_[c.id.slot];
    return slot.live && slot.generation == c.id.generation && slot.claimed != f.number;
  };
  std::uint32_t c = sc.cursor[p];
  if (c != kNoNode && fits(prev.nodes[c])) {
    found = c;
    in_order = true;
  } else {
    auto [idx, made] = sc.index.try_emplace(pp);
    if (made) {
      for (std::uint32_t k = prev.nodes[pp].first_child; k != kNoNode;
           k = prev.nodes[k].next_sibling)
        idx->second.emplace(match_hash(prev, prev.nodes[k]), k);
    }
    auto [lo, hi] = idx->second.equal_range(key.hash() ^ kKeyedTag);
    for (auto it = lo; it != hi; ++it)
      if (fits(prev.nodes[it->second])) {
        found = it->second;
        break;
      }
  }
  if (found == kNoNode) return std::nullopt;
  const std::uint32_t first = found;
  // finish() of the last frame set end to one past the highest index in the subtree, so the loops
  // below run over a range and need no tree walk.
  const std::uint32_t last = prev.nodes[found].end;
  // A field the user typed into must be drawn again, so such a subtree is built anew.
  for (std::uint32_t i = first; i < last; ++i)
    if (s.slots_[prev.nodes[i].id.slot].dirty) return std::nullopt;

  // Comes after the other reasons to refuse. A claim made earlier would stay in the table and
  // point to a node that was not pushed.
  if (!claim_key(p, key, static_cast<std::uint32_t>(f.nodes.size()), where)) return std::nullopt;

  next_key_.reset();
  next_tooltip_.clear();
  next_drop_target_ = false;
  sc.cursor[p] = prev.nodes[found].next_sibling;
  const auto base = static_cast<std::uint32_t>(f.nodes.size());
  // Maps old indices to new ones by a fixed offset: with first 5 and base 8, old node 7 becomes
  // 10. kNoNode must pass through unchanged.
  auto shift = [&](std::uint32_t i) { return i == kNoNode ? kNoNode : i - first + base; };
  for (std::uint32_t i = first; i < last; ++i) {
    // Moves the contents out of the old frame instead of copying them, so the old props of this
    // range must not be read afterwards.
    Node n = std::move(prev.nodes[i]);
    prev.nodes[i].id = n.id;  // kept so the end of the frame sees the slot as taken
    n.prev = i;
    n.parent = (i == first) ? p : shift(n.parent);
    n.first_child = shift(n.first_child);
    n.last_child = shift(n.last_child);
    // The top node's old sibling may not follow it in this frame; the next child added under the
    // parent sets this link. Links inside the subtree are kept.
    n.next_sibling = (i == first) ? kNoNode : shift(n.next_sibling);
    n.end = n.end - first + base;
    // Replaces the old flags. finish() skips its own checks for nodes marked this way, as their
    // end and child count already hold.
    n.changes = kReused;
    if (n.keyed()) {
      // Keys, tooltips and styles are stored per frame, so each index has to be rewritten to the
      // place in the new frame's list.
      f.keys.push_back(std::move(prev.keys[n.key]));
      n.key = static_cast<std::uint32_t>(f.keys.size() - 1);
    }
    if (n.tooltip != kNoNode) {
      f.tooltips.push_back(std::move(prev.tooltips[n.tooltip]));
      n.tooltip = static_cast<std::uint32_t>(f.tooltips.size() - 1);
    }
    if (n.style != 0) {
      auto st = static_cast<std::uint32_t>(f.styles.size());
      f.styles.push_back(prev.styles[n.style]);
      n.style = st;
    }
    auto& slot = s.slots_[n.id.slot];
    slot.claimed = f.number;
    slot.node = shift(i);
    // Placeholders that keep both lists in step with f.nodes.
    sc.cursor.push_back(kNoNode);
    sc.counter_of.push_back(kNoNode);
    f.nodes.push_back(std::move(n));
  }
  Node& parent_node = f.nodes[p];
  if (parent_node.last_child == kNoNode)
    parent_node.first_child = base;
  else
    f.nodes[parent_node.last_child].next_sibling = base;
  parent_node.last_child = base;
  ++parent_node.child_count;
  // A subtree taken over in order leaves its parent unmarked, so a frame made of such subtrees can
  // still count as unchanged.
  if (!in_order) parent_node.changes |= kRelayout;
  return f.nodes[base].id;
}

// Records the key for this parent and returns true on its first use. On a second use it reports
// both source positions and returns false; add() carries on regardless, while reuse() gives up.
bool Builder::claim_key(std::uint32_t parent, const Key& key, std::uint32_t node, Where where) {
  WindowState& s = state_;
  const Frame& f = s.frames_[s.current_];
  const std::uint32_t other = s.scratch_->keyed.find_or_insert(parent_key(parent, key), node);
  if (other == kNoNode || !f.nodes[other].keyed() || !(f.keys[f.nodes[other].key] == key))
    return true;
  // A key used twice under one parent is a fault of the view: say where both were built.
  const Node& first = f.nodes[other];
  s.diagnostics_.push_back(
      {fmt::format("two widgets share the id of key {} under {}: built at {} and at {}",
                   key.describe(), describe_path(f, parent), where_text(first.where),
                   where_text(where)),
       first.where, where});
  return false;
}

// Gives the next add() its key and fingerprint, so that a later frame can reuse() the subtree.
// check_cached() then verifies the id that was built.
void Builder::expect_cached(const Key& key, std::uint64_t fingerprint) {
  next_key_ = key;
  next_fingerprint_ = fingerprint;
}

void Builder::check_cached(WidgetId parent, WidgetId id, const Key& key, Where where) {
  // Drops a fingerprint that no add() consumed, which would otherwise end up on an unrelated
  // widget.
  next_fingerprint_.reset();
  const Node* n = state_.node(id);
  const bool ok = n && n->keyed() && state_.frame().keys[n->key] == key && n->fingerprint != 0 &&
                  state_.parent(id) == parent;
  if (!ok) {
    state_.diagnostics_.push_back(
        {fmt::format("the cached subtree {} was not built directly under its parent with its key",
                     key.describe()),
         where, where});
    // Never take a wrongly built subtree over: forget its fingerprint.
    if (n) const_cast<Node*>(n)->fingerprint = 0;
  }
}

WidgetId Builder::column(WidgetId parent, const Style& style, Where w) {
  return add(parent, Kind::Column, BoxProps{}, &style, w);
}
WidgetId Builder::row(WidgetId parent, const Style& style, Where w) {
  return add(parent, Kind::Row, BoxProps{}, &style, w);
}
WidgetId Builder::scroll(WidgetId parent, const Style& style, Where w) {
  return add(parent, Kind::Scroll, BoxProps{}, &style, w);
}
WidgetId Builder::overlay(WidgetId parent, const Style& style, bool dismissable, Where w) {
  return add(parent, Kind::Overlay, BoxProps{dismissable}, &style, w);
}
// The text is copied into the props, so the caller's string need not outlive the call. A null
// style, as here, means style 0.
WidgetId Builder::text(WidgetId parent, std::string_view text, const TextStyle& style, Where w) {
  return add(parent, Kind::Text, TextProps{std::string(text), style, {}}, nullptr, w);
}
WidgetId Builder::marked_text(WidgetId parent, std::string_view text, std::vector<TextMark> marks,
                              const TextStyle& style, Where w) {
  return add(parent, Kind::Text, TextProps{std::string(text), style, std::move(marks)}, nullptr, w);
}
WidgetId Builder::button(WidgetId parent, std::string_view label, const ButtonOptions& o,
                         const Style& style, Where w) {
  return add(parent, Kind::Button,
             ButtonProps{std::string(label), o.look, o.enabled, o.chosen, o.focusable, o.draggable},
             &style, w);
}
WidgetId Builder::icon(WidgetId parent, const Icon& icon, float size, Paint tint,
                       const Style& style, Where w) {
  return add(parent, Kind::Icon, IconProps{icon, size, tint}, &style, w);
}
WidgetId Builder::image(WidgetId parent, const RgbaImage& image, float width, float height,
                        const Style& style, Where w) {
  return add(parent, Kind::Image, ImageProps{image, width, height}, &style, w);
}

namespace {
FieldProps field_props(const FieldOptions& o) {
  FieldProps p;
  p.placeholder.assign(o.placeholder);
  // Text given for a secret field is dropped here. With no text at all, add() leaves what the slot
  // already holds.
  if (o.text && !o.secret) p.text = std::string(*o.text);
  p.secret = o.secret;
  p.masked = o.masked;
  p.enabled = o.enabled;
  p.width = o.width;
  p.height = o.height;
  return p;
}
}  // namespace

WidgetId Builder::text_field(WidgetId parent, const FieldOptions& o, const Style& style, Where w) {
  WidgetId id = add(parent, Kind::TextField, field_props(o), &style, w);
  // Needs the id, so it follows add(). It asks again in each frame whose options still set focus.
  if (o.focus) state_.request_focus(id);
  return id;
}
WidgetId Builder::text_area(WidgetId parent, const FieldOptions& o, const Style& style, Where w) {
  WidgetId id = add(parent, Kind::TextArea, field_props(o), &style, w);
  if (o.focus) state_.request_focus(id);
  return id;
}
WidgetId Builder::markdown_editor(WidgetId parent, const EditorOptions& o, const Style& style,
                                  Where w) {
  EditorProps p;
  p.field.placeholder.assign(o.placeholder);
  // Seeds the editor when its state is first created; later frames may pass other text without
  // replacing what the user wrote.
  if (o.text) p.field.text = std::string(*o.text);
  p.field.height = o.height;
  p.trigger.assign(o.trigger);
  WidgetId id = add(parent, Kind::MarkdownEditor, std::move(p), &style, w);
  if (o.focus) state_.request_focus(id);
  return id;
}

WidgetId Builder::markdown_preview(WidgetId parent, std::shared_ptr<const MarkdownDoc> doc,
                                   const PreviewStyle& look, const Style& style, Where w) {
  return add(parent, Kind::MarkdownPreview, PreviewProps{std::move(doc), look}, &style, w);
}

// The popup's place in the tree comes from parent; the editor it belongs to is just an id kept in
// its props and is not checked here.
WidgetId Builder::completion_popup(WidgetId parent, WidgetId editor,
                                   std::vector<CompletionRow> rows, int highlighted,
                                   std::string_view empty_text, Where w) {
  return add(parent, Kind::CompletionPopup,
             PopupProps{editor, std::move(rows), highlighted, std::string(empty_text)}, nullptr, w);
}

WidgetId Builder::check_box(WidgetId parent, std::string_view label, bool on,
                            const ToggleOptions& o, Where w) {
  return add(parent, Kind::CheckBox,
             ToggleProps{std::string(label), std::string(o.description), on, o.enabled}, nullptr,
             w);
}
WidgetId Builder::toggle_switch(WidgetId parent, std::string_view label, bool on,
                                const ToggleOptions& o, Where w) {
  return add(parent, Kind::Switch,
             ToggleProps{std::string(label), std::string(o.description), on, o.enabled}, nullptr,
             w);
}
WidgetId Builder::dropdown(WidgetId parent, std::span<const std::string> labels, int chosen,
                           const ChoiceOptions& o, Where w) {
  ChoiceProps p;
  p.labels.assign(labels.begin(), labels.end());
  p.chosen = chosen;
  p.enabled = o.enabled;
  p.width = o.width;
  return add(parent, Kind::Dropdown, std::move(p), nullptr, w);
}
WidgetId Builder::segmented(WidgetId parent, std::span<const Segment> segments, int chosen,
                            const ChoiceOptions& o, Where w) {
  ChoiceProps p;
  bool any_icon = false;
  for (const auto& s : segments) {
    p.labels.push_back(s.label);
    any_icon = any_icon || !s.icon.empty();
  }
  // Icons are either absent or as many as the labels, so both can share an index: three segments
  // with one icon give three entries, two of them empty.
  if (any_icon)
    for (const auto& s : segments) p.icons.push_back(s.icon);
  p.chosen = chosen;
  p.enabled = o.enabled;
  p.width = o.width;
  return add(parent, Kind::Segmented, std::move(p), nullptr, w);
}
WidgetId Builder::slider(WidgetId parent, const SliderOptions& o, const Style& style, Where w) {
  return add(parent, Kind::Slider, SliderProps{o.min, o.max, o.step, o.value, o.enabled}, &style,
             w);
}
WidgetId Builder::number_field(WidgetId parent, const NumberOptions& o, const Style& style,
                               Where w) {
  return add(parent, Kind::NumberField,
             NumberProps{o.min, o.max, o.step, o.value, o.decimals, o.enabled}, &style, w);
}
WidgetId Builder::menu(WidgetId parent, std::vector<MenuEntry> entries, MenuAnchor anchor,
                       Where w) {
  return add(parent, Kind::Menu, MenuProps{std::move(entries), anchor}, nullptr, w);
}

// An invalid id or an empty chord is ignored. finish() compares the whole list with the last
// frame's, so a binding added, dropped or moved marks the frame as changed.
void Builder::bind_keys(WidgetId id, Chord chord) {
  if (!id.valid() || chord == Chord{}) return;
  state_.frames_[state_.current_].widget_keys.push_back({id, chord});
}

// Keeps one entry for each set id: installing a set again replaces the earlier one in its place. A
// null set is ignored.
void Builder::install(std::shared_ptr<const ActionSet> actions) {
  if (!actions) return;
  Frame& f = state_.frames_[state_.current_];
  for (auto& a : f.actions)
    if (a.set_id == actions->set_id()) {
      // Must be read before the pointer is moved on the next line.
      a.revision = actions->revision();
      a.set = std::move(actions);
      return;
    }
  // Elements in braces are evaluated from left to right, so the id and revision are read before
  // the move.
  f.actions.push_back({actions->set_id(), actions->revision(), std::move(actions)});
}

void Builder::wake_at(Instant when) {
  if (wake_) wake_(when);
}

// Safe to call twice: run_frame() calls it and the destructor checks again.
void Builder::finish() {
  if (finished_) return;
  finished_ = true;
  WindowState& s = state_;
  s.building_ = false;
  Frame& f = s.frames_[s.current_];
  const Frame& prev = s.frames_[s.current_ ^ 1];

  // Widgets of the last frame that were not built again are gone; their slots get a new
  // generation at once, so their ids stop naming anything.
  for (const Node& n : prev.nodes) {
    auto& slot = s.slots_[n.id.slot];
    // Skips widgets that were built again or taken over by reuse(), whose slots carry this frame's
    // number, and slots that have already moved on to another generation.
    if (slot.generation != n.id.generation || !slot.live || slot.claimed == f.number) continue;
    slot.live = false;
    slot.dirty = false;
    slot.list_open = false;
    slot.node = kNoNode;
    if (slot.field) {
      slot.field->secret.clear();
      slot.field.reset();
    }
    slot.graph.reset();
    // When the counter wraps it goes to 1, so a recycled slot does not hand out generation 0.
    if (++slot.generation == 0) slot.generation = 1;
    s.free_.push_back(n.id.slot);
    f.freed.push_back(n.id);
  }
  // Has to follow the loop, since raising the generation is what makes the focused id stop
  // existing.
  if (!s.exists(s.focused_)) s.focused_ = {};

  // The sizes are compared first, so the loop below can index both action lists. Actions count as
  // equal by set id and revision, without looking inside the sets.
  bool changed = !f.freed.empty() || f.actions.size() != prev.actions.size() ||
                 f.widget_keys != prev.widget_keys;
  for (std::size_t i = 0; !changed && i < f.actions.size(); ++i)
    changed = f.actions[i].set_id != prev.actions[i].set_id ||
              f.actions[i].revision != prev.actions[i].revision;

  // Children come after their parents, so one backward pass gives every subtree its end.
  for (std::uint32_t i = static_cast<std::uint32_t>(f.nodes.size()); i-- > 0;) {
    Node& n = f.nodes[i];
    if (!(n.changes & kReused)) {
      // Catches children dropped from the end of a list: A, B becoming A matches in order and sets
      // no flag in add(), but the count falls from 2 to 1.
      if (n.prev != kNoNode && n.child_count != prev.nodes[n.prev].child_count)
        n.changes |= kRelayout;
      if (n.changes) changed = true;
      n.end = std::max(n.end, i + 1);
    }
    if (n.parent != kNoNode) f.nodes[n.parent].end = std::max(f.nodes[n.parent].end, n.end);
  }
  // The first frame has nothing to compare with, so it always counts as changed.
  if (f.nodes[0].prev == kNoNode) {
    f.nodes[0].changes |= kCreated;
    changed = true;
  }
  f.changed = changed;
}

}  // namespace tovarn::ui
