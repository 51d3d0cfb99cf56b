/*
 * Moves a note, or a folder with what it holds, between the private and the shared space once the
 * user has confirmed. ask_share opens the question, share_answers feeds it events, and
 * answer_share saves the open note, runs the move and reloads the lists. Both kinds of move go
 * through move_to_space, which seals a record with the keys of the new space, writes it there
 * under the same id and then deletes the source. Since ids do not change, the links between
 * folders and notes survive.
 */
#include "tovarn/notes_app/folders/share.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/notes/seal.hpp"
#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/note_seal.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/notes_app/places.hpp"
#include "tovarn/notes_app/storage.hpp"

namespace tovarn::notes_app {
namespace {

using notes::Folder;
using notes::Note;
using notes::NoteItem;
using proto::ItemId;

// Index into the button list built in ask_share, where 0 is Cancel and 1 is Share or Make private.
// The two must change together, or the move would run on the wrong button.
constexpr std::uint32_t kMoveButton = 1;

constexpr std::string_view kNoSharedKey = "The server's shared key is not here yet.";
constexpr std::string_view kLocked = "The notes are locked.";
constexpr std::string_view kNoteGone = "The note was deleted on another device.";
constexpr std::string_view kFolderGone = "The folder was deleted on another device.";
constexpr std::string_view kGoneAfterMove = "It is gone after the move.";
// Serves as a format string, so it has to stay constexpr for fmt to check it at compile time.
constexpr std::string_view kFolderNotAllMoved = "Not all of the folder moved: {}";

std::string_view namespace_of(bool shared) {
  return shared ? kSharedNamespace : kPrivateNamespace;
}

// "1 note", "3 notes", "1 folder", "2 folders".
std::string count_of(std::uint64_t n, std::string_view noun) {
  return n == 1 ? fmt::format("1 {}", noun) : fmt::format("{} {}s", n, noun);
}

// " with its 2 notes and 1 folder", " with its 1 folder", or nothing for an empty folder.
std::string with_its(const FolderContents& inside) {
  if (inside.notes == 0 && inside.folders == 0) return {};
  if (inside.folders == 0) return " with its " + count_of(inside.notes, "note");
  if (inside.notes == 0) return " with its " + count_of(inside.folders, "folder");
  return fmt::format(" with its {} and {}", count_of(inside.notes, "note"),
                     count_of(inside.folders, "folder"));
}

const LoadedNote* find_note(const NotesApp& app, const ItemId& id) {
  auto at = std::ranges::find(app.loaded_notes, id, &LoadedNote::id);
  return at == app.loaded_notes.end() ? nullptr : &*at;
}

// The title the question names a note by: what the editor shows for the open note, else the
// stored text's; "Empty note" without one, nothing when the note is gone.
std::string note_title(const NotesApp& app, const ItemId& id) {
  if (app.open.state == OpenNote::State::Stored && app.open.id == id)
    return std::string(note::title_or_empty(app.open.text.view()).view());
  const LoadedNote* listed = find_note(app, id);
  if (listed == nullptr) return {};
  // A note whose content holds an error has no text to show and is named like an empty one.
  const std::string_view text = listed->content ? listed->content->text.view() : "";
  return std::string(note::title_or_empty(text).view());
}

struct Question {
  std::string title;
  std::string text;
};

Question question_for(const NotesApp& app, const ShareRequest& request) {
  const std::string server = server_label(app);
  if (request.kind == ShareRequest::Kind::Note) {
    const std::string title = note_title(app, request.id);
    if (request.to_shared) {
      return {fmt::format("Share “{}” with everyone on {}?", title, server),
              fmt::format("Everyone on {} can read, change and delete it.", server)};
    }
    return {fmt::format("Make “{}” private?", title),
            fmt::format("It goes from everyone else on {}; you keep it.", server)};
  }
  const LoadedFolder* folder = find_folder(app, request.id);
  const std::string name = folder != nullptr ? std::string(folder->folder.name.view()) : "";
  // For a folder with 2 notes and 1 folder inside, the sharing text begins "It moves to the shared
  // folders with its 2 notes and 1 folder:".
  const std::string inside = with_its(folder_contents(app, request.id));
  if (request.to_shared) {
    return {
        fmt::format("Share the folder “{}” with everyone on {}?", name, server),
        fmt::format("It moves to the shared folders{}: everyone on {} can read, change and delete "
                    "them.",
                    inside, server)};
  }
  return {fmt::format("Make the folder “{}” private?", name),
          fmt::format("It goes from everyone else on {}{}; you keep them in your own folders.",
                      server, inside)};
}

void error_notice(NotesApp& app, ui::Context& ctx, std::string text) {
  app.notices.show(ui::NoticeKind::Error, std::move(text), ctx.now());
}

// The open note, moved under its id, goes on being edited where it now lies.
void follow_open_note(NotesApp& app, const ItemId& id, std::int64_t version, bool to_shared) {
  // Moves of other notes leave the editor state alone. Version and space change together, because
  // the version belongs to the row in the new space.
  if (app.open.state != OpenNote::State::Stored || app.open.id != id) return;
  app.open.version = version;
  app.open.shared = to_shared;
}

void move_requested_note(NotesApp& app, ui::Context& ctx, const ShareRequest& request) {
  const LoadedNote* listed = find_note(app, request.id);
  if (listed == nullptr) {
    error_notice(app, ctx, std::string(kNoteGone));
    return;
  }
  // A note that could not be read cannot be sealed again, so its own error is shown and nothing is
  // written.
  if (!listed->content) {
    error_notice(app, ctx, to_string(listed->content.error()));
    return;
  }
  // The folder is changed in a copy, so a failed move leaves the loaded list as it was.
  Note record = *listed->content;
  record.folder = request.target;
  auto moved = move_to_space(app, request.id, listed->shared, request.to_shared, record);
  if (!moved) {
    error_notice(app, ctx, std::move(moved).error());
    return;
  }
  // Reached only after a successful move. When the moved note is the open one, the chosen place
  // goes with it to the new space and folder.
  if (app.open.state == OpenNote::State::Stored && app.open.id == request.id) {
    follow_open_note(app, request.id, *moved, request.to_shared);
    app.open.folder = request.target;
    choose_place(app, request.to_shared, request.target);
  }
}

void move_requested_folder(NotesApp& app, ui::Context& ctx, const ShareRequest& request) {
  const LoadedFolder* top = find_folder(app, request.id);
  if (top == nullptr) {
    // The question named a folder that a sync took away meanwhile: nothing can move, and saying
    // nothing would read as done.
    error_notice(app, ctx, std::string(kFolderGone));
    return;
  }
  const bool from_shared = top->shared;
  const std::vector<ItemId> folders = folder_subtree(app, request.id);
  const std::vector<ItemId> notes_inside =
      notes_in_folders(app, std::set<ItemId>(folders.begin(), folders.end()));

  // The records are copied before the first write: the lists stay as loaded until the reload.
  std::vector<std::pair<ItemId, NoteItem>> moves;
  moves.reserve(folders.size() + notes_inside.size());
  for (const ItemId& id : folders) {
    Folder record = find_folder(app, id)->folder;
    // Only the top folder gets a new parent. If A holds B and B holds a note, A goes under the
    // target, B still names A and the note still names B.
    if (id == request.id) record.parent = request.target;
    moves.emplace_back(id, std::move(record));
  }
  // Notes are queued after the folders, so a note's move is tried only once the moves of the
  // folders around it have been tried.
  for (const ItemId& id : notes_inside) moves.emplace_back(id, *find_note(app, id)->content);

  // A failure does not stop the loop, and only the first error is reported. With 5 records of
  // which the second fails, the other 4 are still tried.
  std::optional<std::string> first_failure;
  for (const auto& [id, record] : moves) {
    auto moved = move_to_space(app, id, from_shared, request.to_shared, record);
    if (!moved) {
      if (!first_failure) first_failure = std::move(moved).error();
      continue;
    }
    // The open note's folder needs no update here, as the folder that holds it keeps its id.
    follow_open_note(app, id, *moved, request.to_shared);
  }
  // Expands the target, so the folder that moved there is not hidden under a collapsed row.
  if (request.target) app.collapsed_folders.erase(*request.target);
  if (first_failure) error_notice(app, ctx, fmt::format(kFolderNotAllMoved, *first_failure));
}

}  // namespace

void ask_share(NotesApp& app, const ShareRequest& request) {
  Question q = question_for(app, request);
  std::vector<std::string> buttons{"Cancel", request.to_shared ? "Share" : "Make private"};
  app.dialogs.share.reset();
  // Cancel is the default: Enter alone never hands notes to everyone or takes them away.
  app.dialogs.share.emplace(ShareConfirm{
      request, ui::MessageDialog(std::move(q.title), std::move(q.text), std::move(buttons), 0)});
}

void answer_share(NotesApp& app, ui::Context& ctx, const ui::DialogAnswer& answer) {
  if (!app.dialogs.share) return;
  // Copied before the reset, which destroys the request along with the dialog. The question is
  // closed whatever the answer was.
  const ShareRequest request = app.dialogs.share->request;
  app.dialogs.share.reset();
  if (answer != ui::DialogAnswer::button(kMoveButton)) return;
  // The move copies loaded records, so text still in the editor has to be stored first. If saving
  // fails, nothing moves.
  if (!save_open_note(app, ctx)) return;
  if (request.kind == ShareRequest::Kind::Note) {
    move_requested_note(app, ctx, request);
  } else {
    move_requested_folder(app, ctx, request);
  }
  // Runs after a failed move too, since a folder may have moved in part and the lists must match
  // the store again.
  reload_notes(app, ctx);
}

bool share_answers(NotesApp& app, ui::WindowContext& ctx, std::span<const ui::Event> events) {
  if (!app.dialogs.share) return false;
  bool any = false;
  for (const ui::DialogAnswer& answer : app.dialogs.share->dialog.answers(ctx.state, events)) {
    any = true;
    answer_share(app, ctx.loop, answer);
    // answer_share clears the dialog, so the frame's remaining answers have no question left to
    // answer.
    if (!app.dialogs.share) break;
  }
  return any;
}

// Returns the version of the row in the new space, or a text to show the user. The two spaces must
// differ: the delete uses the same id and would otherwise hit the item just written.
base::Result<std::int64_t, std::string> move_to_space(NotesApp& app, const ItemId& id,
                                                      bool from_shared, bool to_shared,
                                                      const NoteItem& record) {
  std::optional<notes::SealKeys> keys;
  if (to_shared) {
    // Either of the two shared keyrings is enough to go on, and both are handed to the sealing as
    // they are.
    if (!app.shared_keyring && !app.old_shared_keyring)
      return std::unexpected(std::string(kNoSharedKey));
    keys = notes::seal_keys::Shared{app.shared_keyring, app.old_shared_keyring};
  } else {
    if (!app.vault_keyring) return std::unexpected(std::string(kLocked));
    keys = notes::seal_keys::Private{*app.vault_keyring};
  }

  // keys is set on each path that gets here, as the branches without a usable keyring have
  // returned.
  auto body = note::seal_item(record, *keys, id);
  if (!body) return std::unexpected(fmt::format("Could not seal it: {}", to_string(body.error())));
  auto restored = app.store.restore(namespace_of(to_shared), id, *body);
  // Wiped before the result is checked, so the buffer is cleared on failure as well.
  base::wipe(std::span<std::uint8_t>(*body));
  if (!restored)
    return std::unexpected(
        fmt::format("Could not move it: {}", base::error_chain(restored.error())));

  // The source goes after the new copy is written. An error before this leaves the source in
  // place, and an error here can leave the item in both spaces, but does not lose it.
  if (auto deleted = app.store.delete_item(namespace_of(from_shared), id); !deleted)
    return std::unexpected(
        fmt::format("Could not move it: {}", base::error_chain(deleted.error())));

  // The new version is read back from the store, because an open note needs it. A failed read
  // gives the store's error, while a read that finds no row means the item has gone since it was
  // written.
  auto row = app.store.get(namespace_of(to_shared), id);
  if (!row)
    return std::unexpected(fmt::format("Could not move it: {}", base::error_chain(row.error())));
  if (!*row) return std::unexpected(std::string(kGoneAfterMove));
  // Only the version is wanted, so the body is wiped before the row is dropped.
  base::wipe(std::span<std::uint8_t>((*row)->body));
  return (*row)->version;
}

}  // namespace tovarn::notes_app
