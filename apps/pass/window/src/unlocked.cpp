/*
 * Keeps what the unlocked page works on in step with the store. reload_logins lists the private
 * vault and, when there is a shared keyring, the shared one, merges both into lists sorted by
 * lower-cased name and only then replaces the page's own. Smaller methods clear the page's input,
 * fold groups and tell whether the editor or modal is busy.
 */
#include "tovarn/pass/unlocked.hpp"

#include <algorithm>
#include <utility>

#include "tovarn/pass/vault_slot.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/vault/lifecycle.hpp"

namespace tovarn::pass {
namespace {

// Orders `rows` by their lower-cased names, each lowered once; equal names keep the order the
// rows came in. Names may be secrets, so their keys wipe themselves.
template <class Row, class Name>
void sort_by_lowered(std::vector<Row>& rows, Name name) {
  struct Keyed {
    base::SecretString key;
    std::size_t position;
  };
  std::vector<Keyed> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    keys.push_back(Keyed{text::to_lower(name(rows[i]).view()), i});
  std::sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    if (auto order = a.key.view() <=> b.key.view(); order != 0) return order < 0;
    // std::sort is not stable, so the old position decides between equal keys; below it also finds
    // the row to move.
    return a.position < b.position;
  });
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  for (const Keyed& k : keys) sorted.push_back(std::move(rows[k.position]));
  rows = std::move(sorted);
}

template <class Row>
void append(std::vector<Row>& to, std::vector<Row>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

void UnlockedViewDelete::operator()(UnlockedView* view) const {
  delete view;
}

UnlockedView::UnlockedView(vault::UnlockedVault unlocked, std::int64_t now_ms)
    : vault(std::move(unlocked)), last_input_ms(now_ms) {}

std::optional<vault::ItemSpace> UnlockedView::shared_vault() const {
  if (!shared_keyring) return std::nullopt;
  return vault::ItemSpace::shared_vault(*shared_keyring);
}

vault::Result<void> UnlockedView::reload_logins(sync::LocalStore& store) {
  TOVARN_TRY(mine, private_vault().list(store));
  vault::VaultEntries theirs;
  if (auto shared = shared_vault()) {
    TOVARN_TRY(listed, shared->list(store));
    theirs = std::move(listed);
  }

  // Both listings have succeeded by now, so a failed read leaves the old lists in place.
  std::vector<vault::LoginEntry> new_logins = std::move(mine.logins);
  append(new_logins, std::move(theirs.logins));
  sort_by_lowered(new_logins, [](const vault::LoginEntry& e) -> const base::SecretString& {
    return e.login.title;
  });
  std::vector<vault::CollectionEntry> new_collections = std::move(mine.collections);
  append(new_collections, std::move(theirs.collections));
  sort_by_lowered(
      new_collections,
      [](const vault::CollectionEntry& e) -> const base::SecretString& { return e.name; });
  logins = std::move(new_logins);
  collections = std::move(new_collections);

  // Only the logins and collections were moved out of `mine` and `theirs`; their unreadable items
  // are still there, and the pointer tells which vault an item came from.
  unreadable.clear();
  for (auto* entries : {&mine, &theirs})
    for (auto& item : entries->unreadable)
      unreadable.push_back(UnreadableItem{item.id, std::move(item.error), entries == &theirs});

  if (opened && std::ranges::none_of(logins, [&](const auto& l) { return l.id == *opened; })) {
    opened.reset();
    // Hidden again, so the flag does not carry over to the login opened next.
    password_shown = false;
  }

  // The lists are already new if loading fails here, and the old settings stay.
  TOVARN_TRY(loaded, vault::load_settings(vault.keyring, store));
  settings = loaded;
  return {};
}

// The lists, the opened login, the selection and the folded groups are left as they are.
void UnlockedView::reset() {
  modal.reset();
  editor.reset();
  search = search_field();
  query.clear();
  modal_focus = {};
  password_shown = false;
  focus_search = false;
  wake_up_ms.reset();
}

void UnlockedView::toggle_folded(const FoldKey& key) {
  if (auto [at, added] = folded.insert(key); !added) folded.erase(at);
}

bool UnlockedView::operation_running() const {
  return (editor && editor->operation_running()) || (modal && modal->operation_running());
}

}  // namespace tovarn::pass
