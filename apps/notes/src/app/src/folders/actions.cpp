/*
 * Creates, renames, moves and deletes folders, and files notes in them. on_folder_action turns a
 * message into a dialog or a question held in the app, the event functions feed the user's input
 * to it, and confirming it does the work. Changes go to the store first, and reload_notes then
 * brings the loaded lists up to date, so pointers from find_note and find_folder are good only
 * until that point. A private folder gives its contents to its parent when deleted, while a shared
 * one takes its whole subtree along. Moves between private and shared are passed on to ask_share.
 */
#include "tovarn/notes_app/folders/actions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/editor_pane.hpp"
#include "tovarn/notes_app/folders/share.hpp"
#include "tovarn/notes_app/places.hpp"
#include "tovarn/notes_app/storage.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::notes_app {
namespace {

using proto::ItemId;
using Mode = FolderDialogMode;

constexpr std::string_view kGiveAName = "Give the folder a name.";
constexpr std::string_view kFolderGone = "The folder was deleted on another device.";
constexpr std::string_view kTypeTheName = "Type the folder's name to delete it.";
constexpr std::string_view kNotDeleted = "The folder was not deleted: {}";
constexpr std::string_view kNotAllDeleted = "Not all of the folder was deleted: {}";
constexpr std::string_view kIntoItself = "A folder cannot go into itself or a folder inside it.";

void notice(NotesApp& app, ui::Context& ctx, ui::NoticeKind kind, std::string text) {
  app.notices.show(kind, std::move(text), ctx.now());
}

// Points into loaded_notes, so the result must not be kept across a reload; null if the id is not
// listed.
const LoadedNote* find_note(const NotesApp& app, const ItemId& id) {
  auto it = std::ranges::find_if(app.loaded_notes, [&](const LoadedNote& n) { return n.id == id; });
  return it == app.loaded_notes.end() ? nullptr : &*it;
}

// "“Work / Plans”", or "the top" for none.
std::string destination(const NotesApp& app, const std::optional<ItemId>& parent) {
  if (!parent) return "the top";
  return fmt::format("\u201c{}\u201d", folder_path(app, *parent));
}

// Takes null as well, so that a title can still be built for a folder that has gone in the
// meantime.
std::string folder_name(const LoadedFolder* folder) {
  return folder == nullptr ? std::string() : std::string(folder->folder.name.view());
}

void open_dialog(NotesApp& app, Mode mode, std::string_view typed) {
  app.folder_dialog.reset();
  app.folder_dialog.emplace(FolderDialog{
      .mode = std::move(mode), .typed = base::SecretString(typed), .error = std::nullopt});
}

// Needs an open dialog: it writes the error into it and leaves it standing, so the user can
// correct the input and confirm again.
void fail(NotesApp& app, std::string text) {
  app.folder_dialog->error = std::move(text);
}

// On failure the dialog stays open with its text. On success the new folder becomes the chosen
// place, and its parent is unfolded so that it can be seen there.
void create_folder(NotesApp& app, ui::Context& ctx, const Mode::Create& mode) {
  const std::string_view name = text::trim(app.folder_dialog->typed.view());
  if (name.empty()) return fail(app, std::string(kGiveAName));
  // Copies the name, which until now is only a view into the dialog's text and would dangle once
  // the dialog is reset below.
  const notes::Folder folder{base::SecretString(name), mode.parent, now_ms()};
  auto id = insert_item(app, mode.shared, folder);
  if (!id) return fail(app, fmt::format("Could not save it: {}", base::error_chain(id.error())));
  app.place = SidebarPlace::InFolder{*id};
  if (mode.parent) app.collapsed_folders.erase(*mode.parent);
  app.folder_dialog.reset();
  reload_notes(app, ctx);
}

// Looks the folder up again, since it may have gone while the dialog was open. Only the name
// changes: parent and time are carried over, and the loaded version goes with the update so that
// it is made against the record that was read.
void rename_folder(NotesApp& app, ui::Context& ctx, const Mode::Rename& mode) {
  const std::string_view name = text::trim(app.folder_dialog->typed.view());
  if (name.empty()) return fail(app, std::string(kGiveAName));
  const LoadedFolder* loaded = find_folder(app, mode.folder);
  if (loaded == nullptr) return fail(app, std::string(kFolderGone));
  const notes::Folder folder{base::SecretString(name), loaded->folder.parent, loaded->folder.time};
  if (auto updated = update_item(app, mode.folder, folder, loaded->version); !updated)
    return fail(app, std::move(updated.error()));
  app.folder_dialog.reset();
  reload_notes(app, ctx);
}

// Needs the folder's name typed out, with spaces at either end ignored on both sides: " Plans "
// matches "Plans". A folder that has gone gets the same message as a wrong name.
void delete_for_everyone(NotesApp& app, ui::Context& ctx, const Mode::DeleteForEveryone& mode) {
  const LoadedFolder* loaded = find_folder(app, mode.folder);
  if (loaded == nullptr ||
      text::trim(app.folder_dialog->typed.view()) != text::trim(loaded->folder.name.view())) {
    return fail(app, std::string(kTypeTheName));
  }
  app.folder_dialog.reset();
  // The ids are gathered in full before anything is deleted, because the subtree is worked out
  // from the loaded folders.
  const std::vector<ItemId> folders = folder_subtree(app, mode.folder);
  const std::set<ItemId> in_subtree(folders.begin(), folders.end());
  const std::vector<ItemId> notes = notes_in_folders(app, in_subtree);
  // Closes the open note without saving if it is about to be deleted, so that no later save is
  // made for it.
  if (app.open.state == OpenNote::State::Stored &&
      std::ranges::find(notes, app.open.id) != notes.end())
    close_open_note(app);

  std::vector<std::string> failures;
  // A failure is noted and the rest still goes ahead, so part of the folder can remain. Only the
  // first failure is shown to the user.
  auto remove = [&](const ItemId& id) {
    if (auto deleted = app.store.delete_item(kSharedNamespace, id); !deleted)
      failures.push_back(base::error_chain(deleted.error()));
  };
  std::ranges::for_each(notes, remove);
  std::ranges::for_each(folders, remove);
  // The chosen place may be the folder itself or one inside it; neither can stay chosen.
  if (const auto* in = app.place.get_if<SidebarPlace::InFolder>();
      in != nullptr && in_subtree.contains(in->folder)) {
    app.place = SidebarPlace::AllNotes{};
  }
  if (!failures.empty())
    notice(app, ctx, ui::NoticeKind::Error, fmt::format(kNotAllDeleted, failures.front()));
  reload_notes(app, ctx);
}

// Files what lies directly in the private folder one level up, then deletes it; a failure on the
// way leaves the folder (and what was filed already stays filed).
void delete_private_folder(NotesApp& app, ui::Context& ctx, const ItemId& id) {
  const LoadedFolder* loaded = find_folder(app, id);
  if (loaded == nullptr) return;
  // Becomes the new parent of all that lies directly inside; empty means the top.
  const std::optional<ItemId> up = folder_parent(app, *loaded);

  std::vector<std::string> failures;
  // Only direct contents are rewritten. If "Plans" in "Work" holds two notes and a folder "Old"
  // with five more, the two notes and "Old" go to "Work", and the five stay in "Old" untouched.
  // The references taken here are held across update_item, so the lists must not be reloaded
  // before the loops are done.
  for (const ItemId& note_id : notes_directly_in(app, id)) {
    const LoadedNote& note = *find_note(app, note_id);
    notes::Note record = *note.content;
    record.folder = up;
    auto updated = update_item(app, note.id, record, note.version);
    if (!updated) {
      failures.push_back(std::move(updated.error()));
      continue;
    }
    // The open note follows its row, version included: left at the old version, its next save
    // would take this rewrite for another device's change and split off a conflict copy.
    OpenNote& open = app.open;
    if (open.state == OpenNote::State::Stored && open.id == note.id &&
        open.version == note.version) {
      open.folder = up;
      open.version = *updated;
    }
  }
  for (const ItemId& child_id : child_folders(app, id)) {
    const LoadedFolder& child = *find_folder(app, child_id);
    const notes::Folder record{child.folder.name, up, child.folder.time};
    if (auto updated = update_item(app, child.id, record, child.version); !updated)
      failures.push_back(std::move(updated.error()));
  }
  // The folder is deleted only if everything was moved out; after a failure it stays, so that what
  // is left still has its folder.
  if (failures.empty()) {
    if (auto deleted = app.store.delete_item(kPrivateNamespace, id); !deleted) {
      failures.push_back(
          fmt::format("Could not delete the folder: {}", base::error_chain(deleted.error())));
    } else if (app.place == SidebarPlace{SidebarPlace::InFolder{id}}) {
      // Whoever was looking at the deleted folder is taken to where its contents went, or to all
      // notes if that is the top.
      app.place = up ? SidebarPlace{SidebarPlace::InFolder{*up}} : SidebarPlace::AllNotes{};
    }
  }
  if (!failures.empty())
    notice(app, ctx, ui::NoticeKind::Error, fmt::format(kNotDeleted, failures.front()));
  reload_notes(app, ctx);
}

}  // namespace

