#pragma once
// The notes program's link to the running tovarn-hub over the hub's local socket. The notes
// program keeps no vault key of its own: it borrows the keys of the device's vaults from the hub,
// naming itself with the token that the hub left in `notes.pass`.
//
// Three kinds of thread talk to the hub, each over a connection of its own:
//   - the subscription thread keeps one connection open, asks once for the vaults and then takes
//     every answer the hub pushes when the keys change; whenever the connection fails or ends it
//     reports why and tries again after 2 seconds. A state the window already shows is not
//     reported again, except the vaults, which are delivered every time;
//   - the dispatcher runs each of the window's one-off requests (lock, show a page) on a short
//     thread of its own, which waits at most 10 seconds for the answer;
//   - `start_hub` leaves a thread that only collects the started hub's exit.
// They meet the window only through the two channels and the window waker.
//
// The token gets every vault's keys from the hub, so before one is written the socket's peer
// must be this user: a socket served by another uid is a failure ("the socket belongs to
// another user"), never a place to send the token.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "tovarn/agent/messages.hpp"
#include "tovarn/agent/socket.hpp"
#include "tovarn/base/channel.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/base/io.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/vault/keyring.hpp"

namespace tovarn::notes_app {

// A one-off request from the window; one byte on the command channel.
enum class HubCommand : std::uint8_t {
  ShowHome = 0,    // `show` without page
  ShowDevice = 1,  // `show` with page "device"
  Lock = 2,        // `lock` with the token
};

// One vault of a vaults answer, once its keys have passed their checks. The keyrings wipe their
// keys when they go away.
struct HubVault {
  std::string server;                       // the server's folder name
  std::string name;                         // for display
  std::optional<vault::Keyring> keyring{};  // while the hub has this vault unlocked
  std::optional<vault::Keyring> shared{};   // the server's shared keyring, when the hub holds it
  friend bool operator==(const HubVault&, const HubVault&) = default;
};

namespace hub_event {
// The hub cannot be used now; the text says why and is shown as the hub's state.
struct Problem {
  std::string text;
  friend bool operator==(const Problem&, const Problem&) = default;
};
// The hub runs, but the notes program is not paired with it.
struct NotConnected {
  friend bool operator==(const NotConnected&, const NotConnected&) = default;
};
// The vaults of the hub's latest answer, in its order.
struct Vaults {
  std::vector<HubVault> vaults;
  friend bool operator==(const Vaults&, const Vaults&) = default;
};
// A one-off request failed; shown as an error notice.
struct RequestFailed {
  std::string text;
  friend bool operator==(const RequestFailed&, const RequestFailed&) = default;
};
}  // namespace hub_event

struct HubEvent : base::OneOf<hub_event::Problem, hub_event::NotConnected, hub_event::Vaults,
                              hub_event::RequestFailed> {
  using Problem = hub_event::Problem;
  using NotConnected = hub_event::NotConnected;
  using Vaults = hub_event::Vaults;
  using RequestFailed = hub_event::RequestFailed;
  using OneOf::OneOf;
  friend bool operator==(const HubEvent&, const HubEvent&) = default;
};

namespace hub_link {

// Wakes the window's event loop from any thread; false once that loop has ended, which ends the
// thread that called it.
using Waker = std::function<bool()>;

// ---- reading the hub's answers ----------------------------------------------------------------

// Arrays and objects nest at most this deep, the answer object counting as the first.
inline constexpr std::size_t kAnswerDepth = 127;

// One frame's bytes as an answer, read strictly: faults of the JSON text, of the value's kind
// and of `type` carry " at line L column C"; faults of the kind's fields and records do not.
// The tag is checked as its member is read (an unknown or non-string tag right after its value,
// a second `type` right after its name); a missing one at the closing brace. L and C say where
// reading stopped: the lines and the bytes of the last line read so far, so C is the column,
// from 1, of the last byte read (0 when that byte ended a line, or nothing was read). An answer
// written as an array is refused. Keyrings are read straight into zeroing buffers, also those of
// an answer dropped half-read. Nothing of `bytes` is kept.
[[nodiscard]] base::Result<agent::Response, agent::MessageError> read_answer(
    std::span<const std::uint8_t> bytes);
[[nodiscard]] base::Result<agent::Response, agent::MessageError> read_answer(
    std::string_view bytes);

// How an answer reads in "tovarn hub answered {}": `Locked`, `Error { message: "no" }`,
// `Vaults { vaults: [VaultKeys { server: "s", ..., keyring: Some(<secret>), shared: None }] }`.
// Keyrings, passwords and one-time codes print as <secret>.
[[nodiscard]] std::string debug_form(const agent::Response& answer);

// ---- the link ---------------------------------------------------------------------------------

namespace link_error {
// Connecting, writing or reading the socket, or setting its time-out.
struct Io {
  std::error_code code;
  friend bool operator==(const Io&, const Io&) = default;
};
// A frame over the limit either way, or one cut short.
struct Frame {
  agent::protocol::SocketError error;
  friend bool operator==(const Frame&, const Frame&) = default;
};
// The hub closed the connection where an answer was due: "tovarn hub hung up".
struct HungUp {
  friend bool operator==(const HungUp&, const HungUp&) = default;
};
// The answer did not read.
struct Answer {
  agent::MessageError error;
  friend bool operator==(const Answer&, const Answer&) = default;
};
// The socket is served by another uid: "the socket belongs to another user".
struct OtherUser {
  friend bool operator==(const OtherUser&, const OtherUser&) = default;
};
}  // namespace link_error

struct LinkError : base::ErrorVariant<link_error::Io, link_error::Frame, link_error::HungUp,
                                      link_error::Answer, link_error::OtherUser> {
  using Io = link_error::Io;
  using Frame = link_error::Frame;
  using HungUp = link_error::HungUp;
  using Answer = link_error::Answer;
  using OtherUser = link_error::OtherUser;
  using ErrorVariant::ErrorVariant;
};
std::string to_string(const LinkError& e);
std::optional<base::Cause> cause(const LinkError& e);

// "tovarn hub is not running" when there is no socket file or nobody serves it; else "tovarn hub
// could not be reached: {}".
[[nodiscard]] std::string connect_error_text(const LinkError& e);

// A Unix stream socket connected to `socket`. With `token_follows` the peer must be this user.
[[nodiscard]] base::Result<base::UniqueFd, LinkError> connect(const std::filesystem::path& socket,
                                                              bool token_follows);

// One frame: none when the hub closed the connection before a length began. Above the limit
// nothing of the payload is read.
[[nodiscard]] base::Result<std::optional<agent::protocol::Payload>, LinkError> read_message(int fd);

// The request as compact JSON, `type` first, in one frame.
[[nodiscard]] base::Result<void, LinkError> send_request(int fd, const agent::Request& request);

// Checks one vaults entry: `keyring` and `generation` together or not at all, the keyrings hex
// that decodes, the vault keyring's newest generation equal to `generation`. The failure text
// is one of this link's ("the keyring is not hex", ...) or the keyring decoder's reason. Every
// decoded byte is wiped, also on failure.
[[nodiscard]] base::Result<HubVault, std::string> check_vault_keys(agent::VaultKeys entry);

// The change filter of the subscription: the key of the last event it delivered.
class Reporter {
 public:
  Reporter(base::Sender<HubEvent> events, Waker wake)
      : events_(std::move(events)), wake_(std::move(wake)) {}
  // Drops the event when `key` is the last delivered one's and the event is not Vaults (then
  // true); else delivers it and gives the waker's answer, or false when the window is gone.
  [[nodiscard]] bool report(HubEvent event, const std::string& key);

