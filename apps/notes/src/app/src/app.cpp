/*
 * Builds the app's state around its local store and sees to it that the open note is offered to
 * the store before its keys or the app go away. notes_app_new prepares the profile's directory,
 * opens the store and loads the notes, in that order, and wraps a failure in an AppError that
 * tells which kind it was. Later, set_hub_state and the destructor both go through
 * store_open_note.
 */
#include "tovarn/notes_app/app.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "tovarn/base/check.hpp"
#include "tovarn/notes_app/command_set.hpp"
#include "tovarn/notes_app/editor_pane.hpp"
#include "tovarn/notes_app/messages.hpp"
#include "tovarn/notes_app/storage.hpp"

namespace tovarn::notes_app {
std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number when cast,
  // so it becomes 0.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

notes::Note OpenNote::to_note(std::uint64_t now) const {
  notes::Note note;
  note.text = text;
  // Stored sorted and each once, whatever order the chips were added in.
  notes::note::merge_tags(note.tags, tags);
  note.folder = folder;
  note.extra = extra;
  // A creation time of 0 means none yet. With now = 5000, a note with 0 gets 5000 for both times,
  // while one created at 1000 keeps 1000 and has just `modified` set to 5000.
  note.created = created != 0 ? created : now;
  note.modified = now;
  return note;
}

std::string to_string(const AppError& e) {
  // Works for any kind that has an `error` member; the to_string that fits its type is picked
  // while compiling.
  return std::visit([](const auto& c) { return to_string(c.error); }, e.kind);
}

std::optional<base::Cause> cause(const AppError& e) {
  return std::visit([](const auto& c) { return cause(c.error); }, e.kind);
}

NotesApp::NotesApp(std::vector<ServerProfile> profiles_in, sync::LocalStore store_in,
                   std::filesystem::path socket, std::filesystem::path token)
    : profiles(std::move(profiles_in)),
      store(std::move(store_in)),
      socket_path(std::move(socket)),
      token_path(std::move(token)),
      commands(make_command_set()) {
  base::expects(!profiles.empty(), "at least one server profile");
  palette.take(commands);
}

NotesApp::~NotesApp() {
  // The drop never fails: an edit that cannot be stored is told on standard error only.
  if (auto stored = store_open_note(*this); !stored)
    fmt::print(stderr, "tovarn-notes: could not save the open note: {}\n",
               base::error_chain(stored.error()));
}

void NotesApp::set_profile(client::Profile base_folders) {
  profile.reset();
  profile.emplace(std::move(base_folders));
}

client::ServerDirs NotesApp::server_dirs() const {
  const ServerProfile& p = server();
  return client::ServerDirs{
      .name = p.name, .config = p.profile_dir, .data = p.notes_db.parent_path()};
}

void NotesApp::set_hub_state(ui::Context& ctx, HubState state) {
  // A keyring still held means notes may be open. The note is stored and closed while the keys are
  // there, and the keyrings are dropped only afterwards. A failed save is reported, but the change
  // of state goes ahead.
  if (vault_keyring) {
    if (auto stored = store_open_note(*this); !stored)
      report(*this, ctx, "Could not save the note before locking",
             base::error_chain(stored.error()));
    close_open_note(*this);
    dialogs = DialogsView{};
    folder_dialog.reset();
    folder_delete.reset();
    loaded_notes.clear();
    loaded_folders.clear();
  }
  vault_keyring.reset();
  shared_keyring.reset();
  old_shared_keyring.reset();
  hub_state = std::move(state);
}

base::Result<std::unique_ptr<NotesApp>, AppError> notes_app_new(std::vector<ServerProfile> profiles,
                                                                std::filesystem::path socket_path,
                                                                std::filesystem::path token_path) {
  // Checked before anything else because profiles.front() is read below, before the vector is
  // moved into the app.
  base::expects(!profiles.empty(), "at least one server profile");
  if (auto made = client::servers::ensure_private_dir(profiles.front().profile_dir); !made)
    return std::unexpected(AppError::Profile{std::move(made.error())});
  auto store = sync::LocalStore::open(profiles.front().notes_db);
  if (!store) return std::unexpected(AppError::Store{std::move(store.error())});
  auto app = std::make_unique<NotesApp>(std::move(profiles), std::move(*store),
                                        std::move(socket_path), std::move(token_path));
  if (auto loaded = load_notes(*app); !loaded)
    return std::unexpected(AppError::Store{std::move(loaded.error())});
  return app;
}

}  // namespace tovarn::notes_app