// Gives "1 note", "0 notes" and "3 folders"; the plural just adds an s, so it suits only nouns
// that form it that way.
std::string count_text(std::uint64_t n, std::string_view noun) {
  if (n == 1) return fmt::format("1 {}", noun);
  return fmt::format("{} {}s", n, noun);
}

std::string folder_dialog_title(const NotesApp& app, const FolderDialog& dialog) {
  if (dialog.mode.is<Mode::Rename>()) return "Rename the folder";
  if (const auto* gone = dialog.mode.get_if<Mode::DeleteForEveryone>()) {
    return fmt::format("Delete the shared folder \u201c{}\u201d?",
                       folder_name(find_folder(app, gone->folder)));
  }
  // The two other modes have returned by now, so this one must be Create. A new mode needs its own
  // branch before this line, or the null pointer would be dereferenced.
  const auto& create = *dialog.mode.get_if<Mode::Create>();
  if (create.parent)
    return fmt::format("New folder in \u201c{}\u201d", folder_path(app, *create.parent));
  return create.shared ? "New shared folder" : "New folder";
}

// Counts through folder_contents, since a shared folder goes with what it holds. Two notes and one
// folder give "It is deleted for everyone on the server, with its 2 notes and 1 folder. Type its
// name to delete it." An empty folder leaves the middle part out.
std::string delete_for_everyone_text(const NotesApp& app, const ItemId& id) {
  const FolderContents inside = folder_contents(app, id);
  std::string holds;
  if (inside.notes > 0 && inside.folders > 0) {
    holds = fmt::format(", with its {} and {}", count_text(inside.notes, "note"),
                        count_text(inside.folders, "folder"));
  } else if (inside.notes > 0) {
    holds = fmt::format(", with its {}", count_text(inside.notes, "note"));
  } else if (inside.folders > 0) {
    holds = fmt::format(", with its {}", count_text(inside.folders, "folder"));
  }
  return fmt::format("It is deleted for everyone on {}{}. Type its name to delete it.",
                     server_label(app), holds);
}

