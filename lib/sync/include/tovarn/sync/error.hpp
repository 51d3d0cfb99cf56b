#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "tovarn/base/error.hpp"
#include "tovarn/base/result.hpp"
#include "tovarn/client/error.hpp"
#include "tovarn/proto/item.hpp"

namespace tovarn::sync {

// What SQLite reported: its extended result code and its message.
struct DatabaseError {
  int code = 0;
  std::string message;
  friend bool operator==(const DatabaseError&, const DatabaseError&) = default;
};
std::string to_string(const DatabaseError& e);
std::optional<base::Cause> cause(const DatabaseError& e);

namespace sync_error {
struct Sqlite {
  DatabaseError error;
  friend bool operator==(const Sqlite&, const Sqlite&) = default;
};
// A failed request of the sync pass; shown with the client error's own text.
struct Client {
  client::ClientError error;
  friend bool operator==(const Client&, const Client&) = default;
};
struct SchemaTooNew {
  std::int64_t version;
  friend bool operator==(const SchemaTooNew&, const SchemaTooNew&) = default;
};
struct Corrupt {
  std::string what;
  friend bool operator==(const Corrupt&, const Corrupt&) = default;
};
struct OutOfRange {
  std::uint64_t value;
  friend bool operator==(const OutOfRange&, const OutOfRange&) = default;
};
struct InvalidNamespace {
  std::string message;  // the whole text, made by check_namespace
  friend bool operator==(const InvalidNamespace&, const InvalidNamespace&) = default;
};
struct NotFound {
  proto::ItemId id;
  friend bool operator==(const NotFound&, const NotFound&) = default;
};
struct Exists {
  proto::ItemId id;
  friend bool operator==(const Exists&, const Exists&) = default;
};
struct ConflictNotFound {
  std::int64_t conflict_id;
  friend bool operator==(const ConflictNotFound&, const ConflictNotFound&) = default;
};
struct BodyTooLarge {
  std::uint64_t len;
  std::uint64_t max;
  friend bool operator==(const BodyTooLarge&, const BodyTooLarge&) = default;
};
struct Random {
  std::error_code error;
  friend bool operator==(const Random&, const Random&) = default;
};
}  // namespace sync_error

// The failures of the local record store and of syncing it.
struct SyncError
    : base::ErrorVariant<sync_error::Sqlite, sync_error::Client, sync_error::SchemaTooNew,
                         sync_error::Corrupt, sync_error::OutOfRange, sync_error::InvalidNamespace,
                         sync_error::NotFound, sync_error::Exists, sync_error::ConflictNotFound,
                         sync_error::BodyTooLarge, sync_error::Random> {
  using Sqlite = sync_error::Sqlite;
  using Client = sync_error::Client;
  using SchemaTooNew = sync_error::SchemaTooNew;
  using Corrupt = sync_error::Corrupt;
  using OutOfRange = sync_error::OutOfRange;
  using InvalidNamespace = sync_error::InvalidNamespace;
  using NotFound = sync_error::NotFound;
  using Exists = sync_error::Exists;
  using ConflictNotFound = sync_error::ConflictNotFound;
  using BodyTooLarge = sync_error::BodyTooLarge;
  using Random = sync_error::Random;
  using ErrorVariant::ErrorVariant;
};

// What every fallible operation of the store and of syncing gives.
template <class T>
using Result = base::Result<T, SyncError>;

std::string to_string(const SyncError& e);
std::optional<base::Cause> cause(const SyncError& e);
// The variant's name and fields, for logs and test output: "BodyTooLarge { len: 5, max: 4 }".
std::string debug_string(const SyncError& e);

}  // namespace tovarn::sync
