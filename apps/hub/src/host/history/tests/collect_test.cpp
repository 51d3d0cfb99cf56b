// Collect mode on the desktop fakes and real clips.db files.

#include "history_testing.hpp"

#include <gtest/gtest.h>

namespace tovarn::hub::history::test {
namespace {

using ui::desktop::ClipboardError;
using ui::desktop::fakes::FakeClipboard;

// Folds success and refusal into one string, so a table of cases can compare either with a single
// expectation.
std::string start(Hub& hub) {
  auto started = start_collecting(hub.history, hub.host, hub.ctx);
  return started ? "started" : started.error();
}

// Several cases give more than one reason to refuse, and the expected text shows which one wins:
// off comes before paused, and paused before locked. All vaults locked has its own message,
// distinct from a recording server being locked while another is open.
TEST(Collect, StartingIsRefusedInOrder) {
  struct Case {
    std::string name;
    bool clips_on, paused;
    std::vector<std::string> clips_off;
    std::vector<bool> unlocked;
    std::string want;
  };
  const Case cases[] = {
      {"off and paused",
       false,
       true,
       {},
       {true, true},
       "tovarn clips is off: turn it on in tovarn hub, This device."},
      {"paused, all locked",
       true,
       true,
       {},
       {false, false},
       "Recording is paused: resume clips first."},
      {"one records", true, false, {"a"}, {true, true}, "started"},
      {"none records",
       true,
       false,
       {"a", "b"},
       {true, true},
       "No unlocked server records clips: turn on \"Record clips here\" on its page in tovarn "
       "hub."},
      {"the recording one locked",
       true,
       false,
       {"a"},
       {true, false},
       "No unlocked server records clips: turn on \"Record clips here\" on its page in tovarn "
       "hub."},
      {"all locked",
       true,
       false,
       {},
       {false, false},
       "Unlock the vault first: it seals the clips."},
  };
  // A new hub for each case keeps a pause or a started collection from reaching the next one.
  for (const auto& c : cases) {
    Hub hub({"a", "b"});
    hub.host.clip_settings.clips = c.clips_on;
    hub.host.clip_settings.clips_off = c.clips_off;
    if (c.paused) toggle_pause(hub.history, hub.host, hub.ctx);
    for (std::size_t i = 0; i < 2; ++i) hub.vault(i).unlocked = c.unlocked[i];
    EXPECT_EQ(start(hub), c.want) << c.name;
    // A refused start must also leave no half-begun collection behind.
    EXPECT_EQ(hub.history.collecting.has_value(), c.want == "started") << c.name;
  }
}

TEST(Collect, CopiesGrowOneClipPerStore) {
  Hub hub({"a", "b"});
  ASSERT_EQ(start(hub), "started");
  // The line break at the end of "b\r\n" is dropped before the copies are joined with "\n", hence
  // "a\nb\nc" with no blank line.
  for (std::string_view copy : {"a", "b\r\n", "c"})
    ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx, text(copy)));
  EXPECT_EQ(hub.history.collecting->text, "a\nb\nc");
  // Each store holds one clip with the whole text, not three clips: later copies take the place of
  // the shorter text.
  EXPECT_EQ(hub.texts(0), std::vector<std::string>{"a\nb\nc"});
  EXPECT_EQ(hub.texts(1), std::vector<std::string>{"a\nb\nc"});
  EXPECT_EQ(hub.history.collecting->locations.size(), 2u);

  // A secret is kept apart; a picture is kept as an ordinary clip; a rich copy adds its text; a
  // copy of line breaks alone adds an empty line.
  ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx, text(kToken)));
  ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx,
                        tc::content::Picture{1, 1, base::SecretBytes{1, 2, 3}}));
  ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx, rich("d", "<b>d</b>")));
  ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx, text("\r\n\n")));
  EXPECT_EQ(secret_texts(hub.history), std::vector<std::string>{kToken});
  // Three plain copies, the rich one and the line breaks make five; the secret and the picture do
  // not count.
  EXPECT_EQ(hub.history.collecting->count, 5u);
  // The last copy is stripped to nothing but still gets its separator, which leaves the "\n" at
  // the end. The empty string is the picture, kept as a clip of its own.
  EXPECT_EQ(hub.texts(0), (std::vector<std::string>{"a\nb\nc\nd\n", ""}));
  // Six labels for seven copies and a start: the copies that do not count do not set the label
  // again.
  EXPECT_EQ(hub.host.labels_of(TrayItem::Collect),
            (std::vector<std::string>{"Stop collecting (0)", "Stop collecting (1)",
                                      "Stop collecting (2)", "Stop collecting (3)",
                                      "Stop collecting (4)", "Stop collecting (5)"}));

  // Cleared so that the check after stopping sees only the label that stopping sets.
  hub.host.labels.clear();
  auto stopped = stop_collecting(hub.history, hub.host);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, 5u);
  EXPECT_FALSE(hub.history.collecting);
  EXPECT_EQ(hub.host.labels_of(TrayItem::Collect), std::vector<std::string>{"Collect copies"});
  EXPECT_EQ(std::get<FakeClipboard::WroteText>(hub.board.calls().back()).text, "a\nb\nc\nd\n");
}

