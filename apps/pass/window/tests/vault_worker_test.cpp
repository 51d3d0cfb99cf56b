// The vault worker against the test server on loopback: its rhythm and its end, unlocking and
// the shared-key step, two devices of one account creating at once, replacing the vault key with
// its faults, and reading import files.

#include "tovarn/pass/vault_worker.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/import/bitwarden.hpp"
#include "tovarn/import/kdbx.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/vault/items.hpp"
#include "tovarn/vault/record.hpp"

namespace tovarn::pass {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::SecretString;
using tovarn::testing::TempDir;
using tovarn::testing::TestServer;
using Event = VaultEvent;
using Command = VaultCommand;

constexpr vault::KdfParams kFast{8192, 1, 1};

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the sqlite3 program, so the check reads what another program would.
std::string sqlite3(const fs::path& db, const std::string& sql) {
  std::string command = "sqlite3 -readonly '" + db.string() + "' \"" + sql + "\"";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

// An event in a word, with its text or outcome: what the assertions compare.
std::string describe(const Event& event) {
  auto outcome = [](const auto& result) -> std::string {
    if (result) return "ok";
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(result.error())>, std::string>)
      return result.error();
    else
      return base::error_chain(result.error());
  };
  return std::visit(
      base::Overloaded{
          [](const Event::NoServer&) -> std::string { return "NoServer"; },
          [](const Event::SyncStarted&) -> std::string { return "SyncStarted"; },
          [](const Event::Synced&) -> std::string { return "Synced"; },
          [](const Event::SyncFailed& e) { return "SyncFailed(" + e.text + ")"; },
          [&](const Event::Opened& e) { return "Opened(" + outcome(e.result) + ")"; },
          [&](const Event::PasswordChanged& e) {
            return "PasswordChanged(" + outcome(e.result) + ")";
          },
          [&](const Event::VaultKeyReplaced& e) {
            return "VaultKeyReplaced(" + outcome(e.result) + ")";
          },
          [&](const Event::Imported& e) { return "Imported(" + outcome(e.result) + ")"; },
          [&](const Event::SharedKey& e) { return "SharedKey(" + outcome(e.result) + ")"; },
      },
      event.kind);
}

// A device of one account: its own profile and data folders with one server folder in each,
// known to the server. With an address the worker connects and pins the server's key itself.
struct Device {
  TempDir temp;
  client::ServerDirs dirs = client::Profile(temp / "config", temp / "data").server("s");
  PassFiles files = PassFiles::locate(dirs.data, temp / "data");

  Device(const TestServer& server, const std::string& who, bool with_address = true) {
    EXPECT_TRUE(dirs.create_config_dir());
    fs::create_directories(dirs.data);
    auto key = dirs.device_key();
    EXPECT_TRUE(key);
    EXPECT_TRUE(server.admin({"allow", proto::to_string(key->public_key), who}));
    if (with_address) {
      EXPECT_TRUE(dirs.set_address(server.address()));
    }
  }

  // The window's own connection to the worker's store.
  sync::LocalStore window_store() const {
    auto store = sync::LocalStore::open(files.db);
    if (!store) std::abort();
    return std::move(*store);
  }
  std::string key_item() const {
    return sqlite3(files.db,
                   "select hex(body) from items where namespace='pass' and id=zeroblob(16)");
  }
  std::string dirty_rows() const {
    return sqlite3(files.db, "select count(*) from items where dirty<>0");
  }
  // Bytes 1 to 4 of every live body of "pass" but the key item: the sealing key's generation.
  std::string entry_generations() const {
    return sqlite3(files.db,
                   "select distinct hex(substr(body,2,4)) from items where namespace='pass' and "
                   "deleted=0 and id<>zeroblob(16)");
  }
};

std::string server_key_item(const TestServer& server) {
  return sqlite3(server.state_dir() / "state.db",
                 "select hex(i.body) from items i join namespaces n on i.ns_id=n.id where "
                 "n.name='pass' and i.id=zeroblob(16)");
}

// A worker as the window starts it, with a loop that tests can end.
struct Running {
  std::shared_ptr<ui::detail::LoopShared> loop = std::make_shared<ui::detail::LoopShared>();
  vault_worker::Ends ends;

  Running(const Device& device, std::chrono::milliseconds wait = 30s)
      : ends(vault_worker::spawn(device.dirs, device.files, kFast, ui::Waker(loop), wait)) {}

