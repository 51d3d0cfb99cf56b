#pragma once
// The hub as the browser's passkey authenticator. The browser answers hand the five passkey
// requests of a paired browser to `answer_passkey`: a creation or sign-in that passes its checks
// becomes the one `PasskeyRequest` of the vault window and waits in the passkey window until the
// user decides, the page gives up or its time runs out; a cancellation, the quiet list of a
// page's passkeys and the quiet use of one are answered at once.
//
//   answer_passkey(app, ctx, std::move(pending));   // from the queue of browser requests
//   ... every update of the vault window and of the passkey window:
//   passkey::expire_request(app, ctx);
//   ... the passkey window's frames (the router sends them here):
//   if (passkey_update(app, ctx, window, events)) redraw;   passkey_window_view(app, b);
//
// The vault window core opens the passkey window ("tovarn pass: passkey") while a request waits
// unanswered (`background::sync_desktop`), closes it and empties the slot once it is answered, and
// answers it when the user closes the window (`app::window_closed`). Every answer goes through
// the request's own `PendingRequest`, taken out of the slot when sent: a request is answered once.
// Keys are made and assertions signed here on the window thread. Main thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/agent/messages.hpp"
#include "tovarn/base/one_of.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/pass/browser_socket.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/action_map.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/kit/password_field.hpp"
#include "tovarn/ui/time.hpp"
#include "tovarn/ui/window_state.hpp"
#include "tovarn/vault/record.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::pass {

struct PassApp;

// What the page asked for.
namespace passkey_request_kind {
struct Create {
  std::string rp_name;
  base::SecretBytes user_handle;
  std::string user_name;
  std::string display_name;
  std::vector<wire::Bytes> exclude;  // the ids that decoded
  friend bool operator==(const Create&, const Create&) = default;
};
struct Get {
  std::vector<wire::Bytes> allow;  // the ids that decoded; empty: any passkey of the rp id
  friend bool operator==(const Get&, const Get&) = default;
};
}  // namespace passkey_request_kind

struct PasskeyRequestKind : base::OneOf<passkey_request_kind::Create, passkey_request_kind::Get> {
  using Create = passkey_request_kind::Create;
  using Get = passkey_request_kind::Get;
  using OneOf::OneOf;
};

// The creation or sign-in that waits in the passkey window.
struct PasskeyRequest {
  // Nothing chosen, no notice, no reply yet, row 0, not answered, focus set.
  PasskeyRequest(std::string request_name, std::string origin_text, std::string rp,
                 wire::Bytes challenge_bytes, PasskeyRequestKind request_kind,
                 std::optional<std::string> top, ui::Instant until);

  std::optional<std::uint64_t> chosen_vault;  // picked under "Keep it on"
  ui::PasswordField password{"Master password"};
  std::optional<PendingRequest> reply;  // taken out when the answer is sent
  std::string request;                  // the extension's name for it
  std::string origin;
  std::string rp_id;  // as the origin check returned it
  wire::Bytes challenge;
  PasskeyRequestKind kind;
  std::optional<std::string> top_origin;
  std::optional<std::string> notice;  // the failure of the user's last action
  ui::Instant deadline;
  std::size_t selected = 0;  // the sign-in list's row
  bool answered = false;     // sent, or found impossible to send
  bool focus = true;         // the next frame focuses the password field, else the main button
};

