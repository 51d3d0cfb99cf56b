/*
 * Turns client errors into three forms: text for people from to_string, the underlying cause from
 * cause, and a one-line structural dump from debug_string. Each of the three ClientError functions
 * visits the variant in e.kind and picks a lambda by the alternative held. The display text leaves
 * out a source error where there is one, and cause hands that on separately, so a caller that
 * wants the whole story needs both. IoError carries a code and an optional text, and the text wins
 * over the code's own message wherever it is printed.
 */
#include "tovarn/client/error.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/proto/item.hpp"

namespace tovarn::client {
using base::Overloaded;

// Must be called straight after the failed system call, because errno is shared by the whole
// thread and a later library call may overwrite it.
IoError IoError::last() {
  return IoError(std::error_code(errno, std::system_category()));
}

// An empty text means that only the code is known, so the message is then derived from the code. A
// non-empty text replaces that message entirely, and the code's number does not show here.
std::string to_string(const IoError& e) {
  return e.text.empty() ? base::io_text(e.code) : e.text;
}

// An IoError is the end of a cause chain: its code and text are already all used by to_string.
std::optional<base::Cause> cause(const IoError&) {
  return std::nullopt;
}

// The visitor has no catch-all lambda, so a new alternative in ClientError does not compile until
// it gets a message here. File prints just its path; the reason it failed comes from cause.
std::string to_string(const ClientError& e) {
  return std::visit(
      Overloaded{
          [](const ClientError::NoConfigDir&) {
            return std::string("neither XDG_CONFIG_HOME nor HOME is set");
          },
          [](const ClientError::NoDataDir&) {
            return std::string("neither XDG_DATA_HOME nor HOME is set");
          },
          [](const ClientError::File& v) { return v.path.string(); },
          [](const ClientError::Random&) { return std::string("could not read random bytes"); },
          [](const ClientError::MalformedPin& v) {
            // Also reached for the list of known devices: known_devices reports a line that is not
            // a key with this alternative, so the path tells which file to look at.
            return fmt::format("{} is malformed (expected a key of 64 hex characters)",
                               v.path.string());
          },
          [](const ClientError::Resolve& v) { return fmt::format("could not resolve {}", v.addr); },
          [](const ClientError::Connect& v) {
            return fmt::format("could not connect to {}", v.addr);
          },
          [](const ClientError::Proto& v) { return proto::to_string(v.error); },
          [](const ClientError::UnknownDevice& v) {
            // The key is put into the suggested command so that an admin can copy the line as it
            // stands; USER/NAME stays a placeholder to fill in.
            return fmt::format(
                "the server does not know this device; join it with an invite code (tovarn join "
                "CODE NAME), or on the server run: tovarn-admin allow {} USER/NAME",
                v.key);
          },
          [](const ClientError::Disabled&) {
            return std::string(
                "this device's user is disabled on the server; an admin can enable it again");
          },
          [](const ClientError::Joined& v) {
            return fmt::format(
                "this device is on the server already, as {}; the invite was not used", v.who);
          },
          [](const ClientError::OtherServer& v) {
            // Shows the key already pinned here, not the one in the invite. ServerDirs::join
            // returns this before it redeems the invite.
            return fmt::format(
                "this device is set up for another server (key {}); the invite code is for a "
                "different one",
                v.pinned);
          },
          [](const ClientError::OldFiles&) {
            // Profile::servers returns this while a device key still lies directly in the config
            // folder.
            return std::string(
                "this device's files are still in their old place; start tovarn hub once to move "
                "them");
          },
          [](const ClientError::SeveralServers& v) {
            // Comes from Profile::move_old_files when it finds more than one server folder, so the
            // count is at least 2. With none or one the move has a clear target and this is not
            // raised.
            return fmt::format(
                "this device's files are still in their old place, and it has {} servers: which "
                "one they belong to is unclear",
                v.count);
          },
          [](const ClientError::Server& v) { return fmt::format("server error: {}", v.message); },
          [](const ClientError::Closed&) {
            return std::string("the server closed the connection");
          },
          [](const ClientError::UnexpectedResponse& v) {
            return fmt::format("unexpected response: {}", v.expected);
          },
      },
      e.kind);
}

// The alternatives with a source wrap it as the cause; Proto asks the protocol layer instead, so
// its chain continues there. The rest fall to the generic lambda, since overload resolution
// prefers an exact non-template match. An alternative added later with a source compiles without a
// lambda of its own, but its cause is then dropped silently.
std::optional<base::Cause> cause(const ClientError& e) {
  return std::visit(Overloaded{
                        [](const ClientError::File& v) -> std::optional<base::Cause> {
                          return base::Cause::of(v.source);
                        },
                        [](const ClientError::Random& v) -> std::optional<base::Cause> {
                          return base::Cause::of(v.source);
                        },
                        [](const ClientError::Resolve& v) -> std::optional<base::Cause> {
                          return base::Cause::of(v.source);
                        },
                        [](const ClientError::Connect& v) -> std::optional<base::Cause> {
                          return base::Cause::of(v.source);
                        },
                        [](const ClientError::Proto& v) -> std::optional<base::Cause> {
                          return proto::cause(v.error);
                        },
                        [](const auto&) -> std::optional<base::Cause> { return std::nullopt; },
                    },
                    e.kind);
}

namespace {

// Dumps an IoError in one of two shapes, chosen by whether it has its own text: Custom for a text
// set by this program, Os for a bare code. In the format strings a doubled brace prints one brace,
// so code 2 without a text begins as Os { code: 2, message: and ends with a single closing brace.
std::string debug_io(const IoError& e) {
  if (!e.text.empty())
    return fmt::format("Custom {{ code: {}, error: {} }}", e.code.value(), proto::quoted(e.text));
  return fmt::format("Os {{ code: {}, message: {} }}", e.code.value(),
                     proto::quoted(base::io_text(e.code)));
}

std::string debug_path(const std::filesystem::path& p) {
  return proto::quoted(p.string());
}

}  // namespace

// Meant for logs and diagnosis rather than users: it prints the alternative's name and its fields,
// with sources inline instead of through cause. Like to_string it has no catch-all, so a new
// alternative must be added here too.
std::string debug_string(const ClientError& e) {
  return std::visit(Overloaded{
                        [](const ClientError::NoConfigDir&) { return std::string("NoConfigDir"); },
                        [](const ClientError::NoDataDir&) { return std::string("NoDataDir"); },
                        [](const ClientError::File& v) {
                          return fmt::format("File {{ path: {}, source: {} }}", debug_path(v.path),
                                             debug_io(v.source));
                        },
                        [](const ClientError::Random& v) {
                          return fmt::format("Random({})", debug_io(v.source));
                        },
                        [](const ClientError::MalformedPin& v) {
                          return fmt::format("MalformedPin {{ path: {} }}", debug_path(v.path));
                        },
                        [](const ClientError::Resolve& v) {
                          return fmt::format("Resolve {{ addr: {}, source: {} }}",
                                             proto::quoted(v.addr), debug_io(v.source));
                        },
                        [](const ClientError::Connect& v) {
                          return fmt::format("Connect {{ addr: {}, source: {} }}",
                                             proto::quoted(v.addr), debug_io(v.source));
                        },
                        [](const ClientError::Proto& v) {
                          // The protocol error appears as its quoted display text, not as a nested
                          // structure like the IoError sources above.
                          return fmt::format("Proto({})", proto::quoted(proto::to_string(v.error)));
                        },
                        [](const ClientError::UnknownDevice& v) {
                          return fmt::format("UnknownDevice({})", proto::debug_string(v.key));
                        },
                        [](const ClientError::Disabled&) { return std::string("Disabled"); },
                        [](const ClientError::Joined& v) {
                          return fmt::format("Joined({})", proto::quoted(v.who));
                        },
                        [](const ClientError::OtherServer& v) {
                          return fmt::format("OtherServer {{ pinned: {} }}",
                                             proto::debug_string(v.pinned));
                        },
                        [](const ClientError::OldFiles&) { return std::string("OldFiles"); },
                        [](const ClientError::SeveralServers& v) {
                          return fmt::format("SeveralServers({})", v.count);
                        },
                        [](const ClientError::Server& v) {
                          return fmt::format("Server({})", proto::quoted(v.message));
                        },
                        [](const ClientError::Closed&) { return std::string("Closed"); },
                        [](const ClientError::UnexpectedResponse& v) {
                          return fmt::format("UnexpectedResponse({})", proto::quoted(v.expected));
                        },
                    },
                    e.kind);
}

}  // namespace tovarn::client
