#pragma once
// The notes program's state over a real notes.db in a temporary folder, with a second connection
// to the same file standing for the hub or the sync worker, the headless loop's context with a
// clock the test moves, the sqlite3 program as an independent reader and writer of the file, and
// devices of one user on the test server.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/hex.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/notes/seal.hpp"
#include "tovarn/notes/worker.hpp"
#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/note_seal.hpp"
#include "tovarn/notes_app/storage.hpp"
#include "tovarn/proto/invite.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/testing/loop.hpp"
#include "tovarn/vault/keyring.hpp"
#include "tovarn/wire/codec.hpp"

namespace tovarn::notes_app::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using notes::Folder;
using notes::Note;
using notes::NoteItem;
using proto::ItemId;
using tovarn::testing::TempDir;
using tovarn::testing::TestServer;
using vault::Keyring;

template <class E>
std::string error_text(const E& e) {
  if constexpr (std::is_same_v<E, std::error_code>) {
    return e.message();
  } else {
    return base::error_chain(e);
  }
}

template <class R>
auto must(R r, const char* what) {
  if (!r) {
    ADD_FAILURE() << what << ": " << error_text(r.error());
    std::abort();
  }
  if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*r);
}

inline vault::Key key_of(std::uint8_t fill) {
  vault::Key key;
  for (std::size_t i = 0; i < vault::kKeySize; ++i)
    key.mut()[i] = static_cast<std::uint8_t>(fill + i);
  return key;
}

// A keyring of these generations; the key of generation g is filled from g plus `salt`.
inline Keyring keyring_of(std::initializer_list<std::uint32_t> generations, std::uint8_t salt = 0) {
  base::SecretBytes encoded;
  wire::codec::write_len(generations.size(), encoded);
  for (auto g : generations) {
    wire::codec::write_u32(g, encoded);
    wire::codec::write_raw(key_of(static_cast<std::uint8_t>(g + salt)).view(), encoded);
  }
  return must(Keyring::decode(encoded), "keyring");
}

inline Note note_of(std::string_view text, std::uint64_t created = 0, std::uint64_t modified = 0,
                    std::initializer_list<std::string_view> tags = {}) {
  Note note;
  note.text = base::SecretString(text);
  for (auto t : tags) note.tags.emplace_back(t);
  note.created = created;
  note.modified = modified;
  return note;
}

inline Folder folder_of(std::string_view name, std::uint64_t time = 0) {
  return Folder{base::SecretString(name), std::nullopt, time};
}

inline ItemId new_id() {
  return must(ItemId::random(), "id");
}

// The sqlite3 program's answer to `sql` on `db`.
inline std::string sqlite3_cli(const fs::path& db, const std::string& sql) {
  auto out = tovarn::testing::run_program({"sqlite3", db.string(), sql});
  EXPECT_TRUE(out.exited_zero) << "sqlite3 " << sql << ": " << out.text;
  return out.text;
}

// The next insert into the store fails, until the trigger is dropped.
inline void fail_inserts(const fs::path& db) {
  sqlite3_cli(db,
              "CREATE TRIGGER fail_insert BEFORE INSERT ON items "
              "BEGIN SELECT RAISE(ABORT, 'made to fail'); END;");
}
// Each inserted row reads back as damaged (a text time) until it is next written.
inline void break_read_back(const fs::path& db) {
  sqlite3_cli(db,
              "CREATE TRIGGER break_read AFTER INSERT ON items BEGIN "
              "UPDATE items SET modified = 'not a time' "
              "WHERE namespace = NEW.namespace AND id = NEW.id; END;");
}
inline void drop_trigger(const fs::path& db, std::string_view name) {
  sqlite3_cli(db, "DROP TRIGGER " + std::string(name) + ";");
}

// A window that never opens: its loop gives the context and the clock.
struct NoWindow final : ui::App {
  void view(ui::WindowContext&, ui::Builder&) override {}
};

// NotesApp over a fresh notes.db, the vault keyring held, with a second connection to the file.
struct Notes {
  TempDir temp;
  fs::path db;
  NoWindow window;
  ui::testing::HeadlessLoop loop{window};
  std::unique_ptr<NotesApp> app;
  sync::LocalStore other;

  // Over `at`, or a notes.db of its own.
  explicit Notes(std::optional<Keyring> vault = keyring_of({1}), std::optional<fs::path> at = {})
      : db(at.value_or(temp / "notes.db")),
        app(make(db, temp.path())),
        other(must(sync::LocalStore::open(db), "second connection")) {
    app->vault_keyring = std::move(vault);
  }

