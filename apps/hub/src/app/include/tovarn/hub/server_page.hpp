#pragma once
// The Server page of one server folder: the state behind the home window's page for that server,
// fed by the server's connection worker. It never touches the network or blocks: requests go to
// the worker over a channel, replies come back on a later turn and are applied by `update`.
//
//   auto page = ServerPage::create(dirs.config, dirs.config, "no clipboard yet");
//   page->start_worker(ctx.waker());                     // once; sends Connect when an address is
//   known
//   ... hub tick:    if (page->take_replies()) redraw;   // also keeps devices.known current
//   ... home window: page->view(b, column); page->view_overlays(b, root);
//                    page->update_window(ctx, events);
//   ... once the hub has deleted the data that `forget_requested` asked for:
//                    page->report_wipe(ctx, std::nullopt);
//
// The page's texts are the user's: its toasts, its banners and the announcement of a new
// connection status to assistive technology.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tovarn/base/channel.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/base/one_of.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/client/error.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/hub/connection.hpp"
#include "tovarn/proto/messages.hpp"
#include "tovarn/proto/public_key.hpp"
#include "tovarn/ui/action_map.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/desktop/clipboard.hpp"
#include "tovarn/ui/kit/dialog.hpp"
#include "tovarn/ui/kit/notices.hpp"
#include "tovarn/ui/kit/widgets.hpp"
#include "tovarn/ui/style.hpp"

