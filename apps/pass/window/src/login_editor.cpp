/*
 * Builds the form for a new or edited login, tracks what the user changes in it and writes the
 * result to the local store. The editor lives in the unlocked view, and each build records the
 * widget ids that event handling, the check for unsaved changes and saving look up later, so a
 * build has to come first. Dropdown choices are copied into the editor's fields as they happen,
 * while typed text stays in the window state until it is compared or saved. Saving reads and
 * checks the form, then updates the login in its vault, moves it to the other one or adds a new
 * login.
 */
#include "tovarn/pass/login_editor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "tovarn/pass/changes.hpp"
#include "tovarn/pass/moves.hpp"
#include "tovarn/pass/tiles.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/vault/totp.hpp"

namespace tovarn::pass {
namespace {

using base::SecretString;
using ui::Align;
using ui::Role;
using ui::Style;
using ui::TextStyle;
using ui::WidgetId;

constexpr std::string_view kChangedElsewhere =
    "This login changed on another device while you edited it. Your version is now a separate "
    "login.";
constexpr std::string_view kDeletedElsewhere =
    "This login was deleted on another device; your version was saved as a new one.";

// The separator goes only between parts, so an empty list gives an empty text and {"a", "b"} with
// a newline gives two lines without a trailing one. The form and `editor_has_changes` both build
// the websites text here, so an untouched field compares equal.
SecretString joined(const std::vector<SecretString>& parts, std::string_view separator) {
  SecretString out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i].view());
  }
  return out;
}

// The result points into the record's icon, so it must not outlive the record; a record without an
// icon gives an empty view.
std::string_view icon_letter(const vault::Login& record) {
  return record.icon ? record.icon->letter.view() : std::string_view{};
}

void bind(PassApp& app, WidgetId id, ui::Binding<PassAction> binding) {
  app::widget_events_entry(app, id, std::move(binding));
}

WidgetId editor_row(ui::Builder& b, WidgetId form, std::string_view label) {
  WidgetId row = open::field_row(b, form, label, 5);
  return b.row(row, Style{}.spacing(8).align_items(Align::Center).grow_by(1));
}

// Leaves ordinary strings behind, outside SecretString, because the tag field and the comparison
// with its tags work on std::string.
std::vector<std::string> plain(const std::vector<SecretString>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const SecretString& s : list) out.emplace_back(s.view());
  return out;
}

// The tags as the login keeps them: the chips and what is still typed.
std::vector<SecretString> typed_tags(const ui::TagField& field, const ui::WindowState& window) {
  std::vector<SecretString> entries;
  for (const std::string& tag : field.tags_with_entry(window)) entries.emplace_back(tag);
  return app::normalize_tags(entries);
}

// A field that is not in the window reads as empty, the same as one the user cleared. Callers that
// must tell the two apart check `exists` themselves, as `save_login` and `editor_has_changes` do.
std::string_view field_text(const ui::WindowState& window, WidgetId id) {
  return window.exists(id) ? window.text(id) : std::string_view{};
}

// Returns a copy, so the caller's text does not depend on the window state; a missing field or
// missing secret gives an empty one.
SecretString secret_of(const ui::WindowState& window, WidgetId id) {
  const SecretString* text = window.exists(id) ? window.secret_text(id) : nullptr;
  return text ? *text : SecretString();
}

// The listed login that the editor changes, preferring the vault it was read from: a login
// caught half-way through a move lives in both for a moment.
const vault::LoginEntry* stored_login(const UnlockedView& view, const LoginEditor& editor) {
  // A new login has no id to look for, so it takes the same null result as a login that has since
  // been deleted; `save_login` tells them apart by `fields.edited`.
  if (!editor.fields.edited) return nullptr;
  const vault::LoginEntry* any = nullptr;
  for (const vault::LoginEntry& e : view.logins) {
    if (e.id != *editor.fields.edited) continue;
    if (!editor.read || e.shared == editor.read->shared) return &e;
    // Only the id matches here, the vault differs. It is kept as a fallback while the search goes
    // on for the entry in the vault the editor read.
    any = &e;
  }
  return any;
}

// What the form holds, checked; a notice and none when a check fails.
struct Typed {
  vault::Login login;
  bool shared = false;
};