  Event next() {
    auto e = ends.events.recv_for(30s);
    if (!e) {
      ADD_FAILURE() << "no event";
      return Event::SyncFailed{"(none)"};
    }
    return std::move(*e);
  }
  std::vector<std::string> next(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(describe(next()));
    return out;
  }
  bool quiet(std::chrono::milliseconds d = 300ms) {
    auto e = ends.events.recv_for(d);
    if (e) ADD_FAILURE() << "unexpected " << describe(*e);
    return !e;
  }
  void send(Command command) { ASSERT_TRUE(ends.commands.send(std::move(command))); }
  template <class E>
  E answer(Command command) {
    send(std::move(command));
    auto e = next();
    if (!e.is<E>()) {
      ADD_FAILURE() << "got " << describe(e);
      std::abort();
    }
    return std::move(std::get<E>(e.kind));
  }
};

const std::vector<std::string> kRound = {"SyncStarted", "Synced", "SharedKey(ok)"};

vault::Login login(std::string_view title) {
  vault::Login l;
  l.title = SecretString(title);
  l.password = SecretString("secret");
  return l;
}

vault::UnlockedVault opened(Event::Opened e) {
  if (!e.result) {
    ADD_FAILURE() << base::error_chain(e.result.error());
    std::abort();
  }
  return std::move(*e.result);
}

TEST(VaultWorker, WithoutAnAddressEveryRoundIsNoServer) {
  TestServer server;
  Device device(server, "ann/laptop", false);
  Running running(device, 50ms);
  EXPECT_EQ(running.next(4),
            (std::vector<std::string>{"SyncStarted", "NoServer", "SyncStarted", "NoServer"}));
  {
    std::lock_guard lock(running.loop->mutex);
    EXPECT_TRUE(running.loop->woken);
  }
  // A vault is never made without the server.
  running.send(Command::Create{SecretString("pw")});
  auto e = running.next();
  while (!e.is<Event::Opened>()) e = running.next();
  EXPECT_EQ(describe(e),
            "Opened(a new vault needs the server once; set it up in tovarn hub first)");
}

TEST(VaultWorker, UnlockKeysSharedKeyAndTheEnd) {
  TestServer server;
  Device device(server, "ann/laptop");
  Running running(device);
  EXPECT_EQ(running.next(3), kRound);

  auto vault = opened(running.answer<Event::Opened>(Command::Create{SecretString("pw")}));
  EXPECT_EQ(vault.generation(), 1u);
  EXPECT_EQ(file_text(device.files.generation_file), "1\n");
  EXPECT_EQ(device.key_item(), server_key_item(server));

  // A wrong password is told apart, and starts no round.
  auto wrong = running.answer<Event::Opened>(Command::Unlock{SecretString("nope")});
  ASSERT_FALSE(wrong.result);
  EXPECT_EQ(wrong.result.error(), WorkerError(vault::VaultError::WrongPassword{}));
  EXPECT_TRUE(running.quiet());
  auto right = running.answer<Event::Opened>(Command::Unlock{SecretString("pw")});
  ASSERT_TRUE(right.result);
  EXPECT_EQ(right.result->keyring, vault.keyring);

  // Locked, replacing the shared key cannot publish anything.
  running.send(Command::ReplaceSharedKey{});
  EXPECT_EQ(running.next(3),
            (std::vector<std::string>{"SyncStarted", "Synced",
                                      "SharedKey(the shared key was not replaced: this device "
                                      "does not have the newest one yet)"}));

  // The pair: its local copy at once (none yet), then a round whose step makes the shared key.
  auto pair = vault::Padlock::generate();
  ASSERT_TRUE(pair);
  running.send(Command::Keys{*pair});
  auto loaded = running.next();
  ASSERT_TRUE(loaded.is<Event::SharedKey>()) << describe(loaded);
  EXPECT_FALSE(loaded.get_if<Event::SharedKey>()->result->shared.keyring);
  EXPECT_EQ(running.next(2), (std::vector<std::string>{"SyncStarted", "Synced"}));
  auto step = running.next();
  ASSERT_TRUE(step.is<Event::SharedKey>() && step.get_if<Event::SharedKey>()->result)
      << describe(step);
  const auto& report = *step.get_if<Event::SharedKey>()->result;
  EXPECT_EQ(report.user, "ann");
  EXPECT_EQ(report.users, 1u);
  ASSERT_TRUE(report.shared.keyring);
  EXPECT_EQ(report.shared.keyring->generation(), 1u);

  // Asked now, the shared key moves to generation 2 after the round.
  running.send(Command::ReplaceSharedKey{});
  EXPECT_EQ(running.next(2), (std::vector<std::string>{"SyncStarted", "Synced"}));
  auto replaced = running.next();
  ASSERT_TRUE(replaced.get_if<Event::SharedKey>()->result) << describe(replaced);
  EXPECT_EQ(replaced.get_if<Event::SharedKey>()->result->shared.published_generation, 2u);

  // A lock drops the pair and starts nothing.
  running.send(Command::Keys{});
  EXPECT_TRUE(running.quiet());

  // The window lets go of its sender: the worker ends long before its 30 s wait.
  { auto gone = std::move(running.ends.commands); }
  auto end = running.ends.events.recv_for(10s);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(), base::RecvError::Disconnected);
}

