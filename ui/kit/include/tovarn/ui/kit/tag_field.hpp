#pragma once
// A token field for tags: the committed tags as chips, each with a remove button, and an entry
// for the next one, all in one wrapping row; below it, while the user types, the suggestions
// that match.
//
// The owner keeps the `TagField` (the tags, the suggestions, how a typed tag is cleaned) and
// calls `view` every frame and `events` in its update:
//
//   TagField tags({"mail"}, "work, email");
//   tags.set_normalizer([](std::string_view t) { return my_normal_form(t); });
//   tags.set_suggestions(all_tags);
//   ...view:   tags.view(b, form, Key("edit", n));
//   ...update: for (const TagEvent& e : tags.events(state, events)) ...;  // then tags.tags()
//          or: if (auto list = tags.changed_tags(state, events)) save(*list);
//
// Typing: a separator character (by default "," and space) ends the tag typed before it, so a
// pasted "a, b, c" gives the chips a and b and leaves c in the entry; Enter ends it too, or takes
// the suggestion chosen with the Up and Down keys. Backspace in an empty entry removes the last
// chip. A typed tag goes through the normaliser before it becomes a chip; one that normalises to
// nothing, or to a tag already there, is dropped (and the entry emptied all the same).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/id.hpp"

namespace tovarn::ui {

enum class TagEventKind : std::uint8_t {
  Added,    // a chip was added: typed and ended, or a suggestion taken (see `suggested`)
  Removed,  // a chip was removed: its remove button, or Backspace in an empty entry
  Typed,    // the text still being typed changed (not counting the separators that ended a tag)
};

struct TagEvent {
  TagEventKind kind = TagEventKind::Added;
  std::string text{};      // the tag added or removed; for Typed the entry's text
  bool suggested = false;  // Added: the tag was taken from the suggestions
  friend bool operator==(const TagEvent&, const TagEvent&) = default;
};

struct TagFieldOptions {
  bool enabled = true;
  bool focus = false;  // take the keyboard focus, caret at the end of the entry
};

// The key of a tag's chip, under the field's row; its remove button is the chip's only button.
Key tag_chip_key(std::string_view tag);

class TagField {
 public:
  // The stored form of a typed tag, or none when nothing is left of it.
  using Normalizer = std::function<std::optional<std::string>(std::string_view)>;

  // Without a normaliser a typed tag is only trimmed of white space.
  explicit TagField(std::vector<std::string> tags = {}, std::string placeholder = {});

  // Builds the field under `parent`, keyed `key` on its outermost widget (so its entry keeps its
  // text while the key stays); returns the entry's id.
  WidgetId view(Builder& b, WidgetId parent, const Key& key, const TagFieldOptions& options = {});

  // What the user did to the field in this frame, in order. Ending a tag rewrites the entry, so
  // this takes the window state to write to. Nothing when the view did not build the field in
  // the last frame.
  std::vector<TagEvent> events(WindowState& state, std::span<const Event> events);

  // `events`, for an owner that keeps only the list: the whole list when a chip was added or
  // removed in this frame, none otherwise.
  std::optional<std::vector<std::string>> changed_tags(WindowState& state,
                                                       std::span<const Event> events);

  [[nodiscard]] const std::vector<std::string>& tags() const { return tags_; }
  // Replaces the chips (the owner's own normal form of the list, or a reload); the entry stays.
  void set_tags(std::vector<std::string> tags) { tags_ = std::move(tags); }
  // The text typed and not yet ended, as the entry holds it.
  [[nodiscard]] std::string_view entry(const WindowState& state) const;
  // The chips followed by what the entry holds, split at the separators and normalised, as a save
  // that does not wait for Enter reads them.
  [[nodiscard]] std::vector<std::string> tags_with_entry(const WindowState& state) const;

  void set_normalizer(Normalizer normalizer) { normalizer_ = std::move(normalizer); }
  void set_suggestions(std::vector<std::string> suggestions) {
    suggestions_ = std::move(suggestions);
  }
  // Each byte is a separator; only ASCII ones count.
  void set_separators(std::string separators) { separators_ = std::move(separators); }
  void set_placeholder(std::string placeholder) { placeholder_ = std::move(placeholder); }
  // A muted caption before the chips; none when empty.
  void set_label(std::string label) { label_ = std::move(label); }

  [[nodiscard]] const std::vector<std::string>& suggestions() const { return suggestions_; }
  [[nodiscard]] const std::string& separators() const { return separators_; }
  [[nodiscard]] const std::string& placeholder() const { return placeholder_; }
  [[nodiscard]] const std::string& label() const { return label_; }

  // The suggestions shown for this entry text: those not yet chips that start with the typed
  // tag's normal form, then those that hold it elsewhere, at most eight; none for an empty entry.
  [[nodiscard]] std::vector<std::string> matching(std::string_view entry) const;
  // The suggestions the last frame showed, and the one Up and Down chose (none: the entry itself).
  [[nodiscard]] const std::vector<std::string>& shown_suggestions() const { return shown_; }
  [[nodiscard]] std::optional<std::size_t> highlighted() const { return highlight_; }

  [[nodiscard]] bool built(const WindowState& state) const;
  [[nodiscard]] WidgetId input() const { return input_; }

 private:
  std::optional<std::string> normalize(std::string_view typed) const;
  // Adds a normalised tag unless it is there already; whether it was added.
  bool add(std::string tag);
  bool is_separator(char c) const;

  std::vector<std::string> tags_{};
  std::vector<std::string> suggestions_{};
  std::string separators_ = ", ";
  std::string placeholder_{};
  std::string label_{};
  Normalizer normalizer_{};

  // What the last view built, for reading the events of the next frame.
  WidgetId input_{};
  std::vector<WidgetId> removers_{};     // one per chip, in the order of `tags_` then
  std::vector<std::string> removing_{};  // the tag each remover removes
  std::vector<WidgetId> suggestion_buttons_{};
  std::vector<std::string> shown_{};
  std::optional<std::size_t> highlight_{};
  std::uint64_t built_frame_ = 0;
  std::string seen_entry_{};  // the entry as the last update (or view) left it
};

}  // namespace tovarn::ui