// Works on a copy of the record and leaves the editor alone, so a failed check keeps the form as
// the user left it. The title is checked before the key, and the first failure ends the read, so
// one attempt shows at most one notice.
std::optional<Typed> read_form(PassApp& app, ui::Context& ctx, const ui::WindowState& window,
                               const LoginEditor& editor) {
  const EditorWidgets& w = editor.widgets;
  const EditorFields& f = editor.fields;
  // What the form does not show (passkeys, the collection until the place is read) is kept.
  Typed typed{.login = f.record, .shared = false};
  vault::Login& login = typed.login;
  login.title = SecretString(text::trim(field_text(window, w.title)));
  login.username = SecretString(text::trim(field_text(window, w.username)));
  // Taken exactly as typed: spaces at either end can belong to a password, unlike in the title and
  // username above.
  login.password = secret_of(window, f.password_field);
  login.notes = SecretString(field_text(window, w.notes));
  login.websites = split_websites(field_text(window, w.websites));
  login.tags = typed_tags(editor.tags, window);
  if (login.title.empty()) {
    app::show_notice(app, ctx, ui::NoticeKind::Warning, "Give the login a title.");
    return std::nullopt;
  }

  const SecretString key = secret_of(window, f.key_field);
  // Emptied before the field is looked at, since the copied record may carry an old key. Clearing
  // the field, or leaving only blanks in it, thereby removes the key from the login.
  login.totp = SecretString();
  // `trimmed` is a view into `key`, which is why `key` is a named local that lives past this
  // block.
  if (const std::string_view trimmed = text::trim(key.view()); !trimmed.empty()) {
    auto normalized = vault::totp::normalize_key(trimmed);
    if (!normalized) {
      app::show_notice(
          app, ctx, ui::NoticeKind::Warning,
          fmt::format("The one-time code key does not work: {}.", to_string(normalized.error())));
      return std::nullopt;
    }
    login.totp = std::move(*normalized);
  }

  // The copied record brings its old collection along. Clearing it first means that choosing a
  // place without a collection takes the login out of the one it was in.
  login.collection.reset();
  if (f.place < f.places.size()) {
    const KeyringChoice& place = f.places[f.place];
    // Keyring 1 is the shared one; with any other number the login counts as private.
    typed.shared = place.keyring == 1;
    if (place.has_collection) login.collection = place.collection;
  }
  login.icon = icon_of_choice(field_text(window, w.icon_letter), f.tile_colour, f.letter_only);
  return typed;
}

// The saved login opens in place of the editor; the list shows what the store holds now.
void saved(PassApp& app, ui::Context& ctx, UnlockedView& view, const proto::ItemId& id,
           std::optional<std::string_view> warning) {
  // Destroys the editor, so callers may not use references into it afterwards, and `id` must not
  // point into it either. `save_login` passes ids held outside the editor.
  view.editor.reset();
  view.set_selection({id});
  view.password_shown = false;
  if (warning) app::show_notice(app, ctx, ui::NoticeKind::Warning, std::string(*warning));
  servers::reload_and_sync(app, ctx);
}

// Leaves the editor open with everything typed in it, so the user can try again.
void failed(PassApp& app, ui::Context& ctx, const ChangeError& error) {
  app::report_error(app, ctx, "Could not save the login", to_string(error));
}

}  // namespace

// The tag field is made from `fields` before `fields` is moved into the editor; the other way
// round it would be filled from a moved-from object.
LoginEditor LoginEditor::open(EditorFields fields, std::optional<vault::LoginEntry> read) {
  ui::TagField tags(plain(fields.tags.tags), std::string(TagInput::kPlaceholder));
  tags.set_separators(std::string(TagInput::kSeparators));
  tags.set_suggestions(plain(fields.tags.suggestions));
  // A single typed tag goes through the same normalizing as the whole list does in `typed_tags`,
  // so the chip already looks like what is stored. A text that normalizes to nothing is refused
  // with nullopt.
  tags.set_normalizer([](std::string_view typed) -> std::optional<std::string> {
    const std::vector<SecretString> tag = app::normalize_tags(std::vector{SecretString(typed)});
    if (tag.empty()) return std::nullopt;
    return std::string(tag.front().view());
  });
  LoginEditor editor{.fields = std::move(fields),
                     .tags = std::move(tags),
                     .read = std::move(read),
                     .widgets = {},
                     .texts_placed = false,
                     .start_place = 0,
                     .start_colour = 0,
                     .start_letter_only = false};
  // The choices as they were at the start, against which `editor_has_changes` compares. They are
  // read from `editor.fields` because the parameter has been moved from by now.
  editor.start_place = editor.fields.place;
  editor.start_colour = editor.fields.tile_colour;
  editor.start_letter_only = editor.fields.letter_only;
  return editor;
}

