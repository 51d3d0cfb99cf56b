/*
 * Talks to tovarn hub over its local socket on behalf of the notes window. start launches two
 * detached threads: one repeats a subscription that reports the vaults and their keyrings, the
 * other takes the window's commands and gives each a thread for a single request. Both paths
 * connect, send a request and read answers through the same small functions. What they learn goes
 * into one event channel, followed by a call to the waker; the subscription's events pass through
 * a Reporter that drops repeats. A failed send or wake means the window is gone and ends the
 * subscription, while the command loop ends when its channel closes. start_hub stands apart and
 * launches the hub program itself.
 */
#include "tovarn/notes_app/hub_link.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "tovarn/agent/tokens.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/base/thread.hpp"

// POSIX leaves this declaration to the program. start_hub passes it on so that the hub inherits
// this process's environment.
extern char** environ;

namespace tovarn::notes_app::hub_link {
namespace {

using agent::Request;
using agent::Response;

// Call this directly after the failed system call, since a call in between may overwrite errno.
std::error_code last_error() {
  return {errno, std::system_category()};
}

// Plain I/O codes are lifted out so that connect_error_text can recognise a hub that is not
// running; any other socket error is kept whole as a Frame.
LinkError from_socket(agent::protocol::SocketError e) {
  if (const auto* io = e.get_if<agent::protocol::SocketError::Io>()) return LinkError::Io{io->code};
  return LinkError::Frame{std::move(e)};
}

std::string unreachable(std::string_view why) {
  return fmt::format("tovarn hub could not be reached: {}", why);
}

// A thread the link cannot do without; the program cannot go on without it either.
void spawn_detached(std::move_only_function<void()> body) {
  base::start_worker("tovarn-notes", std::move(body));
}

// The keyring decoder's own reason, without the item id it reports for every keyring.
std::string decode_failure(const vault::VaultError& e) {
  if (const auto* d = e.get_if<vault::VaultError::Damaged>()) return d->why;
  return to_string(e);
}

// The caller supplies the text for input that is not hex, because it knows which of the two
// keyrings it is decoding. Bytes that are hex but no keyring give the decoder's reason instead.
base::Result<vault::Keyring, std::string> keyring_from_hex(const base::SecretString& hex,
                                                           std::string_view not_hex) {
  // The decoded bytes wipe themselves, whatever happens next.
  auto bytes = agent::protocol::decode_hex(hex.view());
  if (!bytes) return std::unexpected(std::string(not_hex));
  auto ring = vault::Keyring::decode(*bytes);
  if (!ring) return std::unexpected(decode_failure(ring.error()));
  return std::move(*ring);
}

std::string token_failure(const std::filesystem::path& file, const agent::protocol::TokenError& e) {
  return fmt::format("reading {}: {}", file.string(), base::error_chain(e));
}

// One round of the subscription; false once a report says the window is gone.
bool subscribe_once(const std::filesystem::path& socket, const std::filesystem::path& token_file,
                    Reporter& reporter) {
  // The text serves as its own key, so the same problem met round after round reaches the window
  // once.
  auto problem = [&](const std::string& text) {
    return reporter.report(HubEvent::Problem{text}, text);
  };
  // The token file is read again in each round, so a pairing made or removed in the meantime is
  // noticed without a restart.
  auto token = agent::protocol::read_token_file(token_file);
  if (!token) return problem(token_failure(token_file, token.error()));
  if (!*token) {
    // Not paired: whether the hub runs is all there is to tell.
    auto probe = connect(socket, false);
    if (!probe) return problem(connect_error_text(probe.error()));
    probe->reset();
    return reporter.report(HubEvent::NotConnected{}, "not connected");
  }
  auto fd = connect(socket, true);
  if (!fd) return problem(connect_error_text(fd.error()));
  if (auto sent = send_request(fd->get(), Request::Vaults{std::move(**token)}); !sent) {
    fd->reset();
    return problem(connect_error_text(sent.error()));
  }
  // One request is followed by any number of answers: each Vaults answer is reported and the loop
  // waits for the next. Any other answer, a closed connection or an error ends the round, and run
  // starts a new one after its pause. No receive time limit is set here, unlike in ask_once, so a
  // quiet hub is not treated as a failure.
  for (;;) {
    auto frame = read_message(fd->get());
    if (!frame) {
      fd->reset();
      return problem(connect_error_text(frame.error()));
    }
    // No error and no frame means the hub closed the connection.
    if (!*frame) {
      fd->reset();
      return reporter.report(HubEvent::Problem{"tovarn hub quit"}, "quit");
    }
    auto answer = read_answer(**frame);
    // The raw frame still holds the keyrings as hex text, so it is let go here instead of staying
    // around while the entries are checked and reported.
    frame->reset();
    if (!answer) {
      fd->reset();
      return problem(unreachable(agent::to_string(answer.error())));
    }
    if (auto* vaults = std::get_if<Response::Vaults>(&answer->kind)) {
      std::vector<HubVault> checked;
      checked.reserve(vaults->vaults.size());
      // It is all or nothing: one bad entry turns the whole answer into a problem, and the entries
      // checked before it are dropped with the list.
      for (agent::VaultKeys& entry : vaults->vaults) {
        auto vault = check_vault_keys(std::move(entry));
        if (!vault) {
          fd->reset();
          return problem(unreachable(vault.error()));
        }
        checked.push_back(std::move(*vault));
      }
      if (!reporter.report(HubEvent::Vaults{std::move(checked)}, "vaults")) return false;
      continue;
    }
    // From here on the round is over, whatever the answer was. Unpaired uses the same key as a
    // missing token, so when the next round finds no token the window is not woken a second time.
    fd->reset();
    if (answer->is<Response::Unpaired>())
      return reporter.report(HubEvent::NotConnected{}, "not connected");
    if (const auto* error = answer->get_if<Response::Error>())
      return problem(unreachable(error->message));
    // An unexpected answer may carry secrets, which debug_form replaces by a mark before the text
    // leaves this function.
    return problem(unreachable(fmt::format("tovarn hub answered {}", debug_form(*answer))));
  }
}

// The text of a one-off request's failure, or none when it went well.
std::optional<std::string> lock(const std::filesystem::path& socket,
                                const std::filesystem::path& token_file,
                                std::chrono::seconds ask_time, bool& asked) {
  auto token = agent::protocol::read_token_file(token_file);
  if (!token) return token_failure(token_file, token.error());
  if (!*token) return "not connected to tovarn hub";
  // Set as soon as a token is in hand. A failure before this point stays off the window's event
  // channel, see request_once; a failure after it is reported there.
  asked = true;
  auto answer = ask_once(socket, Request::Lock{std::move(**token)}, ask_time);
  if (!answer) return fmt::format("Could not lock: {}", to_string(answer.error()));
  if (answer->is<Response::Locked>()) return std::nullopt;
  if (const auto* error = answer->get_if<Response::Error>())
    return fmt::format("Could not lock: {}", error->message);
  return fmt::format("Could not lock: tovarn hub answered {}", debug_form(*answer));
}

// Show carries no token, so it works without a pairing. Success is the Shown answer alone;
// anything else, an Error included, is returned in its debug form.
std::optional<std::string> show(const std::filesystem::path& socket, agent::ShowPage page,
                                std::chrono::seconds ask_time) {
  auto answer = ask_once(socket, Request::Show{page}, ask_time);
  if (!answer) return fmt::format("Could not reach tovarn hub: {}", to_string(answer.error()));
  if (answer->is<Response::Shown>()) return std::nullopt;
  return fmt::format("tovarn hub answered {}", debug_form(*answer));
}

}  // namespace

std::string to_string(const LinkError& e) {
  return std::visit(
      base::Overloaded{
          [](const LinkError::Io& x) { return base::io_text(x.code); },
          [](const LinkError::Frame& x) { return agent::protocol::to_string(x.error); },
          [](const LinkError::HungUp&) -> std::string { return "tovarn hub hung up"; },
          [](const LinkError::Answer& x) { return agent::to_string(x.error); },
          [](const LinkError::OtherUser&) -> std::string {
            return "the socket belongs to another user";
          },
      },
      e.kind);
}

// to_string already contains the text of the wrapped error, so there is nothing further to chain.
std::optional<base::Cause> cause(const LinkError&) {
  return std::nullopt;
}

// A missing socket file and a refused connection both read as a hub that is not running. Other
// errors get the common prefix, for example "tovarn hub could not be reached: the socket belongs
// to another user".
std::string connect_error_text(const LinkError& e) {
  if (const auto* io = e.get_if<LinkError::Io>()) {
    if (io->code == std::errc::no_such_file_or_directory ||
        io->code == std::errc::connection_refused)
      return "tovarn hub is not running";
  }
  return unreachable(to_string(e));
}

// Pass true for token_follows whenever the request carries a token. The kernel is then asked who
// is at the other end, and a peer whose user differs from our effective user is refused before a
// byte is written. On each failure the descriptor is closed as its owner goes out of scope.
base::Result<base::UniqueFd, LinkError> connect(const std::filesystem::path& socket,
                                                bool token_follows) {
  auto fd = agent::protocol::connect_socket(socket);
  if (!fd) return std::unexpected(LinkError::Io{fd.error()});
  if (token_follows) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd->get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
      return std::unexpected(LinkError::Io{last_error()});
    if (peer.uid != ::geteuid()) return std::unexpected(LinkError::OtherUser{});
  }
  return std::move(*fd);
}

