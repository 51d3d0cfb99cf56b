// The in-memory desktop services: they keep what the program did, fail when told, and send the
// events the real services send, in the same way. No display, no bus, no Qt.

#include <gtest/gtest.h>

#include <ostream>
#include <type_traits>

#include "tovarn/ui/desktop/fakes/desktop.hpp"
#include "tovarn/ui/testing/loop.hpp"

namespace tovarn::ui::desktop {
// Failures print the error's text, not its bytes.
inline void PrintTo(const DesktopError& e, std::ostream* os) {
  *os << base::error_chain(e);
}
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must stay in the
// namespace of the error types.
inline void PrintTo(const ClipboardError& e, std::ostream* os) {
  *os << base::error_chain(e);
}
}  // namespace tovarn::ui::desktop

namespace tovarn::ui::desktop::fakes {
namespace {

// Collects a fake's events in the order they were sent. The sink points back at this object, so it
// must outlive the fake and stay where it is; the tests declare it first for that reason.
struct Events {
  std::vector<Event> got;
  Sink sink() {
    return [this](Event e) { got.push_back(std::move(e)); };
  }
  // Copies out the events of one type and loses their place among the others; tests that care
  // about the order index `got` instead. The result is a temporary, so anything needed later has
  // to be copied from it.
  template <class T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const auto& e : got)
      if (const auto* t = std::get_if<T>(&e)) out.push_back(*t);
    return out;
  }
};

// One entry of each sort that `choose` tells apart: an enabled item, a separator and a disabled
// item.
TrayDescription locked() {
  return {.icon_svg = "<svg/>",
          .tooltip = "tovarn: locked",
          .menu = {TrayItem{"open", "Open"}, TraySeparator{}, TrayItem{"lock", "Lock", false}}};
}

TEST(FakeTray, ShowsChoosesAndFails) {
  Events ev;
  FakeTray tray(ev.sink());
  // Neither call may send anything; the count of two events further down would show it.
  EXPECT_FALSE(tray.choose("open"));  // no icon yet
  EXPECT_FALSE(tray.activate());

  tray.set_fails.next(DesktopError::TrayNotExported{});
  const auto failed = tray.set(locked());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), DesktopError::TrayNotExported{});
  EXPECT_FALSE(tray.shown());
  ASSERT_TRUE(tray.set(locked()).has_value());  // `next` fails one call only
  EXPECT_EQ(tray.shown(), locked());
  // The failed `set` is missing here because a call is recorded only after `set_fails` had nothing
  // to give.
  EXPECT_EQ(tray.calls(), std::vector<FakeTray::Call>{FakeTray::Set{locked()}});

  EXPECT_TRUE(tray.choose("open"));
  EXPECT_FALSE(tray.choose("lock"));  // disabled
  EXPECT_FALSE(tray.choose("quit"));  // not in the menu
  EXPECT_TRUE(tray.activate());
  // Only the enabled item and the click sent events; the four attempts that returned false sent
  // none.
  ASSERT_EQ(ev.got.size(), 2u);
  EXPECT_EQ(ev.all<TrayItemChosen>().at(0).item, "open");
  EXPECT_TRUE(std::holds_alternative<TrayActivated>(ev.got[1]));

  // Unlike `set_fails`, this plays a desktop that turns the icon down after `set` had succeeded.
  EXPECT_TRUE(tray.refuse(DesktopError::TrayRefused{"no host"}));
  EXPECT_FALSE(tray.shown());
  ASSERT_EQ(ev.all<TrayFailed>().size(), 1u);
  // The detail given to the error becomes its cause, which `error_chain` puts after the fixed text
  // and a colon.
  EXPECT_EQ(base::error_chain(ev.all<TrayFailed>()[0].error),
            "the desktop did not take the tray icon: no host");

  tray.set_available(false);
  EXPECT_FALSE(tray.available());
}