TEST(Collect, ADeletedCollectingClipStartsAnew) {
  Hub hub({"s"});
  ASSERT_EQ(start(hub), "started");
  ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx, text("one")));
  const auto first = hub.history.collecting->locations.at(0).id;
  ASSERT_TRUE(tc::delete_clip(hub.store(0), first));
  // The new clip holds everything collected so far, not just "two", because the text is kept in
  // memory apart from the store. The old location is replaced, not added to.
  ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx, text("two")));
  EXPECT_EQ(hub.texts(0), std::vector<std::string>{"one\ntwo"});
  ASSERT_EQ(hub.history.collecting->locations.size(), 1u);
  EXPECT_NE(hub.history.collecting->locations[0].id, first);

  // Deleted again before stopping: the text still reaches the clipboard.
  ASSERT_TRUE(tc::delete_clip(hub.store(0), hub.history.collecting->locations[0].id));
  auto stopped = stop_collecting(hub.history, hub.host);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, 2u);
  // Stopping only writes to the clipboard; it does not bring the deleted clip back.
  EXPECT_TRUE(hub.texts(0).empty());
}

TEST(Collect, StoppingWithoutACopyOrAClipboard) {
  Hub hub({"s"});
  ASSERT_EQ(start(hub), "started");
  auto stopped = stop_collecting(hub.history, hub.host);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, 0u);
  // With nothing collected the clipboard is left alone, so what the user had there is not replaced
  // by empty text.
  EXPECT_TRUE(hub.board.calls().empty());
  stopped = stop_collecting(hub.history, hub.host);  // already off
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, 0u);

  ASSERT_EQ(start(hub), "started");
  ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx, text("x")));
  // `clipboard` holds either a clipboard or the reason there is none, and that reason ends up in
  // the error.
  hub.history.clipboard = std::string("no display");
  stopped = stop_collecting(hub.history, hub.host);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "The clipboard cannot be written: no display");
  // Collecting ends even when the write fails, so the label and the state do not stay stuck on a
  // collection that cannot be finished.
  EXPECT_FALSE(hub.history.collecting);

  hub.history.clipboard = &hub.board;
  ASSERT_EQ(start(hub), "started");
  ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx, text("y")));
  // Here a clipboard exists but refuses the write, which gives a different message from having
  // none.
  hub.board.write_fails.next(ClipboardError::NotOwner{});
  stopped = stop_collecting(hub.history, hub.host);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(),
            "Could not copy what was collected: another program holds the clipboard");
  EXPECT_FALSE(hub.history.collecting);
}

TEST(Collect, EndsSilentlyWhenRecordingStops) {
  struct Case {
    std::string name;
    std::function<void(Hub&)> change;
  };
  const Case cases[] = {
      {"paused", [](Hub& h) { toggle_pause(h.history, h.host, h.ctx); }},
      {"switched off",
       [](Hub& h) {
         h.host.clip_settings.clips = false;
         // Changing the setting does nothing by itself; this call makes the hub act on it.
         apply_recording_switch(h.history, h.host, h.ctx);
       }},
      {"locked",
       [](Hub& h) {
         // The lock is only a flag on the fake vault. The collection ends when the expiry pass
         // next runs and finds no unlocked store to record into.
         h.vault(0).unlocked = false;
         (void)expire_secret_clips(h.history, h.host, h.ctx);
       }},
  };
  for (const auto& c : cases) {
    Hub hub({"s"});
    // Done before `calls` is taken, so whatever switching recording on does to the clipboard is
    // not counted below.
    apply_recording_switch(hub.history, hub.host, hub.ctx);
    ASSERT_EQ(start(hub), "started");
    ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx, text("x")));
    const auto calls = hub.board.calls().size();
    c.change(hub);
    EXPECT_FALSE(hub.history.collecting) << c.name;
    EXPECT_EQ(hub.host.labels_of(TrayItem::Collect).back(), "Collect copies") << c.name;
    // The comparison adds one for the switched-off case, where the switch itself makes a single
    // clipboard call. The other two make none, so the collected text is not written out as it is
    // by stop_collecting.
    EXPECT_EQ(hub.board.calls().size(), calls + (c.name == "switched off")) << c.name;
    EXPECT_EQ(hub.texts(0), std::vector<std::string>{"x"}) << c.name;  // an ordinary clip now
  }
}

}  // namespace
}  // namespace tovarn::hub::history::test
