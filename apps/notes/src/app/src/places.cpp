#include "tovarn/notes_app/places.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "tovarn/text/text.hpp"

namespace tovarn::notes_app {

using proto::ItemId;

namespace {

struct IdHash {
  std::size_t operator()(const ItemId& id) const noexcept {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()));
  }
};
using IdSet = std::unordered_set<ItemId, IdHash>;

// Lookups of loaded folders by id. One folder's parent scans the list (a few steps, no
// allocation); every other call indexes the list once and remembers which chains reach the top,
// so that it stays linear however deep the stored chains are (anyone on the server can nest
// shared folders). With two loaded folders of one id (a move caught half
// done) the first in list order counts, as everywhere else, and nothing is remembered.
class Folders {
 public:
  enum class Lookup : std::uint8_t { Scan, Index };

  Folders(const NotesApp& app, Lookup lookup) : app_(app) {
    if (lookup == Lookup::Scan) return;
    by_id_.emplace();
    by_id_->reserve(app.loaded_folders.size());
    for (const LoadedFolder& f : app.loaded_folders) by_id_->emplace(f.id, &f);
    if (by_id_->size() == app.loaded_folders.size()) {
      reaches_top_.emplace();
      reaches_top_->reserve(app.loaded_folders.size());
    }
  }

  [[nodiscard]] const LoadedFolder* find(const ItemId& id) const {
    if (!by_id_) return find_folder(app_, id);
    auto it = by_id_->find(id);
    return it == by_id_->end() ? nullptr : it->second;
  }

  // A chain broken anywhere above the folder (a cycle, a folder not loaded) puts it at the top,
  // and so does a parent in the other namespace.
  [[nodiscard]] std::optional<ItemId> parent(const LoadedFolder& folder) const {
    if (!folder.folder.parent) return std::nullopt;
    if (reaches_top_) {
      if (!reaches_top(folder.id)) return std::nullopt;
      const LoadedFolder* direct = find(*folder.folder.parent);
      if (direct->shared != folder.shared) return std::nullopt;
      return direct->id;
    }
    IdSet seen{folder.id};
    for (const LoadedFolder* at = &folder; at->folder.parent;) {
      const ItemId up = *at->folder.parent;
      if (!seen.insert(up).second) return std::nullopt;  // a cycle
      at = find(up);
      if (at == nullptr) return std::nullopt;  // a folder that is gone
    }
    const LoadedFolder* direct = find(*folder.folder.parent);
    if (direct == nullptr || direct->shared != folder.shared) return std::nullopt;
    return direct->id;
  }

  [[nodiscard]] bool within(const ItemId& candidate, const ItemId& folder) const {
    IdSet seen;
    for (ItemId at = candidate;;) {
      if (at == folder) return true;
      if (!seen.insert(at).second) return false;
      const LoadedFolder* f = find(at);
      if (f == nullptr) return false;
      const std::optional<ItemId> up = parent(*f);
      if (!up) return false;
      at = *up;
    }
  }

  [[nodiscard]] std::vector<ItemId> ancestors(const ItemId& id) const {
    std::vector<ItemId> chain;
    IdSet seen;
    for (std::optional<ItemId> at = id; at && seen.insert(*at).second;) {
      const LoadedFolder* folder = find(*at);
      if (folder == nullptr) break;
      chain.push_back(*at);
      at = parent(*folder);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
  }

  // The loaded folders within `id`, `id` included, in list order: found downwards from it, so
  // that a deep tree costs one pass and not a walk up from every folder.
  [[nodiscard]] std::vector<ItemId> subtree(const ItemId& id) const {
    std::vector<ItemId> out;
    if (find(id) == nullptr) return out;
    std::unordered_map<ItemId, std::vector<ItemId>, IdHash> below;
    for (const LoadedFolder& f : app_.loaded_folders)
      if (const std::optional<ItemId> up = parent(f)) below[*up].push_back(f.id);
    IdSet in{id};
    for (std::vector<ItemId> pending{id}; !pending.empty();) {
      const ItemId at = pending.back();
      pending.pop_back();
      auto children = below.find(at);
      if (children == below.end()) continue;
      for (const ItemId& c : children->second)
        if (in.insert(c).second) pending.push_back(c);
    }
    for (const LoadedFolder& f : app_.loaded_folders)
      if (in.contains(f.id)) out.push_back(f.id);
    return out;
  }

  // The note's loaded folder, or none when it names none or one that is not loaded.
  [[nodiscard]] std::optional<ItemId> folder_of(const notes::Note& note) const {
    if (!note.folder || find(*note.folder) == nullptr) return std::nullopt;
    return note.folder;
  }

 private:
  // Whether the walk up from the loaded folder `start` ends at a folder without a parent, not at
  // a cycle or a folder that is gone; the answer is kept for every folder on the way. A walk
  // longer than there are folders has met one twice: a cycle.
  bool reaches_top(const ItemId& start) const {
    path_.clear();
    bool result = false;
    for (ItemId at = start;;) {
      if (auto known = reaches_top_->find(at); known != reaches_top_->end()) {
        result = known->second;
        break;
      }
      const LoadedFolder* f = find(at);
      if (f == nullptr || path_.size() > by_id_->size()) break;  // gone, or a cycle
      path_.push_back(at);
      if (!f->folder.parent) {
        result = true;
        break;
      }
      at = *f->folder.parent;
    }
    for (const ItemId& id : path_) reaches_top_->emplace(id, result);
    return result;
  }

  const NotesApp& app_;
  std::optional<std::unordered_map<ItemId, const LoadedFolder*, IdHash>> by_id_{};
  mutable std::optional<std::unordered_map<ItemId, bool, IdHash>> reaches_top_{};
  mutable std::vector<ItemId> path_{};
};

}  // namespace