// There are three outcomes: a message, an error, or an empty optional when the hub has closed the
// connection. Callers must test for the empty one before they use the payload.
base::Result<std::optional<agent::protocol::Payload>, LinkError> read_message(int fd) {
  auto frame = agent::protocol::read_frame(fd);
  if (!frame) return std::unexpected(from_socket(std::move(frame).error()));
  return std::move(*frame);
}

// Success means the frame was written, not that the hub has read or accepted it.
base::Result<void, LinkError> send_request(int fd, const agent::Request& request) {
  auto bytes = agent::protocol::encode_request(request);
  if (auto r = agent::protocol::write_frame(fd, bytes); !r)
    return std::unexpected(from_socket(std::move(r).error()));
  return {};
}

// Turns the hex texts of one entry into keyrings, or returns the reason it cannot. The keyring and
// its generation must come together or both be absent; the shared keyring stands alone and has no
// generation to compare. An entry with neither keyring is valid and leaves both unset.
base::Result<HubVault, std::string> check_vault_keys(agent::VaultKeys entry) {
  // `entry` owns the hex texts; they wipe themselves on every way out.
  if (entry.keyring.has_value() != entry.generation.has_value())
    return std::unexpected("a keyring without its generation, or the other way round");
  HubVault out{std::move(entry.server), std::move(entry.name)};
  if (entry.keyring) {
    auto ring = keyring_from_hex(*entry.keyring, "the keyring is not hex");
    if (!ring) return std::unexpected(std::move(ring).error());
    // The keyring carries its own generation, and the two must agree: an entry that says 4 with a
    // keyring of generation 3 is refused.
    if (ring->generation() != *entry.generation)
      return std::unexpected("the keyring does not match its generation");
    out.keyring = std::move(*ring);
  }
  if (entry.shared) {
    auto ring = keyring_from_hex(*entry.shared, "the shared keyring is not hex");
    if (!ring) return std::unexpected(std::move(ring).error());
    out.shared = std::move(*ring);
  }
  return out;
}

