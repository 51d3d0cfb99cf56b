#pragma once
// The quick note: a small window, opened from anywhere by Ctrl+Alt+N, in which the user writes a
// note and stores it in one step as a new unfiled note of tovarn notes. Ctrl+Enter saves, Escape
// closes (twice when there is text). The note is sealed under the chosen server's vault keyring
// and inserted into "notes" of that server's notes.db; a one-shot sync then sends it. When that
// vault is locked the window asks for the master password and saves as soon as the vault opens.
//
//   hub.quick_note = quick_note::make(window, servers, target);  // the shortcut's handler
//   ... view:   quick_note::view(*hub.quick_note, b, locked, unlocking, notice);
//   ... update: if (host::quick_note_update(hub, w, events)) close; else host::quick_note_tick(...)
//   ... tick:   host::quick_note_tick(hub, ctx);
//
// Main thread only. The note's text is kept in a zeroing buffer and wiped with the state.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/hub/hub_app.hpp"
#include "tovarn/pass/shell.hpp"
#include "tovarn/ui/action_map.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/kit/password_field.hpp"
#include "tovarn/ui/window_state.hpp"
#include "tovarn/vault/keyring.hpp"

namespace tovarn::hub {

// What the window's input asks of the hub.
namespace quick_note_action {
struct Save {};
struct Close {};
struct Unlock {
  base::SecretString password;  // wiped when dropped
};
}  // namespace quick_note_action
using QuickNoteAction =
    std::variant<quick_note_action::Save, quick_note_action::Close, quick_note_action::Unlock>;

namespace quick_note {

// The state of a new window: empty, focus wanted. `servers` in the order of the hub's servers;
// `target` is the vault index of one of them.
[[nodiscard]] QuickNote make(ui::WindowId window, std::vector<QuickNoteServer> servers,
                             std::uint64_t target);
// A server was removed from the device: out of the list; when it was the target, `replacement`
// becomes the target and the window starts afresh (no pending save, no error, focus).
void forget_server(QuickNote& state, std::uint64_t removed, std::uint64_t replacement);
// The typed master password, emptying the field, when the field was built in the last frame and
// holds something; else none and the field stays as it is.
[[nodiscard]] std::optional<base::SecretString> take_password(QuickNote& state,
                                                              ui::WindowState& window);
// The frame's input turned into what the hub does, in order.
[[nodiscard]] std::vector<QuickNoteAction> update(QuickNote& state, ui::WindowState& window,
                                                  std::span<const ui::Event> events);

inline constexpr std::uint32_t kShortcutId = 100;
inline constexpr std::string_view kShortcutKeys = "Ctrl+Alt+N";
inline constexpr std::string_view kShortcutLabel = "Write a tovarn note";
inline constexpr std::string_view kEditorKey = "quick-note";
inline constexpr std::string_view kPlaceholder =
    "Title on the first line, then anything in Markdown";

// The quick note's global shortcut, for the hub's list.
[[nodiscard]] pass::GlobalShortcut register_hotkey();

// The window. The last three come from the vault window's state of the target server.
void view(QuickNote& state, ui::Builder& b, bool locked, bool unlocking,
          const std::optional<std::string>& notice);

// Stores one new note in "notes" of the notes.db at `notes_db`, sealed under `keys`: none, or the
// text the window shows.
[[nodiscard]] std::optional<std::string> save_note(const std::filesystem::path& notes_db,
                                                   const vault::Keyring& keys,
                                                   std::string_view text,
                                                   std::span<const std::string> tags);

}  // namespace quick_note

namespace host {

// Carries out the window's input; true when the window is to close.
[[nodiscard]] bool quick_note_update(HubApp& hub, ui::WindowContext& w,
                                     std::span<const ui::Event> events);
// Saves the note into the target server's notes.db, or asks for the master password first.
void save_quick_note(HubApp& hub, ui::Context& ctx);
// Saves a note that waited for its vault once the vault is open, and closes the window after a
// save. Runs on every tick and after every update of the window that did not close it.
void quick_note_tick(HubApp& hub, ui::Context& ctx);

}  // namespace host
}  // namespace tovarn::hub