 private:
  base::Sender<HubEvent> events_;
  Waker wake_;
  std::string last_;
};

// The subscription: rounds until a report returns false.
void run(const std::filesystem::path& socket, const std::filesystem::path& token_file,
         Reporter& reporter, std::chrono::steady_clock::duration pause = std::chrono::seconds(2));

// One one-off request, reported to the window and standard error when it fails. With `ask_time`
// as the answer's time-out.
void request_once(const std::filesystem::path& socket, const std::filesystem::path& token_file,
                  const base::Sender<HubEvent>& events, const Waker& wake, HubCommand command,
                  std::chrono::seconds ask_time = std::chrono::seconds(10));

// Connects, sends the request, and reads and decodes one answer, waiting at most `ask_time`
// for each read.
[[nodiscard]] base::Result<agent::Response, LinkError> ask_once(
    const std::filesystem::path& socket, const agent::Request& request,
    std::chrono::seconds ask_time = std::chrono::seconds(10));

// Takes commands until the window drops their sender; each runs on a detached thread of its own.
void dispatch(const std::filesystem::path& socket, const std::filesystem::path& token_file,
              base::Receiver<HubCommand> commands, const base::Sender<HubEvent>& events,
              const Waker& wake);

struct Link {
  base::Sender<HubCommand> commands;
  base::Receiver<HubEvent> events;
};

// Starts the subscription and the dispatcher, both detached, and returns at once.
[[nodiscard]] Link start(const std::filesystem::path& socket,
                         const std::filesystem::path& token_file, Waker wake);

// Why the hub did not start: "starting {program}: {the system's text}".
struct StartError {
  // The sibling's path, or the bare name looked up on PATH; none when this program's own path
  // could not be found, and the text is the system's alone.
  std::optional<std::string> program;
  std::error_code code;
  friend bool operator==(const StartError&, const StartError&) = default;
};
std::string to_string(const StartError& e);
std::optional<base::Cause> cause(const StartError& e);

// Starts "tovarn-hub" beside this program, else the one on PATH, without arguments and without
// a shell, inheriting the environment, folder and standard streams; a detached thread collects
// its exit.
[[nodiscard]] base::Result<void, StartError> start_hub();

}  // namespace hub_link
}  // namespace tovarn::notes_app
