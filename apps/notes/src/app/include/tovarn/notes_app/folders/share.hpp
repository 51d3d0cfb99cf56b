#pragma once
// Sharing a note or a folder with everyone on the server, and making it private again: a move
// between "notes" and "notes-shared" that keeps the item's id and seals it anew for the namespace
// it goes to. It is always asked first; only "Share" or "Make private" moves anything, a folder
// together with every folder and note inside it.
//
//   ask_share(app, {.kind = ShareRequest::Kind::Folder, .id = plans, .to_shared = true});
//   ... the frame draws `app.dialogs.share` (main_view.cpp); the update then hands it the frame:
//   share_answers(app, ctx, events);   // any answer closes it, the second button moves
//
// A move writes the target row before it deletes the source row, so a failure between the two
// leaves the item in both namespaces, never in neither. It names no row version: what is moved is
// the item as loaded, and the open note is stored first so that this is what the user sees.
//
// All of it runs on the main thread; the sync worker pushes the new row and the source's
// tombstone with its next round, and other users see a shared item once they pull.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tovarn/base/result.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/kit/dialog.hpp"

namespace tovarn::notes_app {

struct NotesApp;

// A move across the namespaces, waiting for the user's answer.
struct ShareRequest {
  enum class Kind : std::uint8_t { Note, Folder };
  Kind kind = Kind::Note;
  proto::ItemId id{};
  bool to_shared = false;  // into "notes-shared"; else into "notes"
  // For a note the folder it is to lie in, for a folder its new parent; none: no folder, or the
  // top level.
  std::optional<proto::ItemId> target{};
  friend bool operator==(const ShareRequest&, const ShareRequest&) = default;
};

// The open question: the request and its dialog, "Cancel" then "Share" or "Make private".
struct ShareConfirm {
  ShareRequest request;
  ui::MessageDialog dialog;
};

// Opens the question for `request`, replacing one still open; writes nothing.
void ask_share(NotesApp& app, const ShareRequest& request);

// One answer of the question: any closes it; the second button stores the open note and, when
// that went through, moves the note or the folder with everything inside it, then reloads.
// Failures are told as error notices (of a folder, the first one only).
void answer_share(NotesApp& app, ui::Context& ctx, const ui::DialogAnswer& answer);

// The question's answers of this frame, each through answer_share; true when there was one.
bool share_answers(NotesApp& app, ui::WindowContext& ctx, std::span<const ui::Event> events);

// Moves one note or folder record from one namespace to the other under the same id: sealed with
// the target's keys, written there (a tombstone of that id comes back to life; a live row there
// refuses), deleted from the source, read back. The target row's version, or the text to show.
[[nodiscard]] base::Result<std::int64_t, std::string> move_to_space(NotesApp& app,
                                                                    const proto::ItemId& id,
                                                                    bool from_shared,
                                                                    bool to_shared,
                                                                    const notes::NoteItem& record);

}  // namespace tovarn::notes_app
