// Turning the clipboard's offers into clips, secret clips, the pause, the recording switch and
// the clip steps of the hub's handlers, on the desktop fakes and real clips.db files.

#include "history_testing.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "tovarn/clips/image.hpp"

namespace tovarn::hub::history::test {
namespace {

using ui::desktop::ClipboardChanged;
using ui::desktop::ClipboardError;
using ui::desktop::fakes::FakeClipboard;

std::optional<base::SecretString> some(std::string_view s) {
  return base::SecretString(s);
}

ui::RgbaImage pixels(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 0) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t{w} * h * 4);
  std::mt19937 noise(seed);
  for (auto& b : *bytes) b = seed == 0 ? 0x80 : static_cast<std::uint8_t>(noise());
  return {w, h, std::move(bytes)};
}

// What clip_from_clipboard gave, as one line to compare.
std::string outcome(const base::Result<std::optional<tc::ClipContent>, std::string>& r) {
  if (!r) return "fails: " + r.error();
  if (!*r) return "nothing";
  return std::visit(
      base::Overloaded{
          [](const tc::content::Text& t) { return "Text " + std::string(t.text.view()); },
          [](const tc::content::Rich& c) {
            return "Rich " + std::string(c.text.view()) + " | " + std::string(c.html.view());
          },
          [](const tc::content::Picture& p) {
            return "Picture " + std::to_string(p.width) + "x" + std::to_string(p.height);
          },
      },
      **r);
}

TEST(Recording, OffersBecomeOneClip) {
  const OfferedPicture none;
  const OfferedPicture picture = pixels(3, 2);
  const OfferedPicture unreadable = std::string("it could not be read: the picture is bad");
  struct Case {
    std::optional<base::SecretString> text, html;
    OfferedPicture picture;
    std::string want;
  };
  const Case cases[] = {
      {some("hello\n"), {}, none, "Text hello\n"},
      {some(" \n\t "), {}, none, "nothing"},
      {{}, {}, none, "nothing"},
      {some("https://x.test"), {}, picture, "Picture 3x2"},
      {some("https://x.test/a b"), {}, picture, "Text https://x.test/a b"},
      {some("A paragraph about it."), {}, picture, "Text A paragraph about it."},
      {some("  "), {}, picture, "Picture 3x2"},
      {some("https://x.test"), {}, unreadable, "fails: it could not be read: the picture is bad"},
      {{}, some("<b>a</b>&amp;<i>b</i>"), none, "Rich a & b | <b>a</b>&amp;<i>b</i>"},
      {some("a&b"), some("<b>a</b>&amp;<i>b</i>"), none, "Rich a&b | <b>a</b>&amp;<i>b</i>"},
      {{}, some("<p> <br> </p>"), none, "nothing"},
      {some("words"), some("<p> </p>"), none, "Rich words | <p> </p>"},
      {some("words"), some("<i>w</i>"), picture, "Rich words | <i>w</i>"},
      {some("data:,"), some("<i>w</i>"), picture, "Picture 3x2"},
      {{}, some("<i>w</i>"), picture, "Picture 3x2"},
      {some("words"), some("<br>"), picture, "Picture 3x2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(clip_from_clipboard(c.text, c.html, c.picture)), c.want)
        << (c.text ? c.text->view() : "(no text)") << " / " << (c.html ? c.html->view() : "");
}

TEST(Recording, APictureOverTenMebibytesIsRefused) {
  // Noise does not compress: 1660 × 1660 pixels make a PNG between 10 and 11 MiB.
  const OfferedPicture noise = pixels(1660, 1660, 7);
  const auto& image = std::get<ui::RgbaImage>(noise);
  auto png = tc::image::encode_png(image.width, image.height, *image.pixels);
  ASSERT_TRUE(png);
  ASSERT_GT(png->size(), 10u << 20);
  ASSERT_LT(png->size(), 11u << 20);
  EXPECT_EQ(outcome(clip_from_clipboard({}, {}, noise)),
            "fails: The picture is too large to keep (10 MB, at most 10 MB).");
}

TEST(Recording, HtmlToText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<b>a</b>&amp;<i>b</i>", "a & b"},
      {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},  // brackets written as entities stay text
      {"&amp;lt;", "&lt;"},                        // the escaped ampersand is decoded last
      {"a > b", "a b"},
      {"x&nbsp;&nbsp;y&quot;&#39;&copy;", "x y\"'&copy;"},
      {"<p>one</p>\n\n<p>two\u00a0\u2003three</p>", "one two three"},
      {"<a href=\"x>y\">link</a>", "y\"link"},  // a tag ends at its first ">"
      {"unclosed <tag and more", "unclosed"},
      {"", ""},
  };
  for (const auto& [html, want] : cases) EXPECT_EQ(html_to_text(html).view(), want) << html;
}

TEST(Recording, TextIsLink) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://x.test", true},
      {"  http://x.test/path?q=1\r\nsecond line", true},
      {"file:///home/a.txt", true},
      {"data:,", true},
      {"https://x.test word", false},
      {"HTTPS://X.TEST", false},
      {"ftp://x.test", false},
      {"see https://x.test", false},
      {"\n\nhttps://x.test", true},  // the text is trimmed before its first line is taken
      {"", false},
      {"https://x.test\u00a0more", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(text_is_link(text), want) << text;
}

TEST(Recording, ReadingAChange) {
  Hub hub({"s"});
  apply_recording_switch(hub.history, hub.host, hub.ctx);
  hub.board.other_copies_text("first");
  const auto first = std::get<ClipboardChanged>(hub.events.at(0)).change;

  auto read = read_copy(hub.board, first);
  ASSERT_TRUE(read);
  ASSERT_TRUE(std::holds_alternative<tc::ClipContent>(*read));
  EXPECT_EQ(std::get<tc::ClipContent>(*read), text("first"));

  hub.board.read_fails.next(ClipboardError::TooLarge{6u << 20, 1u << 20});
  read = read_copy(hub.board, first);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "it is too large (6.0 MiB offered, at most 1.0 MiB)");

  hub.board.read_fails.next(ClipboardError::NoAnswer{});
  read = read_copy(hub.board, first);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "it could not be read: the program that copied stopped answering");

  hub.board.other_copies_text("second");
  read = read_copy(hub.board, first);
  ASSERT_TRUE(read);
  EXPECT_TRUE(std::holds_alternative<StaleCopy>(*read));

  hub.board.other_clears();
  read = read_copy(hub.board, std::get<ClipboardChanged>(hub.events.back()).change);
  ASSERT_TRUE(read);
  EXPECT_TRUE(std::holds_alternative<NothingToKeep>(*read));
}

