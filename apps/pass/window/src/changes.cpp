/*
 * Carries out changes to logins and collections in the private or the shared keyring, and derives
 * lists from the open page. Each change first turns a shared flag into a keyring through space,
 * which fails if the shared one is not open, then calls the vault and wraps its error as a
 * ChangeError. The page is passed as const and is not updated here: changes go to the store, so
 * callers must reload to see them. Moves write to the target before deleting from the source.
 */
#include "tovarn/pass/changes.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "tovarn/base/overloaded.hpp"

namespace tovarn::pass {
namespace {

// Turns a vault result into this file's result type, so that callers see one error type. The void
// case is split off because there is no value to move out.
template <class T>
ChangeResult<T> from_vault(vault::Result<T> r) {
  if (!r) return std::unexpected(ChangeError{ChangeError::Vault{std::move(r.error())}});
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

std::unexpected<ChangeError> no_shared_keyring() {
  return std::unexpected(ChangeError{ChangeError::NoSharedKeyring{}});
}

// The keyring an item of either vault lives in; the shared one only while it is open.
ChangeResult<vault::ItemSpace> space(const UnlockedView& page, bool shared) {
  // Asking for the private keyring cannot fail here; only the shared one may be absent.
  if (!shared) return page.private_vault();
  auto s = page.shared_vault();
  if (!s) return no_shared_keyring();
  return *s;
}

// A record that carries every field a login keeps across keyrings; the vault stamps the rest.
vault::Login moved_copy(const vault::Login& l) {
  // Fields are copied by name, so a field added to vault::Login has to be added here as well, or
  // moving a collection loses it.
  vault::Login copy;
  copy.title = l.title;
  copy.username = l.username;
  copy.password = l.password;
  copy.totp = l.totp;
  copy.websites = l.websites;
  copy.tags = l.tags;
  copy.notes = l.notes;
  copy.passkeys = l.passkeys;
  copy.icon = l.icon;
  copy.collection = l.collection;
  return copy;
}

}  // namespace

std::string to_string(const ChangeError& e) {
  return std::visit(base::Overloaded{
                        [](const ChangeError::Vault& c) { return vault::to_string(c.error); },
                        [](const ChangeError::NoSharedKeyring&) {
                          return std::string("the shared logins are not open on this device yet");
                        },
                    },
                    e.kind);
}

// Only a vault error has a deeper cause to pass on; a missing shared keyring explains itself.
std::optional<base::Cause> cause(const ChangeError& e) {
  if (auto c = e.get_if<ChangeError::Vault>()) return vault::cause(c->error);
  return std::nullopt;
}

namespace open {

ChangeResult<proto::ItemId> add_login(const UnlockedView& page, sync::LocalStore& store,
                                      vault::Login login, bool shared) {
  TOVARN_TRY(target, space(page, shared));
  return from_vault(target.add_login(store, std::move(login)));
}

// The keyring follows from the listed entry, so an update never moves a login. A result without an
// error may still hold the Changed outcome, which callers must check.
ChangeResult<sync::UpdateOutcome> update_login(const UnlockedView& page, sync::LocalStore& store,
                                               const vault::LoginEntry& listed,
                                               vault::Login login) {
  TOVARN_TRY(home, space(page, listed.shared));
  return from_vault(home.update_login(store, listed, std::move(login)));
}

ChangeResult<void> move_login_to_keyring(const UnlockedView& page, sync::LocalStore& store,
                                         const vault::LoginEntry& listed, vault::Login login) {
  // Both keyrings are needed either way; checking first stores nothing when one is missing.
  TOVARN_TRY(source, space(page, listed.shared));
  TOVARN_TRY(target, space(page, !listed.shared));
  // Stored under the same id in the other keyring before the old one is deleted. If the delete
  // fails, the login exists in both keyrings rather than in neither.
  TOVARN_TRY_VOID(from_vault(target.restore_login(store, listed.id, std::move(login))));
  return from_vault(source.delete_item(store, listed.id));
}

std::vector<std::string> former_members_who_knew(const UnlockedView& page,
                                                 const vault::LoginEntry& login) {
  // Private logins were not shared with anyone, so no former member is named.
  if (!login.shared) return {};
  std::vector<std::string> names = departed_names(page.departed, login);
  std::ranges::sort(names);
  // unique only drops neighbours, hence the sort before it: Bob, Ann, Bob becomes Ann, Bob.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<base::SecretString> tag_suggestions(const UnlockedView& page) {
  std::vector<base::SecretString> tags = all_tags(page.logins);
  // Compared by exact text, so "Mail" and "mail" remain two suggestions.
  std::ranges::sort(tags, [](const auto& a, const auto& b) { return a.view() < b.view(); });
  tags.erase(std::unique(tags.begin(), tags.end(),
                         [](const auto& a, const auto& b) { return a.view() == b.view(); }),
             tags.end());
  return tags;
}

}  // namespace open

namespace collections {

ChangeResult<proto::ItemId> create(const UnlockedView& page, sync::LocalStore& store,
                                   std::string_view name, bool shared) {
  TOVARN_TRY(target, space(page, shared));
  return from_vault(target.add_collection(store, name));
}

ChangeResult<sync::UpdateOutcome> rename(const UnlockedView& page, sync::LocalStore& store,
                                         const vault::CollectionEntry& listed,
                                         std::string_view name) {
  TOVARN_TRY(home, space(page, listed.shared));
  return from_vault(home.rename_collection(store, listed, name));
}

// Deletes the logins first and the collection last. An error stops at once and leaves earlier
// deletions in place, but the collection is then still there to hold the logins that remain.
ChangeResult<void> delete_collection(const UnlockedView& page, sync::LocalStore& store,
                                     const vault::CollectionEntry& listed) {
  for (const vault::LoginEntry& l : page.logins) {
    // Both the keyring and the id must match, so a login in the other keyring is left alone even
    // if it names the same collection.
    if (l.shared != listed.shared || l.login.collection != listed.id) continue;
    TOVARN_TRY(home, space(page, l.shared));
    TOVARN_TRY_VOID(from_vault(home.delete_item(store, l.id)));
  }
  TOVARN_TRY(home, space(page, listed.shared));
  return from_vault(home.delete_item(store, listed.id));
}

// Both keyrings are resolved before the first write. The collection itself goes first and its
// logins follow one by one; an error stops the loop, and logins already moved stay moved.
ChangeResult<void> move_collection(const UnlockedView& page, sync::LocalStore& store,
                                   const vault::CollectionEntry& listed) {
  base::SecretString name = listed.name;
  TOVARN_TRY(source, space(page, listed.shared));
  TOVARN_TRY(target, space(page, !listed.shared));
  // Keeping the id lets the moved logins, which carry their collection id along, still belong to
  // it.
  TOVARN_TRY_VOID(from_vault(target.restore_collection(store, listed.id, name.view())));
  TOVARN_TRY_VOID(from_vault(source.delete_item(store, listed.id)));
  for (const vault::LoginEntry& l : page.logins) {
    if (l.shared != listed.shared || l.login.collection != listed.id) continue;
    TOVARN_TRY_VOID(open::move_login_to_keyring(page, store, l, moved_copy(l.login)));
  }
  return {};
}

}  // namespace collections

// Lists each keyring followed by its own collections, such as "Private", "Private / Work",
// "Shared". The number is 0 for private and 1 for shared; the flag after it tells a collection
// from the keyring itself, whose id stays empty.
std::vector<KeyringChoice> vault_kind_choice(const UnlockedView& page) {
  std::vector<KeyringChoice> choices;
  auto add = [&](bool shared) {
    std::string_view kind = shared ? "Shared" : "Private";
    choices.push_back({static_cast<std::uint8_t>(shared), false, {}, std::string(kind)});
    for (const vault::CollectionEntry& c : page.collections)
      if (c.shared == shared)
        choices.push_back({static_cast<std::uint8_t>(shared), true, c.id,
                           std::string(kind) + " / " + std::string(c.name.view())});
  };
  add(false);
  // Without a shared keyring on the page, its entries are not offered at all.
  if (page.shared_keyring) add(true);
  return choices;
}

// Keeps duplicates and the order of the logins; tag_suggestions sorts and thins them.
std::vector<base::SecretString> all_tags(std::span<const vault::LoginEntry> logins) {
  std::vector<base::SecretString> tags;
  for (const vault::LoginEntry& l : logins)
    tags.insert(tags.end(), l.login.tags.begin(), l.login.tags.end());
  return tags;
}

std::vector<std::string> departed_names(std::span<const DepartedAccount> departed,
                                        const vault::LoginEntry& login) {
  // Both times are milliseconds since 1970, compared as signed numbers.
  auto since = static_cast<std::int64_t>(login.password_changed);
  std::vector<std::string> names;
  // Someone who left at or after the last password change had access to the current password. With
  // a change at 1000, leaving at 900 is skipped while 1000 and 1500 count. Entries whose flag is 0
  // are passed over.
  for (const DepartedAccount& d : departed)
    if (d.flag != 0 && static_cast<std::int64_t>(d.left_at) >= since) names.push_back(d.name);
  return names;
}

}  // namespace tovarn::pass
