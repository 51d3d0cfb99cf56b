/*
 * Renders the sync library's errors in three forms: a sentence for people, the underlying cause
 * for callers that print a chain, and a debug text naming the alternative and its fields. The two
 * text forms visit the variant in `kind` with one lambda per alternative and no catch-all, so a
 * new alternative does not compile until both handle it. The cause lookup asks for single
 * alternatives instead, so a new one that wraps another error has to be added there by hand.
 */
#include "tovarn/sync/error.hpp"

#include <fmt/format.h>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/proto/item.hpp"

namespace tovarn::sync {
using base::Overloaded;

std::string to_string(const DatabaseError& e) {
  return e.message;
}
// A database error ends the chain: its message already holds what SQLite said.
std::optional<base::Cause> cause(const DatabaseError&) {
  return std::nullopt;
}

// The Sqlite and Random texts stay general because cause() hands out their details separately. A
// client error has no prefix here; its own text stands for the whole.
std::string to_string(const SyncError& e) {
  return std::visit(
      Overloaded{
          [](const SyncError::Sqlite&) { return std::string("local database error"); },
          [](const SyncError::Client& v) { return client::to_string(v.error); },
          [](const SyncError::SchemaTooNew& v) {
            return fmt::format(
                "local database schema version {} is newer than this program supports", v.version);
          },
          [](const SyncError::Corrupt& v) {
            return fmt::format("local database is corrupt: {}", v.what);
          },
          [](const SyncError::OutOfRange& v) {
            return fmt::format("server sent a revision or seq out of range: {}", v.value);
          },
          [](const SyncError::InvalidNamespace& v) { return v.message; },
          [](const SyncError::NotFound& v) { return fmt::format("no item {}", to_string(v.id)); },
          [](const SyncError::Exists& v) {
            return fmt::format("item {} exists already", to_string(v.id));
          },
          [](const SyncError::ConflictNotFound& v) {
            return fmt::format("no conflict {}", v.conflict_id);
          },
          [](const SyncError::BodyTooLarge& v) {
            return fmt::format("item of {} bytes exceeds the limit of {}", v.len, v.max);
          },
          [](const SyncError::Random&) {
            return std::string("could not read random bytes for an item id");
          },
      },
      e.kind);
}

// Only the alternatives that wrap another error have a cause. The others carry plain values that
// their text already shows.
std::optional<base::Cause> cause(const SyncError& e) {
  if (auto v = e.get_if<SyncError::Sqlite>()) return base::Cause::of(v->error);
  // The client error's own cause: its text is already this error's.
  if (auto v = e.get_if<SyncError::Client>()) return client::cause(v->error);
  if (auto v = e.get_if<SyncError::Random>()) return base::Cause::io(v->error);
  return std::nullopt;
}

// Free text goes through proto::quoted, so its extent within the output is visible; numbers and
// ids are printed bare.
std::string debug_string(const SyncError& e) {
  auto id = [](const proto::ItemId& v) { return fmt::format("ItemId({})", to_string(v)); };
  return std::visit(
      Overloaded{
          [](const SyncError::Sqlite& v) {
            return fmt::format("Sqlite(DatabaseError {{ code: {}, message: {} }})", v.error.code,
                               proto::quoted(v.error.message));
          },
          [](const SyncError::Client& v) {
            return fmt::format("Client({})", client::debug_string(v.error));
          },
          [](const SyncError::SchemaTooNew& v) {
            return fmt::format("SchemaTooNew({})", v.version);
          },
          [](const SyncError::Corrupt& v) {
            return fmt::format("Corrupt({})", proto::quoted(v.what));
          },
          [](const SyncError::OutOfRange& v) { return fmt::format("OutOfRange({})", v.value); },
          [](const SyncError::InvalidNamespace& v) {
            return fmt::format("InvalidNamespace({})", proto::quoted(v.message));
          },
          [&](const SyncError::NotFound& v) { return fmt::format("NotFound({})", id(v.id)); },
          [&](const SyncError::Exists& v) { return fmt::format("Exists({})", id(v.id)); },
          [](const SyncError::ConflictNotFound& v) {
            return fmt::format("ConflictNotFound({})", v.conflict_id);
          },
          [](const SyncError::BodyTooLarge& v) {
            // Doubled braces print as single ones: a length of 33554433 against a limit of
            // 33554432 gives "BodyTooLarge { len: 33554433, max: 33554432 }".
            return fmt::format("BodyTooLarge {{ len: {}, max: {} }}", v.len, v.max);
          },
          [](const SyncError::Random& v) {
            return fmt::format("Random({})", proto::quoted(v.error.message()));
          },
      },
      e.kind);
}

}  // namespace tovarn::sync
