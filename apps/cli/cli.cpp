/*
 * Runs the tovarn command line, from the raw arguments to the exit status. program_main hands the
 * arguments to main, which takes the options out, builds the profile and gives what is left to one
 * command function. A command for one server finds its folder through pick_server, connect_server
 * or join_target and makes the folder's config folder before it uses the files in it. Failures
 * travel up as CliError to program_main, which prints them with their causes. Printed text passes
 * terminal_text first, except the usage and a new invite code.
 */
#include "cli/cli.hpp"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "tovarn/base/io.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::cli {

// Has no line break at its end: help and program_main each add one. The tests hold their own copy,
// so a change here is needed there too.
const std::string_view kUsage =
    R"(usage: tovarn [--config DIR] [--data DIR] [--server NAME] <command>

commands:
  servers          the servers this device knows
  key              print this device's public key (created on first use)
  ping ADDR        connect to tovarnd at ADDR (host[:port]) and measure the round trip
  join CODE NAME   join the server of an invite code as NAME, a device of its user;
                   another server than the ones known is added
  whoami           this device's user and name on its server
  devices          the devices of this device's user
  invite           an invite code for a further device of this device's user
  revoke DEVICE    remove a device of this device's user

The commands but servers and join work on the device's one server, or
with several on the one --server names (its name, as servers lists it).

options:
  --server NAME  the server to work on, with several
  --config DIR   tovarn's profile folder (default: $XDG_CONFIG_HOME/tovarn or ~/.config/tovarn;
                 %LOCALAPPDATA%\tovarn\config on Windows)
  --data DIR     tovarn's data folder (default: $XDG_DATA_HOME/tovarn or ~/.local/share/tovarn;
                 %LOCALAPPDATA%\tovarn\data on Windows))";

