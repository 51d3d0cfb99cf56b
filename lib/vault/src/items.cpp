/*
 * Keeps logins and collections as sealed records in a LocalStore, for the private or the shared
 * vault. A write stamps the record with the time, a new edit tag and the tag of the version it
 * replaces, then encodes, seals and stores it. Reading opens and decodes, and list sets aside what
 * does not open rather than failing. The tags link versions into a chain, which
 * keep_conflict_copies follows to settle edits that lost a conflict.
 */
#include "tovarn/vault/items.hpp"

#include <fmt/format.h>

#include "sealed.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/vault/labels.hpp"

namespace tovarn::vault {
using proto::ItemId;
using sync::LocalStore;
using sync::UpdateOutcome;

namespace {

Result<EditTag> random_tag() {
  EditTag tag{};
  TOVARN_TRY_VOID(crypto::random_bytes(tag));
  return tag;
}

// A fresh id that is never one of the reserved ones.
Result<ItemId> new_entry_id() {
  for (;;) {
    ItemId id;
    TOVARN_TRY_VOID(crypto::random_bytes(id.bytes));
    if (!format::is_reserved(id)) return id;
  }
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(proto::unix_time_ms());
}

// Modified now, a fresh edit tag, and the parent it replaces (all zero for a new record).
template <class R>
Result<void> stamp(R& record, const EditTag& parent) {
  // Drawn before any field is set, so a failure leaves the record as it was.
  TOVARN_TRY(tag, random_tag());
  record.modified = now_ms();
  record.edit_tag = tag;
  record.parent_tag = parent;
  return {};
}

base::SecretBytes encode(const VaultRecord& record) {
  return std::visit([](const auto& r) { return r.encode(); }, record.kind);
}

format::RecordTail tail_of(const VaultRecord& record) {
  return std::visit(
      [](const auto& r) {
        return format::RecordTail{r.modified, r.edit_tag, r.parent_tag};
      },
      record.kind);
}

// A return without an error does not mean the item was written: the outcome tells whether the
// store took the update against the given version, and callers must look at it.
Result<UpdateOutcome> write_update(const ItemSpace& space, LocalStore& store, const ItemId& id,
                                   const VaultRecord& record, std::int64_t version) {
  TOVARN_TRY(sealed, space.seal_item(id, encode(record)));
  TOVARN_TRY(outcome, store.update(space.ns(), id, sealed, version));
  return outcome;
}

Result<void> write_restore(const ItemSpace& space, LocalStore& store, const ItemId& id,
                           const VaultRecord& record) {
  TOVARN_TRY_VOID(format::check_entry_id(id));
  TOVARN_TRY(sealed, space.seal_item(id, encode(record)));
  TOVARN_TRY_VOID(store.restore(space.ns(), id, sealed));
  return {};
}

Collection collection_named(std::string_view name) {
  Collection c;
  c.name = base::SecretString(name);
  return c;
}

// The current version of an item as conflict handling compares it; nothing when there is none or
// it does not open.
struct Current {
  std::int64_t version;
  format::RecordTail tail;
};

Result<std::optional<Current>> read_current(const ItemSpace& space, LocalStore& store,
                                            const ItemId& id) {
  TOVARN_TRY(item, store.get(space.ns(), id));
  if (!item) return std::nullopt;
  // A current version that does not open counts as none, so the conflicting login is kept as a
  // copy instead of stopping the run.
  auto record = space.open_record(id, item->body);
  if (!record) return std::nullopt;
  return Current{item->version, tail_of(*record)};
}

// Settles one row whose record opened; the row is dropped by the caller afterwards.
Result<void> settle(const ItemSpace& space, LocalStore& store, const sync::ConflictRow& row,
                    VaultRecord record, ConflictCounts& counts) {
  const auto tail = tail_of(record);
  TOVARN_TRY(current, read_current(space, store, row.item_id));
  if (current) {
    // Say the current version has tag B and parent A. A row tagged A or B is skipped here, a row C
    // with parent B is applied below, and a row C with parent A branched off earlier and becomes a
    // copy.
    if (tail.edit_tag == current->tail.edit_tag || tail.edit_tag == current->tail.parent_tag) {
      ++counts.skipped;  // the current version holds or replaces it already
      return {};
    }
    // The row was edited from exactly the current version. It is written with its own tags, not
    // stamped again, so if the same row comes up once more it is recognised as held already.
    if (tail.parent_tag == current->tail.edit_tag) {
      TOVARN_TRY(outcome, write_update(space, store, row.item_id, record, current->version));
      // With any other outcome the row was not applied, and a login goes on to be kept as a copy.
      if (std::holds_alternative<UpdateOutcome::Updated>(outcome.kind)) {
        ++counts.applied;
        return {};
      }
    }
  }
  auto* login = std::get_if<Login>(&record.kind);
  if (!login) {
    ++counts.skipped;  // a collection leaves no copy
    return {};
  }
  base::SecretString title(fmt::format("{} (conflict copy)", login->title.view()));
  login->title = std::move(title);
  // The copy is an item of its own: a new tag and an all-zero parent keep it from passing for a
  // version of the original. Its modified time stays that of the edit.
  TOVARN_TRY(tag, random_tag());
  login->edit_tag = tag;
  login->parent_tag = EditTag{};
  TOVARN_TRY(id, space.insert_record(store, record));
  (void)id;
  ++counts.copies;
  return {};
}

}  // namespace

ItemSpace ItemSpace::private_vault(const UnlockedVault& vault) {
  return private_vault(vault.keyring);
}

ItemSpace ItemSpace::private_vault(const Keyring& vault_keyring) {
  return ItemSpace(kPrivateNamespace, vault_keyring, labels::kPrivateEntry, "the vault key", false);
}

// The last argument marks the space as shared: update_login then carries the password date over,
// and list marks its entries as shared.
ItemSpace ItemSpace::shared_vault(const Keyring& shared_keyring) {
  return ItemSpace(kSharedNamespace, shared_keyring, labels::kSharedEntry, "the shared key", true);
}

Result<wire::Bytes> ItemSpace::seal_item(const ItemId& id,
                                         std::span<const std::uint8_t> plain) const {
  return keyring_->seal_item(label_, id, plain);
}

Result<base::SecretBytes> ItemSpace::open_item(const ItemId& id,
                                               std::span<const std::uint8_t> stored) const {
  TOVARN_TRY(opened, detail::open_sealed(*keyring_, label_, id, stored, key_name_));
  return std::move(opened.plain);
}

Result<VaultRecord> ItemSpace::open_record(const ItemId& id,
                                           std::span<const std::uint8_t> stored) const {
  TOVARN_TRY(plain, open_item(id, stored));
  return VaultRecord::decode(id, plain);
}

Result<ItemId> ItemSpace::insert_record(LocalStore& store, const VaultRecord& record) const {
  // Sealing takes the id as input, so the id has to be fixed first.
  TOVARN_TRY(id, new_entry_id());
  TOVARN_TRY(sealed, seal_item(id, encode(record)));
  TOVARN_TRY_VOID(store.insert(ns_, id, sealed));
  return id;
}

Result<ItemId> ItemSpace::add_collection(LocalStore& store, std::string_view name) const {
  auto c = collection_named(name);
  TOVARN_TRY_VOID(stamp(c, EditTag{}));
  return insert_record(store, VaultRecord{std::move(c)});
}

// Works from an entry as listed: its edit tag becomes the new record's parent and its version is
// what the store is given to update against.
Result<UpdateOutcome> ItemSpace::rename_collection(LocalStore& store, const CollectionEntry& listed,
                                                   std::string_view name) const {
  auto c = collection_named(name);
  TOVARN_TRY_VOID(stamp(c, listed.edit_tag));
  return write_update(*this, store, listed.id, VaultRecord{std::move(c)}, listed.version);
}

Result<void> ItemSpace::restore_collection(LocalStore& store, const ItemId& id,
                                           std::string_view name) const {
  auto c = collection_named(name);
  TOVARN_TRY_VOID(stamp(c, EditTag{}));
  return write_restore(*this, store, id, VaultRecord{std::move(c)});
}

Result<ItemId> ItemSpace::add_login(LocalStore& store, Login login) const {
  login.normalize_tags();
  // Left unset for a new login; list then shows the modified time as the date of the password.
  login.password_changed.reset();
  TOVARN_TRY_VOID(stamp(login, EditTag{}));
  return insert_record(store, VaultRecord{std::move(login)});
}

Result<UpdateOutcome> ItemSpace::update_login(LocalStore& store, const LoginEntry& listed,
                                              Login login) const {
  TOVARN_TRY_VOID(format::check_entry_id(listed.id));
  login.normalize_tags();
  // Only the shared vault remembers when a password was last changed: members who left knew it.
  login.password_changed.reset();
  // The listed date already falls back to the modified time. A login added at time 1000 and
  // retitled at 5000 therefore stores 1000 here, while a new password at 9000 leaves the field
  // unset and list shows 9000.
  if (shared_ && login.password.view() == listed.login.password.view()) {
    login.password_changed = listed.password_changed;
  }
  TOVARN_TRY_VOID(stamp(login, listed.edit_tag));
  return write_update(*this, store, listed.id, VaultRecord{std::move(login)}, listed.version);
}

Result<void> ItemSpace::restore_login(LocalStore& store, const ItemId& id, Login login) const {
  TOVARN_TRY_VOID(format::check_entry_id(id));
  login.normalize_tags();
  login.password_changed.reset();
  TOVARN_TRY_VOID(stamp(login, EditTag{}));
  return write_restore(*this, store, id, VaultRecord{std::move(login)});
}

Result<void> ItemSpace::delete_item(LocalStore& store, const ItemId& id) const {
  TOVARN_TRY_VOID(format::check_entry_id(id));
  TOVARN_TRY_VOID(store.delete_item(ns_, id));
  return {};
}

// Only a failure to list the store is returned as an error. An item that does not open or decode
// goes to unreadable with its reason, and reserved items are left out.
Result<VaultEntries> ItemSpace::list(LocalStore& store) const {
  TOVARN_TRY(items, store.list(ns_));
  VaultEntries entries;
  // Every move of a record moves its texts, so each entry is built once, in its place.
  entries.logins.reserve(items.size());
  for (auto& item : items) {
    if (format::is_reserved(item.id)) continue;
    auto record = open_record(item.id, item.body);
    item.body = {};  // freed as soon as read, so the next item's buffers can reuse its memory
    if (!record) {
      entries.unreadable.push_back(UnreadableEntry{item.id, std::move(record.error())});
      continue;
    }
    std::visit(base::Overloaded{
                   [&](Login& login) {
                     // These are read before the login is moved into its entry, so they do not
                     // depend on a moved-from record.
                     auto modified = login.modified;
                     auto changed = login.password_changed.value_or(modified);
                     auto tag = login.edit_tag;
                     entries.logins.emplace_back(std::move(login), std::move(item.device), item.id,
                                                 modified, changed, item.version, tag, item.dirty,
                                                 shared_);
                   },
                   [&](Collection& c) {
                     entries.collections.push_back(
                         CollectionEntry{std::move(c.name), item.id, c.modified, item.version,
                                         c.edit_tag, item.dirty, shared_});
                   },
               },
               record->kind);
  }
  return entries;
}

Result<void> ItemSpace::keep_conflict_copies(LocalStore& store, ConflictCounts& counts) const {
  TOVARN_TRY(rows, store.conflicts(ns_));
  for (const auto& row : rows) {
    // Neither a deletion nor a reserved item yields a copy, so such rows are dropped without being
    // opened.
    if (format::is_reserved(row.item_id) || row.deleted) {
      TOVARN_TRY_VOID(store.drop_conflict(row.conflict_id));
      ++counts.skipped;
      continue;
    }
    auto record = open_record(row.item_id, row.body);
    if (!record) {
      // Stopping here would hold every later row back for as long as this one stays unreadable.
      counts.left.add(std::move(record.error()));
      continue;
    }
    TOVARN_TRY_VOID(settle(*this, store, row, std::move(*record), counts));
    // Reached only once settle has succeeded; after an error the row stays in the store for a
    // later run.
    TOVARN_TRY_VOID(store.drop_conflict(row.conflict_id));
  }
  return {};
}

// Brings items sealed under an older key generation to the newest. The plain bytes are sealed
// again unchanged, so edit tags and modified times stay and conflict handling sees the same edit.
Result<std::uint64_t> ItemSpace::reseal_old_items(LocalStore& store, LeftUnopened* left) const {
  const auto newest = keyring_->generation();
  TOVARN_TRY(items, store.list(ns_));
  std::uint64_t count = 0;
  for (const auto& item : items) {
    // Of the reserved items, only the settings and the padlock are resealed.
    if (format::is_reserved(item.id) && item.id != format::kSettingsItemId &&
        item.id != format::kPadlockItemId) {
      continue;
    }
    auto generation = detail::sealed_generation(item.id, item.body);
    // With newest at 3, an item at 3 is passed over and one at 1 goes on to be opened and sealed
    // again.
    if (generation && *generation >= newest) continue;
    // When the generation cannot be read, that error takes the place of the opened item, so both
    // kinds of failure meet in the branch below.
    auto plain = generation ? open_item(item.id, item.body)
                            : Result<base::SecretBytes>(std::unexpected(generation.error()));
    if (!plain) {
      // The list is optional: with a null pointer, items that do not open are skipped without a
      // trace in the result.
      if (left) left->add(std::move(plain.error()));
      continue;
    }
    TOVARN_TRY(resealed, seal_item(item.id, *plain));
    TOVARN_TRY(outcome, store.update(ns_, item.id, resealed, item.version));
    // Counts only items really rewritten; one whose update the store did not take is left as it
    // is.
    if (std::holds_alternative<UpdateOutcome::Updated>(outcome.kind)) ++count;
  }
  return count;
}

}  // namespace tovarn::vault
