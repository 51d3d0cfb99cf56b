/*
 * Moves received notes into the private notes. sync does the network half: it syncs the received
 * namespace and returns the server's shared keys with a count. file_received works on the local
 * store alone: it opens each received note, tags it with its sender, seals it again under the
 * vault keyring into a top-level "Inbox" folder and deletes the received item. A note whose key is
 * not passed in stays where it is.
 */
#include "tovarn/notes/inbox.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "tovarn/notes/seal.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/vault/labels.hpp"

namespace tovarn::notes::inbox {

InboxReport sync(const client::ServerDirs& dirs, sync::LocalStore& store, ConnectionSlot& slot) {
  // Two layers: an address that cannot be read is Failed, one that is absent is NotSetUp. Both
  // return before the slot is touched, so an open connection survives them.
  auto address = dirs.address();
  if (!address) return InboxReport::Failed{error_text(address.error())};
  if (!*address) return InboxReport::NotSetUp{};

  if (!slot) {
    auto connected = dirs.connect(**address);
    if (!connected) return InboxReport::Failed{error_text(connected.error())};
    slot.emplace(std::move(connected->connection));
  }

  // Every failure from here on may leave the connection mid-conversation.
  auto failed = [&](const auto& error) -> InboxReport {
    slot.reset();
    return InboxReport::Failed{error_text(error)};
  };
  if (auto report = sync::sync_namespace(*slot, store, kNamespace); !report)
    return failed(report.error());
  auto keys = slot->shared_keys();
  if (!keys) return failed(keys.error());
  auto items = store.list(kNamespace);
  if (!items) return failed(items.error());
  // Counted from the local store, so notes that earlier rounds could not file are included.
  return InboxReport::Synced{std::move(*keys), items->size()};
}

namespace {

constexpr std::string_view kInboxFolder = "Inbox";

// The first top-level folder "Inbox" among the private notes, in the store's order. Items that
// do not open are someone else's business here.
sync::Result<std::optional<proto::ItemId>> find_inbox_folder(sync::LocalStore& store,
                                                             const SealKeys& keys) {
  TOVARN_TRY(items, store.list(worker::kNamespace));
  for (const auto& item : items) {
    auto opened = note::open_item(false, item.body, keys, item.id);
    if (!opened) continue;
    auto folder = std::get_if<Folder>(&opened->item);
    // The name must match exactly and the folder must have no parent: "inbox", or an "Inbox"
    // inside another folder, is passed over.
    if (folder && !folder->parent && folder->name.view() == kInboxFolder) return item.id;
  }
  return std::nullopt;
}

sync::Result<proto::ItemId> new_item_id() {
  auto id = proto::ItemId::random();
  if (!id) return std::unexpected(sync::SyncError::Random{id.error()});
  return *id;
}

sync::Result<proto::ItemId> make_inbox_folder(sync::LocalStore& store,
                                              const vault::Keyring& vault_keyring,
                                              std::uint64_t now) {
  // The id comes first because the seal is bound to it; the insert below must use the same one.
  TOVARN_TRY(id, new_item_id());
  const Folder folder{.name = base::SecretString(kInboxFolder), .parent = {}, .time = now};
  auto body =
      note::seal_bytes(note::encode_folder(folder), vault_keyring, id, vault::labels::kPrivateNote);
  if (!body) return std::unexpected(seal_failed(body.error()));
  TOVARN_TRY_VOID(store.insert(worker::kNamespace, id, *body));
  return id;
}

// The user name of "user/device"; the whole text without a "/".
std::string sender_of(std::string_view device) {
  // "ann/phone" gives "ann" and "ann" stays whole, since substr takes npos as the rest; "/phone"
  // leaves nothing and becomes "someone".
  auto user = device.substr(0, device.find('/'));
  return user.empty() ? std::string("someone") : std::string(user);
}

}  // namespace

// The detail goes to stderr here because the returned error carries only a fixed text.
sync::SyncError seal_failed(const NoteError& error) {
  fmt::print(stderr, "tovarn-notes: could not seal a received note: {}\n", to_string(error));
  return sync::SyncError::Corrupt{"could not seal a received note"};
}

sync::Result<FiledNotes> file_received(sync::LocalStore& store, const vault::Keyring& vault_keyring,
                                       const vault::Padlock* padlock,
                                       const vault::Keyring* shared) {
  TOVARN_TRY(received, store.list(kNamespace));
  FiledNotes result;
  // Leaves before the folder search, so an empty inbox never creates the folder.
  if (received.empty()) return result;

  TOVARN_TRY(found, find_inbox_folder(store, seal_keys::Private{vault_keyring}));
  auto now = static_cast<std::uint64_t>(proto::unix_time_ms());
  proto::ItemId inbox_folder;
  if (found) {
    inbox_folder = *found;
  } else {
    TOVARN_TRY(made, make_inbox_folder(store, vault_keyring, now));
    inbox_folder = made;
  }

  for (const auto& item : received) {
    auto note = note::open_sent(item.body, padlock, shared, item.id);
    // One unreadable note is reported and stays received, to be tried again on the next call. Seal
    // and store errors further down end the whole run instead.
    if (!note) {
      result.failures.push_back(to_string(note.error()));
      continue;
    }
    auto sender = sender_of(item.device);
    base::SecretString tag("from-");
    tag.append(sender);
    if (auto normal = note::normalize_tag(tag.view()))
      note::merge_tags(note->tags, std::span<const base::SecretString>(&*normal, 1));
    // Notes of kinds 1 and 2 carry no times and arrive here with 0.
    if (note->created == 0) note->created = now;
    note->modified = now;
    note->folder = inbox_folder;

    TOVARN_TRY(id, new_item_id());
    auto body =
        note::seal_bytes(note::encode_note(*note), vault_keyring, id, vault::labels::kPrivateNote);
    if (!body) return std::unexpected(seal_failed(body.error()));
    // Insert before delete: if the delete fails, the note exists in both places rather than in
    // neither.
    TOVARN_TRY_VOID(store.insert(worker::kNamespace, id, *body));
    TOVARN_TRY_VOID(store.delete_item(kNamespace, item.id));

    auto title = note::title(note->text.view());
    result.filed.push_back(
        {std::move(sender), title ? std::move(*title) : base::SecretString("Empty note")});
  }
  return result;
}

}  // namespace tovarn::notes::inbox