namespace {

// Serves two states: no server folder at all, found by pick_server, and a folder without an
// address, found by connect_server, such as one only key has made.
constexpr std::string_view kNoServer =
    "no server set up yet: join one with `tovarn join CODE NAME`, or in tovarn hub";
// Widths beyond this are not padded to.
constexpr std::size_t kMaxWidth = 65535;

Result<void> write_out(int fd, std::string_view text) {
  auto written =
      base::write_all(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!written)
    return std::unexpected(
        CliError("could not write to standard output", base::Cause::io(written.error()), false));
  return {};
}

// One line on standard output. Everything printed may hold names the server chose.
Result<void> println(std::string_view line) {
  // The line end is added after the cleaning, which would turn it into U+FFFD too. A break inside
  // a name is replaced, so one call gives one line.
  return write_out(STDOUT_FILENO, terminal_text(line) + "\n");
}

// Skips the bytes of the form 10xxxxxx, which continue a UTF-8 character, and counts the rest: the
// bytes c3 a9 are one character. A wide character also counts as one.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

// Every folder's display name, each folder's config folder made first.
Result<std::vector<std::string>> display_names(const std::vector<client::ServerDirs>& folders) {
  std::vector<std::string> names;
  for (const auto& dirs : folders) {
    TOVARN_TRY_VOID(dirs.create_config_dir());
    TOVARN_TRY(name, dirs.display_name());
    names.push_back(std::move(name));
  }
  return names;
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// ---- commands

Result<void> servers(const client::Profile& profile) {
  TOVARN_TRY(folders, profile.servers());
  for (const auto& dirs : folders) {
    TOVARN_TRY_VOID(dirs.create_config_dir());
    TOVARN_TRY(address, dirs.address());
    TOVARN_TRY(name, dirs.display_name());
    TOVARN_TRY_VOID(println(fmt::format("{}  {}  {}", dirs.name, name, address.value_or(""))));
  }
  return {};
}

Result<void> key(const client::Profile& profile, std::optional<std::string_view> server) {
  // With no folder yet this makes one, so key works before any join. A later join finds that
  // folder unused in join_target and so goes on with the key printed here.
  TOVARN_TRY(dirs, pick_server(profile, server, true));
  TOVARN_TRY_VOID(dirs.create_config_dir());
  TOVARN_TRY(device, dirs.device_key());
  return println(proto::to_string(device.public_key));
}

Result<void> ping(const client::Profile& profile, std::optional<std::string_view> server,
                  std::string_view address) {
  TOVARN_TRY(dirs, pick_server(profile, server, true));
  TOVARN_TRY_VOID(dirs.create_config_dir());
  TOVARN_TRY(connected, dirs.connect(address));
  auto& connection = connected.connection;
  if (connected.pinned_now) {
    TOVARN_TRY_VOID(println(fmt::format("pinned server key {}", connection.server_key())));
    TOVARN_TRY_VOID(println("  compare it with `tovarn-admin key` on the server"));
  }
  TOVARN_TRY(elapsed, connection.ping());
  // The count is in nanoseconds. 1'250'000'000 splits into 1 and 250'000'000, which make 1.25
  // seconds and print as 1250.0 ms.
  auto seconds = elapsed.count() / 1'000'000'000;
  auto nanos = elapsed.count() % 1'000'000'000;
  double ms = (static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9) * 1000.0;
  return println(fmt::format("pong from {} as \"{}\" in {:.1f} ms", address, connection.who(), ms));
}

Result<void> join(const client::Profile& profile, std::string_view code,
                  std::string_view device_name) {
  // Parsed before a folder is looked for, so a damaged code ends the command without making a new
  // server folder.
  TOVARN_TRY(invite, proto::Invite::parse(code));
  TOVARN_TRY(dirs, join_target(profile, invite));
  TOVARN_TRY_VOID(dirs.create_config_dir());
  TOVARN_TRY(redeemed, dirs.join(invite, device_name));
  return println(fmt::format("joined {} as {}/{}", server_label(invite.name, invite.address),
                             redeemed.user, redeemed.device));
}

Result<void> whoami(const client::Profile& profile, std::optional<std::string_view> server) {
  TOVARN_TRY(c, connect_server(profile, server));
  TOVARN_TRY(account, c.connection.account());
  return println(fmt::format("{}/{} on {}, {}", account.user, account.device,
                             server_label(account.server_name, c.address),
                             proto::with_article(account.role)));
}

Result<void> devices(const client::Profile& profile, std::optional<std::string_view> server) {
  TOVARN_TRY(c, connect_server(profile, server));
  TOVARN_TRY(list, c.connection.devices());
  // Without the cap one very long name would pad every other line to its length. No devices gives
  // 0.
  auto width = std::min(name_width(list).value_or(0), kMaxWidth);
  auto now = proto::unix_time_ms();
  for (const auto& device : list) {
    std::optional<std::int64_t> seen;
    // The server's time is unsigned and ago takes a signed one. A value past the signed maximum is
    // cut to it and reads as "just now"; a plain cast would make it negative and very old.
    if (device.last_seen)
      seen = static_cast<std::int64_t>(
          std::min<std::uint64_t>(*device.last_seen, std::numeric_limits<std::int64_t>::max()));
    std::string line = device.name;
    // The inner min keeps the unsigned subtraction from wrapping around for a name longer than the
    // cap. With a width of 9, "laptop" gets 3 spaces.
    line.append(width - std::min(width, char_count(device.name)), ' ');
    line += fmt::format("  {}  last seen {}  added by {}", device.key, ago(seen, "never", now),
                        device.added_by);
    TOVARN_TRY_VOID(println(line));
  }
  return {};
}

Result<void> invite(const client::Profile& profile, std::optional<std::string_view> server) {
  TOVARN_TRY(c, connect_server(profile, server));
  TOVARN_TRY(issued, c.connection.invite());
  // println is not used for the code, since it would copy the text into ordinary strings that are
  // not wiped.
  base::SecretString code;
  issued.invite.fmt(code);
  TOVARN_TRY_VOID(println("invite code for a further device, to use once within 24 hours:"));
  // The code holds the invitation's secret: it goes out straight from its wiped buffer. Its
  // characters need no cleaning for the terminal.
  code.append("\n");
  TOVARN_TRY_VOID(write_out(STDOUT_FILENO, code.view()));
  return println("on the new device: tovarn join CODE NAME");
}

Result<void> revoke(const client::Profile& profile, std::optional<std::string_view> server,
                    std::string_view device) {
  TOVARN_TRY(c, connect_server(profile, server));
  TOVARN_TRY_VOID(c.connection.revoke(std::nullopt, device));
  return println(fmt::format("revoked {}", device));
}

}  // namespace

// usage keeps its default of false here, so program_main cleans the text of a lower error before
// printing it.
CliError::CliError(const client::ClientError& e)
    : text(client::to_string(e)), cause(client::cause(e)) {}

CliError::CliError(const proto::InviteError& e)
    : text(proto::to_string(e)), cause(proto::cause(e)) {}

std::string to_string(const CliError& e) {
  return e.text;
}

std::optional<base::Cause> cause(const CliError& e) {
  return e.cause;
}

// Compares whole arguments, so --server=home is not taken. A second --server stays in args as if
// it were a word of the command. The argument after the name is the value whatever it looks like:
// [--server, --data, x] asked for --server gives "--data" and leaves [x].
Result<std::optional<std::string>> take_option(Args& args, std::string_view name) {
  auto at = std::find(args.begin(), args.end(), name);
  if (at == args.end()) return std::nullopt;
  if (at + 1 == args.end())
    return std::unexpected(CliError::message(fmt::format("{} needs a value", name)));
  std::string value = std::move(*(at + 1));
  args.erase(at, at + 2);
  return value;
}

// Takes the first folder whose folder name or display name fits, so an earlier folder's display
// name wins over a later one's folder name. A given name that fits nothing is an error even with
// allow_new; a new folder is made only without a name and with no folders. The result may not have
// its config folder yet, so callers make it before they use it.
Result<client::ServerDirs> pick_server(const client::Profile& profile,
                                       std::optional<std::string_view> name, bool allow_new) {
  TOVARN_TRY(folders, profile.servers());
  if (name) {
    for (auto& dirs : folders) {
      if (dirs.name == *name) return std::move(dirs);
      TOVARN_TRY_VOID(dirs.create_config_dir());
      TOVARN_TRY(shown, dirs.display_name());
      if (shown == *name) return std::move(dirs);
    }
    return std::unexpected(
        CliError::message(fmt::format("no server {}; `tovarn servers` lists them", *name)));
  }
  if (folders.empty()) {
    if (!allow_new) return std::unexpected(CliError::message(std::string(kNoServer)));
    TOVARN_TRY(made, profile.new_server());
    return made;
  }
  if (folders.size() == 1) return std::move(folders.front());
  TOVARN_TRY(names, display_names(folders));
  return std::unexpected(CliError::message(fmt::format(
      "this device knows several servers ({}); choose one with --server NAME", join_names(names))));
}

Result<ServerConnection> connect_server(const client::Profile& profile,
                                        std::optional<std::string_view> name) {
  TOVARN_TRY(dirs, pick_server(profile, name, false));
  TOVARN_TRY_VOID(dirs.create_config_dir());
  TOVARN_TRY(address, dirs.address());
  if (!address) return std::unexpected(CliError::message(std::string(kNoServer)));
  TOVARN_TRY(connected, dirs.connect(*address));
  return ServerConnection{std::move(connected.connection), std::move(*address)};
}

// Reads all folders before it picks one, so one that can't be read fails the join. The search for
// the invite's server runs to its end before an unused folder is considered; in a single pass an
// unused folder could win over a later one that belongs to this server.
Result<client::ServerDirs> join_target(const client::Profile& profile,
                                       const proto::Invite& invite) {
  TOVARN_TRY(folders, profile.servers());
  struct Seen {
    std::optional<proto::PublicKey> pin;
    std::optional<std::string> address;
  };
  std::vector<Seen> seen;
  for (const auto& dirs : folders) {
    TOVARN_TRY_VOID(dirs.create_config_dir());
    TOVARN_TRY(pin, dirs.pinned_key());
    TOVARN_TRY(address, dirs.address());
    seen.push_back({pin, std::move(address)});
  }
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const auto& s = seen[i];
    // A pinned key decides alone: with another key pinned, an equal address is no match. The
    // address counts only without a pin, and a missing address never equals the invite's.
    if (s.pin ? *s.pin == invite.server_key : s.address == invite.address)
      return std::move(folders[i]);
  }
  for (std::size_t i = 0; i < folders.size(); ++i)
    if (!seen[i].pin && !seen[i].address) return std::move(folders[i]);
  TOVARN_TRY(made, profile.new_server());
  return made;
}