TEST(FakeNotifications, AnswersTakeTheNotificationOffTheScreen) {
  const Notification save{.title = "Save this login?",
                          .actions = {{"save", "Save"}, {"later", "Not now"}}};
  // An empty `action` stands for a click on the notification itself. `taken` is used for three
  // things: the result of `answer`, whether the screen is empty afterwards, and whether an event
  // was sent.
  struct Case {
    const char* name;
    bool have_actions;
    std::optional<std::string> action;
    bool taken;
  };
  const Case cases[] = {
      {"an offered action", true, "save", true},
      {"the notification itself", true, std::nullopt, true},
      {"an action it does not offer", true, "delete", false},
      {"a server without actions", false, "save", false},
      {"a click without actions", false, std::nullopt, true},
  };
  // Each case gets a new fake, so the id is 1 every time and no answer carries over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Events ev;
    FakeNotifications notes(ev.sink());
    notes.set_have_actions(c.have_actions);
    const auto id = notes.show(save);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, 1u);
    EXPECT_EQ(notes.answer(*id, c.action), c.taken);
    // An answer that is not taken leaves the notification on the screen.
    EXPECT_EQ(notes.on_screen().empty(), c.taken);
    const auto answered = ev.all<NotificationAnswered>();
    ASSERT_EQ(answered.size(), c.taken ? 1u : 0u);
    if (c.taken) {
      EXPECT_EQ(answered[0].id, *id);
      EXPECT_EQ(answered[0].action, c.action);
      EXPECT_FALSE(notes.answer(*id, c.action));  // answered once only
    }
  }
}

TEST(FakeNotifications, FailuresWithdrawalsAndClosing) {
  Events ev;
  FakeNotifications notes(ev.sink());
  notes.show_fails.always(DesktopError::NoNotificationServer{});
  // Two rounds are needed to tell `always` from `next`, which would let the second call through.
  for (int i = 0; i < 2; ++i) {
    const auto r = notes.show({.title = "t"});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<DesktopError::NoNotificationServer>());
  }
  // Without this the three calls below would fail as well.
  notes.show_fails.clear();
  const auto a = notes.show({.title = "a"});
  const auto b = notes.show({.title = "b"});
  const auto c = notes.show({.title = "c"});
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, 1u);  // failed shows use up no id

  ASSERT_TRUE(notes.withdraw(*a).has_value());
  ASSERT_TRUE(notes.withdraw(*a).has_value());  // gone already: fine
  notes.withdraw_fails.next(DesktopError::NotWithdrawn{"no"});
  // A withdrawal that fails leaves the notification up, which is why `close` still finds `b` on
  // the next line.
  EXPECT_FALSE(notes.withdraw(*b).has_value());
  EXPECT_TRUE(notes.close(*b));  // sends nothing
  EXPECT_TRUE(notes.refuse(*c, DesktopError::NotificationRefused{"busy"}));
  EXPECT_TRUE(notes.on_screen().empty());

  // Only the refusal of `c` sends an event; withdrawing `a` and closing `b` are silent.
  ASSERT_EQ(ev.got.size(), 1u);
  const auto failed = ev.all<NotificationFailed>();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].id, *c);
  EXPECT_EQ(failed[0].error, DesktopError::NotificationRefused{"busy"});
  // Both recorded withdrawals name `a`: the second one counts too, though nothing was left to take
  // down.
  EXPECT_EQ(notes.calls().size(), 5u);  // three shown, two withdrawn; the failed calls left none
}

