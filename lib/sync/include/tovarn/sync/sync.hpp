#pragma once
// One sync pass of a local namespace with a namespace on the server: push the dirty rows in
// batches, record the answers, then pull from the namespace's cursor until the server has no
// more. The pass keeps no state of its own; everything it needs is in the store.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tovarn/client/client.hpp"
#include "tovarn/sync/error.hpp"
#include "tovarn/sync/store.hpp"

namespace tovarn::sync {

inline constexpr std::size_t kMaxBatchChanges = 500;
inline constexpr std::uint64_t kMaxBatchBytes = 8388608;  // 8 MiB of bodies

// The server side of a pass. A namespace shared by all users is kept locally under its name with
// "-shared" appended: local "pass-shared" syncs with {shared: true, name: "pass"}.
struct RemoteNamespace {
  bool shared = false;
  std::string name;
  friend bool operator==(const RemoteNamespace&, const RemoteNamespace&) = default;
};

struct SyncReport {
  std::uint64_t pushed = 0;     // changes the server did not answer with a conflict
  std::uint64_t conflicts = 0;  // changes answered with a conflict
  std::uint64_t pulled = 0;     // server versions taken in
  friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

// Requests go out one after another on `connection`. What a failed pass committed before it
// failed stays: the next pass pushes the rows still dirty and pulls from the stored cursor.
[[nodiscard]] Result<SyncReport> sync_round(client::Connection& connection, LocalStore& store,
                                            std::string_view local_ns,
                                            const RemoteNamespace& remote);

// `ns` against this device's user's namespace of the same name.
[[nodiscard]] Result<SyncReport> sync_namespace(client::Connection& connection, LocalStore& store,
                                                std::string_view ns);

}  // namespace tovarn::sync