// False means the window is gone, and a dropped repeat counts as true. Vaults events get past the
// check because their contents can differ under the same key. They still update last_, so "quit",
// "vaults", "quit" sends three events, while "quit", "quit" sends one.
bool Reporter::report(HubEvent event, const std::string& key) {
  // The window already shows this state; only fresh keys are worth waking it for.
  if (key == last_ && !event.is<HubEvent::Vaults>()) return true;
  last_ = key;
  // The event goes into the channel before the wake, so the woken window finds it there.
  if (!events_.send(std::move(event))) return false;
  return wake_();
}

// Blocks its thread until the window is gone. The pause follows each round, so a hub that is down
// or quits at once is not asked again without a break.
void run(const std::filesystem::path& socket, const std::filesystem::path& token_file,
         Reporter& reporter, std::chrono::steady_clock::duration pause) {
  while (subscribe_once(socket, token_file, reporter)) std::this_thread::sleep_for(pause);
}

// Opens a connection for one request and one answer, and closes it on return. Each request but
// Show is taken to carry a token, so the peer is checked for it.
base::Result<agent::Response, LinkError> ask_once(const std::filesystem::path& socket,
                                                  const agent::Request& request,
                                                  std::chrono::seconds ask_time) {
  TOVARN_TRY(fd, connect(socket, !request.is<Request::Show>()));
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(ask_time.count());
  // The limit must be set before the read. It covers each single wait for data, not the whole
  // exchange, and a value of zero would mean waiting without limit.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
    return std::unexpected(LinkError::Io{last_error()});
  TOVARN_TRY_VOID(send_request(fd.get(), request));
  TOVARN_TRY(frame, read_message(fd.get()));
  if (!frame) return std::unexpected(LinkError::HungUp{});
  auto answer = read_answer(*frame);
  if (!answer) return std::unexpected(LinkError::Answer{std::move(answer).error()});
  return std::move(*answer);
}

