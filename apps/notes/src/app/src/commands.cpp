/*
 * Carries out the notes commands and holds the steps behind them: opening, beginning, deleting,
 * linking and sending a note. run_command is the single switch that all of them pass through; some
 * cases act at once, while others set a flag, open a dialog or queue a request that is dealt with
 * elsewhere. The open note lives in app.open, and whatever replaces it first has to get through
 * save_open_note. Each replacement here also raises open_count, by which a delete question knows
 * whether it still concerns the same note.
 */
#include "tovarn/notes_app/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "tovarn/base/check.hpp"
#include "tovarn/notes/seal.hpp"
#include "tovarn/notes_app/body/choosers.hpp"
#include "tovarn/notes_app/editor_pane.hpp"
#include "tovarn/notes_app/folders/actions.hpp"
#include "tovarn/notes_app/note_seal.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/notes_app/places.hpp"
#include "tovarn/notes_app/storage.hpp"
#include "tovarn/notes_app/tags.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/vault/labels.hpp"

namespace tovarn::notes_app {
namespace {

using proto::ItemId;

constexpr std::string_view kDeleteTitle = "Delete this note?";
constexpr std::string_view kDeletePrivate = "It is deleted on all your devices.";
constexpr std::string_view kDeleteShared = "It is deleted for everyone on {}.";
// The index of "Delete" in the button list that confirm_delete passes, where "Cancel" is 0. It has
// to change with that list.
constexpr std::uint32_t kDeleteButton = 1;  // after "Cancel"
constexpr std::string_view kCouldNotDelete = "Could not delete the note";
constexpr std::string_view kLinkCopied = "Link copied. Paste it into another note.";
constexpr std::string_view kHubStopped =
    "The connection to tovarn hub stopped; restart tovarn notes.";
// The numbered placeholder lets one argument fill both spots.
constexpr std::string_view kNoPadlock =
    "The note was not sent: {0} has no padlock yet. It comes once {0} unlocks tovarn.";
constexpr std::string_view kNotSent = "The note was not sent: {}";
constexpr std::string_view kWorkerStopped = "the sync worker stopped.";
constexpr std::string_view kExportAllName = "tovarn notes";

void notice(NotesApp& app, ui::Context& ctx, ui::NoticeKind kind, std::string text) {
  app.notices.show(kind, std::move(text), ctx.now());
}

bool stored_note_open(const NotesApp& app) {
  return app.open.state == OpenNote::State::Stored;
}

}  // namespace

// Falls back to words that fit into a sentence, as in "It is deleted for everyone on the server."
std::string server_label(const NotesApp& app) {
  const std::string& label = app.server().label;
  return label.empty() ? std::string("the server") : label;
}

// Reads the dots' positions before the canvas and its layout are let go, so that they can be kept
// for later. Without a canvas id there is nothing to read, and the positions saved earlier stay as
// they are. Calling it on a closed graph does no harm, which begin_note relies on.
void close_graph(NotesApp& app) {
  NotesGraph& g = app.graph;
  if (g.canvas_id) g.saved_positions = g.current_positions();
  g.canvas_id.reset();
  g.canvas_layout.reset();
  g.hide_toggle_id.reset();
  g.is_shown = false;
}

// Expects the command to be registered, then does nothing if its flag is off. The flag may be
// older than the app's state, which is why several cases still check that a stored note is open.
void run_command(NotesApp& app, ui::Context& ctx, Cmd cmd) {
  base::expects(app.commands->find(action_id(cmd)) != nullptr, "every command is in the set");
  if (!app.commands->enabled(action_id(cmd))) return;
  switch (cmd) {
    case Cmd::New:
      begin_note(app, ctx);
      return;
    case Cmd::Find:
      app.focus_search = true;
      return;
    case Cmd::GoTo:
      open_go_to(app);
      return;
    case Cmd::InsertLink:
      open_insert_link(app);
      return;
    case Cmd::Delete:
      confirm_delete(app);
      return;
    case Cmd::Sync:
      request_sync(app);
      return;
    case Cmd::Lock:
      // Locking is only asked for here, through the hub; nothing is cleared on the spot. Both a
      // missing channel and a failed send end in the same notice.
      if (!app.hub_commands || !app.hub_commands->send(HubCommand::Lock)) {
        notice(app, ctx, ui::NoticeKind::Error, std::string(kHubStopped));
      }
      return;
    case Cmd::NewFolder:
    case Cmd::RenameFolder:
    case Cmd::DeleteFolder:
      if (auto msg = folder_request(app, cmd)) on_folder_action(app, ctx, *msg);
      return;
    case Cmd::ToggleFolders:
      app.folders_shown = !app.folders_shown;
      // The tick in the menus has to follow the state, as set_command_flags writes only the
      // enabled flags.
      app.commands->set_checked(action_id(cmd), app.folders_shown);
      return;
    case Cmd::Graph:
      // Closing needs no save, but showing the graph does: if the open note cannot be saved, the
      // graph stays hidden and the note stays in view.
      if (app.graph.is_shown) {
        close_graph(app);
      } else if (save_open_note(app, ctx)) {
        app.graph.is_shown = true;
        app.graph.focus_requested = true;
      }
      return;
    case Cmd::ToggleView:
      if (app.open.mode == ViewMode::Preview) {
        app.open.mode = ViewMode::Edit;
        app.focus_editor = true;
      } else {
        app.open.mode = ViewMode::Preview;
      }
      return;
    case Cmd::CopyLink:
      if (stored_note_open(app)) copy_link(app, ctx);
      return;
    case Cmd::Send:
      open_send_to(app);
      return;
    case Cmd::Print:
      // Output is queued by note id and not done here, so the request does not hold the note's
      // text.
      if (stored_note_open(app)) app.output_queue.push_back(OutputRequest::Print{app.open.id});
      return;
    case Cmd::ExportPdf:
      if (stored_note_open(app)) app.output_queue.push_back(OutputRequest::ExportPdf{app.open.id});
      return;
    case Cmd::ExportMarkdown:
      if (stored_note_open(app)) {
        app.output_queue.push_back(OutputRequest::ExportMarkdown{app.open.id});
      }
      return;
    case Cmd::ExportAll:
      app.output_queue.push_back(OutputRequest::ExportTree{std::string(kExportAllName)});
      return;
    case Cmd::Palette:
      app.palette.open();
      return;
  }
  base::expects(false, "a notes command");
}

// Turns a folder command into the message that on_folder_action takes. A new folder from here has
// no parent and so goes to the top, even with a folder chosen; renaming and deleting need a chosen
// folder and give nothing without one.
std::optional<FolderMsg> folder_request(const NotesApp& app, Cmd cmd) {
  const auto* in = app.place.get_if<SidebarPlace::InFolder>();
  switch (cmd) {
    case Cmd::NewFolder:
      return FolderMsg::NewFolderIn{};
    case Cmd::RenameFolder:
      if (in != nullptr) return FolderMsg::Rename{in->folder};
      return std::nullopt;
    case Cmd::DeleteFolder:
      if (in != nullptr) return FolderMsg::Delete{in->folder};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Leaves the note now open in place if it cannot be saved, if the wanted one is not listed, or if
// that one's content could not be read. The lookup comes after the save, so no iterator is held
// across it.
void open_note(NotesApp& app, ui::Context& ctx, const ItemId& id) {
  if (stored_note_open(app) && app.open.id == id) return;
  if (!save_open_note(app, ctx)) return;
  auto listed = std::find_if(app.loaded_notes.begin(), app.loaded_notes.end(),
                             [&](const LoadedNote& n) { return n.id == id; });
  if (listed == app.loaded_notes.end()) return;
  if (!listed->content) {
    notice(app, ctx, ui::NoticeKind::Error, notes::to_string(listed->content.error()));
    return;
  }
  const notes::Note& note = *listed->content;
  OpenNote& open = app.open;
  open.state = OpenNote::State::Stored;
  open.id = listed->id;
  open.version = listed->version;
  open.text = note.text;
  open.tags = note.tags;
  open.folder = note.folder;
  open.extra = note.extra;
  open.created = note.created;
  open.shared = listed->shared;
  // Makes a delete question still standing for the earlier note void; see answer_delete.
  ++app.open_count;
  refresh_tags(app);
  choose_place(app, open.shared, open.folder);
  // A blank note is there to be written; any other to be read first.
  if (text::trim(open.text.view()).empty()) {
    open.mode = ViewMode::Edit;
    app.focus_editor = true;
  } else {
    open.mode = ViewMode::Preview;
    app.focus_editor = false;
  }
}

// Sets up an empty note in memory; nothing is inserted in the store by this function beyond saving
// the note before it. The folder and the shared flag come from the place chosen in the sidebar.
void begin_note(NotesApp& app, ui::Context& ctx) {
  if (!save_open_note(app, ctx)) return;
  close_graph(app);
  OpenNote& open = app.open;
  // A fresh value clears the id, version, tags and extra of the note before, which would otherwise
  // pass to the new one.
  open = OpenNote{};
  open.state = OpenNote::State::New;
  if (const auto* in = app.place.get_if<SidebarPlace::InFolder>()) open.folder = in->folder;
  open.created = now_ms();
  open.shared = place_is_shared(app);
  open.mode = ViewMode::Edit;
  ++app.open_count;
  app.focus_editor = true;
  refresh_tags(app);
}

void confirm_delete(NotesApp& app) {
  std::string text =
      app.open.shared ? fmt::format(kDeleteShared, server_label(app)) : std::string(kDeletePrivate);
  app.dialogs.delete_note.reset();
  app.dialogs.delete_note.emplace(std::string(kDeleteTitle), std::move(text),
                                  std::vector<std::string>{"Cancel", "Delete"}, 0);
  // Remembers which note the question is about. If it is asked at count 7 and another note is
  // opened, the count is 8 and answer_delete drops the answer.
  app.dialogs.delete_note_for = app.open_count;
}

void answer_delete(NotesApp& app, ui::Context& ctx, const ui::DialogAnswer& answer) {
  app.dialogs.delete_note.reset();
  // Another note opened or begun while the question stood was never confirmed.
  if (answer == ui::DialogAnswer::button(kDeleteButton) &&
      app.dialogs.delete_note_for == app.open_count) {
    delete_open_note(app, ctx);
  }
}

// A new note has no stored item, so closing it is enough. If the store refuses to delete a stored
// one, the note stays open and the lists are not reloaded.
void delete_open_note(NotesApp& app, ui::Context& ctx) {
  switch (app.open.state) {
    case OpenNote::State::None:
      return;
    case OpenNote::State::New:
      break;
    case OpenNote::State::Stored: {
      const std::string_view ns = app.open.shared ? kSharedNamespace : kPrivateNamespace;
      if (auto deleted = app.store.delete_item(ns, app.open.id); !deleted) {
        report(app, ctx, kCouldNotDelete, base::error_chain(deleted.error()));
        return;
      }
      break;
    }
  }
  close_open_note(app);
  reload_notes(app, ctx);
}

void copy_link(NotesApp& app, ui::Context& ctx) {
  if (!stored_note_open(app)) return;
  // The link contains the note's title, so it is held in a SecretString like the text it comes
  // from.
  const base::SecretString link =
      note::note_link(note::title_or_empty(app.open.text.view()).view(), app.open.id);
  // Starts out as the error for no clipboard, which stands if the app has no desktop to ask.
  ui::desktop::ClipboardResult<void> copied =
      std::unexpected(ui::desktop::ClipboardError::NoClipboard{});
  if (app.desktop != nullptr) {
    auto board = app.desktop->clipboard();
    copied = board ? (*board)->write_text(link.view())
                   : ui::desktop::ClipboardResult<void>(std::unexpected(board.error()));
  }
  if (!copied) {
    notice(app, ctx, ui::NoticeKind::Error,
           fmt::format("Could not copy the link: {}", base::error_chain(copied.error())));
    return;
  }
  notice(app, ctx, ui::NoticeKind::Plain, std::string(kLinkCopied));
}

// Seals a copy of the open note for one user and hands it to the sync worker. The user's padlock
// is preferred; the old shared keyring serves only where there is none, and without either the
// user is told why nothing was sent. The original is not changed.
void send_copy(NotesApp& app, ui::Context& ctx, std::string_view user) {
  if (app.open.state == OpenNote::State::None) return;  // closed since the pick
  auto fail = [&](std::string text) { notice(app, ctx, ui::NoticeKind::Error, std::move(text)); };
  auto entry = std::find_if(app.padlocks.begin(), app.padlocks.end(),
                            [&](const proto::PadlockEntry& p) { return p.user == user; });
  const proto::PublicKey* padlock = entry == app.padlocks.end() ? nullptr : &entry->padlock;
  if (padlock == nullptr && !app.old_shared_keyring) {
    fail(fmt::format(kNoPadlock, user));
    return;
  }

  // What the recipient gets has no folder of this account's.
  notes::Note copy = app.open.to_note(now_ms());
  copy.folder.reset();

  // The copy gets an id of its own, and the same id goes into the seal and into the worker's
  // command, so the two must not drift apart.
  auto id = ItemId::random();
  if (!id) {
    fail(fmt::format(kNotSent, id.error().message()));
    return;
  }
  // A Result needs some value to start with; both branches below replace this error.
  notes::Result<wire::Bytes> body = std::unexpected(notes::NoteError::Locked{});
  if (padlock != nullptr) {
    body = note::seal_sent(copy, *padlock, *id);
  } else {
    const base::SecretBytes record = notes::note::encode_note(copy);
    body =
        notes::note::seal_bytes(record, *app.old_shared_keyring, *id, vault::labels::kSentNoteV1);
  }
  if (!body) {
    fail(fmt::format(kNotSent, notes::to_string(body.error())));
    return;
  }
  WorkerCommand send = WorkerCommand::Send{std::string(user), *id, std::move(*body)};
  // Success here means only that the worker took the command, so no notice claims that the note
  // has arrived.
  if (!app.worker_commands || !app.worker_commands->send(std::move(send))) {
    fail(fmt::format(kNotSent, kWorkerStopped));
  }
}

}  // namespace tovarn::notes_app