// One site per line, trimmed, blank lines dropped: "a.example\r\n\n b.example" gives "a.example"
// and "b.example". Order and duplicates are kept.
std::vector<SecretString> split_websites(std::string_view text) {
  std::vector<SecretString> sites;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (const std::string_view site = text::trim(line); !site.empty()) sites.emplace_back(site);
    // The last line has no newline after it. Without this break `end + 1` would wrap round to 0,
    // nothing would be removed from the text and the loop would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return sites;
}

std::optional<vault::LoginIcon> icon_of_choice(std::string_view typed, std::size_t colour,
                                               bool letter_only) {
  vault::LoginIcon look;
  // A number too large for the byte falls back to 0 instead of being cut: 300 becomes 0, not 44.
  look.colour = colour > 255 ? 0 : static_cast<std::uint8_t>(colour);
  look.letter_only = letter_only;
  look = vault::LoginIcon::with_letter(look, typed);
  // When nothing differs from the defaults no icon is stored. The letter is tested after
  // `with_letter` has set it, so what counts is the letter kept rather than the raw text.
  if (look.letter.empty() && look.colour == 0 && !look.letter_only) return std::nullopt;
  return look;
}

void login_editor_form(PassApp& app, ui::Builder& b, WidgetId parent) {
  UnlockedView* view = app.active.view();
  if (view == nullptr || !view->editor) return;
  LoginEditor& editor = *view->editor;
  EditorFields& f = editor.fields;
  EditorWidgets& w = editor.widgets;
  // The record's texts go into the fields once; from then on they hold what the user typed.
  auto field = [&](std::string_view initial, std::string_view placeholder) {
    ui::FieldOptions options{.placeholder = placeholder};
    if (!editor.texts_placed) options.text = initial;
    return options;
  };
  auto grow = Style{}.grow_by(1);

  const WidgetId scroll = b.scroll(parent, Style{}.grow_by(1).fill_width().fill_height());
  const WidgetId form =
      b.key(ui::Key("edit", f.generation)).column(scroll, Style{}.pad(24).spacing(10));
  b.text(form, f.edited ? "Edit login" : "New login", TextStyle{}.sized(22).bold());

  // Same order as `f.places`, since the number the dropdown reports is used as an index into that
  // list.
  std::vector<std::string> places;
  for (const KeyringChoice& c : f.places) places.push_back(c.label);
  // Each row is built before the key of the field that goes into it is set.
  WidgetId row = editor_row(b, form, "In");
  w.place = b.key("place").dropdown(row, places, static_cast<int>(f.place));

  row = editor_row(b, form, "Title");
  w.title = b.key("title").text_field(row, field(f.record.title.view(), kExampleSite), grow);
  // Cleared after one use; asking for the focus on every build would pull the user back to the
  // title while typing in another field.
  if (f.focus_once) {
    b.focus(w.title);
    f.focus_once = false;
  }
  row = editor_row(b, form, "Username");
  w.username =
      b.key("username").text_field(row, field(f.record.username.view(), "name or email"), grow);

  row = editor_row(b, form, "Password");
  // Secret fields are built without a text. The stored password is put into the window state once,
  // just below, because doing so on each build would overwrite what the user types.
  f.password_field =
      b.key("password")
          .text_field(
              row,
              {.placeholder = EditorFields::kPasswordPlaceholder, .secret = true, .masked = true},
              grow);
  if (f.fill_password_once) {
    b.state().set_secret_text(f.password_field, f.record.password);
    f.fill_password_once = false;
  }
  bind(app, b.key("generate").button(row, "Generate"),
       ui::Binding<PassAction>::click(PassAction::Modal{ModalAction::OpenGenerator{}}));

  // The hint and the joined sites are named locals because `field` receives only views of them and
  // its options are used a few lines further down.
  const std::string sites_hint = fmt::format("https://{}, one per line", kExampleSite);
  const SecretString sites_text = joined(f.record.websites, "\n");
  ui::FieldOptions sites = field(sites_text.view(), sites_hint);
  sites.height = 64;
  row = editor_row(b, form, "Websites");
  w.websites = b.key("urls").text_area(row, sites, grow);

  ui::FieldOptions notes = field(f.record.notes.view(), {});
  notes.height = 120;
  row = editor_row(b, form, "Notes");
  w.notes = b.key("notes").text_area(row, notes, grow);

  editor.tags.view(b, editor_row(b, form, TagInput::kLabel), "tags");

  row = editor_row(b, form, "2FA key");
  f.key_field = b.key("totp").text_field(
      row, {.placeholder = EditorFields::kKeyPlaceholder, .secret = true}, grow);
  // Same one-time filling as for the password, with a flag of its own.
  if (f.fill_key_once) {
    b.state().set_secret_text(f.key_field, f.record.totp);
    f.fill_key_once = false;
  }

  const WidgetId icon = editor_row(b, form, "Icon");
  vault::LoginIcon preview;
  preview.letter = SecretString(icon_letter(f.record));
  preview.colour = static_cast<std::uint8_t>(f.tile_colour);
  preview.letter_only = f.letter_only;
  // Site icons are not fetched by this window, so the letter tile always shows.
  b.key("icon-preview");
  open::letter_tile(b, icon, f.record.title.view(), &preview, 30);
  ui::FieldOptions letter = field(icon_letter(f.record), "Auto");
  letter.width = 56;
  w.icon_letter = b.key("icon-letter").text_field(icon, letter);
  const std::vector<std::string> colours = colour_choices();
  w.colour = b.key("icon-color").dropdown(icon, colours, static_cast<int>(f.tile_colour));
  b.tooltip("Show this letter tile, never the site's own icon");
  // The check box sends an action instead of being read from the window's events, so
  // `editor_events` has no case for it.
  bind(app, b.key("letter-only").check_box(icon, "Letter only", f.letter_only),
       ui::Binding<PassAction>::toggle([](bool on) -> std::optional<PassAction> {
         return PassAction::Open{OpenAction::LetterOnly{on}};
       }));

  const WidgetId buttons = b.row(form, Style{}.spacing(8).pad(ui::Edges{100, 0, 8, 0}));
  bind(app, b.key("save").button(buttons, "Save", {.look = ui::ButtonLook::Primary}),
       ui::Binding<PassAction>::click(PassAction::Open{OpenAction::SaveLogin{}}));
  bind(app, b.key("cancel").button(buttons, "Cancel"),
       ui::Binding<PassAction>::click(PassAction::Open{OpenAction::CancelEdit{}}));
  // Set only after the last call of `field`. Set any earlier, the fields built after it would
  // start without the record's text.
  editor.texts_placed = true;
}

