// The hub's tick, start hook and quick note on real workers: the hub's state over real vaults,
// notes.db and clips.db files, against the test server on loopback, in the headless loop with
// the desktop's fakes.

#include "tovarn/hub/tick.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hub_testing.hpp"
#include "tick_host.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/clips/store.hpp"
#include "tovarn/notes/note.hpp"
#include "tovarn/notes/seal.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/pass/vault_worker.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/sync/store.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/desktop/fakes/desktop.hpp"
#include "tovarn/vault/labels.hpp"
#include "tovarn/vault/padlock.hpp"

namespace tovarn::hub {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::run_until;
using test::TickHost;
using tovarn::testing::TempDir;
using tovarn::testing::TestServer;

constexpr vault::KdfParams kFast{8192, 1, 1};

// Counts the log entries of one kind and namespace whose reply is not "Error". An entry without a
// namespace reads as "", so passing "" as ns picks requests such as SetPadlock that carry none.
std::size_t requests(const TestServer& server, std::string_view kind, std::string_view ns) {
  std::size_t n = 0;
  for (const auto& e : server.log())
    n += e["kind"] == kind && e.value("namespace", "") == ns && e.value("reply", "") != "Error";
  return n;
}

// A user's device: its profile, and its server folders allowed on the test server.
struct Device {
  // Must stay above profile: members are built in order, and the profile's config and data paths
  // are made from this directory.
  TempDir temp;
  client::Profile profile{temp / "config", temp / "data"};

  // With a null `on` the folders are made, but no device key is allowed and no address is written,
  // so the device knows the name without being able to reach a server. `who` has the form
  // user/device.
  client::ServerDirs server(const std::string& name, const TestServer* on, const std::string& who) {
    client::ServerDirs dirs = profile.server(name);
    EXPECT_TRUE(dirs.create_config_dir());
    fs::create_directories(dirs.data);
    if (on) {
      auto key = dirs.device_key();
      EXPECT_TRUE(key);
      // The server is told the public key first; without this the device would be unknown when the
      // hub's workers connect.
      EXPECT_TRUE(on->admin({"allow", proto::to_string(key->public_key), who}));
      EXPECT_TRUE(dirs.set_address(on->address()));
    }
    return dirs;
  }

  void create_vault(const client::ServerDirs& dirs, const std::string& password) {
    test::make_vault(profile, dirs, password);
  }
};

// The hub of one device in the headless loop.
struct Hub {
  // The order of these three matters: the host takes the desktop by its constructor and the loop
  // is built over the host, so each must exist before the next and outlive it.
  ui::desktop::fakes::FakeDesktop desktop;
  TickHost host;
  ui::testing::HeadlessLoop loop{host};

  Hub(const Device& device, StartMode mode = StartMode::Background)
      : host(device.profile, desktop, mode) {}
  HubApp& hub() { return *host.hub; }

