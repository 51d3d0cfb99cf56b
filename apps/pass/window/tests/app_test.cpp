// The vault window's state in the headless loop: the server slots and their indexes, the notes
// program's pairing files, a vault's states on real workers against the test server, and what
// the apps subscribed to keys hear.

#include "tovarn/pass/app.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tovarn/agent/tokens.hpp"
#include "tovarn/pass/pairing.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/desktop/fakes/clipboard.hpp"
#include "tovarn/ui/testing/loop.hpp"
#include "tovarn/vault/items.hpp"
#include "tovarn/vault/record.hpp"

namespace tovarn::pass {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovarn::testing::TempDir;
using tovarn::testing::TestServer;

constexpr vault::KdfParams kFast{8192, 1, 1};
constexpr std::string_view kNoClipboard = "the clipboard opens as tovarn hub starts";

// Binary mode keeps each byte, the final newline included, which the token's size check counts. A
// file that cannot be opened reads as empty.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The mode as stat(1) prints it, so the check does not share this program's view of the file.
std::string mode_of(const fs::path& path) {
  // The quotes keep a path with spaces as one word for the shell.
  std::string command = "stat -c %a '" + path.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[64];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // The exit status is stat's own, so a missing file fails here with the command shown, not just
  // as an empty mode.
  EXPECT_EQ(::pclose(pipe), 0) << command;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string state_name(const ServerVault& v) {
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        // Unlocked is what remains after the three tests, so a state added to the variant would
        // also be called "Unlocked" until it gets its own branch.
        if constexpr (std::is_same_v<S, VaultState::Looking>) return "Looking";
        if constexpr (std::is_same_v<S, VaultState::NoVault>) return "NoVault";
        if constexpr (std::is_same_v<S, VaultState::Locked>) return "Locked";
        return "Unlocked";
      },
      v.state.kind);
}

// One device: a profile and data folder with server folders in them.
struct Device {
  // Declared before the profile, whose paths come from it, so the folder is made first and removed
  // last. A Device has to outlive the apps that use its files.
  TempDir temp;
  client::Profile profile{temp / "config", temp / "data"};

  // A server folder; with a server, this folder's device is allowed there as `who` (USER/DEVICE).
  ServerStart server(const std::string& name, const TestServer* on = nullptr,
                     const std::string& who = "ann/one") {
    client::ServerDirs dirs = profile.server(name);
    EXPECT_TRUE(dirs.create_config_dir());
    fs::create_directories(dirs.data);
    // Without a server the folder gets no address and no allowed key, which is enough for tests of
    // local state.
    if (on) {
      auto key = dirs.device_key();
      EXPECT_TRUE(key);
      // The key is allowed before the address is stored, so the server already knows the device
      // when a worker first connects.
      EXPECT_TRUE(on->admin({"allow", proto::to_string(key->public_key), who}));
      EXPECT_TRUE(dirs.set_address(on->address()));
    }
    return {name, "Server " + name, dirs, PassFiles::locate(dirs.data, temp / "data")};
  }
};

PassApp make_app(std::vector<ServerStart> starts) {
  auto app = pass_app_new(std::move(starts), kFast, std::string(kNoClipboard));
  // The ASSERT macros return without a value and cannot be used in a function that returns an app,
  // so the failure is recorded with its whole error chain.
  if (!app) ADD_FAILURE() << base::error_chain(app.error());
  return std::move(*app);
}

// The hub's part around the vault window: it starts the workers, applies every slot's events on
// each tick and draws the active lock form's fields, as the main view will.
class Host final : public ui::App {
 public:
  // Keeps a reference only: tests declare the app first, then the host, then the loop, so that
  // each outlives what refers to it.
  explicit Host(PassApp& a) : app(a) {}
  PassApp& app;
  // Set by start, so a test has to start the loop before it draws or types in this window.
  ui::WindowId main;

