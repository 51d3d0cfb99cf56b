#include "tovarn/vault/items.hpp"

#include <fmt/format.h>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/vault/labels.hpp"
#include "upkeep.hpp"

namespace tovarn::vault {
namespace {

std::expected<EditTag, VaultError> random_tag() {
  EditTag tag{};
  TRY_VOID(crypto::random_bytes(tag));
  return tag;
}

// A fresh id that is never one of the reserved ones.
std::expected<ItemId, VaultError> new_entry_id() {
  for (;;) {
    ItemId id;
    TRY_VOID(crypto::random_bytes(id.bytes));
    if (!format::is_reserved(id)) return id;
  }
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(proto::unix_time_ms());
}

// Modified now, a fresh edit tag, and the parent it replaces (all zero for a new record).
template <class R>
std::expected<void, VaultError> stamp(R& record, const EditTag& parent) {
  TRY(tag, random_tag());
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

std::expected<UpdateOutcome, VaultError> write_update(const ItemSpace& space, LocalStore& store,
                                                      const ItemId& id, const VaultRecord& record,
                                                      std::int64_t version) {
  TRY(sealed, space.seal_item(id, encode(record)));
  TRY(outcome, store.update(space.ns, id, sealed, version));
  return outcome;
}

std::expected<void, VaultError> write_restore(const ItemSpace& space, LocalStore& store,
                                              const ItemId& id, const VaultRecord& record) {
  TRY_VOID(format::check_entry_id(id));
  TRY(sealed, space.seal_item(id, encode(record)));
  TRY_VOID(store.restore(space.ns, id, sealed));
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

std::expected<std::optional<Current>, VaultError> read_current(const ItemSpace& space,
                                                               LocalStore& store,
                                                               const ItemId& id) {
  TRY(item, store.get(space.ns, id));
  if (!item) return std::nullopt;
  auto record = space.open_record(id, item->body);
  if (!record) return std::nullopt;
  return Current{item->version, tail_of(*record)};
}

// Settles one row whose record opened; the row is dropped by the caller afterwards.
std::expected<void, VaultError> settle(const ItemSpace& space, LocalStore& store,
                                       const sync::ConflictRow& row, VaultRecord record,
                                       ConflictCounts& counts) {
  const auto tail = tail_of(record);
  TRY(current, read_current(space, store, row.item_id));
  if (current) {
    if (tail.edit_tag == current->tail.edit_tag || tail.edit_tag == current->tail.parent_tag) {
      ++counts.skipped;  // the current version holds or replaces it already
      return {};
    }
    if (tail.parent_tag == current->tail.edit_tag) {
      TRY(outcome, write_update(space, store, row.item_id, record, current->version));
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
  TRY(tag, random_tag());
  login->edit_tag = tag;
  login->parent_tag = EditTag{};
  TRY(id, space.insert_record(store, record));
  (void)id;
  ++counts.copies;
  return {};
}

}  // namespace

ItemSpace ItemSpace::private_vault(const Keyring& keyring) {
  return ItemSpace{kPrivateNamespace, keyring, labels::kPrivateEntry, "the vault key", false};
}

ItemSpace ItemSpace::shared_vault(const Keyring& keyring) {
  return ItemSpace{kSharedNamespace, keyring, labels::kSharedEntry, "the shared key", true};
}

std::expected<wire::Bytes, VaultError> ItemSpace::seal_item(
    const ItemId& id, std::span<const std::uint8_t> plain) const {
  return keyring.seal_item(label, id, plain);
}

std::expected<base::SecretBytes, VaultError> ItemSpace::open_item(
    const ItemId& id, std::span<const std::uint8_t> stored) const {
  TRY(item, SealedItem::decode(id, stored));
  const Key* key = keyring.find(item.generation);
  if (!key) return std::unexpected(VaultError::UnknownGeneration{id, item.generation});
  auto ad = format::item_associated_data(label, id, item.generation);
  auto plain = crypto::open(*key, item.nonce, ad, item.ciphertext);
  if (!plain) {
    return std::unexpected(VaultError::Damaged{id, fmt::format("does not open with {}", key_name)});
  }
  return std::move(*plain);
}

std::expected<VaultRecord, VaultError> ItemSpace::open_record(
    const ItemId& id, std::span<const std::uint8_t> stored) const {
  TRY(plain, open_item(id, stored));
  return VaultRecord::decode(id, plain);
}

std::expected<ItemId, VaultError> ItemSpace::insert_record(LocalStore& store,
                                                           const VaultRecord& record) const {
  TRY(id, new_entry_id());
  TRY(sealed, seal_item(id, encode(record)));
  TRY_VOID(store.insert(ns, id, sealed));
  return id;
}

std::expected<ItemId, VaultError> ItemSpace::add_collection(LocalStore& store,
                                                            std::string_view name) const {
  auto c = collection_named(name);
  TRY_VOID(stamp(c, EditTag{}));
  return insert_record(store, VaultRecord{std::move(c)});
}

std::expected<UpdateOutcome, VaultError> ItemSpace::rename_collection(LocalStore& store,
                                                                      const CollectionEntry& listed,
                                                                      std::string_view name) const {
  auto c = collection_named(name);
  TRY_VOID(stamp(c, listed.edit_tag));
  return write_update(*this, store, listed.id, VaultRecord{std::move(c)}, listed.version);
}

std::expected<void, VaultError> ItemSpace::restore_collection(LocalStore& store, const ItemId& id,
                                                              std::string_view name) const {
  auto c = collection_named(name);
  TRY_VOID(stamp(c, EditTag{}));
  return write_restore(*this, store, id, VaultRecord{std::move(c)});
}

std::expected<ItemId, VaultError> ItemSpace::add_login(LocalStore& store, Login login) const {
  login.normalize_tags();
  login.password_changed.reset();
  TRY_VOID(stamp(login, EditTag{}));
  return insert_record(store, VaultRecord{std::move(login)});
}

std::expected<UpdateOutcome, VaultError> ItemSpace::update_login(LocalStore& store,
                                                                 const LoginEntry& listed,
                                                                 Login login) const {
  TRY_VOID(format::check_entry_id(listed.id));
  login.normalize_tags();
  // Only the shared vault remembers when a password was last changed: members who left knew it.
  login.password_changed.reset();
  if (shared && login.password.view() == listed.login.password.view()) {
    login.password_changed = listed.password_changed;
  }
  TRY_VOID(stamp(login, listed.edit_tag));
  return write_update(*this, store, listed.id, VaultRecord{std::move(login)}, listed.version);
}

std::expected<void, VaultError> ItemSpace::restore_login(LocalStore& store, const ItemId& id,
                                                         Login login) const {
  TRY_VOID(format::check_entry_id(id));
  login.normalize_tags();
  login.password_changed.reset();
  TRY_VOID(stamp(login, EditTag{}));
  return write_restore(*this, store, id, VaultRecord{std::move(login)});
}

std::expected<void, VaultError> ItemSpace::delete_item(LocalStore& store, const ItemId& id) const {
  TRY_VOID(format::check_entry_id(id));
  TRY_VOID(store.delete_item(ns, id));
  return {};
}

std::expected<VaultEntries, VaultError> ItemSpace::list(LocalStore& store) const {
  TRY(items, store.list(ns));
  VaultEntries entries;
  for (auto& item : items) {
    if (format::is_reserved(item.id)) continue;
    auto record = open_record(item.id, item.body);
    if (!record) {
      entries.unreadable.push_back(UnreadableEntry{item.id, std::move(record.error())});
      continue;
    }
    std::visit(base::Overloaded{
                   [&](Login& login) {
                     auto modified = login.modified;
                     auto changed = login.password_changed.value_or(modified);
                     auto tag = login.edit_tag;
                     entries.logins.push_back(LoginEntry{std::move(login), std::move(item.device),
                                                         item.id, modified, changed, item.version,
                                                         tag, item.dirty, shared});
                   },
                   [&](Collection& c) {
                     entries.collections.push_back(CollectionEntry{std::move(c.name), item.id,
                                                                   c.modified, item.version,
                                                                   c.edit_tag, item.dirty, shared});
                   },
               },
               record->kind);
  }
  return entries;
}

std::expected<void, VaultError> ItemSpace::keep_conflict_copies(LocalStore& store,
                                                                ConflictCounts& counts) const {
  TRY(rows, store.conflicts(ns));
  for (const auto& row : rows) {
    if (format::is_reserved(row.item_id) || row.deleted) {
      TRY_VOID(store.drop_conflict(row.conflict_id));
      ++counts.skipped;
      continue;
    }
    auto record = open_record(row.item_id, row.body);
    if (!record) {
      // Stopping here would hold every later row back for as long as this one stays unreadable.
      counts.left.add(std::move(record.error()));
      continue;
    }
    TRY_VOID(settle(*this, store, row, std::move(*record), counts));
    TRY_VOID(store.drop_conflict(row.conflict_id));
  }
  return {};
}

std::expected<std::uint64_t, VaultError> ItemSpace::reseal_old_items(LocalStore& store,
                                                                     LeftUnopened* left) const {
  const auto newest = keyring.generation();
  TRY(items, store.list(ns));
  std::uint64_t count = 0;
  for (const auto& item : items) {
    if (format::is_reserved(item.id) && item.id != format::kSettingsItemId &&
        item.id != format::kPadlockItemId) {
      continue;
    }
    auto sealed = SealedItem::decode(item.id, item.body);
    if (sealed && sealed->generation >= newest) continue;
    auto plain =
        sealed ? open_item(item.id, item.body)
               : std::expected<base::SecretBytes, VaultError>(std::unexpected(sealed.error()));
    if (!plain) {
      if (left) left->add(std::move(plain.error()));
      continue;
    }
    TRY(resealed, seal_item(item.id, *plain));
    TRY(outcome, store.update(ns, item.id, resealed, item.version));
    if (std::holds_alternative<UpdateOutcome::Updated>(outcome.kind)) ++count;
  }
  return count;
}

std::expected<Settings, VaultError> PrivateVault::load_settings(const Keyring& keyring,
                                                                LocalStore& store) {
  TRY(item, store.get(kPrivateNamespace, format::kSettingsItemId));
  if (!item) return Settings::defaults();
  TRY(plain, ItemSpace::private_vault(keyring).open_item(format::kSettingsItemId, item->body));
  return Settings::decode(plain);
}

std::expected<void, VaultError> PrivateVault::save_settings(const Keyring& keyring,
                                                            LocalStore& store,
                                                            const Settings& settings) {
  auto space = ItemSpace::private_vault(keyring);
  auto plain = settings.encode();
  TRY(sealed, space.seal_item(format::kSettingsItemId, plain));
  TRY(item, store.get(kPrivateNamespace, format::kSettingsItemId));
  if (!item) {
    TRY_VOID(store.insert(kPrivateNamespace, format::kSettingsItemId, sealed));
  } else {
    TRY_VOID(store.put(kPrivateNamespace, format::kSettingsItemId, sealed));
  }
  return {};
}

std::expected<AfterSync, VaultError> SharedVault::after_sync(const Keyring& keyring,
                                                             LocalStore& store) {
  return run_upkeep(ItemSpace::shared_vault(keyring), store, KeyChange::Unchanged);
}

std::expected<AfterSync, VaultError> run_upkeep(const ItemSpace& space, LocalStore& store,
                                                KeyChange key) {
  ConflictCounts counts;
  TRY_VOID(space.keep_conflict_copies(store, counts));
  TRY(resealed, space.reseal_old_items(store, &counts.left));
  return AfterSync{counts.copies, counts.skipped,        counts.applied, resealed,
                   key,           std::move(counts.left)};
}

}  // namespace tovarn::vault