TEST(FakeShortcuts, AnswersAtOnceLikeKeyGrabs) {
  Events ev;
  FakeShortcuts keys(ev.sink());
  const std::vector<Shortcut> first{{1, "Quick access", "Ctrl+Alt+P"}, {100, "Note", "Ctrl+Alt+N"}};
  keys.set(first);
  ASSERT_EQ(ev.all<ShortcutsBound>().size(), 1u);
  // Copied, because the vector that `all` returns is gone at the end of the statement.
  const auto bound = ev.all<ShortcutsBound>()[0].shortcuts;
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(bound[1].id, 100u);
  // When `set` binds by itself, the description is the key text the program gave, not the label
  // "Note".
  EXPECT_EQ(bound[1].description, "Ctrl+Alt+N");
  EXPECT_TRUE(keys.press(1, "tok"));
  EXPECT_FALSE(keys.press(7));
  ASSERT_EQ(ev.all<ShortcutPressed>().size(), 1u);
  EXPECT_EQ(ev.all<ShortcutPressed>()[0].activation_token, "tok");

  // A new list lets the old keys go; a failing one binds nothing.
  keys.set_fails.next(DesktopError::KeysTaken{"Ctrl+Alt+V"});
  // The list is recorded and the old bindings are dropped before the failure is taken, so
  // `registered` grows to two while `bound` is empty.
  keys.set({{101, "Clips", "Ctrl+Alt+V"}});
  EXPECT_TRUE(keys.bound().empty());
  // Id 1 was bound by the first list and worked above; the failed `set` does not bring it back.
  EXPECT_FALSE(keys.press(1));
  ASSERT_EQ(ev.all<ShortcutFailed>().size(), 1u);
  EXPECT_EQ(to_string(ev.all<ShortcutFailed>()[0].error),
            "the keys Ctrl+Alt+V are taken by another program");
  EXPECT_EQ(keys.registered().size(), 2u);
  EXPECT_EQ(keys.registered()[0], first);
}

TEST(FakeShortcuts, HeldAnswersAndNoSupport) {
  Events ev;
  FakeShortcuts keys(ev.sink());
  keys.hold_answers(true);
  keys.set({{1, "Quick access", "Ctrl+Alt+Nonsense"}, {100, "Note", "Ctrl+Alt+N"}});
  // The list is recorded, but with answers held neither a binding nor a failure goes out.
  EXPECT_TRUE(ev.got.empty());
  // Refusing only sends the event; the recorded list stays, so the `bind` below can still answer
  // for it.
  keys.refuse(DesktopError::InvalidKeys{"Ctrl+Alt+Nonsense"});
  // Binds one of the two shortcuts, and the description given here reaches the event unchanged.
  keys.bind({{100, "Press CTRL+ALT+n"}});
  EXPECT_EQ(keys.bound(), std::vector<std::uint32_t>{100});
  ASSERT_EQ(ev.got.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ShortcutFailed>(ev.got[0]));
  EXPECT_EQ(std::get<ShortcutsBound>(ev.got[1]).shortcuts[0].description, "Press CTRL+ALT+n");

  // Answers are still held from above, yet this `set` is answered: missing support is looked at
  // before the hold.
  keys.set_support(ShortcutsUnavailable{DesktopError::NoGlobalShortcuts{}});
  keys.set({{1, "Quick access", "Ctrl+Alt+P"}});
  ASSERT_EQ(ev.got.size(), 3u);
  EXPECT_EQ(std::get<ShortcutFailed>(ev.got[2]).error, DesktopError::NoGlobalShortcuts{});
}

TEST(FakeClipboard, SecretCopiesStayInZeroingMemory) {
  // Checked by the compiler: keeping the recorded secret in a plain string would break the build.
  static_assert(std::is_same_v<decltype(FakeClipboard::WroteSecret::text), base::SecretString>);
  Events ev;
  FakeClipboard board(ev.sink());
  // Watching has to start before the copy, or its change would not be reported and there would be
  // nothing to name in the reads.
  ASSERT_TRUE(board.watch({}).has_value());
  ASSERT_TRUE(board.write_secret(base::SecretString("hunter2")).has_value());
  const auto* secret = std::get_if<FakeClipboard::WroteSecret>(&board.calls().back());
  ASSERT_NE(secret, nullptr);
  EXPECT_EQ(secret->text, "hunter2");
  ASSERT_EQ(ev.all<ClipboardChanged>().size(), 1u);
  // A copy that lives on, since the reads below take a pointer to it, the last one after the
  // clipboard is cleared.
  const ClipboardChange own = ev.all<ClipboardChanged>()[0].change;
  EXPECT_TRUE(own.own);
  EXPECT_FALSE(own.secret);  // the marks are for others' copies
  EXPECT_EQ(board.read_text(&own).value(), std::optional<std::string>("hunter2"));

  ASSERT_TRUE(board.clear().has_value());
  EXPECT_TRUE(board.empty());
  // The flag tells whether the clipboard was really emptied: true here, as it still held this
  // program's copy.
  EXPECT_EQ(board.calls().back(), FakeClipboard::Call(FakeClipboard::Cleared{true}));
  // The copy is gone: reading the change that made it is stale.
  EXPECT_EQ(board.read_text(&own).error(), ClipboardError::Stale{});
}

