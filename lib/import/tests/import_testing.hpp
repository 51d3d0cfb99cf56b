#pragma once
// Shared by the import tests: a real pass.db with a random vault keyring, the fixture files, and
// the sqlite3 and openssl programs as independent checks.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/import/import.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/vault/items.hpp"
#include "tovarn/vault/keyring.hpp"

namespace tovarn::import {

inline void PrintTo(const ImportError& e, std::ostream* os) {
  *os << base::error_chain(e);
}

namespace testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using ::tovarn::testing::TempDir;

// The value of a result that must have succeeded; a failure ends the test.
#define IMPORT_VALUE(var, expr)                                         \
  auto var##_result = (expr);                                           \
  ASSERT_TRUE(var##_result) << base::error_chain(var##_result.error()); \
  auto var = std::move(*var##_result)

inline fs::path data_path(std::string_view name) {
  return fs::path(TOVARN_TEST_DATA) / name;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline Bytes read_bytes(const fs::path& path) {
  const std::string text = read_text(path);
  return Bytes(text.begin(), text.end());
}

inline void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// What the program printed; a failed run is a test failure.
inline std::string run(const std::vector<std::string>& argv) {
  auto out = tovarn::testing::run_program(argv);
  EXPECT_TRUE(out.exited_zero) << argv[0] << ": " << out.text;
  return out.text;
}

// "ok" or the error's whole text, for tables of cases.
template <class T, class E>
std::string outcome(const base::Result<T, E>& r) {
  return r ? std::string("ok") : base::error_chain(r.error());
}

inline std::string text_of(const base::SecretString& s) {
  return std::string(s.view());
}

inline std::vector<std::string> texts_of(const std::vector<base::SecretString>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.emplace_back(s.view());
  return out;
}

inline vault::Login login(std::string_view title, std::string_view username,
                          std::vector<std::string_view> websites = {}) {
  vault::Login l;
  l.title = base::SecretString(title);
  l.username = base::SecretString(username);
  for (auto w : websites) l.websites.emplace_back(w);
  return l;
}

inline vault::Passkey passkey(std::uint8_t id) {
  vault::Passkey p;
  p.credential_id = {id, id, id};
  p.rp_id = "example.com";
  p.private_key = base::SecretBytes{1, 2, 3};
  return p;
}

// pass.db of one server, opened as the window would hold it, with a vault keyring that was never
// stored: listing and adding logins need no key item.
class VaultFile : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path path = dir / "pass.db";
  sync::LocalStore store = must_open(path);
  vault::Keyring keyring = must_keyring();
  vault::ItemSpace space = vault::ItemSpace::private_vault(keyring);

  static sync::LocalStore must_open(const fs::path& p) {
    auto opened = sync::LocalStore::open(p);
    if (!opened) {
      ADD_FAILURE() << base::error_chain(opened.error());
      std::abort();
    }
    return std::move(*opened);
  }
  static vault::Keyring must_keyring() {
    auto ring = vault::Keyring::new_random();
    if (!ring) {
      ADD_FAILURE() << base::error_chain(ring.error());
      std::abort();
    }
    return std::move(*ring);
  }

  // The live logins of the private vault as the sqlite3 program counts them.
  std::string live_rows() {
    return run({"/usr/bin/sqlite3", path.string(),
                "select count(*) from items where namespace='pass' and deleted=0"});
  }

  std::vector<vault::LoginEntry> listed() {
    auto entries = space.list(store);
    EXPECT_TRUE(entries) << base::error_chain(entries.error());
    return entries ? entries->logins : std::vector<vault::LoginEntry>{};
  }

  const vault::LoginEntry* find(const std::vector<vault::LoginEntry>& entries,
                                std::string_view title) {
    for (const auto& e : entries)
      if (e.login.title == title) return &e;
    return nullptr;
  }
};

}  // namespace testing
}  // namespace tovarn::import
