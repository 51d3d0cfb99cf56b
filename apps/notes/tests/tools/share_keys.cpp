// The server's shared keyring for two accounts, made the way their hubs make it: the second
// account's padlock is registered, the first account's device publishes generation 1 with a copy
// for each, and the second opens its copy. Prints the keyring as a hub lends it to tovarn-notes
// (the hex of its encoding), for a test's scripted hubs. Not installed: it prints a secret.
//
//   tovarn-notes-share-keys CONFIG_A DATA_A CONFIG_B DATA_B
//
// Each profile must hold exactly one server folder, joined to the same server.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/hex.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/vault/padlock.hpp"
#include "tovarn/vault/shared_keyring.hpp"

namespace {

using namespace tovarn;

int fail(std::string_view what) {
  std::fprintf(stderr, "tovarn-notes-share-keys: %.*s\n", static_cast<int>(what.size()),
               what.data());
  return 1;
}

struct Account {
  client::ServerDirs dirs;
  client::Connection connection;
};

// The profile's one server, connected.
base::Result<Account, std::string> connect(const std::string& config, const std::string& data) {
  auto servers = client::Profile(config, data).servers();
  if (!servers) return std::unexpected(base::error_chain(servers.error()));
  if (servers->size() != 1) return std::unexpected(config + " needs exactly one server");
  client::ServerDirs dirs = servers->front();
  auto address = dirs.address();
  if (!address) return std::unexpected(base::error_chain(address.error()));
  if (!*address) return std::unexpected(config + ": the server has no address");
  auto connected = dirs.connect(**address);
  if (!connected) return std::unexpected(base::error_chain(connected.error()));
  return Account{std::move(dirs), std::move(connected->connection)};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 4) return fail("usage: CONFIG_A DATA_A CONFIG_B DATA_B");
  auto a = connect(args[0], args[1]);
  if (!a) return fail(a.error());
  auto b = connect(args[2], args[3]);
  if (!b) return fail(b.error());
  auto padlock_a = vault::Padlock::generate();
  auto padlock_b = vault::Padlock::generate();
  if (!padlock_a || !padlock_b) return fail("no padlock could be made");
  if (auto set = b->connection.set_padlock(padlock_b->public_key); !set)
    return fail(base::error_chain(set.error()));

  auto made = vault::shared::replace_shared_key(a->connection, *padlock_a,
                                                a->dirs.data / "shared.copy", false);
  if (!made) return fail(base::error_chain(made.error()));
  auto opened = vault::shared::replace_shared_key(b->connection, *padlock_b,
                                                  b->dirs.data / "shared.copy", false);
  if (!opened) return fail(base::error_chain(opened.error()));
  if (!made->keyring || !opened->keyring || *made->keyring != *opened->keyring)
    return fail("the two accounts do not hold the same shared keyring");

  const base::SecretBytes encoded = made->keyring->encode();
  std::printf("%s\n", base::to_hex(encoded).c_str());
  return 0;
}
