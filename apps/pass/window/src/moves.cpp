/*
 * Moves logins between collections and between the private and shared sides of a vault, and
 * deletes collections. Crossing sides changes who can read a login, so drop_login and
 * confirm_share_logins first put a question in app.confirm, with the ids and target stored in its
 * operation. The move functions themselves do not ask: they write to the store through move_one,
 * then reload the view and request a sync. They do nothing when the active vault has no view.
 */
#include "tovarn/pass/moves.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "tovarn/pass/changes.hpp"
#include "tovarn/pass/collection_dialogs.hpp"
#include "tovarn/pass/vault_states.hpp"

namespace tovarn::pass {
namespace {

// A version that changed meanwhile is no store error, but the move did not happen.
constexpr std::string_view kChangedMeanwhile = "it changed on another device meanwhile";

bool listed_in(std::span<const proto::ItemId> ids, const proto::ItemId& id) {
  return std::ranges::find(ids, id) != ids.end();
}

// The collection a login is filed in, counting one that is gone or lies in the other vault as
// none.
std::optional<proto::ItemId> filed_in(const UnlockedView& view, const vault::LoginEntry& e) {
  if (!e.login.collection) return std::nullopt;
  const bool known = std::ranges::any_of(view.collections, [&](const vault::CollectionEntry& c) {
    return c.id == *e.login.collection && c.shared == e.shared;
  });
  return known ? e.login.collection : std::nullopt;
}

// Uses filed_in, so a login whose collection is gone already matches a target without a
// collection.
bool at_target(const UnlockedView& view, const vault::LoginEntry& e, const MoveTarget& target) {
  return e.shared == target.shared && filed_in(view, e) == target.collection;
}

// The pointer leads into view.logins, so it must not be kept across a reload. Null means the login
// is no longer there.
const vault::LoginEntry* find_login(const UnlockedView& view, const proto::ItemId& id) {
  auto it =
      std::ranges::find_if(view.logins, [&](const vault::LoginEntry& e) { return e.id == id; });
  return it == view.logins.end() ? nullptr : &*it;
}

// One login to the target: in place within its vault, else under its own id into the other.
std::optional<std::string> move_one(PassApp& app, const UnlockedView& view,
                                    const vault::LoginEntry& e, const MoveTarget& target) {
  // The change is made on a copy because the store calls take both the present entry and the new
  // content. The result is empty on success and otherwise holds the text to show.
  vault::Login copy = e.login;
  copy.collection = target.collection;
  if (e.shared == target.shared) {
    auto updated = open::update_login(view, app.active.store, e, std::move(copy));
    if (!updated) return to_string(updated.error());
    // The call itself succeeded here, yet nothing was moved, so this outcome has to be turned into
    // a failure by hand.
    if (std::holds_alternative<sync::UpdateOutcome::Changed>(updated->kind))
      return std::string(kChangedMeanwhile);
    return std::nullopt;
  }
  if (auto moved = open::move_login_to_keyring(view, app.active.store, e, std::move(copy)); !moved)
    return to_string(moved.error());
  return std::nullopt;
}

// Only builds the dialog; the caller stores it. The operation is moved into it to be run on
// consent.
ConfirmDialog confirm_one(std::string_view title, bool to_shared, std::string_view server_label,
                          ConfirmOp op) {
  const std::string server = server_name_or_default(server_label);
  if (to_shared)
    return confirm_dialog(fmt::format("Share “{}” with everyone on {}?", title, server),
                          fmt::format("Every account on {} can read and change it.", server),
                          "Share", std::move(op));
  return confirm_dialog(
      fmt::format("Make “{}” private?", title),
      fmt::format("It moves to your own logins; everyone else on {} no longer sees it.", server),
      "Make private", std::move(op));
}

}  // namespace

namespace servers {

// Reloads first, so the list shows the local result without waiting for the sync. The callers here
// use nothing from the view after this call.
void reload_and_sync(PassApp& app, ui::Context& ctx) {
  reload(app, ctx);
  (void)send_command(app, VaultCommand::SyncNow{});
}

}  // namespace servers

namespace app {

void confirm_share_login(PassApp& app, std::string_view title, bool to_shared) {
  app.confirm = confirm_one(title, to_shared, app.active.label, confirm_op::SaveEditedLogin{});
}

void confirm_share_logins(PassApp& app, ui::Context& ctx, std::span<const proto::ItemId> ids,
                          const MoveTarget& target) {
  const UnlockedView* view = app.active.view();
  if (!view) return;
  // Counts only the logins that change sides. With five ids of which two are already shared, a
  // shared target gives 3, and the question says 3 logins although all five ids go into the
  // operation.
  const auto crossing = static_cast<std::uint64_t>(
      std::ranges::count_if(view->logins, [&](const vault::LoginEntry& e) {
        return listed_in(ids, e.id) && e.shared != target.shared;
      }));
  // Nobody gains or loses access, so the move goes ahead without a question.
  if (crossing == 0) return move_logins(app, ctx, ids, target);
  const std::string server = server_name_or_default(app.active.label);
  const std::string logins = count_noun(crossing, "login");
  // The ids are copied, because the dialog outlives this call and the caller's span may not.
  confirm_op::MoveLogins op{{ids.begin(), ids.end()}, target};
  if (target.shared)
    app.confirm =
        confirm_dialog(fmt::format("Share {} with everyone on {}?", logins, server),
                       fmt::format("Every account on {} can read and change them.", server),
                       "Share", std::move(op));
  else
    app.confirm = confirm_dialog(
        fmt::format("Make {} private?", logins),
        fmt::format("They move to your own logins; everyone else on {} no longer sees them.",
                    server),
        "Make private", std::move(op));
}

void move_logins(PassApp& app, ui::Context& ctx, std::span<const proto::ItemId> ids,
                 const MoveTarget& target) {
  UnlockedView* view = app.active.view();
  if (!view) return;
  std::optional<std::string> failed;
  for (const vault::LoginEntry& e : view->logins) {
    // Logins already in place are skipped, so they cause no write.
    if (!listed_in(ids, e.id) || at_target(*view, e, target)) continue;
    // The assignment is intended: the first failure ends the loop and keeps its text. Logins moved
    // before it stay moved.
    if ((failed = move_one(app, *view, e, target))) break;
  }
  // The selection is cleared after a failure too. The loop must be done by now, since ids could
  // point into that selection.
  view->set_selection({});
  // The list shows what the store holds, however far the moves got.
  servers::reload_and_sync(app, ctx);
  if (failed) report_error(app, ctx, "Could not move the logins", *failed);
}

void move_login(PassApp& app, ui::Context& ctx, const proto::ItemId& id, const MoveTarget& target) {
  UnlockedView* view = app.active.view();
  if (!view) return;
  const vault::LoginEntry* e = find_login(*view, id);
  if (!e) return;
  // A failure returns here without a reload, unlike in move_logins, where earlier logins may
  // already have moved.
  if (auto failed = move_one(app, *view, *e, target))
    return report_error(app, ctx, "Could not move the login", *failed);
  servers::reload_and_sync(app, ctx);
}

void delete_collection(PassApp& app, ui::Context& ctx, const proto::ItemId& id) {
  UnlockedView* view = app.active.view();
  if (!view) return;
  auto it = std::ranges::find_if(view->collections,
                                 [&](const vault::CollectionEntry& c) { return c.id == id; });
  // A collection that is already gone is not treated as an error.
  if (it == view->collections.end()) return;
  if (auto deleted = collections::delete_collection(*view, app.active.store, *it); !deleted)
    return report_error(app, ctx, "Could not delete the collection", to_string(deleted.error()));
  servers::reload_and_sync(app, ctx);
}

// Handles a login dropped on a place. If it is part of the selection, the whole selection goes
// along: dragging one of four selected logins moves all four, while dragging an unselected one
// moves just that one.
void drop_login(PassApp& app, ui::Context& ctx, const proto::ItemId& id, const MoveTarget& target) {
  UnlockedView* view = app.active.view();
  if (!view) return;
  if (listed_in(view->selection, id)) {
    // Copied because confirm_share_logins may go straight on to move_logins, which clears
    // view->selection while a span of it would still be in use.
    const std::vector<proto::ItemId> selection = view->selection;
    return confirm_share_logins(app, ctx, selection, target);
  }
  const vault::LoginEntry* e = find_login(*view, id);
  if (!e) return;
  // Staying on the same side changes only the collection, so no question is needed.
  if (e->shared == target.shared) return move_login(app, ctx, id, target);
  const std::string_view title = e->login.title.view();
  // The operation stores the id and not the entry pointer, as the list may be reloaded before the
  // user answers.
  app.confirm = confirm_one(title.empty() ? "Untitled" : title, target.shared, app.active.label,
                            confirm_op::MoveLogin{id, target});
}

}  // namespace app

}  // namespace tovarn::pass
