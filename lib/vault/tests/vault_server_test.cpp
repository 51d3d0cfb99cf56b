// The vault's life against the test server: two devices of one account, two accounts, and the
// shared keyring between them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "device_testing.hpp"
#include "tovarn/vault/shared_keyring.hpp"

namespace tovarn::vault {
namespace {

using namespace testing;
using base::SecretString;
using Server = ::tovarn::testing::TestServer;

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the sqlite3 program on a copy of the file, so the check reads what another program would.
std::string sqlite3(const std::filesystem::path& db, const std::string& sql) {
  std::string command = "sqlite3 -readonly '" + db.string() + "' \"" + sql + "\"";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

// Bytes 1 to 4 of every live body of "pass" but the key item: the sealing key's generation.
std::string entry_generations(const Device& device) {
  return sqlite3(device.db(),
                 "SELECT DISTINCT hex(substr(body, 2, 4)) FROM items WHERE namespace = 'pass' "
                 "AND deleted = 0 AND id <> zeroblob(16)");
}

std::map<std::string, std::vector<std::uint8_t>> bodies(LocalStore& store) {
  std::map<std::string, std::vector<std::uint8_t>> out;
  auto items = store.list(kPrivateNamespace);
  EXPECT_TRUE(items);
  for (const auto& item : *items) out[proto::to_string(item.id)] = item.body;
  return out;
}

Login login(std::string_view title, std::string_view password) {
  Login l;
  l.title = SecretString(title);
  l.password = SecretString(password);
  return l;
}

std::vector<std::string> titles(const VaultEntries& entries) {
  std::vector<std::string> out;
  for (const auto& l : entries.logins) out.emplace_back(l.login.title.view());
  std::sort(out.begin(), out.end());
  return out;
}

const LoginEntry& entry_titled(const VaultEntries& entries, std::string_view title) {
  for (const auto& l : entries.logins)
    if (l.login.title.view() == title) return l;
  ADD_FAILURE() << "no login " << title;
  std::abort();
}

template <class T>
T ok(Result<T> r) {
  if (!r) {
    ADD_FAILURE() << base::error_chain(r.error());
    std::abort();
  }
  return std::move(*r);
}
inline void ok(Result<void> r) {
  if (!r) {
    ADD_FAILURE() << base::error_chain(r.error());
    std::abort();
  }
}

// Unlocking on a second device, a password changed elsewhere, a new key generation taken,
// and a server that goes back to the older key item.
TEST(VaultOnServer, TwoDevicesOfOneAccount) {
  Server server;
  Device one(server, "ann", "laptop");
  Device two(server, "ann", "phone");

  auto vault1 = ok(make_vault(one, "first"));
  ok(two.sync());
  auto vault2 = ok(two.unlock("first"));
  EXPECT_EQ(vault2.keyring, vault1.keyring);
  EXPECT_EQ(file_text(one.seen_path()), "1\n");
  EXPECT_EQ(file_text(two.seen_path()), "1\n");

  // Entries, the settings and the padlock, all under generation 1, on both devices.
  auto space1 = ItemSpace::private_vault(vault1);
  ok(space1.add_login(one.store(), login("Mail", "m")));
  ok(space1.add_login(one.store(), login("Bank", "b")));
  ok(vault::save_settings(vault1.keyring, one.store(), Settings::defaults()));
  ASSERT_TRUE(ok(vault::ensure_padlock(vault1.keyring, one.store())));
  EXPECT_EQ(ok(one.sync_and_upkeep(vault1)).key, KeyChange::Unchanged);
  EXPECT_EQ(ok(two.sync_and_upkeep(vault2)).key, KeyChange::Unchanged);

  // A new master password on one: two is asked for it and changes nothing.
  ok(vault::change_password(vault1, one.store(), "second", kFastKdf));
  ok(one.sync());
  const auto held2 = vault2.key_item;
  const auto before = bodies(two.store());
  auto report = ok(two.sync_and_upkeep(vault2));
  EXPECT_EQ(report.key, KeyChange::NeedsPassword);
  EXPECT_EQ(report.copies + report.skipped + report.applied + report.resealed, 0u);
  EXPECT_EQ(vault2.key_item, held2);
  EXPECT_EQ(vault2.generation(), 1u);
  auto after = bodies(two.store());
  after.erase(proto::to_string(format::kKeyItemId));
  auto before_entries = before;
  before_entries.erase(proto::to_string(format::kKeyItemId));
  EXPECT_EQ(after, before_entries);
  EXPECT_EQ(file_text(two.seen_path()), "1\n");
  EXPECT_EQ(two.unlock("first").error(), VaultError::WrongPassword{});
  vault2 = ok(two.unlock("second"));
  const auto generation1_key_item = vault1.key_item;

  // A new key generation: every entry, the settings and the padlock move to 2.
  EXPECT_EQ(ok(add_generation(one, vault1)), 4u);
  EXPECT_EQ(vault1.generation(), 2u);
  EXPECT_EQ(file_text(one.seen_path()), "2\n");
  EXPECT_EQ(entry_generations(one), "02000000\n");

  auto taken = ok(two.sync_and_upkeep(vault2));
  EXPECT_EQ(taken.key, KeyChange::Replaced);
  EXPECT_EQ(vault2.keyring, vault1.keyring);
  EXPECT_EQ(file_text(two.seen_path()), "2\n");
  EXPECT_EQ(entry_generations(two), "02000000\n");
  EXPECT_EQ(titles(ok(ItemSpace::private_vault(vault2).list(two.store()))),
            (std::vector<std::string>{"Bank", "Mail"}));

  // Someone who can write to the server puts the generation-1 key item back.
  ASSERT_TRUE(one.store().put(kPrivateNamespace, format::kKeyItemId, generation1_key_item));
  ok(one.sync());
  const auto rollback_text =
      "the server offers key generation 1, older than generation 2 this device has seen; "
      "refusing it";
  auto rolled = two.sync_and_upkeep(vault2);
  ASSERT_FALSE(rolled);
  EXPECT_EQ(to_string(rolled.error()), rollback_text);
  EXPECT_EQ(vault2.generation(), 2u);
  EXPECT_EQ(file_text(two.seen_path()), "2\n");
  auto reopened = two.unlock("second");
  ASSERT_FALSE(reopened);
  EXPECT_EQ(to_string(reopened.error()), rollback_text);
  EXPECT_EQ(file_text(two.seen_path()), "2\n");
}

TEST(VaultOnServer, ConflictCopies) {
  Server server;
  Device one(server, "ann", "laptop");
  Device two(server, "ann", "phone");
  auto vault1 = ok(make_vault(one, "pw"));
  ok(two.sync());
  auto vault2 = ok(two.unlock("pw"));
  auto v1 = ItemSpace::private_vault(vault1);
  auto v2 = ItemSpace::private_vault(vault2);
  for (auto title : {"Mail", "Bank", "Shop"}) ok(v1.add_login(one.store(), login(title, "0")));
  ok(one.sync_and_upkeep(vault1));
  ok(two.sync_and_upkeep(vault2));

  auto edit = [](Device& d, const ItemSpace& v, std::string_view title, std::string_view pw) {
    auto entries = ok(v.list(d.store()));
    auto changed = entry_titled(entries, title).login;
    changed.password = SecretString(pw);
    auto outcome = ok(v.update_login(d.store(), entry_titled(entries, title), changed));
    EXPECT_TRUE(std::holds_alternative<UpdateOutcome::Updated>(outcome.kind));
  };
  auto remove = [](Device& d, const ItemSpace& v, std::string_view title) {
    ok(v.delete_item(d.store(), entry_titled(ok(v.list(d.store())), title).id));
  };

  // Edited on both: the later one becomes a copy, the earlier one the login.
  edit(one, v1, "Mail", "from one");
  ok(one.sync_and_upkeep(vault1));
  edit(two, v2, "Mail", "from two");
  auto report = ok(two.sync_and_upkeep(vault2));
  EXPECT_EQ(report.copies, 1u);
  // A deletion that loses against an edit: no copy, the edit stays.
  edit(one, v1, "Bank", "edited");
  ok(one.sync_and_upkeep(vault1));
  remove(two, v2, "Bank");
  report = ok(two.sync_and_upkeep(vault2));
  EXPECT_EQ(report.copies, 0u);
  EXPECT_EQ(report.skipped, 1u);
  // An edit that loses against a deletion is kept as a copy.
  remove(one, v1, "Shop");
  ok(one.sync_and_upkeep(vault1));
  edit(two, v2, "Shop", "kept");
  EXPECT_EQ(ok(two.sync_and_upkeep(vault2)).copies, 1u);
  ok(two.sync_and_upkeep(vault2));
  ok(one.sync_and_upkeep(vault1));

  for (auto* d : {&one, &two}) {
    auto entries = ok(v1.list(d->store()));
    EXPECT_EQ(titles(entries), (std::vector<std::string>{"Bank", "Mail", "Mail (conflict copy)",
                                                         "Shop (conflict copy)"}));
    EXPECT_EQ(entry_titled(entries, "Mail").login.password, "from one");
    EXPECT_EQ(entry_titled(entries, "Mail (conflict copy)").login.password, "from two");
    EXPECT_EQ(entry_titled(entries, "Bank").login.password, "edited");
    EXPECT_EQ(entry_titled(entries, "Shop (conflict copy)").login.password, "kept");
    EXPECT_TRUE(d->store().conflicts(kPrivateNamespace)->empty());
  }
}

Padlock padlock_of(Device& d, const UnlockedVault& vault) {
  EXPECT_TRUE(ok(vault::ensure_padlock(vault.keyring, d.store())));
  EXPECT_FALSE(ok(vault::load_padlock(vault.keyring, d.store())));  // not pushed yet
  ok(d.sync());
  auto padlock = ok(vault::load_padlock(vault.keyring, d.store()));
  if (!padlock) std::abort();
  return *padlock;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(VaultOnServer, SharedKeyringBetweenTwoAccounts) {
  Server server;
  Device alice(server, "alice", "laptop");
  Device bob(server, "bob", "laptop");
  auto alice_vault = ok(make_vault(alice, "a"));
  auto bob_vault = ok(make_vault(bob, "b"));
  auto alice_padlock = padlock_of(alice, alice_vault);
  auto bob_padlock = padlock_of(bob, bob_vault);
  ASSERT_TRUE(bob.connection().set_padlock(bob_padlock.public_key));

  // alice makes generation 1 with copies for both.
  auto made =
      ok(shared::replace_shared_key(alice.connection(), alice_padlock, alice.copy_path(), false));
  EXPECT_TRUE(made.published);
  EXPECT_EQ(made.published_generation, 1u);
  EXPECT_EQ(made.given, 0u);
  EXPECT_TRUE(made.bad_padlocks.empty());
  ASSERT_TRUE(made.keyring);
  EXPECT_EQ(made.keyring->generation(), 1u);
  auto alice_shared = ItemSpace::shared_vault(*made.keyring);
  ok(alice_shared.add_login(alice.store(), login("Wifi", "hunter2")));
  ok(alice.sync_shared());

  // bob opens his copy and keeps it in shared.copy, owner-only.
  auto opened =
      ok(shared::replace_shared_key(bob.connection(), bob_padlock, bob.copy_path(), false));
  EXPECT_FALSE(opened.published);
  ASSERT_TRUE(opened.keyring);
  EXPECT_EQ(*opened.keyring, *made.keyring);
  EXPECT_EQ(mode_of(bob.copy_path()), 0600u);
  EXPECT_EQ(ok(shared::read_copy_file(bob.copy_path()))->generation, 1u);
  EXPECT_EQ(ok(shared::load_local_copy(bob_padlock, bob.copy_path())), made.keyring);
  ok(bob.sync_shared());
  EXPECT_EQ(titles(ok(ItemSpace::shared_vault(*opened.keyring).list(bob.store()))),
            std::vector<std::string>{"Wifi"});

  // alice rotates: generation 2 with her copy, then a copy for bob in the next pass.
  auto rotated =
      ok(shared::replace_shared_key(alice.connection(), alice_padlock, alice.copy_path(), true));
  EXPECT_TRUE(rotated.published);
  EXPECT_EQ(rotated.published_generation, 2u);
  EXPECT_EQ(rotated.given, 1u);
  ASSERT_TRUE(rotated.keyring);
  EXPECT_EQ(rotated.keyring->generation(), 2u);
  EXPECT_EQ(ok(shared::read_copy_file(alice.copy_path()))->generation, 2u);

  auto bob2 = ok(shared::replace_shared_key(bob.connection(), bob_padlock, bob.copy_path(), false));
  ASSERT_TRUE(bob2.keyring);
  EXPECT_EQ(*bob2.keyring, *rotated.keyring);
  EXPECT_EQ(ok(shared::read_copy_file(bob.copy_path()))->generation, 2u);
  auto listed = ok(ItemSpace::shared_vault(*bob2.keyring).list(bob.store()));
  EXPECT_EQ(titles(listed), std::vector<std::string>{"Wifi"});
  EXPECT_TRUE(listed.unreadable.empty());
  EXPECT_EQ(ok(vault::after_shared_sync(*bob2.keyring, bob.store())).resealed, 1u);
}

TEST(VaultOnServer, SharedKeyringRefusalsAndEdges) {
  Server server;
  Device alice(server, "alice", "laptop");
  Device carol(server, "carol", "laptop");
  auto alice_padlock = ok(Padlock::generate());
  // carol's registered padlock is no valid key: she is named, alice still gets her copy.
  ASSERT_TRUE(carol.connection().set_padlock(PublicKey{}));
  auto made =
      ok(shared::replace_shared_key(alice.connection(), alice_padlock, alice.copy_path(), false));
  EXPECT_TRUE(made.published);
  EXPECT_EQ(made.bad_padlocks, std::vector<std::string>{"carol"});
  ASSERT_TRUE(made.keyring);
  // carol waits for a copy; with nobody lockable in the list no GiveCopies went out.
  ASSERT_FALSE(made.waiting.empty());
  EXPECT_EQ(made.waiting[0].user, "carol");
  for (const auto& line : server.log()) EXPECT_NE(line["kind"], "GiveCopies");

  // A shared.copy newer than what the server offers is a rollback; the file stays.
  Keyring newer = ok(made.keyring->with_new_key(key_of(7)));
  auto locked = ok(padlock::lock_keyring(alice_padlock.public_key, newer));
  ok(shared::write_copy_file(alice.copy_path(), 2, locked));
  const auto newer_file = file_text(alice.copy_path());
  auto refused =
      shared::replace_shared_key(alice.connection(), alice_padlock, alice.copy_path(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (VaultError::Rollback{2, 1}));
  EXPECT_EQ(file_text(alice.copy_path()), newer_file);

  // The local fallback: a copy for another padlock gives nothing, a short file an error.
  auto stranger = ok(Padlock::generate());
  EXPECT_EQ(ok(shared::load_local_copy(stranger, alice.copy_path())), std::nullopt);
  EXPECT_EQ(ok(shared::load_local_copy(alice_padlock, alice.copy_path())), newer);
  EXPECT_EQ(ok(shared::load_local_copy(alice_padlock, alice.folder() / "none")), std::nullopt);
  std::ofstream(alice.copy_path(), std::ios::trunc) << "ab";
  EXPECT_TRUE(
      shared::load_local_copy(alice_padlock, alice.copy_path()).error().is<VaultError::KeysFile>());

  // Losing a publish race to the same generation is no failure and marks nothing.
  auto copies = ok(shared::lock_for_members(
      std::vector<proto::PadlockEntry>{{"alice", alice_padlock.public_key}}, *made.keyring,
      made.bad_padlocks));
  SharedKeyReport report;
  ok(shared::publish_keyring(alice.connection(), 1, copies, report));
  EXPECT_FALSE(report.published);
  // A refusal while the server is still behind is the failure, with the server's text.
  ASSERT_TRUE(server.admin({"faults", "refuse=PublishKeyring", "refuse-message=not now"}));
  auto next = ok(made.keyring->with_new_key(key_of(9)));
  auto next_copies = ok(shared::lock_for_members(
      std::vector<proto::PadlockEntry>{{"alice", alice_padlock.public_key}}, next,
      made.bad_padlocks));
  auto failed = shared::publish_keyring(alice.connection(), 2, next_copies, report);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<VaultError::Store>());
  EXPECT_NE(base::error_chain(failed.error()).find("not now"), std::string::npos)
      << base::error_chain(failed.error());
  EXPECT_FALSE(report.published);
}

}  // namespace
}  // namespace tovarn::vault