namespace tovarn::hub {

// What a widget of the page stands for; the view binds them, the update carries them out.
namespace server_page_action {
struct CopyKey {
  TOVARN_EQ(CopyKey);
};
struct CopyCommand {
  TOVARN_EQ(CopyCommand);
};
struct Connect {
  TOVARN_EQ(Connect);
};
struct AskForgetKey {
  TOVARN_EQ(AskForgetKey);
};
struct Join {
  TOVARN_EQ(Join);
};
struct Invite {  // a code for another device of this device's user
  TOVARN_EQ(Invite);
};
struct CopyInvite {
  TOVARN_EQ(CopyInvite);
};
struct AskRevoke {
  std::string device;
  std::optional<std::string> user;  // none: one of this device's user's own devices
  TOVARN_EQ(AskRevoke);
};
struct AskForgetData {
  TOVARN_EQ(AskForgetData);
};
struct AddUser {
  bool admin = false;
  TOVARN_EQ(AddUser);
};
struct ShowDevices {  // opens that user's details, or closes them when open
  std::string user;
  TOVARN_EQ(ShowDevices);
};
struct InviteFor {
  std::string user;
  TOVARN_EQ(InviteFor);
};
struct SetRole {
  std::string user;
  bool admin = false;
  TOVARN_EQ(SetRole);
};
struct SetEnabled {
  std::string user;
  bool disabled = false;
  TOVARN_EQ(SetEnabled);
};
struct Rename {
  std::string user;
  TOVARN_EQ(Rename);
};
struct AskRemove {
  std::string user;
  TOVARN_EQ(AskRemove);
};
struct CancelRemove {
  TOVARN_EQ(CancelRemove);
};
struct Remove {
  std::string user;
  TOVARN_EQ(Remove);
};
struct CopyUserInvite {
  TOVARN_EQ(CopyUserInvite);
};
}  // namespace server_page_action

struct ServerPageAction
    : base::OneOf<
          server_page_action::CopyKey, server_page_action::CopyCommand, server_page_action::Connect,
          server_page_action::AskForgetKey, server_page_action::Join, server_page_action::Invite,
          server_page_action::CopyInvite, server_page_action::AskRevoke,
          server_page_action::AskForgetData, server_page_action::AddUser,
          server_page_action::ShowDevices, server_page_action::InviteFor,
          server_page_action::SetRole, server_page_action::SetEnabled, server_page_action::Rename,
          server_page_action::AskRemove, server_page_action::CancelRemove,
          server_page_action::Remove, server_page_action::CopyUserInvite> {
  using CopyKey = server_page_action::CopyKey;
  using CopyCommand = server_page_action::CopyCommand;
  using Connect = server_page_action::Connect;
  using AskForgetKey = server_page_action::AskForgetKey;
  using Join = server_page_action::Join;
  using Invite = server_page_action::Invite;
  using CopyInvite = server_page_action::CopyInvite;
  using AskRevoke = server_page_action::AskRevoke;
  using AskForgetData = server_page_action::AskForgetData;
  using AddUser = server_page_action::AddUser;
  using ShowDevices = server_page_action::ShowDevices;
  using InviteFor = server_page_action::InviteFor;
  using SetRole = server_page_action::SetRole;
  using SetEnabled = server_page_action::SetEnabled;
  using Rename = server_page_action::Rename;
  using AskRemove = server_page_action::AskRemove;
  using CancelRemove = server_page_action::CancelRemove;
  using Remove = server_page_action::Remove;
  using CopyUserInvite = server_page_action::CopyUserInvite;
  using OneOf::OneOf;
};

// The device a confirmed revoke removes; with a user, through user administration.
struct RevokeTarget {
  std::string device;
  std::optional<std::string> user;
  TOVARN_EQ(RevokeTarget);
};

// The clipboard the copy actions write to, or the text that says why there is none.
using ClipboardSlot = std::variant<ui::desktop::Clipboard*, std::string>;

inline constexpr std::string_view kHostnameFile = "/etc/hostname";

// The name proposed for this device: the host name file's text, trimmed, each remaining white
// space character made a "-"; "NAME" when the file cannot be read or holds nothing.
[[nodiscard]] std::string default_device_name(
    const std::filesystem::path& hostname_file = kHostnameFile);

// The administrator's command line that admits this device: "tovarn-admin allow KEY NAME", the
// name single-quoted for a POSIX shell unless it holds only ASCII letters, digits, ".", "_"
// and "-", since the line is pasted into a shell on the server.
[[nodiscard]] std::string allow_command(const proto::PublicKey& key, std::string_view name);

// A key as two lines of four groups of eight hex digits.
[[nodiscard]] std::string key_hex(const proto::PublicKey& key);

// How recently a device was seen, and the colour of its dot.
struct Presence {
  std::string text;
  ui::Role role = ui::Role::Error;
  friend bool operator==(const Presence&, const Presence&) = default;
};
// `last_seen` and `now` in ms since 1970; a time in the future counts as now.
[[nodiscard]] Presence presence(std::optional<std::uint64_t> last_seen, std::int64_t now);

// A question with "Cancel" and a confirming button, the last one highlighted.
[[nodiscard]] ui::MessageDialog confirm_dialog(std::string title, std::string body,
                                               std::vector<std::string> buttons);

struct ServerPage {
  // ---- the open questions
  std::optional<ui::MessageDialog> forget_key_dialog;
  std::optional<std::pair<ui::MessageDialog, RevokeTarget>> revoke_dialog;
  std::optional<ui::MessageDialog> forget_data_dialog;

  // ---- the worker's channel ends, once started
  std::optional<base::Sender<ConnectionRequest>> requests;
  std::optional<base::Receiver<ConnectionReply>> replies;

  client::ServerDirs dirs;  // only the config folder is used
  std::string address;      // empty: none yet
  std::string default_device_name;
  std::vector<ConnectionReply> kept_replies;  // taken, not yet applied
  // Devices seen for the first time; the hub announces them and empties the list.
  std::vector<proto::Device> new_devices;
  ui::Notices toasts;
  std::optional<std::string> server_name;
  std::optional<std::string> announced_status;
  std::optional<std::string> notice;
  std::optional<std::filesystem::path> worker_dir;  // taken when the worker starts
  ClipboardSlot clipboard;
  std::optional<std::string> join_error;
  std::optional<std::string> own_invite;
  std::optional<std::string> shown_user;
  std::optional<std::string> removing_user;
  std::optional<std::pair<std::string, std::string>> user_invite;  // (user, code)
  // Connecting, Status or Unreachable, never Done.
  std::optional<ConnectionReply> status;
  ui::ActionMap<ServerPageAction> actions;
  proto::PublicKey device_key;
  ui::WidgetId address_field, invite_field, device_name_field, new_user_field, rename_field,
      remove_confirm_field;
  std::optional<proto::PublicKey> pinned_key;
  bool focus_address = false;
  bool joining = false;
  bool pinned_now = false;
  bool vault_unlocked = false;  // set by the home window before every view
  // The user confirmed deleting this server's data here; the hub does it, lowers the flag and
  // calls report_wipe.
  bool forget_requested = false;
  bool data_deleted = false;