void request_once(const std::filesystem::path& socket, const std::filesystem::path& token_file,
                  const base::Sender<HubEvent>& events, const Waker& wake, HubCommand command,
                  std::chrono::seconds ask_time) {
  // Show commands count as asked from the start. Lock begins at false and is switched by lock once
  // it has a token.
  bool asked = true;
  std::optional<std::string> failure;
  switch (command) {
    case HubCommand::Lock:
      asked = false;
      failure = lock(socket, token_file, ask_time, asked);
      break;
    case HubCommand::ShowHome:
      failure = show(socket, agent::ShowPage::Home, ask_time);
      break;
    case HubCommand::ShowDevice:
      failure = show(socket, agent::ShowPage::Device, ask_time);
      break;
  }
  // Success sends no event from here. A failure goes to stderr in any case.
  if (!failure) return;
  fmt::print(stderr, "tovarn-notes: {}\n", *failure);
  // A token file that does not read is the window's to show otherwise, through the subscription.
  if (asked && events.send(HubEvent::RequestFailed{*failure})) (void)wake();
}

// Runs until recv returns nothing, which ends the loop.
void dispatch(const std::filesystem::path& socket, const std::filesystem::path& token_file,
              base::Receiver<HubCommand> commands, const base::Sender<HubEvent>& events,
              const Waker& wake) {
  while (auto command = commands.recv()) {
    // A thread for each command keeps a slow hub from holding up the next one, so requests can
    // overlap and finish in any order. The captures are copies because the detached thread may
    // outlive this loop.
    spawn_detached([socket, token_file, events, wake, c = *command] {
      request_once(socket, token_file, events, wake, c);
    });
  }
}

Link start(const std::filesystem::path& socket, const std::filesystem::path& token_file,
           Waker wake) {
  auto [command_tx, command_rx] = base::channel<HubCommand>();
  auto [event_tx, event_rx] = base::channel<HubEvent>();
  // The reporter takes copies of the sender and the waker, so this has to come before the second
  // thread, which moves both away.
  spawn_detached([socket, token_file, reporter = Reporter(event_tx, wake)]() mutable {
    run(socket, token_file, reporter);
  });
  spawn_detached([socket, token_file, commands = std::move(command_rx),
                  events = std::move(event_tx), wake = std::move(wake)]() mutable {
    dispatch(socket, token_file, std::move(commands), events, wake);
  });
  // The caller keeps the outer ends of both channels. Dropping them is how the threads are told to
  // stop: dispatch finds no further command, and the subscription fails at its next send.
  return Link{std::move(command_tx), std::move(event_rx)};
}

// No program name means the failure came before one was chosen, when the path of the running
// executable was looked up.
std::string to_string(const StartError& e) {
  if (!e.program) return base::io_text(e.code);
  return fmt::format("starting {}: {}", *e.program, base::io_text(e.code));
}

std::optional<base::Cause> cause(const StartError&) {
  return std::nullopt;
}

// Prefers a tovarn-hub next to the running program and falls back to the bare name on PATH.
// Success means the process was started, not that its socket is ready yet.
base::Result<void, StartError> start_hub() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(StartError{std::nullopt, ec});
  auto sibling = self.parent_path() / "tovarn-hub";
  std::string program = "tovarn-hub";
  struct stat info {};
  if (::stat(sibling.c_str(), &info) == 0) program = sibling.string();
  // No arguments and no shell: posix_spawnp runs a path as it is and looks a bare name up on
  // PATH.
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  // posix_spawnp returns the error number rather than setting errno, so the code is built from rc.
  // The error names the program that was tried, be it the full path or the bare name.
  if (int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ); rc != 0)
    return std::unexpected(StartError{program, std::error_code(rc, std::system_category())});
  // An ended child stays a zombie until its parent waits for it. The wait lasts as long as the hub
  // runs, so it gets its own thread, and it is repeated when a signal interrupts it.
  spawn_detached([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  return {};
}

}  // namespace tovarn::notes_app::hub_link