  // False while the hub has no state for this index yet, whichever value is asked for. A wait on
  // it therefore also covers the time before the vault's worker has reported.
  bool state_is(std::uint64_t index, bool unlocked) {
    auto state = host::vault_state_of(hub(), index);
    return state && (unlocked ? state->is<pass::SummaryState::Unlocked>()
                              : state->is<pass::SummaryState::Locked>());
  }
  // Waits for Locked before sending the password, then for Unlocked. The asserts return from this
  // helper only; the calling test goes on and fails at its next check.
  void unlock(std::uint64_t index, const std::string& password) {
    ASSERT_TRUE(run_until(loop, [&] { return state_is(index, false); }));
    pass::servers::unlock_server(hub().pass, index, base::SecretString(password));
    ASSERT_TRUE(run_until(loop, [&] { return state_is(index, true); }));
  }
  std::vector<ui::desktop::Notification> notifications() {
    std::vector<ui::desktop::Notification> out;
    for (const auto& shown : desktop.notifications().on_screen()) out.push_back(shown.notification);
    return out;
  }
};

TEST(QuickNote, ALockedVaultAsksForThePasswordThenTheNoteIsSavedAndSent) {
  TestServer server;
  Device bob;
  const auto dirs = bob.server("s", &server, "bob/laptop");
  bob.create_vault(dirs, "bob's password");
  Hub hub(bob);
  hub.loop.start();
  // Without this wait Ctrl+Enter could meet a vault whose state is not known yet, instead of a
  // locked one.
  ASSERT_TRUE(run_until(hub.loop, [&] { return hub.state_is(0, false); }));
  // Taken before the note exists, so that the wait at the end can tell the note's own Push from
  // earlier ones.
  const std::size_t pushes_before = requests(server, "Push", "notes");

  const ui::WindowId id = hub.host.open_quick_note(hub.loop.context());
  hub.loop.settle();
  auto& w = hub.loop.window(id);
  w.type(w.field(ui::Key(quick_note::kEditorKey)), "Shopping");
  hub.loop.settle();
  w.press("Ctrl+Enter");
  hub.loop.settle();
  // The first Ctrl+Enter saves nothing: the window stays open and asks for the password in place.
  EXPECT_TRUE(w.find_text("The vault is locked. Unlock it to save the note."));
  EXPECT_TRUE(w.find_text("Unlock and save"));
  EXPECT_TRUE(hub.loop.is_open(id));

  auto field = w.field("quick-note-password");
  EXPECT_EQ(w.focused().id(), field.id());
  w.type(field, "bob's password");
  w.press("Enter");
  hub.loop.settle();
  // Unlocking and saving run on real workers, so settling the loop once is not enough; the window
  // closing is the sign that the save came through.
  ASSERT_TRUE(run_until(hub.loop, [&] { return !hub.loop.is_open(id); }));
  EXPECT_FALSE(hub.hub().quick_note);

  // Opens the database file a second time, so the checks below read what was written to disk and
  // not what the hub holds in memory.
  auto store = sync::LocalStore::open(dirs.data / "notes.db");
  ASSERT_TRUE(store);
  auto rows = store->list("notes");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // Has to be an ASSERT: the next check indexes the first byte, which an empty body does not have.
  ASSERT_FALSE(rows->front().body.empty());
  EXPECT_EQ(rows->front().body[0], 0x80);
  auto keys = pass::app::vault_keys(hub.hub().pass, 0);
  ASSERT_TRUE(keys);
  // Opening takes the row's id along with its body and the vault keys, so the id stored beside the
  // note has to belong to it.
  auto opened = notes::note::open_item(false, rows->front().body, notes::seal_keys::Private{*keys},
                                       rows->front().id);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::get<notes::Note>(opened->item).text.view(), "Shopping");

  // The comparison is for equality: with 0 pushes counted before, exactly 1 ends the wait, and a
  // note sent twice between two looks would time out.
  ASSERT_TRUE(run_until(hub.loop, [&] {
    return requests(server, "Push", "notes") == pushes_before + 1;
  })) << "the one-shot sync sends the note";
  // The server the note went to is the next quick note's.
  EXPECT_EQ(hub.hub().pass.shell.device.settings.quick_note_server, "s");
  // Read back from the settings file, since the check above would pass even if the choice were
  // kept in memory only.
  auto kept = pass::device::DeviceSettings::read(hub.hub().pass.shell.device.path);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->quick_note_server, "s");
}

// Alice locks a note into bob's padlock and puts it into his "inbox" on the server.
void send_padlocked_note(const TestServer& server, const client::ServerDirs& dirs,
                         std::string_view text) {
  auto connected = dirs.connect(server.address());
  ASSERT_TRUE(connected) << base::error_chain(connected.error());
  auto& to_bob = connected->connection;
  auto padlocks = to_bob.padlocks();
  ASSERT_TRUE(padlocks);
  // Bob's padlock is on the server only after his hub has sent SetPadlock, so callers must wait
  // for that request before calling this.
  auto entry = std::ranges::find(*padlocks, std::string("bob"), &proto::PadlockEntry::user);
  ASSERT_NE(entry, padlocks->end());
  // One id serves both the lock and the inbox entry; the two calls below must get the same one.
  auto id = proto::ItemId::random();
  ASSERT_TRUE(id);
  notes::Note note;
  note.text = base::SecretString(text);
  note.created = note.modified = 5;
  // The order is encode, pad, lock: the padding ends up inside the lock.
  auto locked = vault::padlock::lock_item(entry->padlock, vault::labels::kSentNoteV2, *id,
                                          notes::note::pad(notes::note::encode_note(note)));
  ASSERT_TRUE(locked);
  // The marker byte stays outside the lock, in front of it.
  wire::Bytes body{notes::kLockedMarker};
  body.insert(body.end(), locked->begin(), locked->end());
  ASSERT_TRUE(to_bob.send_to_inbox("bob", *id, body));
}

