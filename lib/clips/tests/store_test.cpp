// The clip store on a real clips.db: adding, keeping copies, the display order, versioned
// rewrites, deleting, expiring and settling conflicts.
#include "tovarn/clips/store.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "clips_testing.hpp"
#include "tovarn/base/overloaded.hpp"

namespace tovarn::clips {
namespace {
using namespace testing;
using proto::PushResult;

constexpr std::int64_t kMinMs = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

LocalStore must_open(const fs::path& path) {
  auto store = open_store(path);
  if (!store) {
    ADD_FAILURE() << base::error_chain(store.error());
    std::abort();
  }
  return std::move(*store);
}

// "*" when pinned, the content, "@" and the copy time.
std::string shown(const Clip& clip) {
  std::string out = clip.pinned ? "*" : "";
  out += std::visit(base::Overloaded{
                        [](const content::Text& c) { return std::string(c.text.view()); },
                        [](const content::Rich& c) {
                          return "rich " + std::string(c.text.view()) + " " +
                                 std::string(c.html.view());
                        },
                        [](const content::Picture& c) {
                          return "picture " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + " " + std::to_string(c.png.size());
                        },
                    },
                    clip.content);
  return out + "@" + std::to_string(clip.copied_at);
}

using Shown = std::vector<std::string>;

class ClipStore : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path path = dir / "clips.db";
  LocalStore store = must_open(path);
  Keyring ring = keyring_of({1});

  std::string cli(const std::string& sql) { return sqlite3_cli(path, sql); }

  ItemId added(ClipContent content, std::uint64_t at, std::string_view device = "laptop") {
    auto id = add(store, ring, std::move(content), device, at);
    EXPECT_TRUE(id) << base::error_chain(id.error());
    return id ? *id : ItemId{};
  }
  ClipList listed() {
    auto l = list(store, ring);
    EXPECT_TRUE(l) << base::error_chain(l.error());
    return l ? std::move(*l) : ClipList{};
  }
  Shown shown_clips() {
    Shown out;
    for (const auto& c : listed().clips) out.push_back(shown(c.clip));
    return out;
  }
  void pin(const ItemId& id, bool pinned = true) {
    EXPECT_EQ(outcome(set_pinned(store, ring, id, pinned)), "ok");
  }
  // A body no keyring of ours opens, stored as another device would have left it.
  ItemId stored_unreadable(std::uint8_t n) {
    const ItemId id = id_of(0xee, n);
    auto body = seal_clip(Clip{text("elsewhere"), 0, "", false}, keyring_of({2}), id);
    EXPECT_TRUE(body && store.insert(kNamespace, id, *body));
    return id;
  }
  // Records the server's acceptance of the clip's current row, as a sync round does.
  void mark_pushed(const ItemId& id, std::uint64_t rev) {
    auto item = store.get(kNamespace, id);
    ASSERT_TRUE(item && *item);
    sync::PushedChange pushed{id, (*item)->version};
    PushResult result{PushResult::Accepted{rev, rev}};
    ASSERT_TRUE(store.apply_push_results(kNamespace, {&pushed, 1}, {&result, 1}));
  }
};

TEST_F(ClipStore, AnAddedClipIsListedWithItsIdVersionAndGeneration) {
  const ItemId id = added(text("hello"), 1712345678000, "laptop");
  auto l = listed();
  ASSERT_EQ(l.clips.size(), 1u);
  EXPECT_EQ(l.unreadable, 0u);
  const auto& c = l.clips[0];
  EXPECT_EQ(c.id, id);
  EXPECT_EQ(c.version, 1);
  EXPECT_EQ(c.generation, 1u);
  EXPECT_EQ(c.clip, (Clip{text("hello"), 1712345678000, "laptop", false}));
  // Marked for the next push.
  EXPECT_EQ(cli("SELECT namespace, dirty, deleted FROM items"), "clips|1|0\n");
}

TEST_F(ClipStore, DisplayOrderIsPinnedThenNewestThenTheStoresOrder) {
  const ItemId old = added(text("old but pinned"), 10);
  added(text("newest"), 30);
  const ItemId tie_a = added(text("tie modified earlier"), 20);
  const ItemId tie_b = added(text("tie modified later"), 20);
  // A time past 2^63 from a confused device counts as long ago.
  added(text("far"), 9223372036854775809u);
  pin(old);
  cli("UPDATE items SET modified = 5 WHERE id = X'" + proto::to_string(tie_a) +
      "'; UPDATE items SET modified = 6 WHERE id = X'" + proto::to_string(tie_b) + "'");
  EXPECT_EQ(shown_clips(), (Shown{"*old but pinned@10", "newest@30", "tie modified later@20",
                                  "tie modified earlier@20", "far@9223372036854775809"}));
}

TEST_F(ClipStore, KeepingACopyRefreshesOnlyAnEqualContent) {
  struct Step {
    ClipContent content;
    int same_as;  // the step whose clip it refreshes, or -1 for a new clip
  };
  const Bytes png{0x89, 'P', 'N', 'G'};
  const Step steps[] = {
      {text("x"), -1},
      {text("x"), 0},
      {rich("x", "<b>x</b>"), -1},  // a Rich copy of the same text is another clip
      {rich("x", "<i>x</i>"), -1},  // and so is other HTML
      {rich("x", "<b>x</b>"), 2},
      {text("x "), -1},
      {picture(1, 1, png), -1},
      {picture(2, 1, png), -1},
      {picture(1, 1, {0x89, 'P', 'N', 'G', 0}), -1},
      {picture(1, 1, png), 6},
      {text("x"), 0},
  };
  std::vector<ItemId> ids;
  std::uint64_t at = 100;
  for (const auto& step : steps) {
    auto id = add_or_refresh(store, ring, step.content, "desk", ++at);
    ASSERT_TRUE(id) << base::error_chain(id.error());
    if (step.same_as < 0) {
      for (const auto& earlier : ids) EXPECT_NE(*id, earlier) << at;
    } else {
      EXPECT_EQ(*id, ids[static_cast<std::size_t>(step.same_as)]) << at;
    }
    ids.push_back(*id);
  }
  EXPECT_EQ(shown_clips(),
            (Shown{"x@111", "picture 1x1 4@110", "picture 1x1 5@109", "picture 2x1 4@108", "x @106",
                   "rich x <b>x</b>@105", "rich x <i>x</i>@104"}));
}

TEST_F(ClipStore, ARefreshKeepsIdAndPinAndMovesTimeAndDevice) {
  const ItemId id = added(text("copied twice"), 10, "laptop");
  pin(id);
  auto again = add_or_refresh(store, ring, text("copied twice"), "phone", 50);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, id);
  auto l = listed();
  ASSERT_EQ(l.clips.size(), 1u);
  EXPECT_EQ(l.clips[0].clip, (Clip{text("copied twice"), 50, "phone", true}));
  EXPECT_EQ(l.clips[0].version, 3);  // added, pinned, refreshed
}