  // Reads the server's files in `config_dir` (making this device's key when missing); the first
  // failure is the error and no page is made.
  [[nodiscard]] static base::Result<ServerPage, client::ClientError> create(
      const std::filesystem::path& config_dir, std::filesystem::path worker_dir,
      ClipboardSlot clipboard, const std::filesystem::path& hostname_file = kHostnameFile);

  // Start the connection worker, once: whichever comes first; later calls do nothing.
  void start_worker(const ui::Waker& waker);
  void start_pending_worker(const ui::Waker& waker);
  // Keeps the worker's ends, dropping older ones, and sends Connect when an address is known.
  void attach_worker(base::Sender<ConnectionRequest> sender,
                     base::Receiver<ConnectionReply> receiver);
  // Dropped without a worker; a worker that has ended clears the status and says so.
  void send(ConnectionRequest request);
  // Takes the replies that have arrived without waiting, keeps devices.known current and queues
  // the devices seen for the first time; true when any arrived. Applied by `update`.
  bool take_replies();

  // The short status the home window's header shows for this server.
  [[nodiscard]] std::pair<ui::BannerKind, std::string> status_line() const;
  // The server's name, else its address, else "the server".
  [[nodiscard]] std::string server_label() const;
  // After the hub deleted this server's data here: none for success, else the failure's text.
  void report_wipe(ui::Context& ui, const std::optional<std::string>& failure);

  // The page's cards into `parent`; binds `actions` and records the field ids.
  void view(ui::Builder& b, ui::WidgetId parent);
  // One row of a device list; `revoke` is what its "Revoke..." button revokes, none for no button.
  void device_row(ui::Builder& b, ui::WidgetId parent, const proto::Device& device,
                  bool this_device, const std::optional<RevokeTarget>& revoke);
  // The open questions, then the toasts, over `parent`.
  void view_overlays(ui::Builder& b, ui::WidgetId parent);

  // One batch of the window's events: toasts, dialog answers, actions, Enter keys, then the
  // worker's replies. True when anything changed.
  bool update(ui::WindowContext& ui, std::span<const ui::Event> events);
  // `update`, and a redraw when it changed anything.
  void update_window(ui::WindowContext& ui, std::span<const ui::Event> events);

  // The form submissions, for buttons and the Enter key alike.
  void connect(ui::WindowContext& ui);
  void join(ui::WindowContext& ui);
  void add_user(ui::WindowContext& ui, bool admin);
  // Puts the text on the clipboard and toasts `success`, or why it could not.
  void copy(ui::WindowContext& ui, std::string_view text, std::string_view success);

 private:
  void toast(ui::BannerKind kind, std::string text, ui::Instant now);
  void start(const ui::Waker& waker, bool pending);
  bool apply_kept_replies(ui::WindowContext& ui);
  void note_devices(const ServerStatus& seen);
  void carry_out(ui::WindowContext& ui, const ServerPageAction& action);
  bool answer_dialogs(ui::WindowContext& ui, std::span<const ui::Event> events);
  void server_card(ui::Builder& b, ui::WidgetId parent);
  void join_card(ui::Builder& b, ui::WidgetId parent);
  void devices_card(ui::Builder& b, ui::WidgetId parent, const ServerStatus& status);
  void users_card(ui::Builder& b, ui::WidgetId parent, const ServerStatus& status);
  void this_device_card(ui::Builder& b, ui::WidgetId parent);
};

}  // namespace tovarn::hub
