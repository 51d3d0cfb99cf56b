/*
 * Carries tags between the open note and its tag field. refresh_tags fills a new field with the
 * note's tags and offers those of the loaded notes; tag_field_events then compares the field's
 * changed list with the note's, copies it over and saves at once. When the open tags are replaced
 * from elsewhere, refresh_tags has to run again, or the field goes on showing the old ones.
 */
#include "tovarn/notes_app/tags.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "tovarn/notes/note.hpp"
#include "tovarn/notes_app/storage.hpp"

namespace tovarn::notes_app {

std::vector<std::string> all_tags(const NotesApp& app) {
  notes::Tags merged;
  for (const LoadedNote& n : app.loaded_notes)
    if (n.content) notes::note::merge_tags(merged, n.content->tags);
  std::vector<std::string> out;
  out.reserve(merged.size());
  for (const base::SecretString& t : merged) out.emplace_back(t.view());
  return out;
}

std::optional<std::string> normal_tag(std::string_view typed) {
  auto tag = notes::note::normalize_tag(typed);
  if (!tag) return std::nullopt;
  return std::string(tag->view());
}

// Counting openings in the key gives the field a new identity for another opening.
ui::Key tags_key(const NotesApp& app) {
  return {"tags", app.open_count};
}

void refresh_tags(NotesApp& app) {
  std::vector<std::string> tags;
  tags.reserve(app.open.tags.size());
  for (const base::SecretString& t : app.open.tags) tags.emplace_back(t.view());
  ui::TagField field(std::move(tags), std::string(kTagPlaceholder));
  field.set_normalizer(normal_tag);
  field.set_suggestions(all_tags(app));
  field.set_separators(", ");
  field.set_label(std::string(kTagLabel));
  app.tag_field.field = std::move(field);
  // A change reported by the previous field must not be taken for one of this note.
  app.tag_field.output.reset();
}

bool tag_field_events(NotesApp& app, ui::Context& ctx, ui::WindowState& state,
                      std::span<const ui::Event> events) {
  TagFieldView& view = app.tag_field;
  view.output = view.field.changed_tags(state, events);
  if (!view.output || app.open.state == OpenNote::State::None) return false;
  // The same tags in another order count as a change.
  const bool same = std::ranges::equal(
      *view.output, app.open.tags,
      [](const std::string& a, const base::SecretString& b) { return a == b.view(); });
  if (same) return false;
  notes::Tags tags;
  for (const std::string& t : *view.output) tags.emplace_back(t);
  app.open.tags = std::move(tags);
  // Due now, so the save does not wait out the typing delay.
  app.save_due = ctx.now();
  (void)save_open_note(app, ctx);
  return true;
}

}  // namespace tovarn::notes_app
