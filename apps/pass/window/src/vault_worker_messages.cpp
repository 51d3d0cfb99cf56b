/*
 * Turns worker errors and sync states into text for people. Both text functions visit the variant
 * in kind with one lambda per alternative, so an alternative added without its text stops the
 * build. The structured cause travels separately from the text.
 */
#include "tovarn/pass/vault_worker_messages.hpp"

#include <fmt/format.h>

#include <variant>

#include "tovarn/base/overloaded.hpp"

namespace tovarn::pass {

std::string to_string(const WorkerError& e) {
  return std::visit(
      base::Overloaded{
          [](const WorkerError::Vault& c) { return vault::to_string(c.error); },
          [](const WorkerError::NoServer&) {
            return std::string("a new vault needs the server once; set it up in tovarn hub first");
          },
          [](const WorkerError::Unreachable& c) {
            return fmt::format("could not reach the server: {}", c.text);
          },
      },
      e.kind);
}

std::optional<base::Cause> cause(const WorkerError& e) {
  // Only a vault error has a cause to pass on; for the two server cases the text is all there is.
  if (auto c = e.get_if<WorkerError::Vault>()) return vault::cause(c->error);
  return std::nullopt;
}

std::string status_text(const SyncStatus& status, std::uint64_t waiting) {
  return std::visit(base::Overloaded{
                        [](const SyncStatus::NotStarted&) { return std::string("Syncing..."); },
                        [](const SyncStatus::NoServer&) {
                          return std::string("Not syncing: set up the server in tovarn hub");
                        },
                        [](const SyncStatus::Syncing&) { return std::string("Syncing..."); },
                        [&](const SyncStatus::Synced&) {
                          // The count matters only in this state: 0, 1 and 2 give "All logins
                          // synced", "1 change waiting to sync" and "2 changes waiting to sync".
                          if (waiting == 0) return std::string("All logins synced");
                          if (waiting == 1) return std::string("1 change waiting to sync");
                          return fmt::format("{} changes waiting to sync", waiting);
                        },
                        [](const SyncStatus::Failed& f) {
                          // The interval is plain text here, so a changed retry time has to be
                          // changed in this string too.
                          return fmt::format("Sync failed: {}. Retrying every 30 s.", f.text);
                        },
                    },
                    status.kind);
}

}  // namespace tovarn::pass