// Takes in tag edits and dropdown choices and reports whether there were any. Typing in the plain
// text fields is not reported here, as that text stays in the window state.
bool editor_events(UnlockedView& view, ui::WindowState& window, std::span<const ui::Event> events) {
  if (!view.editor) return false;
  LoginEditor& editor = *view.editor;
  bool changed = !editor.tags.events(window, events).empty();
  for (const ui::Event& e : events) {
    if (e.kind != ui::EventKind::Chosen) continue;
    // The widget ids are those of the latest build. The range check keeps `place` a valid index
    // into `places`.
    if (e.widget == editor.widgets.place && e.number < editor.fields.places.size()) {
      editor.fields.place = static_cast<std::size_t>(e.number);
      changed = true;
    } else if (e.widget == editor.widgets.colour && e.number <= kTilePalette.size()) {
      // The bound is inclusive, so 0 up to the palette's size is accepted; 0 is the value that
      // `icon_of_choice` counts as no colour of its own.
      editor.fields.tile_colour = static_cast<std::size_t>(e.number);
      changed = true;
    }
  }
  return changed;
}

// The choices are compared first, as they need no widgets, then each text against the record it
// started from. A tag still being typed counts as a change too, since saving would include it.
bool editor_has_changes(const UnlockedView& view, const ui::WindowState& window) {
  if (!view.editor) return false;
  const LoginEditor& editor = *view.editor;
  const EditorFields& f = editor.fields;
  const EditorWidgets& w = editor.widgets;
  if (f.place != editor.start_place || f.tile_colour != editor.start_colour ||
      f.letter_only != editor.start_letter_only)
    return true;
  // A field not built yet still holds the record's text.
  auto differs = [&](WidgetId id, std::string_view start) {
    return window.exists(id) && window.text(id) != start;
  };
  auto secret_differs = [&](WidgetId id, const SecretString& start) {
    return window.exists(id) && secret_of(window, id).view() != start.view();
  };
  // Websites are compared as raw text, not as the list they split into: "a.example" followed by an
  // empty line counts as changed although it would be stored the same.
  return differs(w.title, f.record.title.view()) || differs(w.username, f.record.username.view()) ||
         differs(w.websites, joined(f.record.websites, "\n").view()) ||
         differs(w.notes, f.record.notes.view()) || editor.tags.tags() != plain(f.tags.tags) ||
         !editor.tags.entry(window).empty() || differs(w.icon_letter, icon_letter(f.record)) ||
         secret_differs(f.password_field, f.record.password) ||
         secret_differs(f.key_field, f.record.totp);
}