// Counts only what lies directly inside, as that is what delete_private_folder moves. Two notes
// and one folder in a folder under "Work" give "Its 2 notes and 1 folder move to “Work”."
std::string delete_folder_text(const NotesApp& app, const ItemId& id) {
  const std::uint64_t notes = notes_directly_in(app, id).size();
  const std::uint64_t folders = child_folders(app, id).size();
  const LoadedFolder* loaded = find_folder(app, id);
  const std::string to =
      destination(app, loaded == nullptr ? std::nullopt : folder_parent(app, *loaded));
  if (notes > 0 && folders > 0) {
    return fmt::format("Its {} and {} move to {}.", count_text(notes, "note"),
                       count_text(folders, "folder"), to);
  }
  if (notes > 0) return fmt::format("Its {} move to {}.", count_text(notes, "note"), to);
  if (folders > 0) return fmt::format("Its {} move to {}.", count_text(folders, "folder"), to);
  return "It is empty.";
}

// Opens the dialog that suits the message, or passes on a confirm or cancel. Renaming or deleting
// a folder that is no longer loaded does nothing.
void on_folder_action(NotesApp& app, ui::Context& ctx, const FolderMsg& msg) {
  if (const auto* in = msg.get_if<FolderMsg::NewFolderIn>()) {
    const LoadedFolder* parent = in->parent ? find_folder(app, *in->parent) : nullptr;
    // A parent gone meanwhile is dropped: the new folder would stand at the top anyway.
    open_dialog(app,
                Mode::Create{parent == nullptr ? std::nullopt : in->parent,
                             parent != nullptr && parent->shared},
                "");
  } else if (msg.is<FolderMsg::NewSharedFolder>()) {
    open_dialog(app, Mode::Create{std::nullopt, true}, "");
  } else if (const auto* rename = msg.get_if<FolderMsg::Rename>()) {
    const LoadedFolder* loaded = find_folder(app, rename->folder);
    if (loaded == nullptr) return;
    open_dialog(app, Mode::Rename{rename->folder}, loaded->folder.name.view());
  } else if (const auto* remove = msg.get_if<FolderMsg::Delete>()) {
    const LoadedFolder* loaded = find_folder(app, remove->folder);
    if (loaded == nullptr) return;
    // Deleting a shared folder removes its contents for everyone, so it asks for the typed name; a
    // private one gets a plain question.
    if (loaded->shared) {
      open_dialog(app, Mode::DeleteForEveryone{remove->folder}, "");
      return;
    }
    app.folder_delete.reset();
    // The text is fixed when the question opens, while the deletion itself looks up the contents
    // afresh.
    app.folder_delete.emplace(FolderDeleteConfirm{
        remove->folder,
        ui::MessageDialog(
            fmt::format("Delete the folder \u201c{}\u201d?", loaded->folder.name.view()),
            delete_folder_text(app, remove->folder), {"Cancel", "Delete folder"}, 0)});
  } else if (msg.is<FolderMsg::Confirm>()) {
    confirm_folder_dialog(app, ctx);
  } else if (msg.is<FolderMsg::Cancel>()) {
    cancel_folder_dialog(app);
  }
}