// Follows two notifications through one running hub: first a note that arrives in the inbox, then
// a device that turns up in a later server status. Both must carry the label the page shows.
TEST(HubTick, AReceivedNoteAndANewDeviceAreToldOfWithTheServersLabel) {
  TestServer server;
  Device bob, alice, phone;
  const auto dirs = bob.server("a", &server, "bob/laptop");
  (void)bob.server("b", nullptr, "");  // a second server: the titles name the first
  bob.create_vault(dirs, "pw");
  const auto alice_dirs = alice.server("s", &server, "alice/laptop");

  Hub hub(bob);
  hub.loop.start();
  hub.unlock(0, "pw");
  // Alice can lock a note for bob only once his unlocked hub has published his padlock.
  ASSERT_TRUE(run_until(hub.loop, [&] { return requests(server, "SetPadlock", "") > 0; }));

  send_padlocked_note(server, alice_dirs, "Plan\nmeet at noon");
  ASSERT_TRUE(hub.hub().notes[0].nudge);
  // Sent after the note is in the inbox, so that the round it starts has something to find. The
  // ASSERT above guards the dereference.
  ASSERT_TRUE(hub.hub().notes[0].nudge->send({}));
  ASSERT_TRUE(run_until(hub.loop, [&] { return !hub.notifications().empty(); }));
  // Taken from the page instead of written out, so the texts below are compared with whatever
  // label the hub itself uses.
  const std::string label = hub.hub().slots[0].page.server_label();
  EXPECT_FALSE(label.empty());
  auto shown = hub.notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "alice sent you a note on " + label);
  EXPECT_EQ(shown[0].body, "\u201cPlan\u201d is in your Inbox in tovarn notes.");
  EXPECT_TRUE(shown[0].actions.empty());
  EXPECT_FALSE(shown[0].expiry);

  // Filed into bob's own notes; the one-shot sync and the next inbox round follow.
  ASSERT_TRUE(run_until(hub.loop, [&] { return requests(server, "Push", "notes") > 0; }));

  // A second device of bob's: the next status the Server page gets names it. The page applies
  // statuses only when the home window draws it; the tick keeps them.
  ASSERT_TRUE(run_until(hub.loop, [&] {
    return std::ranges::any_of(hub.hub().slots[0].page.kept_replies, [](const ConnectionReply& r) {
      return r.is<ConnectionReply::Status>();
    });
  }));
  // Allowed only after a status without the phone has arrived. If the phone were already in the
  // first status, there would be no change to report. The phone itself never connects; its key is
  // enough.
  const auto phone_dirs = phone.server("s", nullptr, "");
  auto key = phone_dirs.device_key();
  ASSERT_TRUE(key);
  ASSERT_TRUE(server.admin({"allow", proto::to_string(key->public_key), "bob/phone"}));
  // Names no user; it is sent because a request makes the connection worker refresh at once, which
  // brings the next status without waiting for its timer.
  hub.hub().slots[0].page.send(ConnectionRequest::ShowDevicesOf{});
  ASSERT_TRUE(run_until(hub.loop, [&] { return hub.notifications().size() == 2; }));
  shown = hub.notifications();
  // The note's notification is still on screen at index 0, so the device's is at index 1.
  EXPECT_EQ(shown[1].title, "New device \"phone\" on " + label);
  // Only the two ends of the body are compared; the name between them is left open.
  EXPECT_TRUE(shown[1].body.starts_with("Added by ")) << shown[1].body;
  EXPECT_TRUE(shown[1].body.ends_with(". tovarn hub's Server page lists your devices."));
  EXPECT_EQ(hub.hub().pass.active.label, label) << "the account label follows the server";
}

// The label of one of the hub's tray items as the desktop shows it; empty when it is not there.
std::string tray_label(ui::desktop::fakes::FakeDesktop& desktop, std::uint32_t hub_item) {
  const auto& shown = desktop.tray().shown();
  if (!shown) return {};
  // The menu mixes kinds of entries; those that are not a TrayItem are passed over, and the item
  // is found by the id the hub gives it.
  for (const auto& entry : shown->menu)
    if (const auto* item = std::get_if<ui::desktop::TrayItem>(&entry);
        item && item->id == pass::background::hub_entry_id(hub_item))
      return item->label;
  return {};
}