TEST(VaultWorker, AnEndedLoopEndsTheWorker) {
  TestServer server;
  Device device(server, "ann/laptop", false);
  Running running(device, 50ms);
  EXPECT_EQ(describe(running.next()), "SyncStarted");
  {
    std::lock_guard lock(running.loop->mutex);
    running.loop->running = false;
  }
  // The event in flight was handed over before the waker said no; then nothing more.
  auto e = running.ends.events.recv_for(10s);
  while (e) e = running.ends.events.recv_for(10s);
  EXPECT_EQ(e.error(), base::RecvError::Disconnected);
}

TEST(VaultWorker, TwoDevicesCreateAtOnce) {
  TestServer server;
  Device one(server, "ann/laptop");
  Device two(server, "ann/phone");
  Running a(one);
  Running b(two);
  EXPECT_EQ(a.next(3), kRound);
  EXPECT_EQ(b.next(3), kRound);
  // The server answers pulls late, so both first passes see no key item.
  ASSERT_TRUE(server.admin({"faults", "delay-ms=700", "delay-kind=Pull"}));
  a.send(Command::Create{SecretString("mine")});
  b.send(Command::Create{SecretString("theirs")});
  auto first = a.next();
  auto second = b.next();
  std::vector<std::string> outcomes = {describe(first), describe(second)};
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"Opened(a vault exists already; unlock it instead)",
                                                "Opened(ok)"}));
  const auto& lost = first.get_if<Event::Opened>()->result ? second : first;
  EXPECT_EQ(lost.get_if<Event::Opened>()->result.error(),
            WorkerError(vault::VaultError::VaultExists{}));
  // Both pushed a key item: the race was lost on the server, not in the first pass.
  std::size_t pushes = 0;
  for (const auto& entry : server.log()) pushes += entry["kind"] == "Push";
  EXPECT_EQ(pushes, 2u);
  const auto server_item = server_key_item(server);
  ASSERT_FALSE(server_item.empty());
  for (const Device* d : {&one, &two}) {
    EXPECT_EQ(d->key_item(), server_item);
    EXPECT_EQ(d->dirty_rows(), "0\n");
  }
}

// A vault with three logins that reached the server, on the first device's worker.
struct RekeyFixture {
  TestServer server;
  Device one{server, "ann/laptop"};
  Running running{one};
  std::optional<vault::UnlockedVault> vault;

  RekeyFixture() {
    EXPECT_EQ(running.next(3), kRound);
    vault = opened(running.answer<Event::Opened>(Command::Create{SecretString("pw")}));
    auto store = one.window_store();
    for (auto title : {"Mail", "Bank", "Shop"})
      EXPECT_TRUE(vault::ItemSpace::private_vault(*vault).add_login(store, login(title)));
    sync();
  }
  void sync() {
    running.send(Command::SyncNow{});
    EXPECT_EQ(running.next(3), kRound);
  }
  void faults(std::vector<std::string> switches) {
    switches.insert(switches.begin(), "faults");
    ASSERT_TRUE(server.admin(switches));
  }
  Event::VaultKeyReplaced rekey(std::string_view password,
                                std::optional<std::string_view> new_password = {}) {
    std::optional<SecretString> fresh;
    if (new_password) fresh.emplace(*new_password);
    return running.answer<Event::VaultKeyReplaced>(
        Command::ReplaceVaultKey{SecretString(password), std::move(fresh)});
  }
};

std::map<std::string, std::vector<std::uint8_t>> bodies(sync::LocalStore& store) {
  std::map<std::string, std::vector<std::uint8_t>> out;
  for (auto ns : {vault::kPrivateNamespace, vault::kSharedNamespace}) {
    auto items = store.list(ns);
    EXPECT_TRUE(items);
    for (const auto& item : *items) out[std::string(ns) + proto::to_string(item.id)] = item.body;
  }
  return out;
}