namespace open {

// Each path ends with the saved login opened, with an error that leaves the editor open, or with a
// question to the user, after which this runs again from the start.
void save_login(PassApp& app, ui::Context& ctx, ui::WindowState& window) {
  UnlockedView* view = app.active.view();
  if (view == nullptr || !view->editor) return;
  LoginEditor& editor = *view->editor;
  // Without a built form the fields would read as empty and the user would be told to enter a
  // title, so nothing is done until the title field exists.
  if (editor.widgets.title == WidgetId{} || !window.exists(editor.widgets.title)) return;
  std::optional<Typed> typed = read_form(app, ctx, window, editor);
  if (!typed) return;
  vault::Login& login = typed->login;
  sync::LocalStore& store = app.active.store;

  // Looked up now rather than when the editor opened. Null means a new login or one that has gone
  // meanwhile.
  const vault::LoginEntry* stored = stored_login(*view, editor);
  if (stored != nullptr && stored->shared == typed->shared) {
    // The form does not show passkeys, so the ones stored now are taken; those in the editor's
    // copy may be older.
    login.passkeys = stored->login.passkeys;
    // The version read when the editor opened, so a change synced in meanwhile is not lost.
    const vault::LoginEntry& named =
        editor.read && editor.read->shared == stored->shared ? *editor.read : *stored;
    // Copied out before `update_login` gets the view that holds `stored`, so that what follows
    // does not rely on the pointer.
    const proto::ItemId id = stored->id;
    const bool shared = stored->shared;
    // `login` is passed without a move, because the conflict branch below still needs it whole.
    auto updated = update_login(*view, store, named, login);
    if (!updated) return failed(app, ctx, updated.error());
    if (!std::holds_alternative<sync::UpdateOutcome::Changed>(updated->kind))
      return saved(app, ctx, *view, id, std::nullopt);
    // The stored login changed since it was read, so the typed version is added beside it: "Bank"
    // becomes "Bank (conflict copy)", in the same vault, and the copy is what opens.
    login.title = SecretString(fmt::format("{} (conflict copy)", login.title.view()));
    auto added = add_login(*view, store, std::move(login), shared);
    if (!added) return failed(app, ctx, added.error());
    return saved(app, ctx, *view, *added, kChangedElsewhere);
  }

  // Moving between the vaults in either direction, or adding a login to the shared one, needs the
  // user's consent; a new private login goes straight on. The first call asks and returns with the
  // editor still open, and a call with `save_after_confirm` set reads the form again and passes.
  if (stored != nullptr || typed->shared) {
    if (!view->save_after_confirm) {
      app::confirm_share_login(app, login.title.view(), typed->shared);
      return;
    }
    // Consent covers one save; the next one that needs it asks again.
    view->save_after_confirm = false;
  }
  if (stored != nullptr) {
    login.passkeys = stored->login.passkeys;
    const proto::ItemId id = stored->id;
    if (auto moved = move_login_to_keyring(*view, store, *stored, std::move(login)); !moved)
      return failed(app, ctx, moved.error());
    return saved(app, ctx, *view, id, std::nullopt);
  }
  // An edited id without a stored login means that it was deleted meanwhile. The typed version is
  // then added as a new login, with a notice saying so.
  const bool gone = editor.fields.edited.has_value();
  auto added = add_login(*view, store, std::move(login), typed->shared);
  if (!added) return failed(app, ctx, added.error());
  saved(app, ctx, *view, *added, gone ? std::optional(kDeletedElsewhere) : std::nullopt);
}

}  // namespace open

}  // namespace tovarn::pass