// Two clocks are at work here. The pause and the hourly expiry follow the loop's clock, which the
// test moves or compares by hand, while the age of a clip is measured in real Unix milliseconds.
TEST(HubTick, APauseEndsOnTimeAndOldClipsExpireOncePerHour) {
  TestServer server;
  Device bob;
  const auto dirs = bob.server("s", &server, "bob/laptop");
  bob.create_vault(dirs, "pw");
  Hub hub(bob);
  hub.hub().pass.shell.device.settings.clips_days = 0;  // counts as one day
  hub.loop.start();

  history::toggle_pause(hub.hub().clips, hub.hub(), hub.loop.context());
  // The pause is toggled outside any window event, so the loop needs a wake before the tick runs
  // and the tray label changes.
  hub.loop.context().waker().wake();
  hub.loop.settle();
  EXPECT_EQ(tray_label(hub.desktop, 4), "Resume clips");
  // Stops at 14:59 of the pause, where it must still hold; the single second added below reaches
  // 15:00 exactly and ends it.
  hub.loop.advance(15min - 1s);
  EXPECT_EQ(tray_label(hub.desktop, 4), "Resume clips");
  hub.loop.advance(1s);
  EXPECT_FALSE(hub.hub().clips.paused_until);
  EXPECT_EQ(tray_label(hub.desktop, 4), "Pause clips for 15 minutes");

  hub.unlock(0, "pw");
  // This expiry must happen before the clips are added. It sets last_expiry, which keeps the next
  // ticks from removing the old clip too early.
  ASSERT_TRUE(hub.hub().clips.last_expiry) << "the first tick with an unlocked store expires";
  auto keys = pass::app::vault_keys(hub.hub().pass, 0);
  ASSERT_TRUE(keys);
  auto store = tovarn::clips::open_store(dirs.data / "clips.db");
  ASSERT_TRUE(store);
  // With clips_days counted as one day the limit is 86,400,000 ms. The clip aged 25 hours
  // (90,000,000 ms) is past it and the one aged 23 hours (82,800,000 ms) is not.
  const auto now_ms = static_cast<std::uint64_t>(proto::unix_time_ms());
  auto text = [](std::string_view t) {
    return tovarn::clips::ClipContent(tovarn::clips::content::Text{base::SecretString(t)});
  };
  ASSERT_TRUE(
      tovarn::clips::add(*store, *keys, text("yesterday"), "laptop", now_ms - 25 * 3600 * 1000));
  ASSERT_TRUE(
      tovarn::clips::add(*store, *keys, text("today"), "laptop", now_ms - 23 * 3600 * 1000));
  // A failed listing gives 99, which matches neither of the counts expected below, so an error
  // cannot pass for an empty store.
  auto count = [&] {
    auto list = tovarn::clips::list(*store, *keys);
    return list ? list->clips.size() : std::size_t{99};
  };

  // The loop's time stands still until advance is called, so the same value can be compared after
  // the ticks below.
  const ui::Instant now = hub.loop.now();
  hub.hub().clips.last_expiry = now - 3599s;
  hub.loop.context().waker().wake();
  hub.loop.settle();
  EXPECT_EQ(count(), 2u) << "less than an hour since the last expiry";
  EXPECT_EQ(hub.hub().clips.last_expiry, now - 3599s);

  // Exactly one hour is enough: 3599 s left both clips alone, 3600 s expires the older one and
  // moves last_expiry to the tick's own time.
  hub.hub().clips.last_expiry = now - 3600s;
  hub.loop.context().waker().wake();
  hub.loop.settle();
  EXPECT_EQ(count(), 1u) << "the 25-hour-old clip went";
  EXPECT_EQ(hub.hub().clips.last_expiry, now);
}

// An empty label drops the " on ..." part from the title of a received note. The device text is
// given a label here and names it.
TEST(HubTick, NotificationTextsWithOneServer) {
  const auto note = tick::received_note("alice", "Plan", "");
  EXPECT_EQ(note.title, "alice sent you a note");
  EXPECT_EQ(note.body, "\u201cPlan\u201d is in your Inbox in tovarn notes.");
  const auto device = tick::new_device("phone", "home", "bob");
  EXPECT_EQ(device.title, "New device \"phone\" on home");
  EXPECT_EQ(device.body, "Added by bob. tovarn hub's Server page lists your devices.");
}

}  // namespace
}  // namespace tovarn::hub
