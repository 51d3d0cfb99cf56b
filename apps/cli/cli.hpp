#pragma once
// `tovarn`: lists this device's server folders, prints its key, pings a server, joins one with an
// invite code, and shows and manages this device's user's devices.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/client/client.hpp"
#include "tovarn/client/error.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/proto/invite.hpp"

namespace tovarn::cli {

extern const std::string_view kUsage;

// What ends a run: a text of this program's own, or a lower error with its causes.
struct CliError {
  std::string text;
  std::optional<base::Cause> cause;
  bool usage = false;  // the text carries the usage, line breaks and all

  static CliError message(std::string text) { return {std::move(text), std::nullopt, false}; }
  CliError(std::string t, std::optional<base::Cause> c, bool u)
      : text(std::move(t)), cause(std::move(c)), usage(u) {}
  CliError(const client::ClientError& e);  // NOLINT: implicit by design
  CliError(const proto::InviteError& e);   // NOLINT: implicit by design
};
std::string to_string(const CliError& e);
std::optional<base::Cause> cause(const CliError& e);

template <class T>
using Result = base::Result<T, CliError>;

using Args = std::vector<std::string>;

// Takes the first `name` and the argument after it out of `args`; nothing when absent.
[[nodiscard]] Result<std::optional<std::string>> take_option(Args& args, std::string_view name);

// The server folder a command works on: the one --server names, else the only one (or a new one
// when `allow_new`).
[[nodiscard]] Result<client::ServerDirs> pick_server(const client::Profile& profile,
                                                     std::optional<std::string_view> name,
                                                     bool allow_new);

struct ServerConnection {
  client::Connection connection;
  std::string address;  // from server.addr
};
// Connects to the chosen server at the address of its server.addr.
[[nodiscard]] Result<ServerConnection> connect_server(const client::Profile& profile,
                                                      std::optional<std::string_view> name);

// The folder a join goes into: one already for the invite's server, else an unused one, else new.
[[nodiscard]] Result<client::ServerDirs> join_target(const client::Profile& profile,
                                                     const proto::Invite& invite);

// "name (address)", or the address alone for an empty name.
std::string server_label(std::string_view name, std::string_view address);
// "just now", "5 min ago", "3 h ago", "2 days ago"; `fallback` without a time.
std::string ago(std::optional<std::int64_t> time_ms, std::string_view fallback,
                std::int64_t now_ms);
// The longest device name in characters; nothing for no devices.
std::optional<std::size_t> name_width(std::span<const proto::Device> devices);

// `text` fit for a terminal: control characters and invalid bytes become U+FFFD.
std::string terminal_text(std::string_view text);

// One run; `args` without the program's name. Output goes to standard output.
[[nodiscard]] Result<void> main(Args args);
// main's result as an exit status, its failure printed to standard error.
int program_main(int argc, char** argv);

}  // namespace tovarn::cli