TEST(VaultWorker, ReplacingTheVaultKeyRefusesUnsyncedEditsAndAFailedPush) {
  RekeyFixture f;
  const auto old_key_item = f.one.key_item();

  // An edit written while the replacement's second pass waits for the server.
  f.faults({"delay-ms=1000", "delay-kind=Pull"});
  f.running.send(Command::ReplaceVaultKey{SecretString("pw"), std::nullopt});
  std::this_thread::sleep_for(1500ms);
  auto store = f.one.window_store();
  auto space = vault::ItemSpace::private_vault(*f.vault);
  auto listed = space.list(store);
  ASSERT_TRUE(listed);
  auto edited = listed->logins[0].login;
  edited.password = SecretString("changed");
  ASSERT_TRUE(space.update_login(store, listed->logins[0], edited));
  const auto at_edit = bodies(store);
  auto refused = f.running.next();
  EXPECT_EQ(describe(refused),
            "VaultKeyReplaced(1 local changes have not reached the server; sync first)");
  EXPECT_EQ(bodies(store), at_edit);
  f.faults({});
  f.sync();

  // The server refuses the push: the old key item is back, the generation stays.
  const auto synced_key_item = f.one.key_item();
  EXPECT_EQ(synced_key_item, old_key_item);
  f.faults({"refuse=Push"});
  auto aborted = f.rekey("pw");
  ASSERT_FALSE(aborted.result);
  ASSERT_TRUE(aborted.result.error().is<WorkerError::Vault>());
  EXPECT_TRUE(aborted.result.error()
                  .get_if<WorkerError::Vault>()
                  ->error.is<vault::VaultError::RotationAborted>())
      << base::error_chain(aborted.result.error());
  EXPECT_EQ(f.one.key_item(), old_key_item);
  EXPECT_EQ(file_text(f.one.files.generation_file), "1\n");
  f.faults({});

  // A wrong current password changes nothing.
  auto wrong = f.rekey("nope");
  ASSERT_FALSE(wrong.result);
  EXPECT_EQ(wrong.result.error(), WorkerError(vault::VaultError::WrongPassword{}));
}

TEST(VaultWorker, ReplacingTheVaultKeyReachesTheOtherDevice) {
  RekeyFixture f;
  auto done = f.rekey("pw", "new");
  ASSERT_TRUE(done.result) << base::error_chain(done.result.error());
  EXPECT_EQ(done.result->report.generation, 2u);
  EXPECT_EQ(done.result->report.resealed, 3u);
  EXPECT_FALSE(done.result->report.pending);
  EXPECT_EQ(done.result->vault.generation(), 2u);
  EXPECT_EQ(file_text(f.one.files.generation_file), "2\n");
  EXPECT_EQ(f.one.entry_generations(), "02000000\n");
  EXPECT_EQ(f.one.key_item(), server_key_item(f.server));

  // The second device takes the new key with the new password only.
  Device two(f.server, "ann/phone");
  Running other(two);
  EXPECT_EQ(other.next(3), kRound);
  auto old_password = other.answer<Event::Opened>(Command::Unlock{SecretString("pw")});
  ASSERT_FALSE(old_password.result);
  EXPECT_EQ(old_password.result.error(), WorkerError(vault::VaultError::WrongPassword{}));
  auto unlocked = opened(other.answer<Event::Opened>(Command::Unlock{SecretString("new")}));
  EXPECT_EQ(unlocked.keyring, done.result->vault.keyring);
  EXPECT_EQ(file_text(two.files.generation_file), "2\n");

  // The server takes the next key item but the answer is lost: refused here, and the device
  // catches up with the server's key item on its next passes.
  f.faults({"drop-before-reply=Push"});
  auto lost = f.rekey("new");
  ASSERT_FALSE(lost.result);
  EXPECT_TRUE(lost.result.error()
                  .get_if<WorkerError::Vault>()
                  ->error.is<vault::VaultError::RotationAborted>())
      << base::error_chain(lost.result.error());
  f.faults({});
  f.running.send(Command::SyncNow{});
  EXPECT_EQ(f.running.next(2), (std::vector<std::string>{"SyncStarted", "Synced"}));
  f.running.next();
  auto caught_up = opened(f.running.answer<Event::Opened>(Command::Unlock{SecretString("new")}));
  EXPECT_EQ(caught_up.generation(), 3u);
  EXPECT_EQ(f.one.key_item(), server_key_item(f.server));
}