TEST(Recording, TheSwitchWatchesWithTheLimits) {
  Hub hub({"s"});
  apply_recording_switch(hub.history, hub.host, hub.ctx);
  ASSERT_TRUE(hub.board.watching());
  const auto& watched = std::get<FakeClipboard::Watched>(hub.board.calls().back());
  EXPECT_EQ(watched.options, (ui::desktop::WatchOptions{.text = true,
                                                        .html = true,
                                                        .picture = true,
                                                        .max_offer_bytes = 10485760,
                                                        .max_pixels = 16777216}));
  // 4096 × 4096 RGBA pixels fit the PNG reader's bound exactly.
  EXPECT_EQ(std::uint64_t{16777216} * 4, tc::image::kDecodeLimit);

  const auto calls = hub.board.calls().size();
  apply_recording_switch(hub.history, hub.host, hub.ctx);
  EXPECT_EQ(hub.board.calls().size(), calls);  // nothing changed, nothing done

  hub.host.clip_settings.clips = false;
  apply_recording_switch(hub.history, hub.host, hub.ctx);
  EXPECT_FALSE(hub.board.watching());

  struct Case {
    ClipboardError error;
    std::string want;
  };
  const Case cases[] = {
      {ClipboardError::NotReported{},
       "This desktop does not tell tovarn about copies, so they are not recorded: Ctrl+S in the "
       "clips window keeps what is on the clipboard."},
      {ClipboardError::DisplayUnreachable{},
       "Copies are not recorded: the display could not be reached. Ctrl+S in the clips window "
       "keeps what is on the clipboard."},
  };
  for (const auto& c : cases) {
    hub.host.clip_settings.clips = false;
    apply_recording_switch(hub.history, hub.host, hub.ctx);
    hub.board.watch_fails.next(c.error);
    hub.host.clip_settings.clips = true;
    ::testing::internal::CaptureStderr();
    apply_recording_switch(hub.history, hub.host, hub.ctx);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(hub.history.not_recorded, c.want);
    EXPECT_EQ(err, "tovarn-hub: copies are not recorded: " + base::error_chain(c.error) + "\n");
  }
  // Applying the switch again clears the sentence.
  hub.host.clip_settings.clips = false;
  apply_recording_switch(hub.history, hub.host, hub.ctx);
  EXPECT_FALSE(hub.history.not_recorded);
}