TEST_F(ClipStore, OfTwoEqualClipsTheFirstShownIsRefreshed) {
  const ItemId older = added(text("dup"), 10, "a");
  const ItemId newer = added(text("dup"), 20, "b");
  EXPECT_EQ(add_or_refresh(store, ring, text("dup"), "c", 30), newer);
  pin(older);
  EXPECT_EQ(add_or_refresh(store, ring, text("dup"), "c", 40), older);
  EXPECT_EQ(shown_clips(), (Shown{"*dup@40", "dup@30"}));
}

TEST_F(ClipStore, PinningAndCollecting) {
  const ItemId id = added(text("a"), 10, "laptop");
  pin(id);
  EXPECT_EQ(shown_clips(), Shown{"*a@10"});
  ASSERT_EQ(outcome(update_collected(store, ring, id, text("a\nb"), "desk", 20)), "ok");
  auto l = listed();
  ASSERT_EQ(l.clips.size(), 1u);
  EXPECT_EQ(l.clips[0].clip, (Clip{text("a\nb"), 20, "desk", true}));
  pin(id, false);
  EXPECT_EQ(shown_clips(), Shown{"a\nb@20"});
}

// A rewrite names the row version its listing read; whatever changed the row since wins.
TEST_F(ClipStore, ARewriteOfAChangedOrMissingRowIsAConflict) {
  const ItemId id = added(text("mine"), 10);
  const ItemId gone = added(text("deleted meanwhile"), 11);
  auto l = listed();
  ASSERT_EQ(l.clips.size(), 2u);
  StoredClip mine = l.clips[1];
  ASSERT_EQ(mine.id, id);
  {
    // The sync worker's own connection takes in another device's version.
    LocalStore sync_side = must_open(path);
    auto theirs = seal_clip(Clip{text("theirs"), 12, "phone", false}, ring, id);
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(sync_side.update(kNamespace, id, *theirs, mine.version));
    ASSERT_TRUE(sync_side.delete_item(kNamespace, gone));
  }
  mine.clip.pinned = true;
  EXPECT_EQ(outcome(update(store, ring, id, mine.clip, mine.version)),
            "the clip changed on another device meanwhile");
  EXPECT_EQ(outcome(update(store, ring, gone, mine.clip, 1)),
            "the clip changed on another device meanwhile");
  EXPECT_EQ(outcome(update(store, ring, id_of(9), mine.clip, 1)),
            "the clip changed on another device meanwhile");
  // The other device's version stayed; pinning now reads it afresh.
  pin(id);
  EXPECT_EQ(shown_clips(), Shown{"*theirs@12"});
}

