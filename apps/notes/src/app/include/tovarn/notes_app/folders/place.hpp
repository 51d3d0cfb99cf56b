#pragma once
// Where the user is: the place the sidebar and the note list show, and the folder tree's shape as
// the views read it (each parent's child folders in sibling order).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tovarn/base/one_of.hpp"
#include "tovarn/proto/item.hpp"

namespace tovarn::notes_app {

// The chosen place of the sidebar.
namespace sidebar_place {
struct AllNotes {
  friend bool operator==(const AllNotes&, const AllNotes&) = default;
};
// Private notes in no folder.
struct Unfiled {
  friend bool operator==(const Unfiled&, const Unfiled&) = default;
};
// Shared notes in no folder.
struct SharedUnfiled {
  friend bool operator==(const SharedUnfiled&, const SharedUnfiled&) = default;
};
struct InFolder {
  proto::ItemId folder;
  friend bool operator==(const InFolder&, const InFolder&) = default;
};
}  // namespace sidebar_place

struct SidebarPlace : base::OneOf<sidebar_place::AllNotes, sidebar_place::Unfiled,
                                  sidebar_place::SharedUnfiled, sidebar_place::InFolder> {
  using AllNotes = sidebar_place::AllNotes;
  using Unfiled = sidebar_place::Unfiled;
  using SharedUnfiled = sidebar_place::SharedUnfiled;
  using InFolder = sidebar_place::InFolder;
  using OneOf::OneOf;
  friend bool operator==(const SidebarPlace&, const SidebarPlace&) = default;
};

// A child folder as a tree lists it.
struct FolderChild {
  std::string name;
  proto::ItemId id{};
  friend bool operator==(const FolderChild&, const FolderChild&) = default;
};
// Each effective parent (none: the top level of both namespaces) with its child folders in
// sibling order.
using FolderChildren = std::map<std::optional<proto::ItemId>, std::vector<FolderChild>>;

}  // namespace tovarn::notes_app