// The server took the new key item, then the last pass fails: a success whose pending is that
// failure, and the next round carries the re-sealed entries.
TEST(VaultWorker, ReplacingTheVaultKeyWhenTheLastPassFails) {
  RekeyFixture f;
  // Each pull waits a second: the passes before the new key item take two, the pass that
  // carries it a third; pulls refused from then on fail only the last pass.
  f.faults({"delay-ms=1000", "delay-kind=Pull"});
  f.running.send(Command::ReplaceVaultKey{SecretString("pw"), std::nullopt});
  std::this_thread::sleep_for(2500ms);
  f.faults({"refuse=Pull"});
  auto done = f.running.next();
  ASSERT_TRUE(done.is<Event::VaultKeyReplaced>()) << describe(done);
  const auto& result = done.get_if<Event::VaultKeyReplaced>()->result;
  ASSERT_TRUE(result) << base::error_chain(result.error());
  EXPECT_EQ(result->report.generation, 2u);
  EXPECT_EQ(result->report.resealed, 3u);
  ASSERT_TRUE(result->report.pending);
  EXPECT_EQ(to_string(*result->report.pending),
            "server error: refused by the test server's fault switch");
  EXPECT_EQ(file_text(f.one.files.generation_file), "2\n");
  f.faults({});
  f.sync();
  EXPECT_EQ(f.one.dirty_rows(), "0\n");
  EXPECT_EQ(f.one.entry_generations(), "02000000\n");
}

TEST(VaultWorker, ChangingThePassword) {
  TestServer server;
  Device device(server, "ann/laptop");
  Running running(device);
  EXPECT_EQ(running.next(3), kRound);
  opened(running.answer<Event::Opened>(Command::Create{SecretString("pw")}));
  auto wrong = running.answer<Event::PasswordChanged>(
      Command::ChangePassword{SecretString("nope"), SecretString("new")});
  ASSERT_FALSE(wrong.result);
  EXPECT_EQ(wrong.result.error(), WorkerError(vault::VaultError::WrongPassword{}));
  auto changed = running.answer<Event::PasswordChanged>(
      Command::ChangePassword{SecretString("pw"), SecretString("new")});
  ASSERT_TRUE(changed.result) << base::error_chain(changed.result.error());
  EXPECT_TRUE(running.answer<Event::Opened>(Command::Unlock{SecretString("new")}).result);
}

// The import's routing and its errors; what the readers make of a file is theirs to test.
TEST(VaultWorkerImport, Files) {
  TempDir temp;
  const fs::path data = fs::path(TOVARN_SOURCE_DIR) / "lib/import/tests/data";
  auto write = [&](const char* name, std::string_view bytes) {
    std::ofstream(temp / name, std::ios::binary) << bytes;
    return temp / name;
  };
  const auto missing = temp / "missing.json";
  const auto three = write("three", "[1]");
  const auto latin1 = write("latin1.json", "caf\xe9");
  const auto keepass_head = write("head.kdbx", std::string("\x03\xd9\xa2\x9a\x67\xfb", 6));
  const auto huge = temp / "huge.kdbx";
  std::ofstream(huge, std::ios::binary) << "x";
  fs::resize_file(huge, vault_worker::kMaxImportFile + 1);  // sparse: nothing is written

  struct Case {
    fs::path path;
    std::optional<fs::path> key_file;
    std::string text;
  };
  const Case cases[] = {
      {missing, {}, "could not read " + missing.string() + ": No such file or directory"},
      {huge, {}, "could not read " + huge.string() + ": File too large"},
      {latin1, {}, "this is neither a Bitwarden export nor a KeePass database"},
      {keepass_head, temp / "no.key",
       "could not read " + (temp / "no.key").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto got = vault_worker::import(c.path, std::nullopt, c.key_file);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.text);
  }
  // Three bytes are never KeePass: the Bitwarden reader has its say.
  auto short_file = vault_worker::import(three, std::nullopt, std::nullopt);
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error(), base::error_chain(import::read_bitwarden("[1]").error()));

  auto bitwarden = vault_worker::import(data / "export.json", std::nullopt, std::nullopt);
  ASSERT_TRUE(bitwarden) << bitwarden.error();
  EXPECT_EQ(*bitwarden, *import::read_bitwarden(file_text(data / "export.json")));
  auto keepass = vault_worker::import(data / "kdbx/keepassxc.kdbx", SecretString("correct horse"),
                                      data / "kdbx/keepassxc.keyx");
  ASSERT_TRUE(keepass) << keepass.error();
  EXPECT_EQ(keepass->logins.size(), 2u);
}

}  // namespace
}  // namespace tovarn::pass