  static std::unique_ptr<NotesApp> make(const fs::path& db, const fs::path& dir) {
    ServerProfile profile{"s", "Server", dir / "config", db};
    return std::make_unique<NotesApp>(std::vector<ServerProfile>{profile},
                                      must(sync::LocalStore::open(db), "store"), dir / "pass.sock",
                                      dir / "notes.pass");
  }

  ui::Context& ctx() { return loop.context(); }

  // The private or shared keys as the app holds them now.
  notes::SealKeys keys(bool shared) const {
    if (!shared) return notes::seal_keys::Private{*app->vault_keyring};
    return notes::seal_keys::Shared{app->shared_keyring, app->old_shared_keyring};
  }
  // An item sealed as the app seals it, written by the other connection.
  ItemId put(const NoteItem& item, bool shared = false) {
    const ItemId id = new_id();
    auto body = must(note::seal_item(item, keys(shared), id), "seal");
    must(other.insert(shared ? kSharedNamespace : kPrivateNamespace, id, body), "insert");
    return id;
  }
  // The other connection's edit of a listed item.
  void edit(const ItemId& id, const NoteItem& item, bool shared = false) {
    const auto ns = shared ? kSharedNamespace : kPrivateNamespace;
    auto row = must(other.get(ns, id), "get");
    ASSERT_TRUE(row);
    auto body = must(note::seal_item(item, keys(shared), id), "seal");
    auto updated = must(other.update(ns, id, body, row->version), "update");
    ASSERT_TRUE(std::holds_alternative<sync::UpdateOutcome::Updated>(updated.kind));
  }
  // The live items of a namespace, opened with the app's keys, in the store's order.
  std::vector<NoteItem> stored(bool shared = false) {
    std::vector<NoteItem> out;
    for (auto& row : must(other.list(shared ? kSharedNamespace : kPrivateNamespace), "list")) {
      auto opened = notes::note::open_item(shared, row.body, keys(shared), row.id);
      EXPECT_TRUE(opened) << to_string(opened.error());
      if (opened) out.push_back(std::move(opened->item));
    }
    return out;
  }
  // The texts of the notes in the note list, in list order.
  std::vector<std::string> listed() const {
    std::vector<std::string> out;
    for (const auto& n : app->loaded_notes)
      out.push_back(n.content ? std::string(n.content->text.view()) : to_string(n.content.error()));
    return out;
  }
  // The notices shown so far, as "kind: text".
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& n : app->notices.items()) {
      const char* kind[] = {"plain", "success", "warning", "error"};
      out.push_back(std::string(kind[static_cast<int>(n.kind)]) + ": " + n.text);
    }
    return out;
  }
  // Begins a new note with this text, due to be stored now.
  void begin(std::string_view text, bool shared = false) {
    app->open = OpenNote{};
    app->open.state = OpenNote::State::New;
    app->open.text = base::SecretString(text);
    app->open.shared = shared;
    app->save_due = loop.now();
  }
  // The open note's text typed anew, due to be stored now.
  void type(std::string_view text) {
    app->open.text = base::SecretString(text);
    app->save_due = loop.now();
  }
};

// One device of a test server's user: its profile and server folder, joined, and a connection
// slot for its sync rounds, which run on a connection of their own as the sync worker's do.
struct Device {
  TempDir temp;
  client::ServerDirs dirs = client::Profile(temp / "config", temp / "data").server("s");
  fs::path db = dirs.data / "notes.db";

  Device() {
    EXPECT_TRUE(dirs.create_config_dir());
    EXPECT_TRUE(client::create_private_dir_all(dirs.data));
  }

  // Joins with the server's invitation number `invite`.
  void join(const TestServer& server, std::size_t invite, std::string_view name) {
    auto code = proto::Invite::parse(server.info()["invites"][invite]["code"].get<std::string>());
    ASSERT_TRUE(code);
    auto joined = dirs.join(*code, name);
    ASSERT_TRUE(joined) << base::error_chain(joined.error());
  }

  // One sync round of "notes", as the sync worker runs it.
  notes::NotesSyncOutcome sync() {
    auto store = must(sync::LocalStore::open(db), "worker's store");
    notes::ConnectionSlot slot;
    return notes::worker::sync_notes(dirs, store, slot);
  }
};

}  // namespace tovarn::notes_app::testing