TEST_F(ClipStore, AClipThatIsNotThereOrDoesNotOpenIsGone) {
  const ItemId deleted = added(text("deleted"), 10);
  ASSERT_EQ(outcome(delete_clip(store, deleted)), "ok");
  // Another device deleted this one; the sync brought its deletion in.
  const ItemId pulled_away = added(text("deleted elsewhere"), 11);
  mark_pushed(pulled_away, 1);
  const proto::Item deletion{pulled_away, 2, 2, true, {}, 1234, "me/phone"};
  ASSERT_EQ(store.apply_pulled(kNamespace, {&deletion, 1}, 2), 1u);
  const ItemId unreadable = stored_unreadable(1);
  for (const ItemId& id : {deleted, pulled_away, unreadable, id_of(7)}) {
    EXPECT_EQ(outcome(set_pinned(store, ring, id, true)), "the clip is gone");
    EXPECT_EQ(outcome(update_collected(store, ring, id, text("x"), "d", 1)), "the clip is gone");
  }
}

TEST_F(ClipStore, ClipsThatDoNotOpenAreCountedAndLeftAlone) {
  added(text("readable"), 10);
  stored_unreadable(1);
  ASSERT_TRUE(store.insert(kNamespace, id_of(0xef), Bytes{0x80, 1, 2, 3}));
  ASSERT_TRUE(store.insert(kNamespace, id_of(0xf0), Bytes{}));
  auto l = listed();
  EXPECT_EQ(l.unreadable, 3u);
  ASSERT_EQ(l.clips.size(), 1u);
  // Neither refreshed nor expired, and still stored.
  auto id = add_or_refresh(store, ring, text("elsewhere"), "d", 20);
  ASSERT_TRUE(id);
  EXPECT_NE(*id, id_of(0xee, 1));
  EXPECT_EQ(expire(store, ring, 1000, MaxAge{0, 0}, 0), 2u);
  EXPECT_EQ(cli("SELECT count(*) FROM items WHERE deleted = 0"), "3\n");
  EXPECT_EQ(listed().unreadable, 3u);
}

