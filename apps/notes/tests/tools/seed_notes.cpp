// Fills a notes.db with folders and notes sealed under given keys, so that a real tovarn-notes
// (with a hub lending the same keys) shows a chosen store. For tests and screenshots only; not
// installed.
//
//   tovarn-notes-seed --db DATA/servers/NAME/notes.db --keyring HEX [--shared HEX] < store.json
//   (or --json store.json)
//
// The keyrings are hex as the hub lends them (u32 count, then per key its u32 generation and 32
// bytes). The JSON:
//
//   {"folders": [{"key": "work", "name": "Work", "parent": "KEY or 32 hex", "shared": false,
//                 "id": "32 hex"}],
//    "notes":   [{"key": "plan", "text": "# Plan\nSee [Ideas](note:{id:ideas})", "tags": ["work"],
//                 "folder": "work", "shared": false, "ago": 300, "modified": 1700000000000,
//                 "synced": true, "keyring": "HEX", "id": "32 hex"}]}
//
// Every field but a folder's name and a note's text may be left out. An item without "id" gets a
// random one; "{id:KEY}" in a text becomes the id of the item keyed KEY, so notes can link to each
// other. "ago" (seconds before now) or "modified" (ms since 1970) set the note's time (default:
// now); "synced" stores the row as the server's copy instead of a change waiting to be pushed;
// "keyring" seals that item under another keyring. Folders are written before notes, each in
// list order. On success the keys and their ids are printed as one JSON object.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/hex.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/notes/seal.hpp"
#include "tovarn/notes_app/note_seal.hpp"
#include "tovarn/notes_app/note_texts.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/proto/messages.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/vault/keyring.hpp"

