/*
 * Edits a list of tags shown as removable chips, with an entry field and suggestions. view() draws
 * all of this and records which button belongs to which tag. events() changes the tag list,
 * rewrites the entry and reports each step, so it needs a view() in the same frame. The entry's
 * text lives in the window state, and seen_entry_ remembers what it was after the last call.
 */
#include "tovarn/ui/kit/tag_field.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "tovarn/text/text.hpp"

namespace tovarn::ui {
namespace {

constexpr std::size_t kMostSuggestions = 8;

}  // namespace

Key tag_chip_key(std::string_view tag) {
  return {"tag", tag};
}

TagField::TagField(std::vector<std::string> tags, std::string placeholder)
    : tags_(std::move(tags)), placeholder_(std::move(placeholder)) {}

bool TagField::is_separator(char c) const {
  // Only ASCII bytes can separate tags, so a multi-byte UTF-8 character is never cut in the
  // middle.
  return static_cast<unsigned char>(c) < 0x80 && separators_.find(c) != std::string::npos;
}

std::optional<std::string> TagField::normalize(std::string_view typed) const {
  // A custom normalizer replaces the trimming entirely. No value means that the text makes no tag.
  if (normalizer_) return normalizer_(typed);
  std::string_view t = text::trim(typed);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool TagField::add(std::string tag) {
  if (std::ranges::find(tags_, tag) != tags_.end()) return false;
  tags_.push_back(std::move(tag));
  return true;
}

std::string_view TagField::entry(const WindowState& state) const {
  return state.exists(input_) ? state.text(input_) : std::string_view();
}

// Gives the tags as they would be if the entry were finished now, without changing the field or
// the list.
std::vector<std::string> TagField::tags_with_entry(const WindowState& state) const {
  std::vector<std::string> out = tags_;
  std::string_view rest = entry(state);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    if (auto tag = normalize(rest.substr(0, end)); tag && std::ranges::find(out, *tag) == out.end())
      out.push_back(std::move(*tag));
    // Steps over the tag and its separator. With a comma as separator, "red,blue" first drops 4
    // bytes; the last part has no separator, so min(5, 4) keeps the cut within the text.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return out;
}

// Lists suggestions that start with the typed text before those that only contain it, at most
// eight in all. For "ar", the suggestions "car" and "art" come out as "art", "car". Existing tags
// and repeated suggestions are skipped.
std::vector<std::string> TagField::matching(std::string_view typed) const {
  std::vector<std::string> out;
  auto normal = normalize(typed);
  if (!normal) return out;
  // Lower-cased copies stay in zeroing buffers: tags can say more than their owner would like.
  const base::SecretString needle = text::to_lower(*normal);
  std::vector<std::string> inside;
  for (const std::string& s : suggestions_) {
    if (out.size() >= kMostSuggestions) break;
    if (std::ranges::find(tags_, s) != tags_.end() || std::ranges::find(out, s) != out.end() ||
        std::ranges::find(inside, s) != inside.end())
      continue;
    const base::SecretString l = text::to_lower(s);
    if (l.view().starts_with(needle.view()))
      out.push_back(s);
    else if (l.view().find(needle.view()) != std::string_view::npos &&
             inside.size() < kMostSuggestions)
      inside.push_back(s);
  }
  for (std::string& s : inside) {
    if (out.size() >= kMostSuggestions) break;
    out.push_back(std::move(s));
  }
  return out;
}

bool TagField::built(const WindowState& state) const {
  return input_.valid() && built_frame_ == state.frame_number() && state.exists(input_);
}

WidgetId TagField::view(Builder& b, WidgetId parent, const Key& key, const TagFieldOptions& o) {
  const WindowState& state = b.state();
  b.key(key);
  WidgetId column = b.column(parent, Style{}.spacing(6));
  if (!label_.empty()) b.text(column, label_, TextStyle{}.role(Role::Muted).sized(13));
  b.key("chips");
  WidgetId row = b.row(column, Style{}.wrapping().spacing(6).align_items(Align::Center));

  removers_.clear();
  removing_.clear();
  std::unordered_set<std::string_view> keyed;
  for (const std::string& tag : tags_) {
    // A list handed in with a repeat still draws; only the first copy is found by its key.
    if (keyed.insert(tag).second) b.key(tag_chip_key(tag));
    Style chip;
    chip.padding = {10, 4, 3, 3};
    chip.gap = 2;
    chip.radius = 12;
    chip.shrink = 0;
    chip.align = Align::Center;
    chip.background = Paint::of(Role::Selection);
    WidgetId c = b.row(row, chip);
    b.text(c, tag, TextStyle{}.sized(13));
    b.tooltip("Remove " + tag);
    Style x;
    x.padding = Edges::all(3);
    x.radius = 9;
    x.shrink = 0;
    x.align = Align::Center;
    x.justify = Justify::Center;
    WidgetId remover =
        b.button(c, "", {.look = ButtonLook::Flat, .enabled = o.enabled, .focusable = false}, x);
    b.icon(remover, icons::close(), 12, Paint::of(o.enabled ? Role::Text : Role::Muted));
    removers_.push_back(remover);
    // Shares its index with removers_. The tag's text is kept instead of its position, since
    // positions shift when another tag is removed first.
    removing_.push_back(tag);
  }

  b.key("entry");
  FieldOptions field;
  field.placeholder = placeholder_;
  field.enabled = o.enabled;
  field.focus = o.focus;
  Style entry_style = Style{}.grow_by(1);
  entry_style.min_width = Dim::px(120);
  WidgetId input = b.text_field(row, field, entry_style);
  if (input != input_) {
    // A new entry widget: nothing typed into it has been seen yet.
    seen_entry_.assign(state.text(input));
    highlight_.reset();
  }
  input_ = input;

  suggestion_buttons_.clear();
  const std::string_view typed = state.text(input_);
  // Suggestions show only while an enabled entry has the focus and holds some text.
  if (o.enabled && state.focused() == input_ && !typed.empty())
    shown_ = matching(typed);
  else
    shown_.clear();
  // The list may have become shorter since the highlight was set.
  if (highlight_ && *highlight_ >= shown_.size()) highlight_.reset();
  if (!shown_.empty()) {
    b.key("suggestions");
    WidgetId list = b.row(column, Style{}.wrapping().spacing(4).align_items(Align::Center));
    for (std::size_t i = 0; i < shown_.size(); ++i) {
      b.key(Key("suggestion", shown_[i]));
      suggestion_buttons_.push_back(b.button(
          list, shown_[i], {.look = ButtonLook::Tab, .chosen = highlight_ == i, .focusable = false},
          Style{}.pad(Edges::xy(10, 3))));
    }
  }
  built_frame_ = state.frame_number();
  return input_;
}

std::vector<TagEvent> TagField::events(WindowState& state, std::span<const Event> events) {
  std::vector<TagEvent> out;
  if (!built(state)) return out;
  // Copied, because the code below rewrites the entry and seen_entry_ while these two still stand
  // for the batch's first and last text.
  const std::string start(seen_entry_);
  const std::string final_text(state.text(input_));
  auto is_change = [&](const Event& e) {
    return e.widget == input_ && e.kind == EventKind::TextChanged;
  };
  // Turns each separated part of text into a tag and leaves keep in the entry. Parts that
  // normalize to nothing or repeat a tag add no event.
  auto end_typed = [&](std::string_view text, std::string_view keep) {
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = at;
      while (end < text.size() && !is_separator(text[end])) ++end;
      if (auto tag = normalize(text.substr(at, end - at)); tag && add(*tag))
        out.push_back({TagEventKind::Added, std::move(*tag)});
      at = end + 1;
    }
    // Must come after the loop, because text may be a view of this very entry.
    state.set_text(input_, keep);
    highlight_.reset();
  };
  bool split_done = false;

  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    if (e.widget == input_) {
      if (e.is_key(KeyCode::Backspace)) {
        // The entry's text at the press is known when it is the frame's first or last text;
        // a press that changed nothing is followed by no change of its own.
        bool before = false, after = false, own = false, next_seen = false;
        for (std::size_t j = 0; j < i; ++j) before = before || is_change(events[j]);
        for (std::size_t j = i + 1; j < events.size(); ++j) {
          const Event& n = events[j];
          if (!next_seen && n.widget == input_ &&
              (n.kind == EventKind::TextChanged || n.kind == EventKind::KeyPressed)) {
            next_seen = true;
            own = n.kind == EventKind::TextChanged;
          }
          after = after || is_change(n);
        }
        // Backspace removes a tag only if the entry was already empty at the press. With "a" in
        // the entry, the first press is followed by its own change and removes no tag. A second
        // press after that change sees the empty final text and removes the last tag. With changes
        // on both sides the text is unknown, so no tag is removed.
        const bool empty = !own && (after ? (!before && start.empty())
                                          : (before ? final_text.empty() : start.empty()));
        if (empty && !tags_.empty()) {
          out.push_back({TagEventKind::Removed, tags_.back()});
          tags_.pop_back();
        }
      } else if (e.is_key(KeyCode::Down) && !shown_.empty()) {
        // The first press picks the first suggestion, and further ones stop at the last.
        highlight_ = highlight_ ? std::min(*highlight_ + 1, shown_.size() - 1) : 0;
      } else if (e.is_key(KeyCode::Up) && highlight_) {
        // Going up from the first suggestion drops the highlight, so that submitting uses the
        // typed text again.
        highlight_ = *highlight_ == 0 ? std::nullopt : std::optional(*highlight_ - 1);
      } else if (e.kind == EventKind::Submitted) {
        // A highlighted suggestion wins over the typed text, which is then thrown away.
        if (highlight_ && *highlight_ < shown_.size()) {
          std::string tag = shown_[*highlight_];
          if (add(tag)) out.push_back({TagEventKind::Added, std::move(tag), true});
          state.set_text(input_, "");
          highlight_.reset();
        } else {
          end_typed(state.text(input_), "");
        }
      } else if (is_change(e) && !split_done) {
        // The state holds the frame's last text: split it once.
        split_done = true;
        const std::string now(state.text(input_));
        const auto last =
            std::find_if(now.rbegin(), now.rend(), [&](char c) { return is_separator(c); });
        if (last != now.rend()) {
          // Turns the reverse position into the index of the last separator. For "red,gre" the
          // distance to rend is 4, so cut is 3: "red" becomes a tag and "gre" stays in the entry.
          const std::size_t cut = static_cast<std::size_t>(now.rend() - last) - 1;
          end_typed(std::string_view(now).substr(0, cut), std::string_view(now).substr(cut + 1));
        }
      }
      continue;
    }
    if (e.kind != EventKind::Click) continue;
    if (auto r = std::ranges::find(removers_, e.widget); r != removers_.end()) {
      const std::string& tag = removing_[static_cast<std::size_t>(r - removers_.begin())];
      // An earlier event in this batch may already have removed the tag, and then nothing is
      // reported.
      if (auto t = std::ranges::find(tags_, tag); t != tags_.end()) {
        out.push_back({TagEventKind::Removed, *t});
        tags_.erase(t);
      }
    } else if (auto s = std::ranges::find(suggestion_buttons_, e.widget);
               s != suggestion_buttons_.end()) {
      std::string tag = shown_[static_cast<std::size_t>(s - suggestion_buttons_.begin())];
      if (add(tag)) out.push_back({TagEventKind::Added, std::move(tag), true});
      state.set_text(input_, "");
      highlight_.reset();
      // The click went to a button, so the focus is sent back to the entry for typing the next
      // tag.
      state.request_focus(input_);
    }
  }

  // Compares with the text left after all splitting and clearing, so at most one Typed event
  // comes, and it comes last. Typing "red,gre" thus gives Added for "red" and then Typed for
  // "gre".
  if (std::string_view now = state.text(input_); now != seen_entry_) {
    seen_entry_.assign(now);
    highlight_.reset();
    out.push_back({TagEventKind::Typed, seen_entry_});
  }
  return out;
}

// Handles the batch through events(), so call one or the other for a batch, not both. It returns
// the whole list if a tag was added or removed, and nothing if only the entry changed.
std::optional<std::vector<std::string>> TagField::changed_tags(WindowState& state,
                                                               std::span<const Event> events) {
  const std::vector<TagEvent> done = this->events(state, events);
  const bool changed =
      std::ranges::any_of(done, [](const TagEvent& e) { return e.kind != TagEventKind::Typed; });
  if (!changed) return std::nullopt;
  return tags_;
}

}  // namespace tovarn::ui