  void start(ui::Context& ctx) override {
    servers::start_workers(app, ctx);
    main = ctx.open_window({.title = "tovarn pass", .width = 960, .height = 640});
  }
  void tick(ui::Context& ctx) override {
    // Every slot gets its turn, not just the one on show, so a vault in the background also moves
    // on. The subscribers are told after the loop, when all slots are up to date.
    for (std::uint64_t i : servers::indexes(app))
      servers::with_slot(app, i, [&](PassApp& a) { (void)servers::worker_events(a, ctx); });
    servers::refresh_apps(app);
  }
  void view(ui::WindowContext&, ui::Builder& b) override {
    LockForm* form = app.active.form();
    if (!form) return;
    // The names given here are the ones tests look fields up by. The repeat field exists only on a
    // form that asks for the password twice.
    form->password.view(b, b.root(), "password");
    if (form->repeat) form->repeat->view(b, b.root(), "repeat");
  }
};

// Runs the loop until `done` holds, on the workers' wake-ups.
template <class F>
bool run_until(ui::testing::HeadlessLoop& loop, F done, std::chrono::seconds limit = 60s) {
  // A steady clock keeps the limit right when the system time is changed.
  const auto end = std::chrono::steady_clock::now() + limit;
  // Work already pending is handled first, so a condition it fulfils needs no wait.
  loop.settle();
  // The condition is tested before the deadline, so success during the last wait still counts.
  // Each wait is limited to 500 ms so that the deadline is seen even if no worker wakes the loop.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    (void)loop.wait(500ms);
  }
  return true;
}

std::string notice_text(const ServerVault& v) {
  const auto* l = v.state.get_if<VaultState::Locked>();
  const auto* n = v.state.get_if<VaultState::NoVault>();
  // Only these two states have a form to read here. Any other state gives the same empty text as a
  // form without a notice, so an empty result does not tell them apart.
  const LockForm* f = l ? &l->form : n ? &n->form : nullptr;
  return f && f->notice.text ? *f->notice.text : "";
}

// Creates the active slot's vault through its form, once the first pass found none.
void create_vault(ui::testing::HeadlessLoop& loop, Host& host, std::string_view password) {
  // A failed ASSERT in this helper leaves the helper only; the calling test goes on with its next
  // line.
  ASSERT_TRUE(run_until(loop, [&] { return host.app.active.state.is<VaultState::NoVault>(); }));
  // The form came with the state change, so it has to be drawn once before its fields can be found
  // by name.
  loop.context().request_redraw(host.main);
  loop.settle();
  auto& w = loop.window(host.main);
  // Both fields get the same text because submit_create refuses two that differ.
  w.type(w.field("password"), password);
  w.type(w.field("repeat"), password);
  loop.settle();
  app::submit_create(host.app, loop.context(), w.state());
  // Submitting only hands the work over; the vault is open when the worker's answer has been
  // applied. If that fails, the form's notice explains why.
  ASSERT_TRUE(run_until(loop, [&] { return host.app.active.unlocked(); }))
      << notice_text(host.app.active);
}