TEST(Recording, ACopyIsKeptOnceAndRefreshed) {
  Hub hub({"s"});
  apply_recording_switch(hub.history, hub.host, hub.ctx);
  hub.board.other_copies_text("hello");
  EXPECT_TRUE(clipboard_changed(hub.history, hub.host, hub.ctx,
                                std::get<ClipboardChanged>(hub.events.back()).change));
  auto clips = hub.clips(0);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].clip.device, "device s");
  const auto first = clips[0].clip.copied_at;

  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx, text("hello")));
  clips = hub.clips(0);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_GT(clips[0].clip.copied_at, first);
}

TEST(Recording, MarkedOffOrPausedCopiesAreNotRead) {
  struct Case {
    std::string name;
    ui::desktop::fakes::Marks marks;
    bool clips_on;
    bool paused;
  };
  const Case cases[] = {
      {"secret mark", {.secret = true}, true, false},
      {"transient mark", {.transient = true}, true, false},
      {"clips off", {}, false, false},
      {"paused", {}, true, true},
  };
  for (const auto& c : cases) {
    Hub hub({"s"});
    apply_recording_switch(hub.history, hub.host, hub.ctx);
    hub.host.clip_settings.clips = c.clips_on;
    if (c.paused) toggle_pause(hub.history, hub.host, hub.ctx);
    hub.board.other_copies_text("copied", c.marks);
    // A failing read would show if the copy were read at all.
    hub.board.read_fails.next(ClipboardError::NoAnswer{});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(clipboard_changed(hub.history, hub.host, hub.ctx,
                                   std::get<ClipboardChanged>(hub.events.back()).change))
        << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_TRUE(hub.texts(0).empty()) << c.name;
  }
  // Our own copy is marked by the clipboard itself.
  Hub hub({"s"});
  apply_recording_switch(hub.history, hub.host, hub.ctx);
  ASSERT_TRUE(hub.board.write_text("ours"));
  const auto own = std::get<ClipboardChanged>(hub.events.back()).change;
  EXPECT_TRUE(own.own);
  EXPECT_FALSE(clipboard_changed(hub.history, hub.host, hub.ctx, own));
  EXPECT_TRUE(hub.texts(0).empty());
}

TEST(Recording, AFailedKeepSaysWhyButNotWhat) {
  Hub hub({"s"});
  apply_recording_switch(hub.history, hub.host, hub.ctx);
  fs::create_directories(hub.db(0));  // clips.db cannot open
  hub.board.other_copies_text("my private words");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(clipboard_changed(hub.history, hub.host, hub.ctx,
                                 std::get<ClipboardChanged>(hub.events.back()).change));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("tovarn-hub: a copy was not kept: Could not open the clips: "))
      << err;
  EXPECT_EQ(err.find("private"), std::string::npos) << err;

  // The next copy opens the store anew.
  fs::remove(hub.db(0));
  ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx, text("again")));
  EXPECT_EQ(hub.texts(0), std::vector<std::string>{"again"});
}

TEST(Recording, SecretsStayInMemoryForAMinute) {
  Hub hub({"a", "b"});
  ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx, text("ordinary")));
  auto kept = take_copy(hub.history, hub.host, hub.ctx, text(kToken));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(*kept);
  EXPECT_EQ(secret_texts(hub.history), std::vector<std::string>{kToken});
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(hub.texts(i), std::vector<std::string>{"ordinary"});
  EXPECT_EQ(sqlite3(hub.db(0), "select count(*) from items"), "1\n");

  // A rich copy of another secret goes first; the same token again moves to the front with a
  // new minute.
  hub.ctx.advance(30s);
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjE=\n";
  ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx, rich(key, "<pre>key</pre>")));
  hub.ctx.advance(10s);
  ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx, text(kToken)));
  EXPECT_EQ(secret_texts(hub.history), (std::vector<std::string>{kToken, key}));
  EXPECT_EQ(hub.history.secrets.entries()[0].expires, hub.ctx.now() + 60s);

  hub.ctx.wake_ups.clear();
  EXPECT_FALSE(expire_secret_clips(hub.history, hub.host, hub.ctx));
  EXPECT_EQ(hub.ctx.wake_ups, std::vector<ui::Instant>{hub.ctx.now() + 50s});  // the key's end
  hub.ctx.advance(50s);
  EXPECT_TRUE(expire_secret_clips(hub.history, hub.host, hub.ctx));
  EXPECT_EQ(secret_texts(hub.history), std::vector<std::string>{kToken});
  hub.ctx.advance(11s);
  EXPECT_TRUE(tick(hub.history, hub.host, hub.ctx));
  EXPECT_TRUE(hub.history.secrets.empty());

  // Locking every vault drops them at the next check, however young.
  ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx, text(kToken)));
  hub.vault(0).unlocked = false;
  EXPECT_FALSE(expire_secret_clips(hub.history, hub.host, hub.ctx));
  hub.vault(1).unlocked = false;
  EXPECT_TRUE(expire_secret_clips(hub.history, hub.host, hub.ctx));
  EXPECT_TRUE(hub.history.secrets.empty());

  // With nothing unlocked there is nowhere to keep a copy, and that is no failure.
  kept = take_copy(hub.history, hub.host, hub.ctx, text(kToken));
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);
  EXPECT_TRUE(hub.history.secrets.empty());
}