TEST(FakeClipboard, OtherProgramsCopiesAreReportedWithTheirMarks) {
  // `marks` is what the other program sets on its copy; the two flags are what the reported change
  // must then say.
  struct Case {
    const char* name;
    Marks marks;
    bool secret, transient;
  };
  const Case cases[] = {
      {"plain", {}, false, false},
      {"secret", {.secret = true}, true, false},
      {"transient", {.transient = true}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Events ev;
    FakeClipboard board(ev.sink());
    board.other_copies_text("unwatched");  // not reported
    ASSERT_TRUE(board.watch({}).has_value());
    // This copy offers both text and HTML but no picture, which the reads below rely on.
    board.other_copies_html("text", "<b>text</b>", c.marks);
    ASSERT_EQ(ev.got.size(), 1u);
    const ClipboardChange change = std::get<ClipboardChanged>(ev.got[0]).change;
    EXPECT_FALSE(change.own);
    EXPECT_EQ(change.secret, c.secret);
    EXPECT_EQ(change.transient, c.transient);
    // The change is still the newest, so the reads that name it are not stale.
    EXPECT_EQ(change.generation, board.generation());
    EXPECT_EQ(board.read_html(&change).value(), std::optional<std::string>("<b>text</b>"));
    // A missing offer is a success with an empty value, not an error.
    EXPECT_EQ(board.read_picture(&change).value(), std::nullopt);

    // Clearing leaves another program's copy alone.
    ASSERT_TRUE(board.clear().has_value());
    EXPECT_EQ(board.read_text().value(), std::optional<std::string>("text"));
    // `clear` succeeds although it emptied nothing; only the false flag shows that the copy was
    // left alone.
    EXPECT_EQ(board.calls().back(), FakeClipboard::Call(FakeClipboard::Cleared{false}));
  }
}

TEST(FakeClipboard, ReadsKeepTheWatchsLimitsAndFailWhenTold) {
  Events ev;
  FakeClipboard board(ev.sink());
  // Four bytes for each pixel: 40 × 30 × 4 = 4800 bytes, all zero.
  const auto pixels = std::make_shared<const std::vector<std::uint8_t>>(40 * 30 * 4, 0);
  // Copied before any watch, so it sends no event, but it stays on the clipboard for the reads in
  // the loop.
  board.other_copies_picture(RgbaImage{40, 30, pixels});
  struct Case {
    WatchOptions options;
    std::optional<ClipboardError> error;
  };
  // The picture has 1200 pixels. The default limit lets it through; a limit of 1199 is one too
  // few, and the error carries the size and that limit.
  const Case cases[] = {
      {{}, std::nullopt},
      {{.max_pixels = 40 * 30 - 1}, ClipboardError::PictureTooLarge{40, 30, 40 * 30 - 1}},
  };
  for (const auto& c : cases) {
    // Watching again replaces the limits. The picture stays the same, so only the limit decides
    // the result.
    ASSERT_TRUE(board.watch(c.options).has_value());
    const auto picture = board.read_picture();
    if (c.error) {
      EXPECT_EQ(picture.error(), *c.error);
    } else {
      ASSERT_TRUE(picture.has_value());
      EXPECT_EQ((*picture)->width, 40u);
    }
  }
  // The watch from the loop's last case is still on, so this copy is reported; it is the first of
  // the two events counted at the end.
  board.other_copies_text(std::string(2048, 'x'));
  // The limit holds for a copy made before this watch, because it is checked on reading: 2048
  // bytes against 1024.
  ASSERT_TRUE(board.watch({.max_offer_bytes = 1024}).has_value());
  const auto text = board.read_text();
  ASSERT_FALSE(text.has_value());
  // 2048 and 1024 bytes are about 0.002 and 0.001 MiB, so both show as 0.0 with one decimal.
  EXPECT_EQ(to_string(text.error()), "0.0 MiB offered, at most 0.0 MiB");

  board.read_fails.next(ClipboardError::Unsupported{});
  EXPECT_EQ(kind(board.read_html().error()), ClipboardError::Kind::Unsupported);
  // Set to last, since both the text and the HTML write below must fail with it.
  board.write_fails.always(ClipboardError::NotOwner{});
  EXPECT_EQ(board.write_text("a").error(), ClipboardError::NotOwner{});
  EXPECT_EQ(board.write_html("a", "a").error(), ClipboardError::NotOwner{});
  // An empty picture is reported as such even while `write_fails` is set to give `NotOwner`.
  EXPECT_EQ(board.write_picture({}).error(), ClipboardError::EmptyPicture{});
  board.watch_fails.next(ClipboardError::NotReported{});
  EXPECT_EQ(board.watch({}).error(), ClipboardError::NotReported{});

  // Plays a watch that ends by itself: it sends `ClipboardNotWatched`, and later copies go
  // unreported.
  board.watch_lost(ClipboardError::NotReported{});
  EXPECT_FALSE(board.watching());
  board.other_copies_text("after");
  ASSERT_EQ(ev.got.size(), 2u);  // the long text's change, ClipboardNotWatched, then nothing
  EXPECT_TRUE(std::holds_alternative<ClipboardNotWatched>(ev.got[1]));
}

TEST(FakeFileDialogs, RequestsWaitForTheirAnswer) {
  Events ev;
  FakeFileDialogs files(ev.sink());
  const auto open = files.open_file({.title = "Import", .filters = {{"Markdown", {"md"}}}});
  const auto save = files.save_file({.title = "Export", .suggested_name = "note.md"});
  const auto folder = files.choose_folder("Where");
  // Opening a dialog returns a plain id, so a failure cannot come back as a result; it is sent as
  // `FileDialogFailed`.
  files.requests_fail.next(DesktopError::DialogFailed{"no portal"});
  const auto broken = files.open_file({});
  // Unlike a failed notification, a failed request uses up an id, as its event has to name one.
  EXPECT_EQ((std::vector<std::uint64_t>{open, save, folder, broken}),
            (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // Request 4 was answered by its failure and does not wait.
  EXPECT_EQ(files.pending(), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(std::get<FakeFileDialogs::Folder>(files.calls()[2].asked).title, "Where");

  // Each of the three answers takes its request off the pending list, whatever the outcome.
  files.choose(open, {"/tmp/a b.md"});
  files.cancel(save);
  files.fail(folder, DesktopError::DialogFailed{});
  EXPECT_TRUE(files.pending().empty());
  ASSERT_EQ(ev.got.size(), 4u);
  // The broken request comes first, because its failure was sent before the other three were
  // answered.
  EXPECT_EQ(std::get<FileDialogFailed>(ev.got[0]).request, broken);
  EXPECT_EQ(std::get<FilesChosen>(ev.got[1]).paths, std::vector<std::string>{"/tmp/a b.md"});
  EXPECT_EQ(std::get<FileDialogCancelled>(ev.got[2]).request, save);
  EXPECT_EQ(std::get<FileDialogFailed>(ev.got[3]).request, folder);
}

// An app without windows that keeps the desktop events it hears.
class Hearing final : public App, public Listener {
 public:
  // The app opens no window, so it asks the loop to keep running without one.
  void start(Context& ctx) override { ctx.set_keep_running(true); }
  void view(WindowContext&, Builder&) override {}
  // Counted so that the test can tell whether two events shared one turn of the loop.
  void tick(Context&) override { ++ticks; }
  void desktop_event(Context&, const Event& e) override { heard.push_back(e); }
  std::vector<Event> heard;
  int ticks = 0;
};

TEST(FakeDesktop, EventsReachTheAppsListenerInTheLoopsNextTurn) {
  Hearing app;
  ui::testing::HeadlessLoop loop(app);
  loop.start();
  FakeDesktop desktop;
  // The same object seen two ways: `services` offers what the program may call, `desktop` adds the
  // controls that play the user and other programs.
  Services& services = desktop;  // what the program's code holds
  ASSERT_TRUE(services.tray().set(locked()).has_value());
  // True only means that an icon was there to click. The event itself is lost, and the two events
  // heard at the end show that it is not delivered later.
  EXPECT_TRUE(desktop.tray().activate());  // nowhere to go yet: dropped
  services.deliver_to(loop.context().waker());
  EXPECT_TRUE(desktop.tray().choose("open"));
  auto board = services.clipboard();
  ASSERT_TRUE(board.has_value());
  ASSERT_TRUE((*board)->watch({}).has_value());
  desktop.board().other_copies_text("elsewhere", {.secret = true});
  EXPECT_TRUE(app.heard.empty());  // not before the loop's next turn

  // Taken as a starting value, since starting the loop may already have ticked.
  const int ticks = app.ticks;
  loop.settle();
  EXPECT_EQ(app.ticks, ticks + 1);  // a desktop event wakes the loop: one tick for both
  // In the order they were sent, though they come from two different services.
  ASSERT_EQ(app.heard.size(), 2u);
  EXPECT_EQ(std::get<TrayItemChosen>(app.heard[0]).item, "open");
  EXPECT_TRUE(std::get<ClipboardChanged>(app.heard[1]).change.secret);

  // Fails one request for the handle; the second one below gets it again.
  desktop.clipboard_fails.next(ClipboardError::NoDisplay{});
  EXPECT_EQ(services.clipboard().error(), ClipboardError::NoDisplay{});
  EXPECT_TRUE(services.clipboard().has_value());
}

TEST(DesktopError, TextsAndCauses) {
  struct Case {
    DesktopError error;
    const char* chain;
  };
  // The two `ShortcutsRefused` rows show the rule for details: an empty one adds neither a colon
  // nor a cause.
  const Case cases[] = {
      {DesktopError::NoSuchKey{"Ctrl+Alt+Ä"},
       "the keys Ctrl+Alt+Ä are not valid: no such key on this desktop"},
      {DesktopError::ShortcutsRefused{}, "the desktop refused the shortcuts"},
      {DesktopError::ShortcutsRefused{"Portal timed out"},
       "the desktop refused the shortcuts: Portal timed out"},
      {DesktopError::TrayNotExported{"Name taken"},
       "the tray item could not be put on the session bus: Name taken"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::error_chain(c.error), c.chain);
}

TEST(ClipboardError, TextsAndKinds) {
  using Kind = ClipboardError::Kind;
  struct Case {
    ClipboardError error;
    const char* chain;
    Kind kind;
  };
  // Sizes are in bytes and print as MiB: 6 << 20 is 6291456, or 6.0 MiB. Picture limits count
  // pixels: 64 << 20 is 67108864, which 9000 × 9000 = 81000000 exceeds.
  const Case cases[] = {
      {ClipboardError::TooLarge{6 << 20, 1 << 20}, "6.0 MiB offered, at most 1.0 MiB",
       Kind::TooLarge},
      {ClipboardError::TooLargeInPieces{1 << 20}, "more than 1.0 MiB offered", Kind::TooLarge},
      {ClipboardError::PictureTooLarge{9000, 9000, 64ull << 20},
       "a picture of 9000 by 9000 pixels, at most 67108864 pixels", Kind::TooLarge},
      {ClipboardError::UnreadablePicture{"Unsupported image format"},
       "the picture could not be read: Unsupported image format", Kind::Failed},
      {ClipboardError::NotReported{}, "this desktop does not report copies to other programs",
       Kind::Unsupported},
      {ClipboardError::Stale{}, "a newer copy replaced it", Kind::Stale},
      {ClipboardError::NoDisplay{}, "the program has no display", Kind::Failed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::error_chain(c.error), c.chain);
    // The expected text is added to the message to name the failing row, since the kind alone is
    // shared by several.
    EXPECT_EQ(kind(c.error), c.kind) << c.chain;
  }
}

}  // namespace
}  // namespace tovarn::ui::desktop::fakes
