#pragma once
// The device's copy of synchronised items: one SQLite file per kind of data and server, holding
// several namespaces. Bodies are opaque bytes, sealed by their owners. Several threads and
// processes open the same file, each through a LocalStore of its own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovarn/proto/item.hpp"
#include "tovarn/proto/messages.hpp"
#include "tovarn/sync/error.hpp"

namespace tovarn::sync {

inline constexpr std::uint64_t kMaxBodyLen = 33554432;  // 32 MiB
inline constexpr std::int64_t kSchemaVersion = 2;

// One live item as read.
struct StoredItem {
  proto::ItemId id;
  std::vector<std::uint8_t> body;
  std::int64_t modified = 0;
  bool dirty = false;
  std::int64_t version = 0;
  std::string device;  // "user/device" of the last change; empty for this device's own
  friend bool operator==(const StoredItem&, const StoredItem&) = default;
};

// This device's version of an item that lost a sync conflict.
struct ConflictRow {
  std::int64_t conflict_id = 0;
  proto::ItemId item_id;
  bool deleted = false;
  std::vector<std::uint8_t> body;
  std::int64_t modified = 0;
  friend bool operator==(const ConflictRow&, const ConflictRow&) = default;
};

// The result of a versioned update; Changed is a normal answer, not an error.
struct UpdateOutcome {
  struct Updated {
    std::int64_t version;  // the row's new version
    friend bool operator==(const Updated&, const Updated&) = default;
  };
  struct Changed {
    friend bool operator==(const Changed&, const Changed&) = default;
  };
  std::variant<Updated, Changed> kind;
  friend bool operator==(const UpdateOutcome&, const UpdateOutcome&) = default;
};

// One dirty row as the sync pass reads it, with the version it had then.
struct DirtyChange {
  proto::Change change;
  std::int64_t version = 0;
  friend bool operator==(const DirtyChange&, const DirtyChange&) = default;
};

// One entry of a pushed batch: which row went out, at which version.
struct PushedChange {
  proto::ItemId id;
  std::int64_t version = 0;
};

class LocalStore {
 public:
  // Creates the file when missing, switches it to WAL and brings its schema up to date.
  [[nodiscard]] static Result<LocalStore> open(const std::filesystem::path& path);

  LocalStore(LocalStore&&) noexcept;
  LocalStore& operator=(LocalStore&&) noexcept;
  ~LocalStore();

  // Writing operations check the namespace first, then the body's length.
  Result<void> insert(std::string_view ns, const proto::ItemId& id,
                      std::span<const std::uint8_t> body);
  Result<void> put(std::string_view ns, const proto::ItemId& id,
                   std::span<const std::uint8_t> body);
  Result<UpdateOutcome> update(std::string_view ns, const proto::ItemId& id,
                               std::span<const std::uint8_t> body, std::int64_t expected_version);
  // Removes a row the server never accepted, else leaves a dirty tombstone.
  Result<void> delete_item(std::string_view ns, const proto::ItemId& id);
  // Revives a tombstone with a new body, or inserts when there is no row.
  Result<void> restore(std::string_view ns, const proto::ItemId& id,
                       std::span<const std::uint8_t> body);

  Result<std::optional<StoredItem>> get(std::string_view ns, const proto::ItemId& id);
  // Newest change first, then by id.
  Result<std::vector<StoredItem>> list(std::string_view ns);
  Result<std::uint64_t> count_dirty(std::string_view ns);

  Result<std::vector<ConflictRow>> conflicts(std::string_view ns);
  Result<void> drop_conflict(std::int64_t conflict_id);

  // Deletes every row of every namespace, overwriting the freed content, and shrinks the file
  // and its log.
  Result<void> wipe();
  Result<void> checkpoint();
  // Changes whenever another connection commits to the file; not for this one's own writes.
  Result<std::int64_t> data_version();

  // What the sync pass reads and records.
  // Oldest change first, then by id; tombstones included.
  Result<std::vector<DirtyChange>> dirty_changes(std::string_view ns);
  Result<std::uint64_t> last_seq(std::string_view ns);
  // Records the answers to one pushed batch; returns the number of conflicts.
  Result<std::uint64_t> apply_push_results(std::string_view ns,
                                           std::span<const PushedChange> pushed,
                                           std::span<const proto::PushResult> results);
  // Takes in one pulled page and moves the cursor; returns the number of items taken in.
  Result<std::uint64_t> apply_pulled(std::string_view ns, std::span<const proto::Item> items,
                                     std::uint64_t cursor);

 private:
  struct Impl;
  explicit LocalStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovarn::sync