TEST(Recording, SecretClipsDropByTextAndId) {
  SecretClips secrets;
  const ui::Instant t0{};
  for (auto [text, n] : {std::pair{"one", 1}, {"two", 2}, {"one", 3}})
    secrets.push_front({.text = base::SecretString(text),
                        .expires = t0 + std::chrono::seconds(n),
                        .id = proto::ItemId{{static_cast<std::uint8_t>(n)}},
                        .copied_at = n});
  secrets.remove_text("one");
  ASSERT_EQ(secrets.size(), 1u);
  EXPECT_EQ(secrets.entries()[0].text, "two");
  secrets.remove_id(proto::ItemId{{9}});
  EXPECT_EQ(secrets.size(), 1u);
  secrets.retain_unexpired(false, t0 + 1s);
  EXPECT_EQ(secrets.size(), 1u);
  secrets.retain_unexpired(false, t0 + 2s);  // an entry is gone at its end, not after
  EXPECT_TRUE(secrets.empty());
}

TEST(Recording, APauseLastsFifteenMinutes) {
  Hub hub({"s"});
  apply_recording_switch(hub.history, hub.host, hub.ctx);
  toggle_pause(hub.history, hub.host, hub.ctx);
  EXPECT_TRUE(is_paused(hub.history, hub.ctx.now()));
  EXPECT_EQ(hub.ctx.wake_ups.back(), hub.ctx.now() + 900s);
  toggle_pause(hub.history, hub.host, hub.ctx);
  EXPECT_FALSE(is_paused(hub.history, hub.ctx.now()));
  EXPECT_EQ(hub.host.labels_of(TrayItem::Pause),
            (std::vector<std::string>{"Resume clips", "Pause clips for 15 minutes"}));

  hub.host.labels.clear();
  toggle_pause(hub.history, hub.host, hub.ctx);
  hub.ctx.advance(899s);
  (void)tick(hub.history, hub.host, hub.ctx);
  EXPECT_TRUE(is_paused(hub.history, hub.ctx.now()));
  hub.ctx.advance(1s);
  (void)tick(hub.history, hub.host, hub.ctx);
  EXPECT_FALSE(hub.history.paused_until);
  EXPECT_EQ(hub.host.labels_of(TrayItem::Pause),
            (std::vector<std::string>{"Resume clips", "Pause clips for 15 minutes"}));

  // Keeping what is on the clipboard on request works while paused and while clips are off.
  toggle_pause(hub.history, hub.host, hub.ctx);
  hub.host.clip_settings.clips = false;
  ASSERT_TRUE(take_copy(hub.history, hub.host, hub.ctx, text("kept anyway")));
  EXPECT_EQ(hub.texts(0), std::vector<std::string>{"kept anyway"});
}

TEST(Recording, OldClipsExpireHourly) {
  Hub hub({"s"});
  hub.host.clip_settings.clips_days = 0;  // counts as one day
  const auto now_ms = static_cast<std::uint64_t>(proto::unix_time_ms());
  const auto day = std::uint64_t{86400000};
  auto add = [&](std::string_view t, std::uint64_t at) {
    ASSERT_TRUE(tc::add(hub.store(0), hub.vault(0).keyring, text(t), "", at));
  };
  add("two days old", now_ms - 2 * day);
  add("an hour old", now_ms - day / 24);

  // With every vault locked nothing expires, and the next tick tries again.
  hub.vault(0).unlocked = false;
  (void)tick(hub.history, hub.host, hub.ctx);
  EXPECT_FALSE(hub.history.last_expiry);
  hub.vault(0).unlocked = true;
  EXPECT_TRUE(tick(hub.history, hub.host, hub.ctx));
  EXPECT_EQ(hub.texts(0), std::vector<std::string>{"an hour old"});

  add("also old", now_ms - 3 * day);
  hub.ctx.advance(3599s);
  EXPECT_FALSE(tick(hub.history, hub.host, hub.ctx));
  EXPECT_EQ(hub.texts(0).size(), 2u);
  hub.ctx.advance(1s);
  EXPECT_TRUE(tick(hub.history, hub.host, hub.ctx));
  EXPECT_EQ(hub.texts(0), std::vector<std::string>{"an hour old"});
}

}  // namespace
}  // namespace tovarn::hub::history::test
