#pragma once
// Moving logins between collections and between the own and the shared logins, and deleting a
// collection, on the active vault's page. Whatever crosses from one vault to the other is
// confirmed first, because it changes who can read it: the confirmation waits in the window's
// general slot and its operation runs only on the confirming button.
//
//   app::confirm_share_logins(app, ctx, view.selection, MoveTarget{.shared = true});
//   app::drop_login(app, ctx, dragged, target);   // a login dropped in the list
//
// Every operation works on the view's list in display order, stops at its first failure (shown
// as a notice and written to standard error) and keeps what it already stored. They do nothing
// while the active vault is not unlocked. Main thread only.

#include <span>
#include <string_view>

#include "tovarn/pass/app.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/app.hpp"

namespace tovarn::pass {

namespace servers {
// Reads the active vault again and asks its worker for a sync.
void reload_and_sync(PassApp& app, ui::Context& ctx);
}  // namespace servers

namespace app {

// Asks before saving the edited login into the other vault; `title` is the login's.
void confirm_share_login(PassApp& app, std::string_view title, bool to_shared);

// Moves the listed logins among `ids` to `target`, asking first when any of them changes vault.
void confirm_share_logins(PassApp& app, ui::Context& ctx, std::span<const proto::ItemId> ids,
                          const MoveTarget& target);

// Moves the listed logins among `ids` that are not at `target` yet, then empties the selection,
// reads the vault again and asks for a sync.
void move_logins(PassApp& app, ui::Context& ctx, std::span<const proto::ItemId> ids,
                 const MoveTarget& target);

// Moves one listed login; the selection stays. A login not listed is left alone.
void move_login(PassApp& app, ui::Context& ctx, const proto::ItemId& id, const MoveTarget& target);

// Deletes a listed collection with the logins filed in it.
void delete_collection(PassApp& app, ui::Context& ctx, const proto::ItemId& id);

// A login dropped on `target` in the list: the whole selection when it is part of it, else that
// login alone, asking first when it changes vault.
void drop_login(PassApp& app, ui::Context& ctx, const proto::ItemId& id, const MoveTarget& target);

}  // namespace app

}  // namespace tovarn::pass
