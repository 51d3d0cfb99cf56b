// The import's two halves, each beside its floor measured in the same run:
// - reading a Bitwarden export of 10 000 items (logins with websites, one in ten with custom
//   fields, one in a hundred with a passkey, and one in five of another kind), beside the JSON
//   reader parsing the same text alone into its plain tree;
// - writing 5 000 new logins into an empty pass.db with `to_vault_items` (it runs on the window
//   thread, so its time is how long the window waits), beside 5 000 bare `add_login` calls of
//   the private item space on an empty pass.db. Every iteration starts from a new empty file.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "must.hpp"
#include "tovarn/import/bitwarden.hpp"
#include "tovarn/import/import.hpp"
#include "tovarn/passkey/key.hpp"
#include "tovarn/passkey/webauthn.hpp"
#include "tovarn/vault/items.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovarn;
using bench::die;
using bench::must;

constexpr int kItems = 10'000;
constexpr int kLogins = 5'000;

std::string passkey_entry(int i, const std::string& key) {
  return "{\"credentialId\":\"b64.AAAA" + std::to_string(i) +
         "\",\"keyType\":\"public-key\",\"keyAlgorithm\":\"ECDSA\",\"keyCurve\":\"P-256\","
         "\"keyValue\":\"" +
         key +
         "\",\"rpId\":\"example.com\",\"userHandle\":\"dXNlcg\",\"userName\":\"user\","
         "\"counter\":\"0\",\"rpName\":\"Example\",\"userDisplayName\":\"User\","
         "\"discoverable\":\"true\",\"creationDate\":\"2024-03-01T10:00:00.000Z\"}";
}

// An export as Bitwarden writes one, indented, with the members it writes.
std::string make_export() {
  auto key = must(passkey::key::generate_key(), "generate a key");
  const std::string key_text = passkey::webauthn::encode_base64url(key.pkcs8());
  std::string out =
      "{\n  \"encrypted\": false,\n  \"folders\": [\n    {\"id\": \"f-1\", \"name\": \"Work\"}\n"
      "  ],\n  \"items\": [\n";
  for (int i = 0; i < kItems; ++i) {
    const std::string n = std::to_string(i);
    out += i == 0 ? "    {" : ",\n    {";
    out +=
        "\"passwordHistory\": null, \"revisionDate\": \"2024-03-01T10:00:00.000Z\", "
        "\"creationDate\": \"2024-03-01T10:00:00.000Z\", \"deletedDate\": null, \"id\": "
        "\"00000000-0000-0000-0000-" +
        n + "\", \"organizationId\": null, \"folderId\": \"f-1\", \"favorite\": false, ";
    if (i % 5 == 4) {
      out += "\"type\": 2, \"name\": \"Note " + n +
             "\", \"notes\": \"Some text\", \"secureNote\": {\"type\": 0}, \"collectionIds\": "
             "null}";
      continue;
    }
    out += "\"type\": 1, \"reprompt\": 0, \"name\": \"Site " + n +
           "\", \"notes\": null, \"collectionIds\": null";
    if (i % 10 == 0) {
      out +=
          ", \"fields\": [{\"name\": \"PIN\", \"value\": \"1234\", \"type\": 1, \"linkedId\": "
          "null}, {\"name\": \"Remember\", \"value\": true, \"type\": 2, \"linkedId\": null}]";
    }
    out += ", \"login\": {\"fido2Credentials\": [";
    if (i % 100 == 0) out += passkey_entry(i, key_text);
    out += "], \"uris\": [{\"match\": null, \"uri\": \"https://site" + n +
           ".example.com/login\"}], \"username\": \"user" + n +
           "@example.com\", \"password\": \"correct horse battery staple " + n +
           "\", \"totp\": null, \"passwordRevisionDate\": null}}";
  }
  out += "\n  ]\n}\n";
  return out;
}

const std::string& export_text() {
  static const std::string text = make_export();
  return text;
}

void BM_Read_BareJsonParse(benchmark::State& state) {
  const auto& text = export_text();
  for (auto _ : state) {
    auto tree = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_Read_Bitwarden(benchmark::State& state) {
  const auto& text = export_text();
  for (auto _ : state) {
    auto read = import::read_bitwarden(text);
    if (!read || read->logins.size() != kItems * 4 / 5) {
      state.SkipWithError("the export did not read");
      return;
    }
    benchmark::DoNotOptimize(read->logins.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * kItems);
}

std::vector<vault::Login> make_logins() {
  std::vector<vault::Login> logins;
  for (int i = 0; i < kLogins; ++i) {
    const std::string n = std::to_string(i);
    vault::Login login;
    login.title = base::SecretString("Site " + n);
    login.username = base::SecretString("user" + n + "@example.com");
    login.password = base::SecretString("correct horse battery staple " + n);
    login.websites.emplace_back("https://site" + n + ".example.com/login");
    login.tags.emplace_back("Work");
    logins.push_back(std::move(login));
  }
  return logins;
}

// A new empty pass.db per iteration, made outside the timing; removed at exit.
class EmptyVault {
 public:
  EmptyVault() : keyring_(must(vault::Keyring::new_random(), "make a keyring")) {
    char name[] = "/tmp/tovarn-bench-XXXXXX";
    if (!::mkdtemp(name)) die("cannot make a folder for the files");
    dir_ = name;
  }
  ~EmptyVault() { fs::remove_all(dir_); }

  sync::LocalStore fresh() {
    const fs::path path = dir_ / ("pass" + std::to_string(++count_) + ".db");
    return must(sync::LocalStore::open(path), "open pass.db");
  }
  const vault::Keyring& keyring() const { return keyring_; }

 private:
  fs::path dir_;
  vault::Keyring keyring_;
  int count_ = 0;
};

void BM_Write_BareAddLogin(benchmark::State& state) {
  EmptyVault vault;
  const auto space = vault::ItemSpace::private_vault(vault.keyring());
  const auto logins = make_logins();
  for (auto _ : state) {
    state.PauseTiming();
    auto store = vault.fresh();
    state.ResumeTiming();
    for (const auto& login : logins) {
      if (!space.add_login(store, login)) {
        state.SkipWithError("a login was not added");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kLogins);
}

void BM_Write_ToVaultItems(benchmark::State& state) {
  EmptyVault vault;
  const auto logins = make_logins();
  for (auto _ : state) {
    state.PauseTiming();
    auto store = vault.fresh();
    import::Import import;
    import.logins = logins;
    state.ResumeTiming();
    auto outcome = import::to_vault_items(store, vault.keyring(), std::move(import));
    if (!outcome || outcome->added != kLogins) {
      state.SkipWithError("the import failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kLogins);
}

}  // namespace

BENCHMARK(BM_Read_BareJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Bitwarden)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_BareAddLogin)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Write_ToVaultItems)->Unit(benchmark::kMillisecond)->Iterations(3);
