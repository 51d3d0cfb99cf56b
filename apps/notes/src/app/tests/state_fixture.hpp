#pragma once
// A device's profile and data folders in a temporary folder, its server folders, keyrings told
// apart by a fill byte, and a headless loop whose context the operations take.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tovarn/client/servers.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/notes_app/app.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/testing/loop.hpp"
#include "tovarn/vault/keyring.hpp"

namespace tovarn::notes_app::test {

namespace fs = std::filesystem;

inline vault::Keyring keyring_of(std::uint32_t generations, std::uint8_t fill) {
  vault::Key key;
  key.mut()[0] = fill;
  vault::Keyring ring(key);
  for (std::uint32_t g = 2; g <= generations; ++g) {
    vault::Key next;
    next.mut()[0] = static_cast<std::uint8_t>(fill + g);
    ring = *ring.with_new_key(next);
  }
  return ring;
}

inline HubVault vault_of(std::string server, std::string name,
                         std::optional<vault::Keyring> keyring = std::nullopt,
                         std::optional<vault::Keyring> shared = std::nullopt) {
  return HubVault{.server = std::move(server),
                  .name = std::move(name),
                  .keyring = std::move(keyring),
                  .shared = std::move(shared)};
}

inline notes::Note note_of(std::string_view text, std::uint64_t modified = 1000) {
  notes::Note note;
  note.text = base::SecretString(text);
  note.created = modified;
  note.modified = modified;
  return note;
}

// A window that draws nothing: the loop is here for its context and clock.
struct Blank final : ui::App {
  void view(ui::WindowContext&, ui::Builder&) override {}
};

struct Device {
  testing::TempDir temp;
  client::Profile profile{temp / "config", temp / "data"};
  Blank blank;
  ui::testing::HeadlessLoop loop{blank};

  ui::Context& ctx() { return loop.context(); }

  // A server folder on both sides, as joining one leaves it.
  ServerProfile server(const std::string& name) {
    const client::ServerDirs dirs = profile.server(name);
    EXPECT_TRUE(dirs.create_config_dir());
    EXPECT_TRUE(client::create_private_dir_all(dirs.data));
    return ServerProfile{.name = name,
                         .label = dirs.display_name().value_or(""),
                         .profile_dir = dirs.config,
                         .notes_db = dirs.data / "notes.db"};
  }

  std::unique_ptr<NotesApp> app(std::vector<ServerProfile> profiles) {
    auto made = notes_app_new(std::move(profiles), temp / "pass.sock", temp / "data/notes.pass");
    EXPECT_TRUE(made) << (made ? "" : base::error_chain(made.error()));
    if (!made) return nullptr;
    (*made)->set_profile(profile);
    return std::move(*made);
  }

  // A second connection to a server's notes.db, as the hub or the worker holds one.
  static sync::LocalStore store(const ServerProfile& p) {
    auto opened = sync::LocalStore::open(p.notes_db);
    EXPECT_TRUE(opened);
    return std::move(*opened);
  }
};

// One stored plain note in "notes".
inline proto::ItemId insert_plain(sync::LocalStore& store, std::string_view text) {
  const auto id = *proto::ItemId::random();
  const base::SecretBytes record = notes::note::encode_note(note_of(text));
  EXPECT_TRUE(store.insert("notes", id, record));
  return id;
}

}  // namespace tovarn::notes_app::test
