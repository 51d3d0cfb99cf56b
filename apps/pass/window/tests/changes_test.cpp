// Adds, moves and deletes of logins and collections across the two keyrings, on the real store
// of a device whose shared keyring the worker settled with the test server; rows are read back
// with the sqlite3 program.

#include "tovarn/pass/changes.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/pass/vault_worker.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/vault/items.hpp"

namespace tovarn::pass {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::SecretString;
using tovarn::testing::TempDir;
using tovarn::testing::TestServer;

// Runs the command-line program on the database, read-only, and returns what it prints: one line
// per row, columns separated by "|". The SQL is placed in double quotes inside a shell command, so
// it may contain single quotes, as the blob literals in rows() do, but no double quotes.
std::string sqlite3(const fs::path& db, const std::string& sql) {
  std::string command = "sqlite3 -readonly '" + db.string() + "' \"" + sql + "\"";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  // fread gives 0 at the end of the output, which ends the loop. Whether the program succeeded is
  // known only from the exit status that pclose collects.
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

// Upper-case digits, high half of the byte first, to match SQLite's hex(): the byte 0xA7 gives
// "A7". expect_rows() is compared with the program's output as text, so lower case would fail.
std::string hex(const proto::ItemId& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (auto b : id.bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Unwraps a result for setup steps that the rest of a test depends on. On an error it records the
// whole error chain and aborts the process, because there is no value it could return.
template <class T, class E>
T must(base::Result<T, E> r) {
  if (!r) {
    ADD_FAILURE() << base::error_chain(r.error());
    std::abort();
  }
  // A Result without a value has nothing to move out, so this return must not be compiled when T
  // is void.
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// One device of ann's on the test server: the worker creates her vault and, given her padlock,
// settles the server's shared keyring; the page then holds both keyrings over its own store
// connection, as the window does.
struct SharedDevice {
  // Declaration order matters: dirs and files are computed from temp, and destruction runs the
  // other way, so the store and the page go before the folder and the server.
  TestServer server;
  TempDir temp;
  client::ServerDirs dirs = client::Profile(temp / "config", temp / "data").server("s");
  PassFiles files = PassFiles::locate(dirs.data, temp / "data");
  std::unique_ptr<UnlockedView> page;
  std::optional<sync::LocalStore> store;

  SharedDevice() {
    EXPECT_TRUE(dirs.create_config_dir());
    fs::create_directories(dirs.data);
    auto key = dirs.device_key();
    EXPECT_TRUE(key);
    // The server is told this device's public key, under the name ann/laptop, before the worker is
    // started and may want to connect.
    EXPECT_TRUE(server.admin({"allow", proto::to_string(key->public_key), "ann/laptop"}));
    EXPECT_TRUE(dirs.set_address(server.address()));

    auto loop = std::make_shared<ui::detail::LoopShared>();
    auto ends = vault_worker::spawn(dirs, files, {8192, 1, 1}, ui::Waker(loop), 30s);
    // Takes the next event, waiting at most 30 s. A worker that falls silent aborts the process
    // instead of hanging it.
    auto next = [&] {
      auto e = ends.events.recv_for(30s);
      if (!e) std::abort();
      return std::move(*e);
    };
    EXPECT_TRUE(ends.commands.send(VaultCommand::Create{SecretString("pw")}));
    // Other events may come before the vault is open; they are dropped until Opened arrives.
    auto e = next();
    while (!e.is<VaultEvent::Opened>()) e = next();
    // The result is moved out because e is overwritten by the following events, while the page
    // built at the end still needs it.
    auto opened = std::move(std::get<VaultEvent::Opened>(e.kind).result);
    if (!opened) std::abort();
    auto pair = vault::Padlock::generate();
    EXPECT_TRUE(pair);
    EXPECT_TRUE(ends.commands.send(VaultCommand::Keys{*pair}));
    std::optional<vault::Keyring> shared;
    while (!shared) {
      e = next();
      // A SharedKey event without a result is passed over, and the wait goes on for one that
      // carries the keyring.
      if (auto* s = e.get_if<VaultEvent::SharedKey>(); s && s->result)
        shared = s->result->shared.keyring;
    }
    { auto gone = std::move(ends.commands); }
    // The block above destroys the sending end of the commands. The events are then drained until
    // none comes, before this thread opens its own store on the same database.
    while (ends.events.recv_for(30s)) {
    }
    page = std::make_unique<UnlockedView>(std::move(*opened), 0);
    page->shared_keyring = std::move(shared);
    store.emplace(must(sync::LocalStore::open(files.db)));
  }

  // Adds a login whose password follows from its title, "one" giving "pw-one", so that a test can
  // tell after a move that the secret still reads correctly. Tests call reload() before they look
  // the new id up in the page.
  proto::ItemId add(std::string_view title, std::optional<proto::ItemId> in, bool shared) {
    std::this_thread::sleep_for(3ms);
    vault::Login l;
    l.title = SecretString(title);
    l.password = SecretString("pw-" + std::string(title));
    l.tags = {SecretString("t")};
    l.collection = in;
    return must(open::add_login(*page, *store, std::move(l), shared));
  }
  void reload() { must(page->reload_logins(*store)); }
  // Finds the entry in the page as last reloaded, and aborts if it is not there. The reference
  // points into the page's vector, so copy the entry if it is needed after a reload().
  const vault::CollectionEntry& collection(const proto::ItemId& id) const {
    for (const auto& c : page->collections)
      if (c.id == id) return c;
    std::abort();
  }
  const vault::LoginEntry& login(const proto::ItemId& id) const {
    for (const auto& l : page->logins)
      if (l.id == id) return l;
    std::abort();
  }
  // "namespace|HEXID|deleted" rows of the given ids, sorted.
  std::string rows(const std::vector<proto::ItemId>& ids) const {
    // Builds a list of blob literals such as x'0A..',x'0B..' for the "in" clause; the comma is
    // left out before the first.
    std::string in;
    for (const auto& id : ids) in += (in.empty() ? "x'" : ",x'") + hex(id) + "'";
    return sqlite3(files.db, "select namespace, hex(id), deleted from items where id in (" + in +
                                 ") order by namespace, hex(id)");
  }
};

// Builds the text rows() should give when each id is live in one namespace and deleted in another.
// For one id AB with "pass-shared" live and "pass" dead that is "pass|AB|1" and then
// "pass-shared|AB|0". An empty name matches neither namespace, so it adds no rows.
std::string expect_rows(const std::vector<proto::ItemId>& ids, std::string_view live_ns,
                        std::string_view dead_ns) {
  std::vector<proto::ItemId> sorted = ids;
  // Sorted by the hex text, and "pass" before "pass-shared" below, as the query's "order by" does.
  std::ranges::sort(sorted, [](const auto& a, const auto& b) { return hex(a) < hex(b); });
  std::string out;
  for (std::string_view ns : {std::string_view("pass"), std::string_view("pass-shared")})
    for (const auto& id : sorted)
      if (ns == live_ns || ns == dead_ns)
        out += std::string(ns) + "|" + hex(id) + "|" + (ns == live_ns ? "0" : "1") + "\n";
  return out;
}

TEST(Changes, MovingACollectionAndItsLoginsBetweenKeyrings) {
  SharedDevice d;
  auto work = must(collections::create(*d.page, *d.store, "Work", false));
  std::vector<proto::ItemId> ids{work};
  for (auto title : {"one", "two", "three"}) ids.push_back(d.add(title, work, false));
  auto outside = d.add("outside", std::nullopt, false);
  // A shared login naming the same id is not the collection's.
  auto other = d.add("other", work, true);
  d.reload();

  must(collections::move_collection(*d.page, *d.store, d.collection(work)));
  // The items never reached the server, so leaving "pass" removes their rows there outright.
  EXPECT_EQ(d.rows(ids), expect_rows(ids, "pass-shared", ""));
  // The move changed the store; the page is read again so that the checks below see what was
  // stored, decrypted with the keyring it is in now.
  d.reload();
  for (const auto& id : ids) {
    // The first id is the collection itself, which has no login entry.
    if (id == work) continue;
    const auto& l = d.login(id);
    EXPECT_TRUE(l.shared);
    EXPECT_EQ(l.login.collection, work);
    EXPECT_EQ(l.login.password.view(), "pw-" + std::string(l.login.title.view()));
  }
  EXPECT_TRUE(d.collection(work).shared);
  EXPECT_EQ(d.collection(work).name.view(), "Work");
  EXPECT_FALSE(d.login(outside).shared);
  EXPECT_TRUE(d.login(other).shared);

  // And back, so that "pass" holds them again, live.
  must(collections::move_collection(*d.page, *d.store, d.collection(work)));
  d.reload();
  for (const auto& id : ids) {
    if (id != work) {
      EXPECT_FALSE(d.login(id).shared);
    }
  }
  EXPECT_FALSE(d.collection(work).shared);
  // The shared login named the collection's id too, but moved with it: it lived in the
  // collection's keyring then.
  EXPECT_FALSE(d.login(other).shared);
}

TEST(Changes, SyncedItemsLeaveTombstonesBehind) {
  SharedDevice d;
  auto work = must(collections::create(*d.page, *d.store, "Work", false));
  std::vector<proto::ItemId> ids{work};
  for (auto title : {"one", "two", "three"}) ids.push_back(d.add(title, work, false));
  // As if the server had accepted them: leaving "pass" now leaves tombstones to send.
  ASSERT_EQ(
      std::system(("sqlite3 '" + d.files.db.string() + "' \"update items set rev=1\"").c_str()), 0);
  // The revisions were changed behind the page's back, so it is reloaded before the move works
  // from its entries.
  d.reload();
  must(collections::move_collection(*d.page, *d.store, d.collection(work)));
  // Each of the four ids now has two rows: live in "pass-shared" and deleted in "pass".
  EXPECT_EQ(d.rows(ids), expect_rows(ids, "pass-shared", "pass"));
}

TEST(Changes, WithoutTheSharedKeyringNothingChanges) {
  SharedDevice d;
  auto work = must(collections::create(*d.page, *d.store, "Work", false));
  std::vector<proto::ItemId> ids{work};
  for (auto title : {"one", "two", "three"}) ids.push_back(d.add(title, work, false));
  auto shared_login = d.add("s", std::nullopt, true);
  auto team = must(collections::create(*d.page, *d.store, "Team", true));
  d.reload();
  std::string before =
      sqlite3(d.files.db, "select namespace, hex(id), deleted, version from items order by 1, 2");
  // These are copies, not references, since the operations below are handed the entries after the
  // page has lost its shared keyring.
  const auto kept_login = d.login(ids[1]);
  const auto kept_shared = d.login(shared_login);
  const auto kept_work = d.collection(work);
  const auto kept_team = d.collection(team);
  d.page->shared_keyring.reset();

  const std::string text = "the shared logins are not open on this device yet";
  // A failed ASSERT leaves only this lambda, so the remaining operations are still tried.
  auto check = [&](const auto& r) {
    ASSERT_FALSE(r);
    EXPECT_EQ(base::error_chain(r.error()), text);
  };
  // Both directions are refused: "Work" would go into the shared keyring, and "Team" would have to
  // come out of it.
  check(collections::move_collection(*d.page, *d.store, kept_work));
  check(collections::move_collection(*d.page, *d.store, kept_team));
  check(open::move_login_to_keyring(*d.page, *d.store, kept_login, kept_login.login));
  check(open::move_login_to_keyring(*d.page, *d.store, kept_shared, kept_shared.login));
  check(open::add_login(*d.page, *d.store, {}, true));
  check(open::update_login(*d.page, *d.store, kept_shared, kept_shared.login));
  check(collections::create(*d.page, *d.store, "New", true));
  check(collections::rename(*d.page, *d.store, kept_team, "Renamed"));
  check(collections::delete_collection(*d.page, *d.store, kept_team));
  // Version and deleted are compared along with the ids, so a refused operation that had bumped or
  // marked a row would show.
  EXPECT_EQ(
      sqlite3(d.files.db, "select namespace, hex(id), deleted, version from items order by 1, 2"),
      before);
}

TEST(Changes, DeleteRenameAndUpdateInTheirKeyring) {
  SharedDevice d;
  auto team = must(collections::create(*d.page, *d.store, "Team", true));
  std::vector<proto::ItemId> in_team;
  for (auto title : {"one", "two", "three"}) in_team.push_back(d.add(title, team, true));
  // An own login naming the same id lives in the other keyring and is left alone.
  auto mine = d.add("mine", team, false);
  d.reload();

  auto renamed = must(collections::rename(*d.page, *d.store, d.collection(team), "Crew"));
  EXPECT_TRUE(std::holds_alternative<sync::UpdateOutcome::Updated>(renamed.kind));
  auto changed = d.login(in_team[0]).login;
  changed.username = SecretString("ann");
  // The entry passed is the one the page holds, and the changed copy is the new content. Updated
  // means the store took it.
  auto updated = must(open::update_login(*d.page, *d.store, d.login(in_team[0]), changed));
  EXPECT_TRUE(std::holds_alternative<sync::UpdateOutcome::Updated>(updated.kind));
  d.reload();
  EXPECT_EQ(d.collection(team).name.view(), "Crew");
  EXPECT_EQ(d.login(in_team[0]).login.username.view(), "ann");
  EXPECT_TRUE(d.login(in_team[0]).shared);

  must(collections::delete_collection(*d.page, *d.store, d.collection(team)));
  d.reload();
  // The collection took its three shared logins with it. Only the own login is left, although it
  // names the same collection id.
  EXPECT_EQ(d.page->logins.size(), 1u);
  EXPECT_EQ(d.page->logins[0].id, mine);
  EXPECT_TRUE(d.page->collections.empty());
}

}  // namespace
}  // namespace tovarn::pass
