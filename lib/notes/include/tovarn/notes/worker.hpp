#pragma once
// One sync round of the private notes ("notes" in notes.db) with this device's user's namespace
// of the same name. The hub runs it once after it wrote into notes.db (a quick note, a clip saved
// as a note, received notes filed); the notes program runs it from its own worker.
//
//   auto outcome = notes::worker::sync_once(dirs, dirs.data / "notes.db");
//   if (auto failed = outcome.get_if<notes::NotesSyncOutcome::Failed>()) log(failed->text);

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "tovarn/base/error.hpp"
#include "tovarn/base/one_of.hpp"
#include "tovarn/client/client.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/sync/sync.hpp"

namespace tovarn::notes {

// A worker's connection, kept between rounds. A round connects when it is empty; a failed server
// step empties it, since a connection that failed mid-conversation is not safe to reuse.
using ConnectionSlot = std::optional<client::Connection>;

namespace notes_sync_outcome {
// The server folder has no address; nobody was contacted.
struct NotSetUp {
  friend bool operator==(const NotSetUp&, const NotSetUp&) = default;
};
struct Synced {
  sync::SyncReport report;
  friend bool operator==(const Synced&, const Synced&) = default;
};
// The error and its causes.
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace notes_sync_outcome

struct NotesSyncOutcome : base::OneOf<notes_sync_outcome::NotSetUp, notes_sync_outcome::Synced,
                                      notes_sync_outcome::Failed> {
  using NotSetUp = notes_sync_outcome::NotSetUp;
  using Synced = notes_sync_outcome::Synced;
  using Failed = notes_sync_outcome::Failed;
  using OneOf::OneOf;
  friend bool operator==(const NotesSyncOutcome&, const NotesSyncOutcome&) = default;
};

namespace worker {

// The namespace of this user's private notes and folders.
inline constexpr std::string_view kNamespace = "notes";

// One line: the error's text, then ": " and the text of each cause in turn.
template <base::ErrorType E>
[[nodiscard]] std::string error_text(const E& error) {
  return base::error_chain(error);
}

// Reads server.addr (an unreadable file is Failed, none is NotSetUp and leaves the slot alone),
// connects into an empty slot (pinning the server's key on first contact) and syncs "notes".
// A failed sync empties the slot.
[[nodiscard]] NotesSyncOutcome sync_notes(const client::ServerDirs& dirs, sync::LocalStore& store,
                                          ConnectionSlot& slot);

// Opens the store at `notes_db`, runs one round with a fresh slot and closes both. Only "notes":
// the shared notes are the notes program's business.
[[nodiscard]] NotesSyncOutcome sync_once(const client::ServerDirs& dirs,
                                         const std::filesystem::path& notes_db);

}  // namespace worker
}  // namespace tovarn::notes
