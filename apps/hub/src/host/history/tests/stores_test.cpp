// Which stores are unlocked, which record, which vault the picker unlocks, opening and the worker.

#include "history_testing.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovarn::hub::history::test {
namespace {

std::vector<std::size_t> indexes(const std::vector<UnlockedStore>& stores) {
  std::vector<std::size_t> out;
  for (const auto& s : stores) out.push_back(s.index);
  return out;
}

TEST(ClipStores, WhichStoresRecord) {
  struct Case {
    std::vector<std::string> servers;
    std::vector<std::string> clips_off;
    std::vector<bool> unlocked;
    std::vector<std::size_t> want_unlocked, want_recording;
  };
  const Case cases[] = {
      {{"a"}, {"a"}, {true}, {0}, {0}},  // a single server records whatever the setting says
      {{"a", "b"}, {"a"}, {true, true}, {0, 1}, {1}},
      {{"a", "b"}, {"a", "b"}, {true, true}, {0, 1}, {}},
      {{"a", "b", "c"}, {"B"}, {true, false, true}, {0, 2}, {0, 2}},  // names compare exactly
      {{"a", "b"}, {}, {false, false}, {}, {}},
  };
  for (const auto& c : cases) {
    Hub hub(c.servers);
    hub.host.clip_settings.clips_off = c.clips_off;
    for (std::size_t i = 0; i < c.unlocked.size(); ++i) hub.vault(i).unlocked = c.unlocked[i];
    auto unlocked = unlocked_clip_stores(hub.history, hub.host);
    EXPECT_EQ(indexes(unlocked), c.want_unlocked);
    for (const auto& u : unlocked) EXPECT_EQ(u.keyring, hub.vault(u.index).keyring);
    EXPECT_EQ(indexes(recording_stores(hub.history, hub.host, std::move(unlocked))),
              c.want_recording);
  }
}

TEST(ClipStores, CopiesGoOnlyWhereClipsAreRecorded) {
  Hub hub({"a", "b"});
  hub.host.clip_settings.clips_off = {"a"};
  ASSERT_TRUE(tc::add(hub.store(0), hub.vault(0).keyring, text("held by a"), "", 1));
  ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx, text("new copy")));
  EXPECT_EQ(hub.texts(0), std::vector<std::string>{"held by a"});
  EXPECT_EQ(hub.texts(1), std::vector<std::string>{"new copy"});

  // Both are listed while both are unlocked; a text both hold is listed once.
  ASSERT_TRUE(tc::add(hub.store(0), hub.vault(0).keyring, text("new copy"), "", 1));
  auto listed = visible_clips(hub.history, hub.host);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(search_text((*listed)[0].content), "new copy");
  EXPECT_EQ((*listed)[0].locations.size(), 2u);
  EXPECT_EQ(search_text((*listed)[1].content), "held by a");

  // A single server in clips_off still records.
  Hub one({"a"});
  one.host.clip_settings.clips_off = {"a"};
  ASSERT_TRUE(take_copy(one.history, one.host, one.ctx, text("kept")));
  EXPECT_EQ(one.texts(0), std::vector<std::string>{"kept"});
}

TEST(ClipStores, TheVaultToUnlock) {
  struct Case {
    std::vector<std::string> servers;
    std::vector<std::string> clips_off;
    std::vector<bool> unlocked;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {{"a", "b"}, {"a", "b"}, {false, false}, 1},  // none records: the first server
      {{"a", "b", "c"}, {"a"}, {false, true, false}, 3},
      {{"a", "b", "c"}, {"a"}, {false, true, true}, 2},  // none locked: the first recording
      {{"a"}, {"a"}, {false}, 1},
      {{}, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    Hub hub(c.servers);
    hub.host.clip_settings.clips_off = c.clips_off;
    for (std::size_t i = 0; i < c.unlocked.size(); ++i) hub.vault(i).unlocked = c.unlocked[i];
    EXPECT_EQ(server_to_unlock(hub.history, hub.host), c.want);
  }
}

TEST(ClipStores, AFailedOpenIsTriedAgain) {
  Hub hub({"s"});
  ClipStore& store = hub.history.stores[0];
  EXPECT_EQ(store.clips_path, hub.profile.server("s").data / "clips.db");
  EXPECT_EQ(store.notes_path, hub.profile.server("s").data / "notes.db");
  EXPECT_EQ(store.config_dir, hub.profile.server("s").config);
  fs::create_directories(store.clips_path);
  auto opened = store.open();
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("Could not open the clips: ")) << opened.error();
  EXPECT_FALSE(store.store);
  fs::remove(store.clips_path);
  opened = store.open();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, &*store.store);
  EXPECT_EQ(*store.open(), *opened);  // kept, not opened again
}

TEST(ClipStores, NoWorkerWithoutAProfileFolder) {
  Hub hub({"s"});
  ClipStore& store = hub.history.stores[0];
  // A file where the server's profile folder should be.
  fs::create_directories(store.config_dir.parent_path());
  { std::ofstream(store.config_dir) << "x"; }
  ::testing::internal::CaptureStderr();
  store.start_sync(hub.ctx.waker());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("tovarn-hub: the clips will not sync: ")) << err;
  EXPECT_FALSE(store.sync);
  store.nudge_sync();  // nothing to nudge
}

TEST(ClipStores, ClipsCarryTheDeviceNameTheHubGives) {
  Hub hub({"a", "b"});
  hub.vault(1).device = "";  // no status yet, connecting, or a problem
  ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx, text("named")));
  EXPECT_EQ(hub.clips(0).at(0).clip.device, "device a");
  EXPECT_EQ(hub.clips(1).at(0).clip.device, "");
  EXPECT_EQ(device_name(hub.history, hub.host, 0), "device a");
}

}  // namespace
}  // namespace tovarn::hub::history::test
