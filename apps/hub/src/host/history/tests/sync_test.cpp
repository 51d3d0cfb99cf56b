// Two devices of one user syncing their clips through the test server on loopback.

#include "history_testing.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tovarn/proto/invite.hpp"

namespace tovarn::hub::history::test {
namespace {

using tovarn::testing::TestServer;

// One device: a hub with one server "s", joined with the server's invitation `invite`.
struct Device : Hub {
  Device(const TestServer& server, std::size_t invite, std::string_view name) : Hub({"s"}) {
    auto code = proto::Invite::parse(server.info()["invites"][invite]["code"].get<std::string>());
    const auto dirs = profile.server("s");
    EXPECT_TRUE(code && dirs.create_config_dir());
    if (code) {
      auto joined = dirs.join(*code, name);
      EXPECT_TRUE(joined) << base::error_chain(joined.error());
    }
    vault(0).device = std::string(name);
  }

  // Waits for a worker run that moved something, handing each status to the tick; whether one
  // came within 10 s.
  bool synced() {
    for (int i = 0; i < 50; ++i) {
      (void)ctx.wait_wake(200ms);
      if (tick(history, host, ctx)) return true;
    }
    return false;
  }

  std::string conflicts() { return sqlite3(db(0), "select count(*) from conflicts"); }
};

TEST(ClipSync, CopiesReachTheOtherDeviceAndConflictsSettle) {
  TestServer server({.invites = {"alice", "alice"}});
  Device a(server, 0, "laptop");
  Device b(server, 1, "phone");
  b.vault(0).keyring = a.vault(0).keyring;  // one user, one vault key
  a.history.stores[0].start_sync(a.ctx.waker());
  b.history.stores[0].start_sync(b.ctx.waker());
  ASSERT_TRUE(a.history.stores[0].sync && b.history.stores[0].sync);

  ASSERT_TRUE(take_copy(a.history, a.host, a.ctx, text("from the laptop")));
  ASSERT_TRUE(a.synced());
  b.history.stores[0].nudge_sync();
  ASSERT_TRUE(b.synced());
  auto listed = visible_clips(b.history, b.host);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].content, text("from the laptop"));
  EXPECT_EQ((*listed)[0].device, "laptop");

  // Both pin the clip between runs: the phone's change meets the laptop's on the server.
  const auto id = (*listed)[0].locations.at(0).id;
  ASSERT_TRUE(tc::set_pinned(a.store(0), a.vault(0).keyring, id, true));
  ASSERT_TRUE(tc::set_pinned(b.store(0), b.vault(0).keyring, id, true));
  a.history.stores[0].nudge_sync();
  ASSERT_TRUE(a.synced());
  b.history.stores[0].nudge_sync();
  for (int i = 0; i < 100 && b.conflicts() != "1\n"; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(b.conflicts(), "1\n");
  ASSERT_TRUE(b.synced());  // the tick's status step settles them
  EXPECT_EQ(b.store(0).conflicts(tc::kNamespace)->size(), 0u);
  EXPECT_EQ(b.conflicts(), "0\n");
  EXPECT_EQ(a.conflicts(), "0\n");
  for (Device* d : {&a, &b}) {
    auto clips = d->clips(0);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_TRUE(clips[0].clip.pinned);
  }
}

}  // namespace
}  // namespace tovarn::hub::history::test