TEST(ClipStoreExpiry, KeepsTheNewestUnpinnedWithinTheAge) {
  struct Case {
    const char* name;
    std::int64_t now;
    MaxAge age;
    std::size_t keep;
    std::size_t deleted;
    Shown left;
  };
  const Shown all{"*pinned@1", "d@4000", "c@3000", "b@2000", "a@1000"};
  const Case cases[] = {
      {"keep 2 of 4", 5000, {kMaxU64, 999'999'999}, 2, 2, {"*pinned@1", "d@4000", "c@3000"}},
      {"keep none", 5000, {kMaxU64, 0}, 0, 4, {"*pinned@1"}},
      {"keep more than there are", 5000, {kMaxU64, 0}, 500, 0, all},
      {"older than 2.5 s", 5000, {2, 500'000'000}, 500, 2, {"*pinned@1", "d@4000", "c@3000"}},
      {"nanoseconds count",
       3999,
       {1, 999'999'999},
       500,
       1,
       {"*pinned@1", "d@4000", "c@3000", "b@2000"}},
      {"both rules", 5000, {2, 500'000'000}, 1, 3, {"*pinned@1", "d@4000"}},
      {"an age in ms past 2^63", 5000, {10'000'000'000'000'000, 0}, 500, 0, all},
      {"a cutoff below the lowest time", kMinMs + 5, {10, 0}, 500, 0, all},
  };
  for (const auto& c : cases) {
    TempDir dir;
    LocalStore store = must_open(dir / "clips.db");
    const Keyring ring = keyring_of({1});
    auto pinned = add(store, ring, text("pinned"), "d", 1);
    ASSERT_TRUE(pinned && set_pinned(store, ring, *pinned, true));
    for (auto [t, at] : {std::pair{"a", 1000}, {"b", 2000}, {"c", 3000}, {"d", 4000}}) {
      ASSERT_TRUE(add(store, ring, text(t), "d", static_cast<std::uint64_t>(at)));
    }
    // Sealed under a key this keyring lacks; the oldest of all.
    auto unreadable = seal_clip(Clip{text("?"), 0, "", false}, keyring_of({2}), id_of(1));
    ASSERT_TRUE(unreadable && store.insert(kNamespace, id_of(1), *unreadable));

    auto deleted = expire(store, ring, c.now, c.age, c.keep);
    ASSERT_TRUE(deleted) << c.name << ": " << base::error_chain(deleted.error());
    EXPECT_EQ(*deleted, c.deleted) << c.name;
    auto l = list(store, ring);
    ASSERT_TRUE(l);
    Shown left;
    for (const auto& s : l->clips) left.push_back(shown(s.clip));
    EXPECT_EQ(left, c.left) << c.name;
    EXPECT_EQ(l->unreadable, 1u) << c.name;
  }
}

TEST_F(ClipStore, DeletingANeverPushedClipRemovesItAndAPushedOneLeavesATombstone) {
  const ItemId local = added(text("never pushed"), 10);
  const ItemId pushed = added(text("pushed"), 20);
  mark_pushed(pushed, 4);
  EXPECT_EQ(outcome(delete_clip(store, local)), "ok");
  EXPECT_EQ(outcome(delete_clip(store, pushed)), "ok");
  EXPECT_EQ(cli("SELECT lower(hex(id)), deleted, dirty, length(body) FROM items"),
            proto::to_string(pushed) + "|1|1|0\n");
  EXPECT_EQ(store.count_dirty(kNamespace), 1u);  // the tombstone goes out with the next sync
  EXPECT_EQ(shown_clips(), Shown{});
  EXPECT_EQ(outcome(delete_clip(store, pushed)), "the clip is gone");
  EXPECT_EQ(outcome(delete_clip(store, id_of(3))), "the clip is gone");
}

TEST_F(ClipStore, SettlingDropsTheConflictCopiesAndKeepsTheServersVersion) {
  EXPECT_EQ(settle_conflicts(store), 0u);
  const ItemId a = added(text("mine a"), 10);
  const ItemId b = added(text("mine b"), 11);
  // The server refuses both pushes: it holds newer versions from the phone.
  std::vector<sync::PushedChange> pushed;
  std::vector<PushResult> results;
  std::uint64_t rev = 0;
  for (const auto& [id, theirs] : {std::pair{a, "theirs a"}, {b, "theirs b"}}) {
    auto body = seal_clip(Clip{text(theirs), 50 + rev, "phone", false}, ring, id);
    ASSERT_TRUE(body);
    ++rev;
    pushed.push_back({id, 1});
    results.push_back(PushResult{
        PushResult::Conflict{proto::Item{id, rev, rev, false, *body, 1234, "me/phone"}}});
  }
  ASSERT_EQ(store.apply_push_results(kNamespace, pushed, results), 2u);
  ASSERT_EQ(store.conflicts(kNamespace)->size(), 2u);

  EXPECT_EQ(settle_conflicts(store), 2u);
  EXPECT_EQ(store.conflicts(kNamespace)->size(), 0u);
  EXPECT_EQ(shown_clips(), (Shown{"theirs b@51", "theirs a@50"}));
}

// The failures of the store's operations as the user or the log reads them, causes included.
TEST_F(ClipStore, ErrorTexts) {
  const ItemId id = added(text("x"), 1);
  ASSERT_EQ(outcome(delete_clip(store, id)), "ok");
  const fs::path newer = dir / "newer.db";
  sqlite3_cli(newer, "PRAGMA user_version = 99");
  // Big enough that its sealed body passes the store's limit.
  const Bytes huge(sync::kMaxBodyLen, 0);
  struct Case {
    const char* name;
    std::string got;
    std::string text;
  };
  const Case cases[] = {
      {"a newer store", outcome(open_store(newer)),
       "local database schema version 99 is newer than this program supports"},
      {"a folder in place of the file", outcome(open_store(dir.path())),
       "local database error: unable to open database file"},
      {"a body over the limit", outcome(add(store, ring, picture(1, 1, huge), "d", 1)),
       "item of 33554738 bytes exceeds the limit of 33554432"},
      {"a changed row", outcome(update(store, ring, id, Clip{text("x"), 1, "", false}, 1)),
       "the clip changed on another device meanwhile"},
      {"deleted", outcome(delete_clip(store, id)), "the clip is gone"},
      {"a seal failure",
       base::error_chain(
           ClipsError(ClipsError::Seal{ClipSealError::Open{"could not read random bytes"}})),
       "the clip does not open: could not read random bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.text) << c.name;
}

}  // namespace
}  // namespace tovarn::clips