TEST(Servers, IndexesStatesAndTheNotesPairingAtStart) {
  Device device;
  std::vector<ServerStart> starts;
  for (const char* name : {"s0", "s1", "s2"}) starts.push_back(device.server(name));
  {
    // The block closes the store before the app starts on the same database.
    auto store = sync::LocalStore::open(starts[0].files.db);
    ASSERT_TRUE(store);
    // The content does not matter: an item under the key's id in the private namespace is enough
    // for s0 to start as Locked, while s1 and s2, without one, start as Looking.
    const std::uint8_t body[] = {1, 2, 3};
    ASSERT_TRUE(store->insert(vault::kPrivateNamespace, vault::format::kKeyItemId, body));
  }
  // Left out of the app's starting list; it is added and removed further down to see which index
  // it gets.
  const ServerStart extra = device.server("s3");
  PassApp app = make_app(starts);

  std::vector<std::string> states;
  for (const ServerVault* v : servers::vaults_in_order(app)) states.push_back(state_name(*v));
  EXPECT_EQ(states, (std::vector<std::string>{"Locked", "Looking", "Looking"}));
  EXPECT_EQ(servers::indexes(app), (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(app.active.index, 0u);
  EXPECT_EQ(servers::summaries(app)[0].state, SummaryState(SummaryState::Locked{}));
  EXPECT_EQ(servers::summaries(app)[1].label, "Server s1");

  // Locked: only the palette and Quit; no worker yet, so no "Sync now".
  app::update_actions(app);
  std::vector<std::uint32_t> enabled;
  for (const ui::Action& a : app.actions->actions())
    if (a.enabled) enabled.push_back(a.id);
  EXPECT_EQ(enabled, (std::vector<std::uint32_t>{8, 9}));
  EXPECT_EQ(app.menu_revision, app.actions->revision());

  // No notes.pass: a new token, and pass.apps holds exactly its line.
  const fs::path token_file = starts[0].files.notes_token;
  EXPECT_EQ(mode_of(token_file), "600");
  const std::string token = file_text(token_file);
  // 64 characters of token and a newline. The line in pass.apps is those 64 characters, a space
  // and the name.
  ASSERT_EQ(token.size(), 65u);
  EXPECT_EQ(token.back(), '\n');
  EXPECT_EQ(file_text(starts[0].files.apps), token.substr(0, 64) + " tovarn notes\n");
  EXPECT_TRUE(app::notes_link_status(app).is<NotesLink::Connected>());

  // No worker yet: a command goes nowhere, and an unlock says so on the form.
  EXPECT_FALSE(servers::send_command(app, VaultCommand::SyncNow{}));
  EXPECT_EQ(app.active.sync, SyncStatus(SyncStatus::Failed{"the background worker stopped"}));
  servers::unlock(app, base::SecretString("pw"));
  EXPECT_EQ(notice_text(app.active), "The background worker stopped; restart tovarn pass.");
  // If busy stayed set, the form would go on waiting for an answer that no worker will send.
  EXPECT_FALSE(app.active.form()->busy);

  // This loop is never started; it only supplies the context that add_server takes.
  Host host(app);
  ui::testing::HeadlessLoop loop(host);
  auto add = [&] {
    auto index = servers::add_server(app, loop.context(), extra);
    EXPECT_TRUE(index) << base::error_chain(index.error());
    // No slot here has index 99, so a failed add also fails the comparison at the call.
    return index.value_or(99);
  };
  // A new index is one past the highest in use, and gaps are not filled. From 0, 1, 2, removing 1
  // leaves 0 and 2, so the next is 3. With 2 and 3 gone only 0 is left, so the next is 1.
  servers::remove(app, 1);
  EXPECT_EQ(add(), 3u);
  servers::remove(app, 2);
  servers::remove(app, 3);
  EXPECT_EQ(add(), 1u);
  EXPECT_EQ(servers::indexes(app), (std::vector<std::uint64_t>{0, 1}));

  // Removing the active slot shows the first of the others; the last slot stays.
  app.login_dialog.emplace("Delete this login?", "", std::vector<std::string>{"Cancel", "Delete"},
                           0);
  // Selecting the slot already on show changes nothing, so its open dialog stays. Removing that
  // slot does switch vaults, and the dialog goes with the vault it asked about.
  servers::select(app, app.active.index);
  EXPECT_TRUE(app.login_dialog.has_value());
  servers::remove(app, 0);
  EXPECT_EQ(app.active.index, 1u);
  EXPECT_FALSE(app.login_dialog.has_value());
  servers::remove(app, 1);
  EXPECT_EQ(servers::indexes(app), std::vector<std::uint64_t>{1});
}

TEST(Servers, StartFailures) {
  EXPECT_EQ(base::error_chain(pass_app_new({}, kFast, std::string()).error()),
            "tovarn pass needs a server's vault");

  Device device;
  ServerStart start = device.server("s");
  // An ofstream does not create missing folders, so the parent has to exist first.
  fs::create_directories(start.files.apps.parent_path());
  // The temporary stream closes at the end of the statement, so the line is on disk before the app
  // reads it.
  std::ofstream(start.files.apps) << "no-space-here\n";
  auto bad = pass_app_new({start}, kFast, std::string());
  ASSERT_FALSE(bad);
  // The path appears twice: once from the step that was reading the file, and once from the
  // parser, which adds the line number.
  EXPECT_EQ(base::error_chain(bad.error()), "reading " + start.files.apps.string() + ": " +
                                                start.files.apps.string() +
                                                " line 1: expected a token and a name");

  // The user turned the notes program off: nothing about it is touched.
  fs::remove(start.files.apps);
  // This setting is read at start. Without it the same start would write a token and a pass.apps,
  // as the first test shows.
  std::ofstream(start.files.device) << R"({"notes_disconnected": true})";
  PassApp app = make_app({start});
  EXPECT_FALSE(fs::exists(start.files.notes_token));
  EXPECT_FALSE(fs::exists(start.files.apps));
}

TEST(VaultStates, CreateUnlockAndAWrongPasswordOnRealWorkers) {
  TestServer server;
  Device first;
  PassApp app = make_app({first.server("s", &server)});
  // The app knows nothing of the server's vault until a worker's first pass has ended, so it
  // cannot offer to create one yet.
  EXPECT_EQ(state_name(app.active), "Looking");
  Host host(app);
  ui::testing::HeadlessLoop loop(host);
  loop.start();
  ASSERT_TRUE(run_until(loop, [&] { return app.active.state.is<VaultState::NoVault>(); }));

  loop.context().request_redraw(host.main);
  loop.settle();
  auto& w = loop.window(host.main);
  struct Case {
    std::string_view password, repeat, notice;
  };
  // The first case breaks both rules, being empty and different from its repeat, and so shows that
  // the empty password is reported first.
  for (const Case& c : {Case{"", "typed", "Choose a master password."},
                        Case{"one", "two", "The two passwords differ."}}) {
    w.type(w.field("password"), c.password);
    w.type(w.field("repeat"), c.repeat);
    loop.settle();
    app::submit_create(app, loop.context(), w.state());
    // Checked straight after submitting, with no wait: both refusals come from the form itself and
    // never reach the worker.
    EXPECT_EQ(notice_text(app.active), c.notice);
    EXPECT_FALSE(app.active.form()->busy);
    // Leaves empty fields for the next case, and for create_vault after the last one.
    app.active.form()->password.clear(w.state());
    app.active.form()->repeat->clear(w.state());
  }
  create_vault(loop, host, "correct horse");

  // The padlock and the shared keyring follow within a few passes.
  auto logged = [&](std::string_view kind) {
    // The server's own log is the witness. Entries answered with "Error" do not count, an entry
    // without a reply does, and a keyring has to be published at generation 1.
    for (const auto& entry : server.log())
      if (entry["kind"] == kind && entry.value("reply", "") != "Error" &&
          (kind != "PublishKeyring" || entry.value("generation", 0) == 1))
        return true;
    return false;
  };
  ASSERT_TRUE(run_until(loop, [&] {
    return logged("SetPadlock") && logged("PublishKeyring") &&
           fs::exists(app.active.files.shared_copy);
  }));
  EXPECT_EQ(mode_of(app.active.files.shared_copy), "600");
  EXPECT_TRUE(app.active.view()->shared_key_flags.padlock_at_hand);
  // The hub's lookups by index: a copy of the keyring, the padlock; nothing for another index.
  auto keys = app::vault_keys(app, 0);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->generation(), 1u);
  EXPECT_FALSE(app::vault_keys(app, 7).has_value());
  auto padlock = app::account_padlock(app, 0);
  // Two layers: the outer one tells whether the lookup worked, the inner one whether there is a
  // padlock. For the unknown index 7 the lookup works and finds none.
  ASSERT_TRUE(padlock);
  EXPECT_TRUE(padlock->has_value());
  EXPECT_FALSE(app::account_padlock(app, 7)->has_value());

  // Unlocked with nothing opened: no copies; "Sync now" waits while a pass runs.
  for (bool syncing : {false, true}) {
    // Set by hand, and no tick runs before the check, so no worker event can replace it.
    app.active.sync = syncing ? SyncStatus(SyncStatus::Syncing{}) : SyncStatus::Synced{};
    app::update_actions(app);
    std::vector<std::uint32_t> enabled;
    for (const ui::Action& a : app.actions->actions())
      if (a.enabled) enabled.push_back(a.id);
    // The lists differ by 5 alone, the action that is off during a pass.
    const std::vector<std::uint32_t> want = syncing
                                                ? std::vector<std::uint32_t>{0, 1, 6, 7, 8, 9}
                                                : std::vector<std::uint32_t>{0, 1, 5, 6, 7, 8, 9};
    EXPECT_EQ(enabled, want);
  }
  // A master-password dialog waiting for the worker keeps "New login" and "Settings" off.
  app.active.view()->modal.emplace();
  app.active.view()->modal->kind = ModalScreen::Kind::ChangePassword;
  app.active.view()->modal->password.busy = true;
  app::update_actions(app);
  EXPECT_FALSE(app.actions->enabled(0));
  EXPECT_TRUE(app.actions->enabled(7));
  app.active.view()->modal.reset();

  // Another device of the same account finds the vault and refuses a wrong password.
  Device second;
  // The same user on a second device, so its first pass finds the vault made above and ends in
  // Locked, not NoVault.
  PassApp other = make_app({second.server("s", &server, "ann/two")});
  Host other_host(other);
  ui::testing::HeadlessLoop other_loop(other_host);
  other_loop.start();
  ASSERT_TRUE(run_until(other_loop, [&] { return other.active.state.is<VaultState::Locked>(); }));
  servers::unlock_server(other, 0, base::SecretString("wrong horse"));
  // The form turns busy at once, while the verdict comes later from the worker, so the end of busy
  // marks the answer.
  EXPECT_TRUE(other.active.form()->busy);
  ASSERT_TRUE(run_until(other_loop, [&] { return !other.active.form()->busy; }));
  EXPECT_EQ(state_name(other.active), "Locked");
  EXPECT_EQ(notice_text(other.active), "Wrong master password.");
  using A = ui::testing::HeadlessLoop::Announcement;
  // Calling back() on an empty list is undefined, so the test has to stop here if nothing was
  // announced.
  ASSERT_FALSE(other_loop.announcements().empty());
  EXPECT_EQ(other_loop.announcements().back(),
            (A{"Wrong master password.", ui::Urgency::Assertive}));

  // Locking announces too, and drops the view.
  servers::lock_all(app, loop.context());
  EXPECT_EQ(state_name(app.active), "Locked");
  EXPECT_EQ(loop.announcements().back(), (A{"The vault is locked.", ui::Urgency::Polite}));
}

TEST(VaultStates, LockingAndTheEndClearACopiedSecretStillOnTheClipboard) {
  using Clip = ui::desktop::fakes::FakeClipboard;
  // Counts over the clipboard's whole history, so the expected numbers add up through the test: 1,
  // still 1, then 2.
  auto cleared = [](const Clip& board) {
    return std::count_if(board.calls().begin(), board.calls().end(), [](const Clip::Call& c) {
      return std::holds_alternative<Clip::Cleared>(c);
    });
  };
  Device device;
  // Declared outside the block because the app keeps a pointer to it and still uses it while being
  // destroyed.
  Clip board([](ui::desktop::Event) {});
  {
    PassApp app = make_app({device.server("s")});
    app::set_clipboard(app, &board);
    Host host(app);
    ui::testing::HeadlessLoop loop(host);
    auto copy = [&](std::string_view secret) {
      ASSERT_TRUE(board.write_secret(base::SecretString(secret)));
      // The app is given the same secret that went to the clipboard, since it clears only what it
      // can recognise as its own. The 20 s are not over when the locks below happen, so the lock
      // does the clearing.
      app.copied_secret = CopiedSecret{base::SecretString(secret), loop.now() + 20s};
    };
    copy("hunter2");
    servers::lock(app, loop.context());
    EXPECT_EQ(cleared(board), 1);
    EXPECT_FALSE(app.copied_secret.has_value());

    // Another program's copy since then stays.
    copy("hunter3");
    board.other_copies_text("from elsewhere");
    servers::lock(app, loop.context());
    EXPECT_EQ(cleared(board), 1);

    copy("hunter4");
  }
  // Nothing locked the vault after the third copy; the end of the block cleared it.
  EXPECT_EQ(cleared(board), 2);
}

// What one subscription heard, in order, as "Keys 1", "Locked" or "Vaults".
struct Subscriber {
  base::Receiver<agent::Response> answers;
  // Takes what has arrived without waiting and empties the queue, so each call returns only what
  // is new since the last one. Let the loop settle first, or an answer may still be on its way.
  std::vector<agent::Response> heard() {
    std::vector<agent::Response> out;
    while (auto r = answers.try_recv()) out.push_back(std::move(*r));
    return out;
  }
};

Subscriber subscribe(PassApp& app, bool vaults) {
  auto [reply, answers] = base::channel<agent::Response>();
  // The notes program's entry, written when the app started; at() throws if there is no pairing.
  base::SecretString token = app.apps.entries.at(0).token;
  agent::Request request = vaults ? agent::Request(agent::Request::Vaults{token})
                                  : agent::Request(agent::Request::Keys{token});
  // Put straight into the app's list, with no agent connection. The request holds its own copy of
  // the token by now, so the original can be moved.
  app.app_subscriptions.entries.push_back(
      {PendingRequest{std::move(reply), std::move(request)}, std::move(token), vaults});
  return {std::move(answers)};
}

std::string describe(const agent::Response& r) {
  if (const auto* k = r.get_if<agent::Response::Keys>())
    return "Keys " + std::to_string(k->generation);
  if (r.is<agent::Response::Locked>()) return "Locked";
  if (r.is<agent::Response::Vaults>()) return "Vaults";
  if (r.is<agent::Response::Unpaired>()) return "Unpaired";
  // An unexpected answer stays visible as a word, so it fails the comparison and is not lost.
  return "other";
}

std::vector<std::string> describe(const std::vector<agent::Response>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(describe(r));
  return out;
}

TEST(KeySubscribers, HearOfTheFirstVaultAndVaultListsOfEvery) {
  TestServer server;
  Device device;
  // Two different users, so the two servers hold separate vaults with separate keyrings.
  PassApp app =
      make_app({device.server("s0", &server, "ann/one"), device.server("s1", &server, "bob/one")});
  Subscriber keys = subscribe(app, false);
  Subscriber vaults = subscribe(app, true);
  Host host(app);
  ui::testing::HeadlessLoop loop(host);
  loop.start();
  // The list was recorded at start, before anyone subscribed: nothing is news yet.
  EXPECT_TRUE(vaults.heard().empty());

  create_vault(loop, host, "first");
  loop.settle();
  const auto first_keys = keys.heard();
  ASSERT_EQ(describe(first_keys), std::vector<std::string>{"Keys 1"});
  // Copied for the last check, where generation numbers alone cannot tell the two vaults apart.
  const std::string first_ring(first_keys[0].get_if<agent::Response::Keys>()->keyring.view());

  servers::lock_all(app, loop.context());
  // Subscribers are told in the host's tick, and the wake-up is what makes one run after a call
  // from outside the loop.
  loop.context().waker().wake();
  loop.settle();
  EXPECT_EQ(describe(keys.heard()), std::vector<std::string>{"Locked"});
  servers::lock_all(app, loop.context());
  loop.context().waker().wake();
  loop.settle();
  // The second lock changed nothing, and only changes are sent.
  EXPECT_TRUE(keys.heard().empty());

  (void)vaults.heard();
  // create_vault works on the active slot, so the second one has to be selected first.
  servers::select(app, 1);
  create_vault(loop, host, "second");
  loop.settle();
  // A keys subscriber follows the first vault only, even while that one is locked and another is
  // open.
  EXPECT_TRUE(keys.heard().empty());
  const auto lists = vaults.heard();
  // Several lists may have been sent on the way; the last one shows the final state.
  ASSERT_FALSE(lists.empty());
  const auto& list = lists.back().get_if<agent::Response::Vaults>()->vaults;
  ASSERT_EQ(list.size(), 2u);
  // Generation and keyring keep their defaults: a locked vault is listed by server and name,
  // without keys.
  EXPECT_EQ(list[0], (agent::VaultKeys{.server = "s0", .name = "Server s0"}));
  EXPECT_EQ(list[1].server, "s1");
  EXPECT_EQ(list[1].generation, 1u);
  EXPECT_TRUE(list[1].keyring.has_value());

  servers::unlock_server(app, 0, base::SecretString("first"));
  ASSERT_TRUE(run_until(loop, [&] { return servers::slot(app, 0).unlocked(); }));
  loop.settle();
  // Generation 1 was sent before, but Locked came in between, so the same keys are news again.
  EXPECT_EQ(describe(keys.heard()), std::vector<std::string>{"Keys 1"});

  // Both at generation 1: the second vault's keys are news once the first server goes.
  servers::remove(app, 0);
  loop.context().waker().wake();
  loop.settle();
  const auto after = keys.heard();
  ASSERT_EQ(describe(after), std::vector<std::string>{"Keys 1"});
  // Both answers read "Keys 1", so only the keyring itself proves that these belong to the second
  // vault.
  EXPECT_NE(std::string(after[0].get_if<agent::Response::Keys>()->keyring.view()), first_ring);
}

TEST(KeySubscribers, ToHexAndUnpairedApps) {
  // 0x00 and 0x10 check that zeros are kept in both places, so each byte gives two digits; 0xab
  // checks for lower case.
  const std::uint8_t bytes[] = {0x00, 0xab, 0x10};
  EXPECT_EQ(to_hex(bytes).view(), "00ab10");
  EXPECT_EQ(to_hex({}).view(), "");

  Device device;
  PassApp app = make_app({device.server("s")});
  Subscriber keys = subscribe(app, false);
  ASSERT_TRUE(app::disconnect_notes(app));
  // No loop exists in this test: disconnect_notes itself sends the answer before it drops the
  // subscription.
  EXPECT_EQ(describe(keys.heard()), std::vector<std::string>{"Unpaired"});
  EXPECT_TRUE(app.app_subscriptions.entries.empty());
  EXPECT_FALSE(fs::exists(app.notes_token_path));
  EXPECT_TRUE(app::notes_link_status(app).is<NotesLink::NotConnected>());
  EXPECT_TRUE(app.shell.device.settings.notes_disconnected);
  ASSERT_TRUE(app::disconnect_notes(app));  // the token file is gone already
  ASSERT_TRUE(app::connect_notes(app));
  EXPECT_TRUE(app::notes_link_status(app).is<NotesLink::Connected>());
  EXPECT_FALSE(app.shell.device.settings.notes_disconnected);

  // The pairing is still in place; only the token file is spoilt, which shows that the status
  // reads the file anew.
  std::ofstream(app.notes_token_path) << "not a token\n";
  const auto status = app::notes_link_status(app);
  ASSERT_TRUE(status.is<NotesLink::Error>());
  // Only the start is compared, so the wording of the reason may change.
  EXPECT_TRUE(status.get_if<NotesLink::Error>()->text.starts_with(
      "reading " + app.notes_token_path.string() + ": "));
}

}  // namespace
}  // namespace tovarn::pass
