#pragma once
// The notes program keeps no vault key: it pairs with the hub through a token (`notes.pass`,
// matched by its line "<token> tovarn notes" in `pass.apps`) and then subscribes over the local
// socket to the vaults' keys. This is the window's side: the pairing, and keeping subscribers
// up to date when a vault unlocks, locks, changes keys or the list of vaults changes.
//
//   if (!app::notes_link_status(app).is<NotesLink::Connected>())
//   TOVARN_TRY_VOID(app::connect_notes(app)); servers::refresh_apps(app);   // after every update
//   and tick

#include <string>

#include "tovarn/agent/messages.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/base/one_of.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/pass/app.hpp"

namespace tovarn::pass {

namespace notes_link {
struct Connected {
  friend bool operator==(const Connected&, const Connected&) = default;
};
struct NotConnected {
  friend bool operator==(const NotConnected&, const NotConnected&) = default;
};
struct Error {
  std::string text;
  friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace notes_link
struct NotesLink : base::OneOf<notes_link::Connected, notes_link::NotConnected, notes_link::Error> {
  using Connected = notes_link::Connected;
  using NotConnected = notes_link::NotConnected;
  using Error = notes_link::Error;
  using OneOf::OneOf;
};

// Why pairing or unpairing stopped; each text names the file.
namespace pairing_error {
struct Message {
  std::string text;
  friend bool operator==(const Message&, const Message&) = default;
};
}  // namespace pairing_error
struct PairingError : base::ErrorVariant<pairing_error::Message> {
  using Message = pairing_error::Message;
  using ErrorVariant::ErrorVariant;
};
std::string to_string(const PairingError& e);
std::optional<base::Cause> cause(const PairingError& e);

inline constexpr std::string_view kNotesAppName = "tovarn notes";

namespace app {
[[nodiscard]] NotesLink notes_link_status(const PassApp& app);
// A new token in `notes.pass` and `pass.apps` holding exactly its line; files written before a
// failure stay.
[[nodiscard]] base::Result<void, PairingError> connect_notes(PassApp& app);
[[nodiscard]] base::Result<void, PairingError> disconnect_notes(PassApp& app);
}  // namespace app

namespace servers {
// Keys of the first vault (index order) while Unlocked, else Locked.
[[nodiscard]] agent::Response keys_answer(const PassApp& app);
// Drops unpaired subscribers, then sends what changed to keys and vault-list subscribers.
void refresh_apps(PassApp& app);
}  // namespace servers

}  // namespace tovarn::pass