namespace {

using namespace tovarn;
using nlohmann::json;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

vault::Keyring keyring_of(std::string_view hex) {
  std::vector<std::uint8_t> bytes(hex.size() / 2);
  if (hex.size() % 2 != 0 || !base::from_hex(hex, bytes)) throw Failure("a keyring is not hex");
  auto ring = vault::Keyring::decode(bytes);
  if (!ring) throw Failure("a keyring does not decode: " + base::error_chain(ring.error()));
  return std::move(*ring);
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

class Seeder {
 public:
  Seeder(sync::LocalStore store, vault::Keyring keyring, std::optional<vault::Keyring> shared)
      : store_(std::move(store)), keyring_(std::move(keyring)), shared_(std::move(shared)) {}

  // Every key gets its id first, so texts and parents may name items listed after them.
  void name_ids(const json& list) {
    for (const json& item : list) {
      const proto::ItemId id =
          item.contains("id") ? parse_id(item.at("id").get<std::string>()) : random_id();
      if (item.contains("key")) ids_[item.at("key").get<std::string>()] = id;
      order_.push_back(id);
    }
  }

  void folder(const json& item, std::size_t at) {
    notes::Folder folder;
    folder.name = base::SecretString(item.at("name").get<std::string>());
    if (item.contains("parent")) folder.parent = resolve(item.at("parent").get<std::string>());
    folder.time = now_ms();
    write(item, order_.at(at), notes::NoteItem(std::move(folder)));
  }

  void note(const json& item, std::size_t at) {
    notes::Note note;
    note.text = base::SecretString(fill_ids(item.at("text").get<std::string>()));
    for (const json& tag : item.value("tags", json::array()))
      note.tags.emplace_back(tag.get<std::string>());
    if (item.contains("folder")) note.folder = resolve(item.at("folder").get<std::string>());
    std::uint64_t time = now_ms();
    if (item.contains("ago")) time -= item.at("ago").get<std::uint64_t>() * 1000;
    if (item.contains("modified")) time = item.at("modified").get<std::uint64_t>();
    note.created = time;
    note.modified = time;
    write(item, order_.at(at), notes::NoteItem(std::move(note)));
  }

  [[nodiscard]] json ids() const {
    json out = json::object();
    for (const auto& [key, id] : ids_) out[key] = proto::to_string(id);
    return out;
  }

 private:
  static proto::ItemId parse_id(const std::string& text) {
    auto id = notes_app::parse_hex_id(text);
    if (!id) throw Failure("not an item id: " + text);
    return *id;
  }

  static proto::ItemId random_id() {
    auto id = proto::ItemId::random();
    if (!id) throw Failure("no random bytes");
    return *id;
  }

  // A key of this store, else an id given as hex.
  [[nodiscard]] proto::ItemId resolve(const std::string& name) const {
    if (auto it = ids_.find(name); it != ids_.end()) return it->second;
    return parse_id(name);
  }

  [[nodiscard]] std::string fill_ids(std::string text) const {
    for (std::size_t at = text.find("{id:"); at != std::string::npos; at = text.find("{id:", at)) {
      const std::size_t end = text.find('}', at);
      if (end == std::string::npos) throw Failure("an unclosed {id: in a text");
      const std::string hex = proto::to_string(resolve(text.substr(at + 4, end - at - 4)));
      text.replace(at, end - at + 1, hex);
      at += hex.size();
    }
    return text;
  }

  void write(const json& item, const proto::ItemId& id, const notes::NoteItem& record) {
    const bool shared = item.value("shared", false);
    std::optional<vault::Keyring> own;
    if (item.contains("keyring")) own = keyring_of(item.at("keyring").get<std::string>());
    notes::SealKeys keys = notes::seal_keys::Locked{};
    if (shared) {
      const std::optional<vault::Keyring>& ring = own ? own : shared_;
      if (!ring) throw Failure("a shared item needs --shared or its own keyring");
      keys = notes::seal_keys::Shared{.newer = *ring, .older = std::nullopt};
    } else {
      keys = notes::seal_keys::Private{.keyring = own ? *own : keyring_};
    }
    auto body = notes_app::note::seal_item(record, keys, id);
    if (!body) throw Failure("an item does not seal: " + base::error_chain(body.error()));
    const std::string_view ns = shared ? "notes-shared" : "notes";
    if (item.value("synced", false)) {
      // As a pull from the server leaves it: no change waiting, the cursor where it was.
      auto cursor = store_.last_seq(ns);
      if (!cursor) throw Failure("notes.db: " + base::error_chain(cursor.error()));
      proto::Item pulled{.id = id,
                         .rev = 1,
                         .seq = 0,
                         .deleted = false,
                         .body = *body,
                         .modified = now_ms(),
                         .device = "seed/tool"};
      auto taken = store_.apply_pulled(ns, std::span(&pulled, 1), *cursor);
      if (!taken) throw Failure("notes.db: " + base::error_chain(taken.error()));
      return;
    }
    if (auto put = store_.insert(ns, id, *body); !put)
      throw Failure("notes.db: " + base::error_chain(put.error()));
  }

  sync::LocalStore store_;
  vault::Keyring keyring_;
  std::optional<vault::Keyring> shared_;
  std::map<std::string, proto::ItemId> ids_{};
  std::vector<proto::ItemId> order_{};  // folders, then notes
};

int run(int argc, char** argv) {
  std::optional<std::string> db, keyring, shared, from;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--db")
      db = argv[i + 1];
    else if (flag == "--keyring")
      keyring = argv[i + 1];
    else if (flag == "--shared")
      shared = argv[i + 1];
    else if (flag == "--json")
      from = argv[i + 1];
    else
      throw Failure("unexpected argument " + std::string(flag));
  }
  if (argc % 2 == 0 || !db || !keyring)
    throw Failure("usage: tovarn-notes-seed --db FILE --keyring HEX [--shared HEX] [--json FILE]");

  std::ifstream file;
  if (from) {
    file.open(*from);
    if (!file) throw Failure("cannot read " + *from);
  }
  std::istream& in = from ? file : std::cin;
  const json store = json::parse(in);
  auto opened = sync::LocalStore::open(*db);
  if (!opened) throw Failure("notes.db: " + base::error_chain(opened.error()));
  Seeder seeder(std::move(*opened), keyring_of(*keyring),
                shared ? std::optional(keyring_of(*shared)) : std::nullopt);
  const json folders = store.value("folders", json::array());
  const json notes = store.value("notes", json::array());
  seeder.name_ids(folders);
  seeder.name_ids(notes);
  for (std::size_t i = 0; i < folders.size(); ++i) seeder.folder(folders[i], i);
  for (std::size_t i = 0; i < notes.size(); ++i) seeder.note(notes[i], folders.size() + i);
  std::cout << seeder.ids().dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "tovarn-notes-seed: " << e.what() << "\n";
    return 1;
  }
}
