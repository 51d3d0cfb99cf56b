/*
 * Pins the exact wording of worker errors and of the sync status line, each test running a table
 * of inputs through one text function.
 */
#include "tovarn/pass/vault_worker_messages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tovarn/base/error.hpp"
#include "tovarn/sync/error.hpp"
#include "tovarn/vault/error.hpp"

namespace tovarn::pass {
namespace {

// A wrapped vault error shows its own text with no prefix, while Unreachable puts its detail after
// a colon.
TEST(VaultWorkerMessages, ErrorTexts) {
  const struct {
    WorkerError error;
    std::string text;
  } cases[] = {
      {vault::VaultError(vault::VaultError::WrongPassword{}), "wrong master password"},
      {WorkerError::NoServer{}, "a new vault needs the server once; set it up in tovarn hub first"},
      {WorkerError::Unreachable{"connection refused: os error"},
       "could not reach the server: connection refused: os error"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::error_chain(c.error), c.text);
}

// The waiting count shows only once synced: Syncing with 3 waiting still reads "Syncing...", while
// Synced words 0, 1 and 12 differently.
TEST(VaultWorkerMessages, StatusLines) {
  const struct {
    SyncStatus status;
    std::uint64_t waiting;
    const char* line;
  } cases[] = {
      {SyncStatus::NotStarted{}, 0, "Syncing..."},
      {SyncStatus::NoServer{}, 0, "Not syncing: set up the server in tovarn hub"},
      {SyncStatus::Syncing{}, 3, "Syncing..."},
      {SyncStatus::Synced{}, 0, "All logins synced"},
      {SyncStatus::Synced{}, 1, "1 change waiting to sync"},
      {SyncStatus::Synced{}, 12, "12 changes waiting to sync"},
      {SyncStatus::Failed{"the background worker stopped"}, 0,
       "Sync failed: the background worker stopped. Retrying every 30 s."},
  };
  // EXPECT_EQ doesn't stop the loop, so one wrong row can't hide later ones.
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status, c.waiting), c.line);
}

}  // namespace
}  // namespace tovarn::pass