std::string server_label(std::string_view name, std::string_view address) {
  if (name.empty()) return std::string(address);
  return fmt::format("{} ({})", name, address);
}

std::string ago(std::optional<std::int64_t> time_ms, std::string_view fallback,
                std::int64_t now_ms) {
  if (!time_ms) return std::string(fallback);
  std::int64_t age = 0;
  // The difference can leave the signed range, so the age is held at the end it passed: a far
  // negative time gives the largest age, a far positive one the smallest, which reads as "just
  // now".
  if (__builtin_sub_overflow(now_ms, *time_ms, &age))
    age = *time_ms < 0 ? std::numeric_limits<std::int64_t>::max()
                       : std::numeric_limits<std::int64_t>::min();
  if (age <= 59'999) return "just now";
  auto whole = [&](std::int64_t unit) { return age / unit; };
  if (age <= 3'599'999) return fmt::format("{} min ago", whole(60'000));
  if (age <= 172'799'999) return fmt::format("{} h ago", whole(3'600'000));
  return fmt::format("{} days ago", whole(86'400'000));
}

std::optional<std::size_t> name_width(std::span<const proto::Device> devices) {
  std::optional<std::size_t> width;
  for (const auto& d : devices) width = std::max(width.value_or(0), char_count(d.name));
  return width;
}

std::string terminal_text(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // Steps by whole characters, so U+009B, the two bytes c2 9b, is seen as a control and gives
    // one U+FFFD, while letters of several bytes pass unchanged. Tabs and line breaks count as
    // controls too.
    auto cp = text::next(text.substr(at));
    bool control = cp.value < 0x20 || (cp.value >= 0x7f && cp.value <= 0x9f);
    if (!cp.valid || control)
      out += kReplacement;
    else
      out.append(text.substr(at, cp.length));
    at += cp.length;
  }
  return out;
}

// Options come out before the command is matched, so they may stand anywhere among its words.
// Their order here matters: in [--server, --data, x], --data is taken first with x, and --server
// is then left without a value. A config or data folder that can't be worked out ends every
// command, help too.
Result<void> main(Args args) {
  TOVARN_TRY(config_option, take_option(args, "--config"));
  std::filesystem::path config;
  if (config_option) {
    config = *config_option;
  } else {
    TOVARN_TRY(found, client::config_dir());
    config = std::move(found);
  }
  TOVARN_TRY(data_option, take_option(args, "--data"));
  std::filesystem::path data;
  if (data_option) {
    data = *data_option;
  } else {
    TOVARN_TRY(found, client::data_dir());
    data = std::move(found);
  }
  TOVARN_TRY(server_option, take_option(args, "--server"));
  std::optional<std::string_view> server;
  // A view into server_option, which therefore has to live until the command returns.
  if (server_option) server = *server_option;
  const client::Profile profile(std::move(config), std::move(data));

  auto is = [&](std::initializer_list<std::string_view> words) {
    return std::equal(args.begin(), args.end(), words.begin(), words.end());
  };
  auto command = [&](std::string_view word, std::size_t count) {
    return args.size() == count && args[0] == word;
  };
  if (is({"help"}) || is({"--help"}) || is({"-h"}))
    return write_out(STDOUT_FILENO, fmt::format("{}\n", kUsage));
  if (is({"servers"})) return servers(profile);
  if (is({"key"})) return key(profile, server);
  if (command("ping", 2)) return ping(profile, server, args[1]);
  if (command("join", 3)) return join(profile, args[1], args[2]);
  if (is({"whoami"})) return whoami(profile, server);
  if (is({"devices"})) return devices(profile, server);
  if (is({"invite"})) return invite(profile, server);
  if (command("revoke", 2)) return revoke(profile, server, args[1]);
  return std::unexpected(
      CliError(fmt::format("unknown command\n\n{}", kUsage), std::nullopt, true));
}

int program_main(int argc, char** argv) {
  // A reader that went away shows as a failed write, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  Args args(argv + std::min(argc, 1), argv + argc);
  auto result = main(std::move(args));
  if (result) return 0;
  const auto& error = result.error();
  // The usage needs its line breaks, which terminal_text would replace. Other texts may hold words
  // from the server, so they are cleaned, as each cause is.
  std::string text = error.usage ? error.text : terminal_text(error.text);
  for (auto c = error.cause; c; c = c->next()) text += ": " + terminal_text(c->message());
  (void)write_out(STDERR_FILENO, fmt::format("error: {}\n", text));
  return 1;
}

}  // namespace tovarn::cli
