#include "tovarn/notes_app/places.hpp"

#include <algorithm>
#include <set>

namespace tovarn::notes_app {

using proto::ItemId;

const LoadedFolder* find_folder(const NotesApp& app, const ItemId& id) {
  auto it = std::find_if(app.loaded_folders.begin(), app.loaded_folders.end(),
                         [&](const LoadedFolder& f) { return f.id == id; });
  return it == app.loaded_folders.end() ? nullptr : &*it;
}

std::optional<ItemId> folder_parent(const NotesApp& app, const LoadedFolder& folder) {
  if (!folder.folder.parent) return std::nullopt;
  std::set<ItemId> seen{folder.id};
  for (const LoadedFolder* at = &folder; at->folder.parent;) {
    const ItemId up = *at->folder.parent;
    if (!seen.insert(up).second) return std::nullopt;  // a cycle
    at = find_folder(app, up);
    if (at == nullptr) return std::nullopt;  // a folder that is gone
  }
  const LoadedFolder* parent = find_folder(app, *folder.folder.parent);
  if (parent == nullptr || parent->shared != folder.shared) return std::nullopt;
  return parent->id;
}

std::vector<ItemId> folder_ancestors(const NotesApp& app, const ItemId& id) {
  std::vector<ItemId> chain;
  std::set<ItemId> seen;
  for (std::optional<ItemId> at = id; at && seen.insert(*at).second;) {
    const LoadedFolder* folder = find_folder(app, *at);
    if (folder == nullptr) break;
    chain.push_back(*at);
    at = folder_parent(app, *folder);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

bool place_is_shared(const NotesApp& app) {
  if (app.place.is<SidebarPlace::SharedUnfiled>()) return true;
  if (const auto* in = app.place.get_if<SidebarPlace::InFolder>()) {
    const LoadedFolder* folder = find_folder(app, in->folder);
    return folder != nullptr && folder->shared;
  }
  return false;
}

void choose_place(NotesApp& app, bool to_shared, const std::optional<ItemId>& folder) {
  if (app.place.is<SidebarPlace::AllNotes>()) return;
  if (folder && find_folder(app, *folder) != nullptr) {
    if (app.place == SidebarPlace{SidebarPlace::InFolder{*folder}}) return;
    app.place = SidebarPlace::InFolder{*folder};
    std::vector<ItemId> chain = folder_ancestors(app, *folder);
    chain.pop_back();  // the folder itself stays as the user left it
    for (const ItemId& above : chain) app.collapsed_folders.erase(above);
    return;
  }
  if (to_shared) {
    app.place = SidebarPlace::SharedUnfiled{};
  } else {
    app.place = SidebarPlace::Unfiled{};
  }
}

}  // namespace tovarn::notes_app
