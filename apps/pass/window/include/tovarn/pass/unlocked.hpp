#pragma once
// Everything the vault window holds about one server's vault while it is unlocked: the opened
// vaults, the logins and collections in display order, the items that do not open, and the state
// of the pages that show them. The window keeps it on the heap while the vault is unlocked and
// drops it when the vault locks, so nothing of it outlives the unlocked state. Main thread only.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "tovarn/pass/pages.hpp"
#include "tovarn/pass/search.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/id.hpp"
#include "tovarn/ui/kit/menus.hpp"
#include "tovarn/ui/time.hpp"
#include "tovarn/vault/error.hpp"
#include "tovarn/vault/items.hpp"
#include "tovarn/vault/keyring.hpp"
#include "tovarn/vault/settings.hpp"
#include "tovarn/vault/unlocked.hpp"

namespace tovarn::pass {

// An item of either vault that does not open, and why.
struct UnreadableItem {
  proto::ItemId id;
  vault::VaultError error;
  bool shared = false;
  friend bool operator==(const UnreadableItem&, const UnreadableItem&) = default;
};

// An account that left the server. A shared login whose password last changed before it left is
// one that account knew.
struct DepartedAccount {
  std::string name;
  std::uint64_t left_at = 0;
  std::uint32_t flag = 0;
  friend bool operator==(const DepartedAccount&, const DepartedAccount&) = default;
};

// The worker-event step's marks about the shared keyring.
struct SharedKeyFlags {
  bool padlock_at_hand = false;
  bool awaiting_shared_keyring = false;
  bool show_next_outcome = false;  // as a notice
  bool put_off = false;            // a step waits while a dialog runs
};

// A folded section of the login list: a section's number or a collection.
using FoldKey = std::variant<std::uint32_t, proto::ItemId>;

// Where a login dropped on a widget goes: a vault, and a collection in it or none.
struct MoveTarget {
  bool shared = false;
  std::optional<proto::ItemId> collection;
  friend bool operator==(const MoveTarget&, const MoveTarget&) = default;
};

// What the login list records on every build about the widgets it made.
struct RowLookups {
  std::map<ui::WidgetId, proto::ItemId> logins;
  std::map<ui::WidgetId, MoveTarget> drop_targets;
  std::map<ui::WidgetId, proto::ItemId> collections;
  std::map<proto::ItemId, ui::WidgetId> collection_menus;
};

// A listed login as a dialog about it names it: the same id may live in either vault.
struct LoginRef {
  proto::ItemId id;
  bool shared = false;
  friend bool operator==(const LoginRef&, const LoginRef&) = default;
};

struct CollectionMenu {
  proto::ItemId collection;
  ui::PopupMenu menu;
};

class UnlockedView {
 public:
  // Right after the worker unlocked or created the vault; `now_ms` is the moment of unlocking.
  UnlockedView(vault::UnlockedVault vault, std::int64_t now_ms);

  // The account's own vault, "pass", under the vault keyring.
  [[nodiscard]] vault::ItemSpace private_vault() const {
    return vault::ItemSpace::private_vault(vault);
  }
  // The vault shared on the server, while this device holds the server's shared keyring.
  [[nodiscard]] std::optional<vault::ItemSpace> shared_vault() const;

  // Reads both vaults again: logins and collections in display order, the items that do not
  // open, then the vault settings. A failed listing changes nothing; a failed settings read
  // keeps the new lists. A login opened that is gone is no longer opened.
  [[nodiscard]] vault::Result<void> reload_logins(sync::LocalStore& store);

  // When the main window closes while the vault stays unlocked: the pages' state goes, the
  // search starts afresh; lists, selection, the opened login and the vaults stay.
  void reset();

  // Folds an unfolded section of the login list, or unfolds a folded one.
  void toggle_folded(const FoldKey& key);

  // Makes `ids` the selection: two or more are selected and nothing is opened; one is opened
  // (its password hidden unless it was opened already); none closes the opened login.
  void set_selection(std::vector<proto::ItemId> ids);
  // A click on a visible row with the click's modifier keys: Shift selects the range from the
  // anchor, Ctrl (alone) adds or removes the row, any other click opens the row alone. Nothing
  // while the editor is open.
  void click_select(const proto::ItemId& id, ui::Modifiers mods);

  // Whether a page runs an operation that must finish before the window may close.
  [[nodiscard]] bool operation_running() const;

  // Vaults and their data. The unlocked vault also holds what re-reading the key item after a
  // sync needs.
  vault::UnlockedVault vault;
  std::optional<vault::Keyring> shared_keyring;
  std::vector<vault::LoginEntry> logins;
  std::vector<vault::CollectionEntry> collections;
  std::vector<UnreadableItem> unreadable;
  vault::Settings settings = vault::Settings::defaults();
  std::deque<SaveOffer> save_offers;

  // The shared-key step.
  std::string account_name;
  std::vector<DepartedAccount> departed;
  std::uint64_t member_count = 0;
  std::optional<std::string> shared_key_error;
  SharedKeyFlags shared_key_flags;

  // Search, list and selection.
  SearchField search = search_field();
  std::string query;
  bool focus_search = false;
  std::vector<proto::ItemId> selection;
  std::optional<proto::ItemId> opened;
  bool password_shown = false;
  std::optional<proto::ItemId> anchor;
  std::vector<proto::ItemId> shown_ids;
  ui::WidgetId list_id{};
  std::set<FoldKey> folded;
  RowLookups lookups;
  std::optional<CollectionMenu> collection_menu;

  // Pages and dialogs.
  std::optional<LoginEditor> editor;
  std::uint64_t editor_count = 0;
  bool save_after_confirm = false;
  std::optional<MoveToChoices> move_to;
  OpenedLogin opened_page;
  std::optional<ModalScreen> modal;
  ui::WidgetId modal_focus{};
  std::optional<wire::Bytes> passkey_to_remove;  // its credential id
  // The login the open delete dialog asks about, as it was when the dialog opened.
  std::optional<LoginRef> login_to_delete;
  std::optional<std::int64_t> wake_up_ms;
  std::int64_t last_input_ms = 0;
  // The unlock on the loop's clock, which the idle lock counts from; its first look sets it.
  std::optional<ui::Instant> unlocked_at;
  bool departed_only = false;
};

}  // namespace tovarn::pass