const LoadedFolder* find_folder(const NotesApp& app, const ItemId& id) {
  auto it = std::find_if(app.loaded_folders.begin(), app.loaded_folders.end(),
                         [&](const LoadedFolder& f) { return f.id == id; });
  return it == app.loaded_folders.end() ? nullptr : &*it;
}

std::optional<ItemId> folder_parent(const NotesApp& app, const LoadedFolder& folder) {
  return Folders(app, Folders::Lookup::Scan).parent(folder);
}

std::vector<ItemId> folder_ancestors(const NotesApp& app, const ItemId& id) {
  return Folders(app, Folders::Lookup::Index).ancestors(id);
}

std::string folder_path(const NotesApp& app, const ItemId& id) {
  const Folders folders(app, Folders::Lookup::Index);
  std::string path;
  for (const ItemId& at : folders.ancestors(id)) {
    const LoadedFolder* f = folders.find(at);
    if (f == nullptr) continue;
    if (!path.empty()) path += " / ";
    path += f->folder.name.view();
  }
  return path;
}

bool folder_is_within(const NotesApp& app, const ItemId& candidate, const ItemId& folder) {
  return Folders(app, Folders::Lookup::Index).within(candidate, folder);
}

FolderChildren folder_children(const NotesApp& app) {
  const Folders folders(app, Folders::Lookup::Index);
  FolderChildren children;
  for (const LoadedFolder& f : app.loaded_folders)
    children[folders.parent(f)].push_back({std::string(f.folder.name.view()), f.id});
  for (auto& [parent, list] : children) {
    if (list.size() < 2) continue;
    struct Keyed {
      base::SecretString lower;
      FolderChild child;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(list.size());
    for (FolderChild& c : list) keyed.push_back({text::to_lower(c.name), std::move(c)});
    // std::string_view compares bytes as unsigned: UTF-8 order, a prefix first.
    std::ranges::stable_sort(
        keyed, [](const Keyed& a, const Keyed& b) { return a.lower.view() < b.lower.view(); });
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = std::move(keyed[i].child);
  }
  return children;
}

NoteCounts note_counts(const NotesApp& app) {
  const Folders folders(app, Folders::Lookup::Index);
  NoteCounts counts;
  // Counted by the folder's place in the list first: one hash lookup a note, no tree walk.
  std::vector<std::uint64_t> in_folder(app.loaded_folders.size(), 0);
  for (const LoadedNote& n : app.loaded_notes) {
    if (!n.content) continue;
    ++counts.total;
    const LoadedFolder* in = n.content->folder ? folders.find(*n.content->folder) : nullptr;
    if (in != nullptr) {
      ++in_folder[static_cast<std::size_t>(in - app.loaded_folders.data())];
    } else if (n.shared) {
      ++counts.shared_unfiled;
    } else {
      ++counts.unfiled;
    }
  }
  for (std::size_t i = 0; i < in_folder.size(); ++i)
    if (in_folder[i] != 0) counts.per_folder.emplace(app.loaded_folders[i].id, in_folder[i]);
  return counts;
}

FolderContents folder_contents(const NotesApp& app, const ItemId& id) {
  const Folders folders(app, Folders::Lookup::Index);
  const std::vector<ItemId> subtree = folders.subtree(id);
  const std::set<ItemId> in(subtree.begin(), subtree.end());
  FolderContents contents;
  for (const LoadedNote& n : app.loaded_notes) {
    if (!n.content) continue;
    if (const std::optional<ItemId> at = folders.folder_of(*n.content); at && in.contains(*at))
      ++contents.notes;
  }
  // The folder itself is not counted (and a folder that is gone has nothing below it).
  contents.folders = subtree.empty() ? 0 : subtree.size() - 1;
  return contents;
}

std::string place_title(const NotesApp& app, const SidebarPlace& place) {
  if (place.is<SidebarPlace::AllNotes>()) return "All notes";
  if (place.is<SidebarPlace::Unfiled>()) return "Unfiled";
  if (place.is<SidebarPlace::SharedUnfiled>()) return "In no shared folder";
  const auto* in = place.get_if<SidebarPlace::InFolder>();
  const LoadedFolder* folder = in == nullptr ? nullptr : find_folder(app, in->folder);
  return folder == nullptr ? std::string() : std::string(folder->folder.name.view());
}

std::vector<ItemId> folder_subtree(const NotesApp& app, const ItemId& id) {
  return Folders(app, Folders::Lookup::Index).subtree(id);
}

std::vector<ItemId> notes_in_folders(const NotesApp& app, const std::set<ItemId>& folders) {
  const Folders loaded(app, Folders::Lookup::Index);
  std::vector<ItemId> out;
  for (const LoadedNote& n : app.loaded_notes) {
    if (!n.content) continue;
    if (const std::optional<ItemId> at = loaded.folder_of(*n.content); at && folders.contains(*at))
      out.push_back(n.id);
  }
  return out;
}

std::vector<ItemId> notes_directly_in(const NotesApp& app, const ItemId& folder) {
  return notes_in_folders(app, {folder});
}

std::vector<ItemId> child_folders(const NotesApp& app, const ItemId& folder) {
  const Folders folders(app, Folders::Lookup::Index);
  std::vector<ItemId> out;
  for (const LoadedFolder& f : app.loaded_folders)
    if (folders.parent(f) == folder) out.push_back(f.id);
  return out;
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