void confirm_folder_dialog(NotesApp& app, ui::Context& ctx) {
  if (!app.folder_dialog) return;
  // A copy, not a reference: the functions below reset the dialog, and delete_for_everyone still
  // reads the folder id from the mode after doing so.
  const Mode mode = app.folder_dialog->mode;
  if (const auto* create = mode.get_if<Mode::Create>()) {
    create_folder(app, ctx, *create);
  } else if (const auto* rename = mode.get_if<Mode::Rename>()) {
    rename_folder(app, ctx, *rename);
  } else {
    delete_for_everyone(app, ctx, *mode.get_if<Mode::DeleteForEveryone>());
  }
}

void cancel_folder_dialog(NotesApp& app) {
  app.folder_dialog.reset();
}

// Copies the typed text into the dialog and gathers what the user asked for, then acts once. Gives
// true if an event concerned the dialog.
bool folder_dialog_events(NotesApp& app, ui::Context& ctx, const ui::WindowState& state,
                          std::span<const ui::Event> events) {
  if (!app.folder_dialog) return false;
  FolderDialog& dialog = *app.folder_dialog;
  bool any = false, confirm = false, cancel = false;
  for (const ui::Event& e : events) {
    // The valid() test keeps an id not yet given to a widget from matching an event that has none
    // either, and exists() guards the reading of the field's text.
    if (e.widget == dialog.field && dialog.field.valid() && state.exists(dialog.field)) {
      if (e.kind == ui::EventKind::TextChanged) {
        dialog.typed = base::SecretString(state.text(dialog.field));
        // An error speaks of the text as it was, so typing clears it.
        dialog.error.reset();
        any = true;
      } else if (e.kind == ui::EventKind::Submitted) {
        confirm = any = true;
      }
    } else if (e.kind == ui::EventKind::Dismissed && e.widget == dialog.layer &&
               dialog.layer.valid()) {
      cancel = any = true;
    }
  }
  // Acts only after the loop, because both calls can destroy the dialog that the reference above
  // points to. If one batch holds both, cancel wins over confirm.
  if (cancel)
    cancel_folder_dialog(app);
  else if (confirm)
    confirm_folder_dialog(app, ctx);
  return any;
}

