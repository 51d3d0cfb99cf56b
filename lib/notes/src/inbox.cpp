#include "tovarn/notes/inbox.hpp"

#include <utility>

namespace tovarn::notes::inbox {

InboxReport sync(const client::ServerDirs& dirs, sync::LocalStore& store, ConnectionSlot& slot) {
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
  return InboxReport::Synced{std::move(*keys), items->size()};
}

}  // namespace tovarn::notes::inbox
