#pragma once
// Plays the server's part against a local store, for tests of the vault's upkeep that need
// accepted rows, conflict rows and items pulled from elsewhere without a server.

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tovarn/sync/store.hpp"

namespace tovarn::vault::testing {

// Hands out server revisions and sequence numbers.
class FakeServer {
 public:
  // The server takes every local change of the namespace.
  void accept_all(sync::LocalStore& store, std::string_view ns) {
    auto dirty = store.dirty_changes(ns);
    ASSERT_TRUE(dirty);
    std::vector<sync::PushedChange> pushed;
    std::vector<proto::PushResult> results;
    for (const auto& d : *dirty) {
      pushed.push_back({d.change.id, d.version});
      ++rev_;
      results.push_back(proto::PushResult{proto::PushResult::Accepted{rev_, rev_}});
    }
    ASSERT_TRUE(store.apply_push_results(ns, pushed, results));
  }

  // The server refuses the local change of `id` and holds `server_body` instead (nothing: it
  // deleted the item); the local version becomes a conflict row.
  void lose_push(sync::LocalStore& store, std::string_view ns, const proto::ItemId& id,
                 std::optional<std::vector<std::uint8_t>> server_body) {
    auto dirty = store.dirty_changes(ns);
    ASSERT_TRUE(dirty);
    for (const auto& d : *dirty) {
      if (d.change.id != id) continue;
      std::optional<proto::Item> server;
      if (server_body) server = item(id, *server_body);
      sync::PushedChange pushed{id, d.version};
      proto::PushResult result{proto::PushResult::Conflict{server}};
      auto n = store.apply_push_results(ns, std::span(&pushed, 1), std::span(&result, 1));
      ASSERT_TRUE(n && *n == 1);
      return;
    }
    FAIL() << "no dirty change of that id";
  }

  // A pull brings another device's version of `id`.
  void pull(sync::LocalStore& store, std::string_view ns, const proto::ItemId& id,
            std::span<const std::uint8_t> body) {
    auto taken = item(id, {body.begin(), body.end()});
    ASSERT_TRUE(store.apply_pulled(ns, std::span(&taken, 1), rev_));
  }

 private:
  proto::Item item(const proto::ItemId& id, std::vector<std::uint8_t> body) {
    ++rev_;
    return proto::Item{id, rev_, rev_, false, std::move(body), 1000, "ann/laptop"};
  }
  std::uint64_t rev_ = 0;
};

}  // namespace tovarn::vault::testing