// What a widget of the passkey window, or a key pressed in it, stands for.
namespace passkey_action {
struct Main {
  friend bool operator==(const Main&, const Main&) = default;
};
struct Cancel {
  friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct OtherDevice {
  friend bool operator==(const OtherDevice&, const OtherDevice&) = default;
};
struct Select {
  std::size_t row = 0;
  friend bool operator==(const Select&, const Select&) = default;
};
struct ChooseVault {
  std::uint64_t vault = 0;  // a vault index
  friend bool operator==(const ChooseVault&, const ChooseVault&) = default;
};
struct Unlock {
  friend bool operator==(const Unlock&, const Unlock&) = default;
};
}  // namespace passkey_action

struct PasskeyAction
    : base::OneOf<passkey_action::Main, passkey_action::Cancel, passkey_action::OtherDevice,
                  passkey_action::Select, passkey_action::ChooseVault, passkey_action::Unlock> {
  using Main = passkey_action::Main;
  using Cancel = passkey_action::Cancel;
  using OtherDevice = passkey_action::OtherDevice;
  using Select = passkey_action::Select;
  using ChooseVault = passkey_action::ChooseVault;
  using Unlock = passkey_action::Unlock;
  using OneOf::OneOf;
  friend bool operator==(const PasskeyAction&, const PasskeyAction&) = default;
};

// The passkey window while it is open: its id and what its widgets stand for, bound anew by
// every view.
struct PasskeyWindow {
  ui::WindowId window;
  ui::ActionMap<PasskeyAction> actions;
};

// One stored passkey that fits a request.
struct FoundPasskey {
  wire::Bytes credential_id;
  std::string user_name;
  std::string display_name;
  std::string server;  // the heading it goes under; empty for none
  std::uint64_t vault = 0;
  proto::ItemId login;
};

// Where a new passkey goes.
namespace passkey_target {
struct Login {
  std::string title;
  proto::ItemId login;
  bool shared = false;
  std::uint64_t vault = 0;
  friend bool operator==(const Login&, const Login&) = default;
};
struct NewLogin {
  std::uint64_t vault = 0;
  friend bool operator==(const NewLogin&, const NewLogin&) = default;
};
struct Nowhere {
  friend bool operator==(const Nowhere&, const Nowhere&) = default;
};
}  // namespace passkey_target

struct PasskeyTarget
    : base::OneOf<passkey_target::Login, passkey_target::NewLogin, passkey_target::Nowhere> {
  using Login = passkey_target::Login;
  using NewLogin = passkey_target::NewLogin;
  using Nowhere = passkey_target::Nowhere;
  using OneOf::OneOf;
  friend bool operator==(const PasskeyTarget&, const PasskeyTarget&) = default;
};

// The one window's size and title.
inline constexpr std::string_view kPasskeyWindowTitle = "tovarn pass: passkey";
inline constexpr int kPasskeyWindowWidth = 460;
inline constexpr int kPasskeyWindowHeight = 380;

// Checks one of the five passkey requests of a paired browser: answers it at once, or moves it
// into the waiting `PasskeyRequest`. Any other request is a fault of the caller.
void answer_passkey(PassApp& app, ui::Context& ctx, PendingRequest pending);

// The passkey window, built every frame while a request waits.
void passkey_window_view(PassApp& app, ui::Builder& b);
// Acts on a frame of the passkey window: clicks, Enter in the password field, the keys; then the
// deadline. True when anything happened, so that the window is drawn again.
bool passkey_update(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                    std::span<const ui::Event> events);

namespace passkey {

// The page's time: its timeout in milliseconds held to 30 s .. 600 s, 300 s without one.
[[nodiscard]] std::chrono::milliseconds request_time(std::optional<std::uint64_t> timeout_ms);

// The passkeys of the unlocked vaults (index order, each in its list's order) for `rp_id`,
// limited to `allowed` unless it is empty.
[[nodiscard]] std::vector<FoundPasskey> find_passkeys(const PassApp& app, std::string_view rp_id,
                                                      std::span<const wire::Bytes> allowed);
// The user name of a stored passkey the page excludes; none with nothing excluded.
[[nodiscard]] std::optional<std::string> excluded_user(const PassApp& app, std::string_view rp_id,
                                                       std::span<const wire::Bytes> excluded);
// A login of that user for the site, wherever it is; else a new login in the chosen, active or
// first unlocked vault.
[[nodiscard]] PasskeyTarget suggest_target(const PassApp& app, std::string_view rp_id,
                                           std::string_view user_name,
                                           std::optional<std::uint64_t> chosen_vault);
struct VaultName {
  std::uint64_t index = 0;
  std::string name;
  friend bool operator==(const VaultName&, const VaultName&) = default;
};
[[nodiscard]] std::vector<VaultName> unlocked_vault_names(const PassApp& app);

// Signs the page's challenge with a found passkey; the notice's text on failure.
[[nodiscard]] base::Result<agent::AssertedCredential, std::string> assert_with(
    PassApp& app, const FoundPasskey& found, std::string_view rp_id, std::string_view origin,
    const std::optional<std::string>& top_origin, std::span<const std::uint8_t> challenge);

// What a new passkey needs besides itself to be stored.
struct NewPasskey {
  vault::Passkey passkey;
  base::SecretString title;      // for a new login
  base::SecretString user_name;  // for a new login
};
// Stores the passkey in the target's vault, then reads that vault again and asks it to sync; the
// notice's text on failure.
[[nodiscard]] base::Result<void, std::string> store_passkey(PassApp& app, ui::Context& ctx,
                                                            NewPasskey passkey,
                                                            const PasskeyTarget& target,
                                                            std::string_view rp_id);
// Removes every passkey of that rp id and user handle.
void retain_other_passkeys(std::vector<vault::Passkey>& passkeys, std::string_view rp_id,
                           std::span<const std::uint8_t> user_handle);

// Answers the waiting request when its deadline has come, or when a sign-in finds nothing in
// the unlocked vaults; else asks for a wake-up at the deadline. Whether it answered.
bool expire_request(PassApp& app, ui::Context& ctx);

// Answers the waiting request through its reply (dropped when the reply is gone) and marks it
// answered.
void answer_waiting(PassApp& app, agent::Response response);

// The passkey window's widget table.
void prune_widget_state(PassApp& app, const ui::WindowState& state);
void widget_events_entry(PassApp& app, ui::WidgetId id, ui::Binding<PasskeyAction> binding);
[[nodiscard]] std::vector<PasskeyAction> route_ui_events(const PassApp& app,
                                                         const ui::WindowState& state,
                                                         std::span<const ui::Event> events);

}  // namespace passkey

}  // namespace tovarn::pass
