/*
 * Brings one local namespace and its remote counterpart in step, in two phases. Dirty local
 * changes are cut into bounded batches and pushed, with each batch's results going back into the
 * store before the next is sent. Pages are then pulled from the store's cursor until the server
 * reports no more. The first error ends the round, leaving earlier batches and pages already
 * applied.
 */
#include "tovarn/sync/sync.hpp"

#include <utility>
#include <vector>

namespace tovarn::sync {
namespace {

using proto::Change;

// A server that keeps saying "more" from the same place would be asked for ever.
constexpr std::string_view kStuckCursor = "expected the cursor to advance while more items remain";

Result<void> check(std::string_view ns) {
  if (auto ok = proto::check_namespace(ns); !ok)
    return std::unexpected(SyncError::InvalidNamespace{std::move(ok.error())});
  return {};
}

struct Batch {
  std::vector<Change> changes;
  std::vector<PushedChange> pushed;
  std::uint64_t bytes = 0;
};

// Keeps the oldest-first order; a body larger than the byte limit goes alone.
std::vector<Batch> cut_batches(std::vector<DirtyChange> dirty) {
  std::vector<Batch> batches;
  for (auto& d : dirty) {
    std::uint64_t len = d.change.body.size();
    // The empty test must come first, since back() needs an element. With a byte limit of 10,
    // bodies of 6, 5, 12 and 3 give four batches, as each neighbouring pair exceeds it.
    if (batches.empty() || batches.back().changes.size() >= kMaxBatchChanges ||
        batches.back().bytes + len > kMaxBatchBytes)
      batches.emplace_back();
    auto& b = batches.back();
    b.bytes += len;
    // Copies the id before the change is moved away, and keeps both vectors in the same order.
    b.pushed.push_back({d.change.id, d.version});
    b.changes.push_back(std::move(d.change));
  }
  return batches;
}

}  // namespace

Result<SyncReport> sync_round(client::Connection& connection, LocalStore& store,
                              std::string_view local_ns, const RemoteNamespace& remote) {
  TOVARN_TRY_VOID(check(local_ns));
  TOVARN_TRY_VOID(check(remote.name));

  SyncReport report;
  TOVARN_TRY(dirty, store.dirty_changes(local_ns));
  for (auto& batch : cut_batches(std::move(dirty))) {
    // Counted before the move below, which may empty the vector.
    auto count = batch.changes.size();
    auto results = remote.shared ? connection.push_shared(remote.name, std::move(batch.changes))
                                 : connection.push(remote.name, std::move(batch.changes));
    if (!results) return std::unexpected(SyncError::Client{std::move(results.error())});
    TOVARN_TRY(conflicts, store.apply_push_results(local_ns, batch.pushed, *results));
    report.conflicts += conflicts;
    // Five changes with two conflicts add three here.
    report.pushed += count - conflicts;
  }

  TOVARN_TRY(since, store.last_seq(local_ns));
  for (;;) {
    auto page = remote.shared ? connection.pull_shared(remote.name, since)
                              : connection.pull(remote.name, since);
    if (!page) return std::unexpected(SyncError::Client{std::move(page.error())});
    // Refused before anything of the page is recorded, like a page out of range.
    if (page->more && page->seq <= since)
      return std::unexpected(
          SyncError::Client{client::ClientError::UnexpectedResponse{kStuckCursor}});
    // A final page need not advance: with since at 40, seq 40 is accepted only when more is false.
    TOVARN_TRY(taken, store.apply_pulled(local_ns, page->items, page->seq));
    report.pulled += taken;
    if (!page->more) break;
    TOVARN_TRY(next, store.last_seq(local_ns));
    since = next;
  }
  return report;
}

Result<SyncReport> sync_namespace(client::Connection& connection, LocalStore& store,
                                  std::string_view ns) {
  return sync_round(connection, store, ns, RemoteNamespace{false, std::string(ns)});
}

}  // namespace tovarn::sync
