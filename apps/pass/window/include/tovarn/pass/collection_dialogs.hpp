#pragma once
// What the login pages and the window's update share about collections and confirmations: the
// collection dialog's record, a collection's context menu, the general confirmation with the
// operation it performs once confirmed, and the texts for counts and lists of names.
//
//   app.confirm = confirm_dialog("Delete “Work”?", "It and its 3 logins are deleted on all your "
//                                "devices.", "Delete", confirm_op::DeleteCollection{id});
//   view.collection_menu = collection_menu(collection, has_shared, server, x, y);
//   count_noun(2, "login");            // "2 logins"
//   join_and(names, names.size());     // "Ann, Bo and Cy"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovarn/base/secret.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/kit/dialog.hpp"
#include "tovarn/vault/items.hpp"

namespace tovarn::pass {

// The operations a confirmation carries; the window's update performs the one confirmed.
namespace confirm_op {
// Save the edited login that moves between the own and the shared logins.
struct SaveEditedLogin {
  friend bool operator==(const SaveEditedLogin&, const SaveEditedLogin&) = default;
};
struct MoveLogin {
  proto::ItemId login;
  MoveTarget target;
  friend bool operator==(const MoveLogin&, const MoveLogin&) = default;
};
// Between the own and the shared logins, with the logins in it.
struct MoveCollection {
  proto::ItemId collection;
  friend bool operator==(const MoveCollection&, const MoveCollection&) = default;
};
struct DeleteCollection {
  proto::ItemId collection;
  friend bool operator==(const DeleteCollection&, const DeleteCollection&) = default;
};
struct ReplaceSharedKey {
  friend bool operator==(const ReplaceSharedKey&, const ReplaceSharedKey&) = default;
};
struct MoveLogins {
  std::vector<proto::ItemId> logins;
  MoveTarget target;
  friend bool operator==(const MoveLogins&, const MoveLogins&) = default;
};
struct DeleteLogins {
  std::vector<proto::ItemId> logins;
  friend bool operator==(const DeleteLogins&, const DeleteLogins&) = default;
};
}  // namespace confirm_op

using ConfirmOp =
    std::variant<confirm_op::SaveEditedLogin, confirm_op::MoveLogin, confirm_op::MoveCollection,
                 confirm_op::DeleteCollection, confirm_op::ReplaceSharedKey, confirm_op::MoveLogins,
                 confirm_op::DeleteLogins>;

// The general confirmation: "Cancel" (0, which has the focus first, so Enter right away
// cancels) and the confirming label (1), which alone performs `op`.
struct ConfirmDialog {
  ui::MessageDialog dialog;
  ConfirmOp op;
};

[[nodiscard]] ConfirmDialog confirm_dialog(std::string title, std::string text,
                                           std::string confirm_label, ConfirmOp op);

// The confirmation of deleting the selected logins, `shared` of them shared, on the server
// named `server` (empty: "the server").
[[nodiscard]] ConfirmDialog confirm_delete_logins(std::vector<proto::ItemId> logins,
                                                  std::size_t shared, std::string_view server);

// Creating, renaming or deleting a collection.
namespace collection_dialog_kind {
struct Create {
  bool shared = false;
};
struct Rename {
  proto::ItemId collection;
  base::SecretString name;  // the current one
};
// Only for a shared collection: the user types its name to confirm.
struct Delete {
  proto::ItemId collection;
  base::SecretString name;
  std::uint64_t logins = 0;
};
}  // namespace collection_dialog_kind
using CollectionDialogKind =
    std::variant<collection_dialog_kind::Create, collection_dialog_kind::Rename,
                 collection_dialog_kind::Delete>;

struct CollectionDialog {
  std::optional<std::string> error;  // "Give the collection a name." and the like
  CollectionDialogKind kind;
  std::optional<ui::WidgetId> name_field;  // from the last build
  bool focus = true;                       // the next build focuses the name field
};

// The numbers a collection menu's entries report when chosen.
inline constexpr std::uint32_t kCollectionRename = 1;
inline constexpr std::uint32_t kCollectionShareOrPrivate = 2;
inline constexpr std::uint32_t kCollectionDelete = 3;

// A collection's context menu, open at (x, y): rename, then make private (a shared one) or share
// (a private one, when the vault holds the server's shared keyring), then delete.
[[nodiscard]] CollectionMenu collection_menu(const vault::CollectionEntry& collection,
                                             bool has_shared_keyring, std::string_view server,
                                             float x, float y);

// "1 login", "0 logins", "2 logins".
[[nodiscard]] std::string count_noun(std::uint64_t count, std::string_view noun);
// The first `count` texts: "", "a", "a and b", "a, b and c".
[[nodiscard]] std::string join_and(std::span<const std::string> texts, std::size_t count);

// The server's name as texts show it: "the server" when it has none.
[[nodiscard]] std::string server_name_or_default(std::string_view name);

}  // namespace tovarn::pass
