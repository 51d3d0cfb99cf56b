// tovarn-notes-export-tree STORE.json FOLDER [--root KEY] [--name NAME]: the tree export of the
// notes window run on a seeding-tool JSON store (tovarn-notes-seed's input), into a new folder in
// FOLDER: every note (all notes, "tovarn notes"), or the notes below the folder keyed KEY. Prints
// the window's notice text; exits 1 when the export failed. For the acceptance tests; not
// installed.
//
// Notes and folders are taken in list order; "{id:KEY}" in a text becomes the id of the item
// keyed KEY, as the seeding tool does, and items without a key get ids counted from 1.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tovarn/notes_app/markdown_export.hpp"
#include "tovarn/proto/item.hpp"

namespace {

using nlohmann::json;
using tovarn::proto::ItemId;
namespace ex = tovarn::notes_app::export_md;

ItemId counted(std::uint32_t n) {
  ItemId id;
  for (int i = 0; i < 4; ++i) id.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  id.bytes[0] = 0xe0;
  return id;
}

std::string fill_ids(std::string text, const std::map<std::string, ItemId>& ids) {
  for (auto at = text.find("{id:"); at != std::string::npos; at = text.find("{id:", at)) {
    const auto end = text.find('}', at);
    if (end == std::string::npos) break;
    const auto key = text.substr(at + 4, end - at - 4);
    const auto found = ids.find(key);
    const std::string hex = found != ids.end() ? tovarn::proto::to_string(found->second) : key;
    text.replace(at, end + 1 - at, hex);
    at += hex.size();
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: tovarn-notes-export-tree STORE.json FOLDER [--root KEY] [--name NAME]\n");
    return 2;
  }
  std::optional<std::string> root_key;
  std::string name = "tovarn notes";
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--root") root_key = argv[i + 1];
    if (flag == "--name") name = argv[i + 1];
  }
  std::ifstream in(argv[1]);
  const json store = json::parse(in);

  // Every item gets its id first, so that texts and parents may name items listed after them.
  std::map<std::string, ItemId> ids;
  std::vector<ItemId> order;
  for (const char* list : {"folders", "notes"}) {
    for (const json& item : store.value(list, json::array())) {
      order.push_back(counted(static_cast<std::uint32_t>(order.size() + 1)));
      if (item.contains("key")) ids.emplace(item.at("key").get<std::string>(), order.back());
    }
  }

  std::size_t at = 0;
  std::vector<ex::ExportFolder> folders;
  for (const json& f : store.value("folders", json::array())) {
    ex::ExportFolder folder{.name = tovarn::base::SecretString(f.at("name").get<std::string>()),
                            .id = order[at++]};
    if (f.contains("parent")) folder.parent = ids.at(f.at("parent").get<std::string>());
    folders.push_back(std::move(folder));
  }
  std::vector<ex::ExportNote> notes;
  for (const json& j : store.value("notes", json::array())) {
    ex::ExportNote note{
        .text = tovarn::base::SecretString(fill_ids(j.at("text").get<std::string>(), ids)),
        .id = order[at++]};
    for (const json& tag : j.value("tags", json::array()))
      note.tags.emplace_back(tag.get<std::string>());
    if (j.contains("folder")) note.folder = ids.at(j.at("folder").get<std::string>());
    notes.push_back(std::move(note));
  }

  std::optional<ItemId> root;
  if (root_key) root = ids.at(*root_key);
  auto done = ex::export_tree(notes, folders, root, argv[2], name);
  std::printf("%s\n", done ? done->c_str() : done.error().c_str());
  return done ? 0 : 1;
}