void answer_folder_delete(NotesApp& app, ui::Context& ctx, const ui::DialogAnswer& answer) {
  if (!app.folder_delete) return;
  // Copied out first, as the next line destroys the object that holds it.
  const ItemId id = app.folder_delete->folder;
  app.folder_delete.reset();
  if (answer == ui::DialogAnswer::button(kDeleteFolderButton)) delete_private_folder(app, ctx, id);
}

bool folder_delete_answers(NotesApp& app, ui::Context& ctx, const ui::WindowState& state,
                           std::span<const ui::Event> events) {
  if (!app.folder_delete) return false;
  const std::vector<ui::DialogAnswer> answers = app.folder_delete->dialog.answers(state, events);
  // Any answer closes it, so only the first counts.
  if (answers.empty()) return false;
  answer_folder_delete(app, ctx, answers.front());
  return true;
}

// Files a note in a folder, or at the top if none is given. A change between private and shared
// goes to ask_share and writes nothing here.
void move_note(NotesApp& app, ui::Context& ctx, const ItemId& id, bool to_shared,
               const std::optional<ItemId>& folder) {
  const LoadedNote* note = find_note(app, id);
  // A note that is not listed is treated as private: asked to become shared it still goes to
  // ask_share, otherwise the move ends below. A listed private note with to_shared set compares
  // false with true, so it goes to ask_share too.
  if (note == nullptr ? to_shared : note->shared != to_shared) {
    ask_share(app, ShareRequest{ShareRequest::Kind::Note, id, to_shared, folder});
    return;
  }
  if (note == nullptr) return;
  // The open note is moved through its own save, so that text not yet saved and the version it
  // holds stay together. Rewriting the listed record instead would leave the open note behind at
  // an old version.
  if (app.open.state == OpenNote::State::Stored && app.open.id == id) {
    app.open.folder = folder;
    app.save_due = ctx.now();
    (void)save_open_note(app, ctx);
    return;
  }
  // Content that could not be read cannot be written back with a new folder, so the note stays
  // where it is.
  if (!note->content) return;
  notes::Note record = *note->content;
  record.folder = folder;
  if (auto updated = update_item(app, id, record, note->version); !updated) {
    notice(app, ctx, ui::NoticeKind::Error, std::move(updated.error()));
    return;
  }
  reload_notes(app, ctx);
}

// Puts a folder under another, or at the top. Everything that could refuse the move is checked
// before the store is written.
void move_folder(NotesApp& app, ui::Context& ctx, const ItemId& id, bool to_shared,
                 const std::optional<ItemId>& parent) {
  const LoadedFolder* folder = find_folder(app, id);
  if (folder == nullptr ? to_shared : folder->shared != to_shared) {
    ask_share(app, ShareRequest{ShareRequest::Kind::Folder, id, to_shared, parent});
    return;
  }
  // Keeps the folders a tree. Moving "Work" into "Work / Plans" would make each lie inside the
  // other, cut off from the top.
  if (parent && folder_is_within(app, *parent, id)) {
    notice(app, ctx, ui::NoticeKind::Warning, std::string(kIntoItself));
    return;
  }
  // Already there, so no new version is written. A folder that is not loaded goes on to
  // set_folder_parent, which reports it as gone.
  if (folder != nullptr && folder_parent(app, *folder) == parent) return;
  if (auto moved = set_folder_parent(app, id, parent); !moved) {
    notice(app, ctx, ui::NoticeKind::Error, std::move(moved.error()));
    return;
  }
  // Unfolds the new parent so that the moved folder can be seen in it.
  if (parent) app.collapsed_folders.erase(*parent);
  reload_notes(app, ctx);
}

// Rewrites only the parent, keeping name and time. It neither checks for loops nor reloads the
// lists, so callers do both, as move_folder does.
base::Result<void, std::string> set_folder_parent(NotesApp& app, const ItemId& id,
                                                  const std::optional<ItemId>& parent) {
  const LoadedFolder* loaded = find_folder(app, id);
  if (loaded == nullptr) return std::unexpected(std::string(kFolderGone));
  const notes::Folder record{loaded->folder.name, parent, loaded->folder.time};
  auto updated = update_item(app, id, record, loaded->version);
  if (!updated) return std::unexpected(std::move(updated.error()));
  return {};
}

}  // namespace tovarn::notes_app
