// The rules both readers share (fields into the notes, one-time code keys), the error texts, and
// writing an import into a real pass.db with its duplicate rule and passkey merge.
#include "tovarn/import/import.hpp"

#include <gtest/gtest.h>

#include "import_testing.hpp"

namespace tovarn::import {
namespace {
using namespace testing;

// Turns the plain pairs of the tables into fields, in the same order. It serves for the inputs as
// well as for the expected results.
std::vector<ImportedField> fields_of(std::vector<std::pair<std::string_view, std::string_view>> l) {
  std::vector<ImportedField> out;
  for (auto [name, value] : l)
    out.push_back(ImportedField{base::SecretString(name), base::SecretString(value)});
  return out;
}

TEST(NotesWithFields, FoldsFieldsUnderOneHeading) {
  struct Case {
    std::string_view notes;
    std::vector<std::pair<std::string_view, std::string_view>> fields;
    std::string_view expected;
  };
  // Without fields the notes come back unchanged and no heading is added. With fields, a blank
  // line separates them from the notes, and empty notes get no leading blank line. Nothing is
  // trimmed or indented: notes that already end in a line feed have three in a row before the
  // heading, and the second line of an address starts at the margin.
  const Case cases[] = {
      {"Front door", {}, "Front door"},
      {"", {}, ""},
      {"Front door",
       {{"Colour", "blue"}, {"Floor", "3"}},
       "Front door\n\nImported fields:\nColour: blue\nFloor: 3"},
      {"", {{"x", ""}}, "Imported fields:\nx: "},
      {"", {{"Address", "1 Main St\nFlat 2"}}, "Imported fields:\nAddress: 1 Main St\nFlat 2"},
      {"ends in a line feed\n", {{"a", "b"}}, "ends in a line feed\n\n\nImported fields:\na: b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(notes_with_fields(c.notes, fields_of(c.fields))), c.expected) << c.notes;
  }
}

TEST(TakeTotp, AcceptedKeysAreStoredRefusedOnesGoToTheNotes) {
  struct Case {
    std::string_view text;
    std::string_view key;
    std::vector<std::pair<std::string_view, std::string_view>> fields;
    std::uint64_t counted;
  };
  // Blank text, which includes the wide space U+3000, is neither a key nor a field. A bare secret
  // loses its spaces and hyphens, is put in upper case and is wrapped in an otpauth address, while
  // a complete address stays as it is. A counter-based key (hotp) is refused. Refused text keeps
  // its outer spaces.
  const Case cases[] = {
      {"", "", {}, 0},
      {" \t\u3000 ", "", {}, 0},
      {"JBFHX9CSUMMI2IFV", "otpauth://totp/?secret=JBFHX9CSUMMI2IFV", {}, 1},
      {" jbsw y3dp-ehpk3pxp\n", "otpauth://totp/?secret=JBFHX9CSUMMI2IFV", {}, 1},
      {"otpauth://totp/Example:bob?secret=JBFHX9CSUMMI2IFV&issuer=Example",
       "otpauth://totp/Example:bob?secret=JBFHX9CSUMMI2IFV&issuer=Example",
       {},
       1},
      {"  not a key! ", "", {{"TOTP", "  not a key! "}}, 0},
      {"otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&counter=1",
       "",
       {{"TOTP", "otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&counter=1"}},
       0},
  };
  for (const auto& c : cases) {
    Import import;
    // The field that is already there shows that take_totp appends. A reader that wants the
    // refused key to come first in the notes has to call it before it adds its own fields.
    std::vector<ImportedField> fields = fields_of({{"Earlier", "field"}});
    EXPECT_EQ(text_of(take_totp(c.text, fields, import)), c.key) << c.text;
    auto expected = fields_of({{"Earlier", "field"}});
    for (auto& f : fields_of(c.fields)) expected.push_back(std::move(f));
    EXPECT_EQ(fields, expected) << c.text;
    EXPECT_EQ(import.totp_keys, c.counted) << c.text;
    EXPECT_EQ(import.fields_to_notes, 0u) << "the reader counts fields once per login";
  }
}

TEST(ImportErrorText, EveryVariant) {
  // The cause held by KeyFile does not show up in the text, unlike those of Json, NotBitwarden and
  // KeePass. An error of the vault is passed on in the vault's own words, so its row asks
  // vault::to_string and won't need changing with them.
  const std::pair<ImportError, std::string> cases[] = {
      {ImportError::Json{"parse error at line 1"}, "not a JSON file: parse error at line 1"},
      {ImportError::NotBitwarden{"item 3 has no type"},
       "not a Bitwarden export: item 3 has no type"},
      {ImportError::Encrypted{},
       "this Bitwarden export is encrypted; export again as plain JSON (\".json\", not "
       "\"encrypted\")"},
      {ImportError::KeyFile{"No such file or directory"}, "could not read the key file"},
      {ImportError::WrongKey{}, "the password or key file does not open this database"},
      {ImportError::KeePass{"unknown version"},
       "could not read the KeePass database: unknown version"},
      {ImportError::Vault{vault::VaultError::Totp{"the key is empty"}},
       vault::to_string(vault::VaultError::Totp{"the key is empty"})},
      {ImportError::Changed{base::SecretString("Bank")},
       "the login \"Bank\" changed meanwhile; import again to add its passkeys"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error_text(error), text);
}

TEST(DuplicateKey, ComparesBytesWithoutNormalising) {
  // The key is made of the title, the username and the first website; a second website makes no
  // difference. Case and trailing spaces do, so "Bank", "bank" and "Bank " are three different
  // logins.
  EXPECT_EQ(duplicate_key(login("Bank", "alice", {"https://a", "https://b"})),
            duplicate_key(login("Bank", "alice", {"https://a"})));
  EXPECT_EQ(duplicate_key(login("Bank", "alice")), duplicate_key(login("Bank", "alice")));
  EXPECT_NE(duplicate_key(login("Bank", "alice")), duplicate_key(login("bank", "alice")));
  EXPECT_NE(duplicate_key(login("Bank", "alice")), duplicate_key(login("Bank ", "alice")));
  EXPECT_NE(duplicate_key(login("Bank", "alice")), duplicate_key(login("Bank", "alice", {"x"})));
  // A login without websites has an empty website in its key, so it matches only logins whose
  // first website is missing or empty too.
  EXPECT_EQ(duplicate_key(login("Bank", "alice")).website, std::string_view());
}

TEST(ExistingKeys, TheLastListedLoginOfAKeyWins) {
  std::vector<vault::LoginEntry> listed(3);
  listed[0].login = login("Bank", "alice", {"https://a"});
  listed[1].login = login("Mail", "alice");
  listed[2].login = login("Bank", "alice", {"https://a", "https://other"});
  const auto keys = existing_keys(listed);
  ASSERT_EQ(keys.size(), 2u);
  // The value is the position in the list. Entries 0 and 2 differ only in their second website and
  // share a key, so the later position, 2, replaces 0.
  EXPECT_EQ(keys.at(duplicate_key(listed[0].login)), 2u);
  EXPECT_EQ(keys.at(duplicate_key(listed[1].login)), 1u);
}

TEST(NewPasskeys, TakesEachMissingCredentialOnceInOrder) {
  const std::vector<vault::Passkey> have = {passkey(1), passkey(2)};
  auto other_of_2 = passkey(2);
  // Only the site differs from a passkey the vault has. It must not be taken as new: what
  // identifies a passkey here is its credential id.
  other_of_2.rp_id = "other.example";
  const auto taken = new_passkeys(have, {passkey(3), other_of_2, passkey(4), passkey(3)});
  // Of the four offered, the altered passkey 2 is already there and the second passkey 3 repeats
  // the first, which leaves 3 and 4 in the order offered.
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], passkey(3));
  EXPECT_EQ(taken[1], passkey(4));
  EXPECT_TRUE(new_passkeys(have, {passkey(1)}).empty());
}

using ToVaultItems = VaultFile;

TEST_F(ToVaultItems, AnEmptyImportWritesNothing) {
  IMPORT_VALUE(result, to_vault_items(store, keyring, Import{}));
  EXPECT_EQ(result, ImportOutcome{});
  EXPECT_EQ(live_rows(), "0\n");
}

TEST_F(ToVaultItems, DuplicatesWithinTheImportFoldIntoTheFirst) {
  Import import;
  auto first = login("Bank", "alice", {"https://bank.example"});
  first.password = base::SecretString("first");
  first.passkeys = {passkey(1)};
  auto again = login("Bank", "alice", {"https://bank.example", "https://other.example"});
  again.password = base::SecretString("second");
  again.passkeys = {passkey(1), passkey(2)};
  import.logins.push_back(first);
  import.logins.push_back(again);
  import.logins.push_back(login("bank", "alice", {"https://bank.example"}));
  import.logins.push_back(login("Bank ", "alice", {"https://bank.example"}));
  import.logins.push_back(login("Mail", "bob"));
  import.logins.push_back(login("Mail", "bob"));
  import.logins.push_back(login("Mail", "bob", {"https://mail.example"}));

  IMPORT_VALUE(result, to_vault_items(store, keyring, std::move(import)));
  // Seven logins go in. The second Bank and the second Mail fold into earlier ones; "bank", "Bank
  // " and the Mail with a website have keys of their own, so five are written. passkeys_added
  // stays 0 although passkey 2 joins the first Bank, since no login that was in the vault before
  // got one.
  EXPECT_EQ(result, (ImportOutcome{.added = 5, .duplicates = 2, .passkeys_added = 0}));
  EXPECT_EQ(live_rows(), "5\n");
  const auto entries = listed();
  const auto* bank = find(entries, "Bank");
  ASSERT_NE(bank, nullptr);
  EXPECT_EQ(bank->login.password, std::string_view("first"));
  // The first login wins: from the one folded into it only the missing passkeys are taken, not its
  // password or its second website.
  EXPECT_EQ(bank->login.websites.size(), 1u);
  ASSERT_EQ(bank->login.passkeys.size(), 2u);
  EXPECT_EQ(bank->login.passkeys[0], passkey(1));
  EXPECT_EQ(bank->login.passkeys[1], passkey(2));
}

TEST_F(ToVaultItems, VaultLoginsGetOnlyTheirMissingPasskeys) {
  auto stored = login("Bank", "alice", {"https://bank.example"});
  stored.password = base::SecretString("kept");
  stored.notes = base::SecretString("kept notes");
  stored.tags = {base::SecretString("money")};
  stored.totp = base::SecretString("otpauth://totp/?secret=JBFHX9CSUMMI2IFV");
  stored.icon = vault::LoginIcon{base::SecretString("B"), 3, true};
  stored.passkeys = {passkey(1)};
  IMPORT_VALUE(id, space.add_login(store, stored));
  const auto before = listed();
  ASSERT_EQ(before.size(), 1u);

  // Every passkey there already: nothing is saved, the login counts as a duplicate.
  Import same;
  same.logins.push_back(login("Bank", "alice", {"https://bank.example"}));
  same.logins.back().passkeys = {passkey(1)};
  IMPORT_VALUE(first, to_vault_items(store, keyring, std::move(same)));
  EXPECT_EQ(first, (ImportOutcome{.added = 0, .duplicates = 1, .passkeys_added = 0}));
  // An unchanged version shows that the login was not even saved again, which equal contents alone
  // would not prove.
  EXPECT_EQ(listed()[0].version, before[0].version);

  Import more;
  auto offered = login("Bank", "alice", {"https://bank.example"});
  offered.password = base::SecretString("not taken");
  // The known passkey is placed in the middle on purpose. The stored one has to stay first, and
  // the new ones follow in the order offered, giving 1, 2, 3.
  offered.passkeys = {passkey(2), passkey(1), passkey(3)};
  more.logins.push_back(std::move(offered));
  IMPORT_VALUE(second, to_vault_items(store, keyring, std::move(more)));
  EXPECT_EQ(second, (ImportOutcome{.added = 0, .duplicates = 1, .passkeys_added = 2}));

  const auto after = listed();
  ASSERT_EQ(after.size(), 1u);
  // The same id means that the login was updated in place, not deleted and added anew.
  EXPECT_EQ(after[0].id, id);
  const auto& saved = after[0].login;
  EXPECT_EQ(saved.password, std::string_view("kept"));
  EXPECT_EQ(saved.notes, std::string_view("kept notes"));
  EXPECT_EQ(saved.totp, stored.totp);
  EXPECT_EQ(saved.icon, stored.icon);
  EXPECT_EQ(texts_of(saved.tags), std::vector<std::string>{"money"});
  ASSERT_EQ(saved.passkeys.size(), 3u);
  EXPECT_EQ(saved.passkeys[0], passkey(1));
  EXPECT_EQ(saved.passkeys[1], passkey(2));
  EXPECT_EQ(saved.passkeys[2], passkey(3));
  EXPECT_EQ(live_rows(), "1\n");
}

TEST_F(ToVaultItems, OfVaultLoginsSharingAKeyTheLastListedGetsThePasskeys) {
  // The vault itself accepts two logins with the same title and username. Their passwords differ
  // so that they can be told apart afterwards.
  for (const char* password : {"one", "two"}) {
    auto twin = login("Bank", "alice");
    twin.password = base::SecretString(password);
    auto added = space.add_login(store, std::move(twin));
    ASSERT_TRUE(added) << base::error_chain(added.error());
  }
  const auto before = listed();
  ASSERT_EQ(before.size(), 2u);

  Import import;
  import.logins.push_back(login("Bank", "alice"));
  import.logins.back().passkeys = {passkey(7)};
  IMPORT_VALUE(result, to_vault_items(store, keyring, std::move(import)));
  EXPECT_EQ(result, (ImportOutcome{.added = 0, .duplicates = 1, .passkeys_added = 1}));
  for (const auto& entry : listed()) {
    // Which twin is listed last is not assumed but taken from the listing made before the import,
    // and recognised by its password.
    const bool last = entry.login.password == before.back().login.password;
    EXPECT_EQ(entry.login.passkeys.size(), last ? 1u : 0u) << entry.login.password.view();
  }
}

// Another process edits the vault's login between the listing and the save: a trigger in pass.db
// bumps its version as soon as the import writes the login before it.
TEST_F(ToVaultItems, ALoginChangedMeanwhileEndsTheImportKeepingWhatWasWritten) {
  IMPORT_VALUE(id, space.add_login(store, login("Bank", "alice")));
  // The trigger is created after Bank was added, so that insert does not fire it. The id is pasted
  // into an SQLite blob literal, which takes nothing but pairs of hex digits, so proto::to_string
  // has to return the id in that form.
  run({"/usr/bin/sqlite3", path.string(),
       "create trigger edit_elsewhere after insert on items begin update items set version = "
       "version + 1 where namespace = 'pass' and id = x'" +
           proto::to_string(id) + "'; end;"});

  // The order matters. Writing Alpha fires the trigger, so the version of Bank from the listing is
  // out of date when its passkey is to be saved. Zulu comes after it to show that the import stops
  // there.
  Import import;
  import.logins.push_back(login("Alpha", "a"));
  import.logins.push_back(login("Bank", "alice"));
  import.logins.back().passkeys = {passkey(1)};
  import.logins.push_back(login("Zulu", "z"));
  auto result = to_vault_items(store, keyring, std::move(import));
  ASSERT_FALSE(result);
  EXPECT_EQ(error_text(result.error()),
            "the login \"Bank\" changed meanwhile; import again to add its passkeys");
  const auto entries = listed();
  EXPECT_NE(find(entries, "Alpha"), nullptr);
  EXPECT_EQ(find(entries, "Zulu"), nullptr);
  EXPECT_TRUE(find(entries, "Bank")->login.passkeys.empty());
  // Bank and Alpha: the logins are not written as one transaction that is rolled back, so what was
  // written before the error stays. Importing again would find Alpha as a duplicate.
  EXPECT_EQ(live_rows(), "2\n");
}

}  // namespace
}  // namespace tovarn::import
