// The Server page with channel ends the test holds in place of the worker: its texts, its
// tables, what it keeps of the worker's replies, and what each action sends or shows.

#include "tovarn/hub/server_page.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "page_host.hpp"
#include "tovarn/testing/test_server.hpp"
#include "tovarn/ui/desktop/fakes/desktop.hpp"
#include "tovarn/ui/testing/loop.hpp"

namespace tovarn::hub {
namespace {

namespace fs = std::filesystem;
using testing::PageHost;
using testing::shown_texts;
using testing::shows;
using testing::toast_texts;
using tovarn::testing::TempDir;
using Urgency = ui::Urgency;
using Announcement = ui::testing::HeadlessLoop::Announcement;

// Consecutive bytes from the seed, so the hex text of a key can be written out by hand in the
// expectations. Past 255 the value wraps to 0; the highest seed used, 0xe0, ends exactly at 0xff.
proto::PublicKey key_of(std::uint8_t seed) {
  proto::PublicKey k;
  for (std::size_t i = 0; i < k.bytes.size(); ++i) k.bytes[i] = static_cast<std::uint8_t>(seed + i);
  return k;
}

// Binary mode keeps line ends as given. The stream is a temporary, so the file is flushed and
// closed before the function returns. The folder must already exist, because a stream does not
// create one.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Without a last_seen the page shows the device as "Offline, never seen", which gives tests a text
// that does not depend on the clock.
proto::Device device(std::string user, std::string name, std::uint8_t seed,
                     std::optional<std::uint64_t> last_seen = std::nullopt) {
  return {.user = std::move(user),
          .name = std::move(name),
          .key = key_of(seed),
          .added = 1,
          .added_by = "alice/laptop",
          .last_seen = last_seen};
}

proto::User user(std::string name, bool admin = false, bool disabled = false) {
  proto::User u;
  u.name = std::move(name);
  u.role = admin ? proto::Role::Admin : proto::Role::Member;
  u.disabled = disabled;
  return u;
}

// The values are fixed, so a test can compare what the page parsed from the code with the invite
// the code was made from.
proto::Invite make_invite() {
  proto::Invite invite;
  invite.address = "127.0.0.1:7710";
  invite.name = "home";
  invite.server_key = key_of(5);
  return invite;
}

// Comparing sent() with a one-element list checks two things at once: that the request is right
// and that nothing else went out with it.
std::vector<ConnectionRequest> just(ConnectionRequest request) {
  return {std::move(request)};
}

// A status as alice's laptop would get it. The user list is filled for an admin alone, and the
// round trip of 1250 microseconds is what the banner shows as "1.2 ms".
ServerStatus connected_status(bool admin = false) {
  ServerStatus s;
  s.address = "127.0.0.1:7710";
  s.welcome = "alice/laptop";
  s.user = "alice";
  s.device = "laptop";
  s.server_name = "home";
  s.admin = admin;
  s.devices = {device("alice", "laptop", 1), device("alice", "phone", 2)};
  if (admin) s.users = {user("alice", true), user("bob"), user("carol", false, true)};
  s.round_trip = std::chrono::microseconds(1250);
  s.server_key = key_of(9);
  return s;
}

// ---- the small texts

TEST(DefaultDeviceName, HostNameFileToDeviceName) {
  TempDir dir;
  struct Case {
    std::optional<std::string> file;  // none: no file
    std::string name;
  };
  // White space at the ends is dropped, and inside the name each such character becomes its own
  // dash, so two blanks give two dashes. Shell characters stay, since quoting is left to
  // allow_command. A name with nothing left falls back to the default, as a missing file does.
  const Case cases[] = {
      {"laptop\n", "laptop"},
      {"my  host\n", "my--host"},
      {"  \tbox \r\n", "box"},
      {"a\u00a0b\u3000c", "a-b-c"},  // every Unicode white space, not only ASCII
      {"a$(b)", "a$(b)"},
      {"", "NAME"},
      {" \n\n", "NAME"},
      {std::nullopt, "NAME"},
  };
  for (const Case& c : cases) {
    fs::path path = dir / "hostname";
    // The cases share one path, so the previous file has to go first. Otherwise the last case
    // would read the blank text of the one before it and not a missing file.
    fs::remove(path);
    if (c.file) write_file(path, *c.file);
    EXPECT_EQ(default_device_name(path), c.name) << c.file.value_or("(no file)");
  }
}

// The line is pasted into a shell on the server; the shell must hand the name over as it is.
TEST(AllowCommand, NamesReachTheShellUnchanged) {
  const proto::PublicKey key = key_of(1);
  const std::string hex = proto::to_string(key);
  // A name of letters, digits, dashes, underscores and dots needs no quotes and is left bare.
  EXPECT_EQ(allow_command(key, "my-host_2.lan"), "tovarn-admin allow " + hex + " my-host_2.lan");
  // In single quotes the shell does not expand $(b); bare, it would run b as a command.
  EXPECT_EQ(allow_command(key, "a$(b)"), "tovarn-admin allow " + hex + " 'a$(b)'");
  // A single quote cannot stand inside single quotes. The text is 'it'\''s' once C++ has read the
  // literal: close the quotes, add an escaped quote, open them again.
  EXPECT_EQ(allow_command(key, "it's"), "tovarn-admin allow " + hex + " 'it'\\''s'");

  // The names cover a command separator, both forms of command substitution, a blank, both quotes,
  // a backslash, bytes outside ASCII, a variable and a wildcard.
  for (std::string name : {"my-host_2.lan", "a$(b)", "it's", "a;b", "`id`", "x y", "\"q\"", "'",
                           "a\\b", "ünï", "$HOME", "*"}) {
    // A stand-in for the admin tool that prints the name argument it got.
    std::string script = "tovarn_admin() { printf '%s' \"$3\"; }; " + allow_command(key, name);
    // A POSIX function name cannot hold a dash, so the call is renamed to match the function. The
    // search finds the call and not the definition, which is already spelled with an underscore;
    // 12 is the length of the name replaced. The arguments are then allow, the key and the name,
    // which makes the name $3.
    script.replace(script.find("tovarn-admin"), 12, "tovarn_admin");
    TempDir dir;
    // The line goes through a file because popen hands its command to a shell of its own. Passed
    // directly, the line would be parsed twice and the quoting under test would be used up by the
    // first shell.
    write_file(dir / "line.sh", script);
    std::string command = "/bin/sh " + (dir / "line.sh").string();
    // The pointer closes the pipe with pclose, also when an assertion leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string got;
    std::array<char, 256> buf{};
    // fread returns 0 at the end of the output, which ends the loop. A short read adds just the n
    // bytes it got. The function prints no newline, so the text must equal the name exactly.
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe.get()))
      got.append(buf.data(), n);
    EXPECT_EQ(got, name);
  }
}

// A key has 32 bytes: a group is four of them, or eight hex digits, and four groups make a line.
// Leading zeros are kept, as the all-zero key shows.
TEST(KeyHex, TwoLinesOfFourGroups) {
  const struct {
    proto::PublicKey key;
    std::string text;
  } cases[] = {
      {proto::PublicKey{},
       "00000000 00000000 00000000 00000000\n00000000 00000000 00000000 00000000"},
      {key_of(0), "00010203 04050607 08090a0b 0c0d0e0f\n10111213 14151617 18191a1b 1c1d1e1f"},
      {key_of(0xe0), "e0e1e2e3 e4e5e6e7 e8e9eaeb ecedeeef\nf0f1f2f3 f4f5f6f7 f8f9fafb fcfdfeff"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_hex(c.key), c.text);
}

TEST(Presence, FromLastSeen) {
  constexpr std::int64_t now = 1'700'000'000'000;
  // The same instant twice, because presence takes the current time as signed while last_seen is
  // unsigned.
  constexpr std::uint64_t n = now;
  // The cases sit on both sides of each limit: 120,000 ms ends Online and 86,400,000 ms ends Away.
  // Ages round down, so 3,599,999 ms is 59 min. A last_seen of 0 is a real time, 1,700,000,000,000
  // / 86,400,000 = 19675 whole days ago; an absent value alone means never seen.
  const struct {
    std::optional<std::uint64_t> seen;
    Presence presence;
  } cases[] = {
      {std::nullopt, {"Offline, never seen", ui::Role::Error}},
      {n, {"Online", ui::Role::Success}},
      {n + 3'600'000, {"Online", ui::Role::Success}},  // another device's clock runs ahead
      {n - 119'999, {"Online", ui::Role::Success}},
      {n - 120'000, {"Away, seen 2 min ago", ui::Role::Warning}},
      {n - 3'599'999, {"Away, seen 59 min ago", ui::Role::Warning}},
      {n - 3'600'000, {"Away, seen 1 h ago", ui::Role::Warning}},
      {n - (23 * 60 + 59) * 60'000ull, {"Away, seen 23 h ago", ui::Role::Warning}},
      {n - 86'400'000, {"Offline, seen 1 day ago", ui::Role::Error}},
      {n - 2 * 86'400'000 + 1, {"Offline, seen 1 day ago", ui::Role::Error}},
      {n - 2 * 86'400'000, {"Offline, seen 2 days ago", ui::Role::Error}},
      {0, {"Offline, seen 19675 days ago", ui::Role::Error}},
  };
  for (const auto& c : cases) EXPECT_EQ(presence(c.seen, now), c.presence) << c.seen.value_or(0);
}

// ---- the page with the test as its worker

class PageTest : public ::testing::Test {
 protected:
  // The empty host name file makes the default device name "NAME", so the tests do not depend on
  // the machine they run on. The page is not built here, so that a test can first write the files
  // it should read.
  void SetUp() override {
    write_file(dir_ / "hostname", "");
    fs::create_directories(config_);
  }

  // Builds the page from the folder as it is now, starts the loop and attaches the test's ends.
  void open(bool attach = true) {
    // Reads the folder at this moment, so files written later have no effect on the page. An
    // assertion that fails in here leaves this helper and not the calling test.
    auto made = ServerPage::create(config_, config_, &desktop_.board(), dir_ / "hostname");
    ASSERT_TRUE(made) << base::error_chain(made.error());
    // Built from the inside out: the host works on the page in page_ and the loop on the host, so
    // the page must be in its final place before the other two are made.
    page_.emplace(std::move(*made));
    host_ = std::make_unique<PageHost>(*page_);
    loop_ = std::make_unique<ui::testing::HeadlessLoop>(*host_);
    loop_->start();
    if (attach) {
      // The page gets the sending end for requests and the receiving end for replies; the test
      // keeps the opposite ends. Attaching comes after the loop has started, and with a known
      // address it sends a Connect straight away.
      auto [req_tx, req_rx] = base::channel<ConnectionRequest>();
      auto [rep_tx, rep_rx] = base::channel<ConnectionReply>();
      requests_.emplace(std::move(req_rx));
      replies_.emplace(std::move(rep_tx));
      page_->attach_worker(std::move(req_tx), std::move(rep_rx));
    }
  }

  ui::testing::WindowDriver& w() { return loop_->window(host_->window); }

  // What the page sent since the last call.
  std::vector<ConnectionRequest> sent() {
    // Takes what is queued without waiting. Some tests call this and ignore the result, to drop
    // earlier requests before the step they check. It needs a page opened with a worker, since
    // requests_ is empty otherwise.
    std::vector<ConnectionRequest> out;
    while (auto r = requests_->try_recv()) out.push_back(std::move(*r));
    return out;
  }

  // Replies as the worker sends them: the loop is woken, takes them on its tick and applies
  // them in the frame's update.
  void reply(std::vector<ConnectionReply> replies) {
    // The whole batch is queued before the loop is woken, so the page meets the replies together.
    // That matters because a newer status in a batch replaces an older one.
    for (auto& r : replies) ASSERT_TRUE(replies_->send(std::move(r)));
    loop_->waker().wake();
    loop_->settle();
  }

  void click(std::string_view text) {
    // Takes the first match when a text is on the page more than once; tests that need a later one
    // look it up by key. Settling afterwards lets the checks see the page as it is after the
    // click.
    auto target = w().try_find_text(text);
    ASSERT_TRUE(target) << "no \"" << text << "\" on the page";
    w().click(target);
    loop_->settle();
  }

  void type(const ui::Key& field, std::string_view text) {
    auto f = w().field(field);
    // Emptied first, so the given text replaces the content instead of being added to it. Focus is
    // in the field afterwards, which the tests that press Enter next rely on.
    w().state().set_text(f.id(), "");
    w().type(f, text);
    loop_->settle();
  }

  // The order of these members matters. config_ is computed from dir_, and destruction runs
  // backwards: the loop goes before the host it drives, the host before its page, and the page
  // before the desktop whose clipboard it points to.
  TempDir dir_;
  fs::path config_ = dir_ / "servers" / "0123456789abcdef";
  ui::desktop::fakes::FakeDesktop desktop_;
  // Empty until open() has built the page, and so are the pointers and channel ends below.
  std::optional<ServerPage> page_;
  std::unique_ptr<PageHost> host_;
  std::unique_ptr<ui::testing::HeadlessLoop> loop_;
  std::optional<base::Receiver<ConnectionRequest>> requests_;
  std::optional<base::Sender<ConnectionReply>> replies_;
};

TEST_F(PageTest, BuildsFromTheFolderFiles) {
  // Blanks and line ends around the address, name and key must not reach the fields, so the files
  // are written with some.
  write_file(config_ / "server.addr", "  192.168.1.10:7710\n");
  write_file(config_ / "name", "home\n");
  write_file(config_ / "server.pub", proto::to_string(key_of(3)) + "\n");
  open();
  EXPECT_EQ(page_->address, "192.168.1.10:7710");
  EXPECT_EQ(page_->server_name, "home");
  EXPECT_EQ(page_->pinned_key, key_of(3));
  EXPECT_EQ(page_->default_device_name, "NAME");
  EXPECT_FALSE(page_->focus_address);
  // The folder had no device key, so building the page made one.
  EXPECT_TRUE(fs::exists(config_ / "device.key"));
  // Attaching a worker to a page with an address connects it at once.
  auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], ConnectionRequest{ConnectionRequest::Connect{"192.168.1.10:7710"}});
  EXPECT_EQ(page_->server_label(), "home");
}

TEST_F(PageTest, AFolderFileThatDoesNotReadMakesNoPage) {
  write_file(config_ / "server.pub", "not a key\n");
  // Called directly and not through open(), which asserts success. An unreadable pin has to be an
  // error: taken as no pin, it would let the next connection accept whatever key the server
  // presents.
  auto made = ServerPage::create(config_, config_, std::string("none"), dir_ / "hostname");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().is<client::ClientError::MalformedPin>())
      << base::error_chain(made.error());
}

TEST_F(PageTest, AnEmptyFolderShowsTheServerJoinAndThisDeviceCards) {
  open();
  EXPECT_TRUE(sent().empty());  // no address: nothing to connect to
  EXPECT_EQ(page_->server_label(), "the server");
  // The full list is compared, in page order, so an extra card or a stray text fails as well as a
  // missing one. What stands in the input fields is not part of it and is checked separately
  // below.
  const auto texts = shown_texts(w());
  const std::vector<std::string> expected = {
      "Server",
      "Connect",
      "Join with an invite code below, or enter your server's address and connect.",
      "Join with an invite code",
      "An admin of the server makes one, or another device of yours: on its Server page, with "
      "Invite a device.",
      "Join",
      "This device",
      "Its public key identifies it to this server.",
      key_hex(page_->device_key),
      "Copy key",
  };
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(w().field("address").placeholder(), "Address, e.g. 192.168.1.10 or myserver:7710");
  EXPECT_EQ(w().field("invite").placeholder(), "Invite code, tovarn1-...");
  EXPECT_EQ(w().field("device-name").text(), "NAME");
  EXPECT_EQ(w().focused().id(), w().field("address").id());  // focused once, on the first view
  EXPECT_FALSE(page_->focus_address);
}

TEST_F(PageTest, JoinFormChecksBeforeSending) {
  open();
  // Enter on an empty code.
  w().focus(w().field("invite"));
  w().press("Enter");
  loop_->settle();
  EXPECT_EQ(page_->join_error, "Paste the invite code first");
  EXPECT_TRUE(shows(w(), "Paste the invite code first"));

  // The prefix differs from the right one in a single digit, so a check for "tovarn" alone would
  // let it through to the parser.
  type("invite", "tovarn2-abc");
  w().press("Enter");
  loop_->settle();
  EXPECT_EQ(page_->join_error, "This is not a tovarn invite code (one starts with tovarn1-)");

  // A good code, but the name field emptied.
  proto::Invite invite = make_invite();
  base::SecretString code;
  invite.fmt(code);
  type("invite", code.view());
  // The name counts as empty because it is trimmed before the check.
  type("device-name", "  ");
  w().press("Enter");
  loop_->settle();
  EXPECT_EQ(page_->join_error, "Enter a name for this device");
  // None of the three refused attempts may have sent a request. The check also leaves the queue
  // empty for the join below.
  EXPECT_TRUE(sent().empty());

  // Enter in both fields of one batch joins once, with the trimmed name.
  type("device-name", " laptop ");
  // Both presses happen before the loop settles, so the page handles them in one update. The first
  // starts the join, and the second must find it already under way.
  w().focus(w().field("invite"));
  w().press("Enter");
  w().focus(w().field("device-name"));
  w().press("Enter");
  loop_->settle();
  auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  auto* join = requests[0].get_if<ConnectionRequest::Join>();
  ASSERT_TRUE(join);
  // The page parsed the typed code back into the same invite, so formatting and parsing agree.
  EXPECT_EQ(join->invite, invite);
  EXPECT_EQ(join->device_name, "laptop");
  EXPECT_FALSE(page_->join_error);
  EXPECT_TRUE(page_->joining);
  EXPECT_TRUE(shows(w(), "Joining..."));

  // The join fails: its text lands in the form, first letter upper-cased.
  reply({ConnectionReply::Done{ActionOutcome::Failed{"server error: invitation expired"}}});
  // The failure ends the join, and that flag is what decides where the next failure is shown: in
  // the form during a join, as a toast otherwise.
  EXPECT_FALSE(page_->joining);
  EXPECT_EQ(page_->join_error, "Server error: invitation expired");
  EXPECT_TRUE(toast_texts(*page_).empty());
  // The same reply outside a join is a toast.
  reply({ConnectionReply::Done{ActionOutcome::Failed{"ß is not allowed"}}});
  // Upper-casing has to follow Unicode and not work byte by byte: the one letter at the start
  // becomes two, "SS".
  EXPECT_EQ(toast_texts(*page_), std::vector<std::string>{"SS is not allowed"});
}

TEST_F(PageTest, ConnectWritesTheAddressFirst) {
  open();
  // The address field is still empty. The page reports this in two places, the notice on the page
  // and the short status line, and sends nothing.
  click("Connect");
  EXPECT_EQ(page_->notice, "Enter the server's address, e.g. 192.168.1.10");
  EXPECT_EQ(page_->status_line(),
            std::pair(ui::BannerKind::Error, std::string("The server address is not valid")));
  EXPECT_TRUE(sent().empty());

  type("address", " 10.0.0.2:7710 ");
  w().press("Enter");
  loop_->settle();
  EXPECT_FALSE(page_->notice);
  EXPECT_EQ(page_->address, "10.0.0.2:7710");
  EXPECT_EQ(sent(), just(ConnectionRequest::Connect{"10.0.0.2:7710"}));
  // The file is read back to show that the trimmed address was stored, so the next start connects
  // to the same server.
  std::ifstream in(config_ / "server.addr");
  std::string written;
  std::getline(in, written);
  EXPECT_EQ(written, "10.0.0.2:7710");

  // A folder that cannot be written keeps the address and sends nothing.
  fs::remove_all(config_);
  // A plain file in place of the folder makes the write fail whatever rights the test runs with.
  // As the write comes before the change of address and the request, neither of those may happen.
  write_file(config_, "a file where the folder was");
  type("address", "10.0.0.3");
  click("Connect");
  EXPECT_EQ(page_->address, "10.0.0.2:7710");
  EXPECT_TRUE(sent().empty());
  ASSERT_EQ(toast_texts(*page_).size(), 1u);
}

TEST_F(PageTest, KeepsDevicesKnownAndQueuesNewOnes) {
  open();
  const fs::path known = config_ / "devices.known";
  ServerStatus first = connected_status();
  reply({first});
  // With no list of known devices there is nothing to compare with, and announcing would name
  // every device the user already has. The status just fills the file.
  EXPECT_TRUE(page_->new_devices.empty());  // the first status announces nothing
  ASSERT_TRUE(fs::exists(known));
  std::ifstream in(known);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One key in hex per line, in the order of the status. Keys are stored and not names.
  EXPECT_EQ(text, proto::to_string(key_of(1)) + "\n" + proto::to_string(key_of(2)) + "\n");

  // An unchanged list leaves the file alone.
  fs::last_write_time(known, fs::last_write_time(known) - std::chrono::hours(1));
  // The file is now an hour old, so a rewrite would show even where the file system keeps coarse
  // times. The time is read back because the file system may have rounded it.
  const auto old_time = fs::last_write_time(known);
  reply({first});
  EXPECT_EQ(fs::last_write_time(known), old_time);
  EXPECT_TRUE(page_->new_devices.empty());

  ServerStatus more = first;
  // Key 7 is not in the file, which holds keys 1 and 2, so this device is queued as new and the
  // file is rewritten with it.
  more.devices.push_back(device("alice", "desk", 7));
  reply({more});
  ASSERT_EQ(page_->new_devices.size(), 1u);
  EXPECT_EQ(page_->new_devices[0].name, "desk");
  EXPECT_NE(fs::last_write_time(known), old_time);

  // Joining forgets the list, so the first status after it announces nothing again.
  page_->new_devices.clear();
  // After joining, the old list could belong to another server, and comparing with it would
  // announce the devices of the new one. The tablet below is unknown too, yet it is not queued.
  reply({ConnectionReply::Done{ActionOutcome::Joined{"127.0.0.1:7710", "", "alice", "laptop"}}});
  EXPECT_FALSE(fs::exists(known));
  more.devices.push_back(device("alice", "tablet", 8));
  reply({more});
  EXPECT_TRUE(page_->new_devices.empty());
  EXPECT_TRUE(fs::exists(known));
}

TEST_F(PageTest, AppliesEveryResultButOnlyTheNewestStatus) {
  open();
  // The older status has its own welcome text, so it would show up in the announcements if it were
  // applied.
  ServerStatus older = connected_status();
  older.welcome = "alice/old";
  ServerStatus newer = connected_status();
  ASSERT_TRUE(replies_->send(older));
  ASSERT_TRUE(replies_->send(ConnectionReply::Done{ActionOutcome::Revoked{"phone"}}));
  ASSERT_TRUE(replies_->send(ConnectionReply::Done{ActionOutcome::Message{"bob is an admin now"}}));
  ASSERT_TRUE(replies_->send(newer));
  ASSERT_TRUE(replies_->send(ConnectionReply::Done{ActionOutcome::Failed{"server error: no"}}));
  // Called directly, before the loop is woken, to look at the replies between being taken and
  // being applied.
  ASSERT_TRUE(page_->take_replies());
  ASSERT_EQ(page_->kept_replies.size(), 4u);  // three results and the newer status
  // Of the five replies the older status is dropped and the rest keep their order: revoked,
  // message, newer status, failure. That puts the newer status at index 2.
  EXPECT_EQ(page_->kept_replies[2], ConnectionReply{newer});
  loop_->waker().wake();
  loop_->settle();
  EXPECT_TRUE(page_->kept_replies.empty());
  // Results are not merged as statuses are: each one becomes a toast, in the order it was sent.
  EXPECT_EQ(
      toast_texts(*page_),
      (std::vector<std::string>{"Revoked \"phone\"", "bob is an admin now", "Server error: no"}));
  EXPECT_EQ(page_->status, ConnectionReply{newer});
  const std::vector<Announcement> said = {
      {"Connected to 127.0.0.1:7710 as \"alice/laptop\"", Urgency::Polite}};
  EXPECT_EQ(loop_->announcements(), said);
  EXPECT_TRUE(shows(w(), "Connected to 127.0.0.1:7710 as \"alice/laptop\" (1.2 ms)"));
  EXPECT_TRUE(shows(w(), "You are alice here, a member; this device is \"laptop\"."));
  // The same status again is not said again.
  reply({ConnectionReply::Connecting{"127.0.0.1:7710"}, newer});
  EXPECT_EQ(loop_->announcements().size(), 1u);
}

TEST_F(PageTest, StatusTextsAndAnnouncements) {
  open();
  const std::string addr = "10.0.0.9:7710";
  // The cases run in this order on one page and lean on each other. The fourth is silent because
  // the third has just said the same text, and its "home" was learned from the connected status in
  // the second, as the later replies carry no name.
  const struct {
    ConnectionReply reply;
    // Decides how an unknown device is explained: without a pinned key it has not joined yet, with
    // one it was removed from the server.
    bool pinned;
    // The short form from status_line(), with its banner kind; the page itself shows the longer
    // text in banner.
    std::pair<ui::BannerKind, std::string> line;
    // Empty when the reply must not be announced. Urgency follows the problem: errors interrupt,
    // while a connection or an unknown device waits its turn.
    std::optional<Announcement> said;
    std::string banner;
  } cases[] = {
      {ConnectionReply::Connecting{addr},
       false,
       {ui::BannerKind::Info, "Connecting to 10.0.0.9:7710..."},
       std::nullopt,
       "Connecting to 10.0.0.9:7710..."},
      {connected_status(),
       false,
       {ui::BannerKind::Success, "Connected to home as \"alice/laptop\""},
       Announcement{"Connected to 127.0.0.1:7710 as \"alice/laptop\"", Urgency::Polite},
       "Connected to 127.0.0.1:7710 as \"alice/laptop\" (1.2 ms)"},
      {ConnectionReply::Unreachable{addr, ConnectProblem::UnknownDevice{}},
       false,
       {ui::BannerKind::Warning, "10.0.0.9:7710 does not know this device yet"},
       Announcement{"10.0.0.9:7710 does not know this device yet", Urgency::Polite},
       "10.0.0.9:7710 does not know this device yet. Join with an invite code below, or run "
       "this on the server, then connect again:"},
      {ConnectionReply::Unreachable{addr, ConnectProblem::UnknownDevice{}},
       true,
       {ui::BannerKind::Warning, "Removed from home"},
       std::nullopt,  // the same text as before
       "This device was removed from home. To use it again, join with a new invite code below."},
      {ConnectionReply::Unreachable{addr, ConnectProblem::KeyMismatch{key_of(1), key_of(2)}},
       true,
       {ui::BannerKind::Error, "10.0.0.9:7710 presented a different key"},
       Announcement{"10.0.0.9:7710 presented a different key than the pinned one",
                    Urgency::Assertive},
       "10.0.0.9:7710 presented a different key than the pinned one. If you reinstalled the "
       "server, forget the pinned key. Otherwise someone may be intercepting the connection."},
      {ConnectionReply::Unreachable{addr, ConnectProblem::Disabled{}},
       true,
       {ui::BannerKind::Error, "Your user on home is disabled"},
       Announcement{"Your user on 10.0.0.9:7710 is disabled", Urgency::Assertive},
       "Your user on home is disabled. An admin can enable it again; your data stays on the "
       "server."},
      {ConnectionReply::Unreachable{addr, ConnectProblem::Failed{"connection refused"}},
       true,
       {ui::BannerKind::Error, "Cannot reach 10.0.0.9:7710"},
       Announcement{"Could not reach 10.0.0.9:7710: connection refused", Urgency::Assertive},
       "Could not reach 10.0.0.9:7710: connection refused. Retrying every 30 s."},
  };
  EXPECT_EQ(page_->status_line(),
            std::pair(ui::BannerKind::Warning, std::string("No server set up yet")));
  // Set on the page directly, which sends no request, so the status line can be checked between
  // having an address and connecting.
  page_->address = addr;
  EXPECT_EQ(page_->status_line(),
            std::pair(ui::BannerKind::Info, std::string("Not connected to 10.0.0.9:7710")));
  for (const auto& c : cases) {
    if (c.pinned)
      page_->pinned_key = key_of(1);
    else
      page_->pinned_key.reset();
    // Announcements pile up over the whole test, so each case looks at how many its own reply
    // added.
    const std::size_t said_before = loop_->announcements().size();
    reply({c.reply});
    EXPECT_EQ(page_->status_line(), c.line);
    EXPECT_TRUE(shows(w(), c.banner)) << c.banner;
    if (c.said) {
      ASSERT_EQ(loop_->announcements().size(), said_before + 1) << c.line.second;
      EXPECT_EQ(loop_->announcements().back(), *c.said);
    } else {
      EXPECT_EQ(loop_->announcements().size(), said_before) << c.line.second;
    }
  }
}

TEST_F(PageTest, UnknownDeviceOffersTheQuotedCommand) {
  // This name becomes the default device name, and it needs quotes in the command shown.
  write_file(dir_ / "hostname", "a$(b)\n");
  open();
  page_->address = "10.0.0.9:7710";
  reply({ConnectionReply::Unreachable{"10.0.0.9:7710", ConnectProblem::UnknownDevice{}}});
  const std::string line = "tovarn-admin allow " + proto::to_string(page_->device_key) + " 'a$(b)'";
  EXPECT_TRUE(shows(w(), line));
  EXPECT_TRUE(w().try_find("invite"));  // the join card stays next to the banner
  click("Copy command");
  const auto& calls = desktop_.board().calls();
  ASSERT_FALSE(calls.empty());
  // std::get throws unless the last clipboard call was a write, so the test also fails if
  // something else came last.
  EXPECT_EQ(std::get<ui::desktop::fakes::FakeClipboard::WroteText>(calls.back()).text, line);
  EXPECT_EQ(toast_texts(*page_), std::vector<std::string>{"Copied the command"});
}

TEST_F(PageTest, KeyMismatchShowsThePresentedKey) {
  open();
  page_->pinned_key = key_of(1);
  page_->address = "10.0.0.9:7710";
  // The first key is the pinned one and the second is what the server presented. Swapped, the page
  // would ask the user to compare the wrong keys.
  reply({ConnectionReply::Unreachable{"10.0.0.9:7710",
                                      ConnectProblem::KeyMismatch{key_of(1), key_of(2)}}});
  auto texts = shown_texts(w());
  auto at = std::find(texts.begin(), texts.end(), "Presented key");
  ASSERT_NE(at, texts.end());
  EXPECT_EQ(*(at + 1), key_hex(key_of(2)));
  EXPECT_EQ(*(at + 2), "Pinned server key");
  EXPECT_EQ(*(at + 3), key_hex(key_of(1)));
  EXPECT_FALSE(w().try_find("invite"));  // known address, no join under way: no join card
}

TEST_F(PageTest, ForgettingThePinnedKey) {
  write_file(config_ / "server.pub", proto::to_string(key_of(3)));
  write_file(config_ / "server.addr", "10.0.0.9:7710");
  open();
  // Drops the Connect that attaching sent for the stored address, so the checks below see just
  // what the dialog causes.
  sent();
  click("Forget...");
  ASSERT_TRUE(page_->forget_key_dialog);
  EXPECT_TRUE(shows(w(), "Forget the server's key?"));
  EXPECT_TRUE(shows(w(),
                    "The next connection trusts whatever key the server presents. Only do "
                    "this after reinstalling the server."));
  // Forget is the main button here, whereas the dialog for revoking a device puts that weight on
  // Cancel.
  EXPECT_EQ(w().find_text("Forget").look(), ui::ButtonLook::Primary);
  click("Cancel");
  EXPECT_FALSE(page_->forget_key_dialog);
  EXPECT_TRUE(fs::exists(config_ / "server.pub"));
  EXPECT_TRUE(sent().empty());

  click("Forget...");
  click("Forget");
  EXPECT_FALSE(page_->forget_key_dialog);
  EXPECT_FALSE(page_->pinned_key);
  EXPECT_FALSE(fs::exists(config_ / "server.pub"));
  // Forgetting also connects again at once, without a second click. With the pin gone from both
  // the page and the folder, that connection no longer fails on the old key.
  EXPECT_EQ(sent(), just(ConnectionRequest::Connect{"10.0.0.9:7710"}));
  EXPECT_FALSE(shows(w(), "Pinned server key"));
}

TEST_F(PageTest, ForgettingThePinWithoutAnAddressOnlyUnpins) {
  write_file(config_ / "server.pub", proto::to_string(key_of(3)));
  open();
  click("Forget...");
  click("Forget");
  EXPECT_FALSE(fs::exists(config_ / "server.pub"));
  // There is no stored address here, so removing the pin has no connection to follow it.
  EXPECT_TRUE(sent().empty());
}

TEST_F(PageTest, RevokingAndDeletingAskFirst) {
  // The pin matters further down: with it, an unknown-device reply means that this device was
  // removed, which brings up the question about its data.
  write_file(config_ / "server.pub", proto::to_string(key_of(3)));
  open();
  reply({connected_status()});
  EXPECT_TRUE(shows(w(), "laptop (this device)"));
  EXPECT_TRUE(shows(w(), "Offline, never seen. Added by alice/laptop."));
  // The laptop is the device the page runs on and offers no such button, so this text belongs to
  // the phone.
  click("Revoke...");  // only the phone has one
  ASSERT_TRUE(page_->revoke_dialog);
  EXPECT_TRUE(shows(w(), "Revoke \"phone\"?"));
  EXPECT_TRUE(shows(w(),
                    "It can no longer sync with the server. What it holds stays on it; to "
                    "use it again, it needs a new invite."));
  EXPECT_EQ(w().find_text("Cancel").look(), ui::ButtonLook::Primary);
  click("Revoke");
  EXPECT_EQ(sent(), just(ConnectionRequest::Revoke{"phone"}));
  reply({ConnectionReply::Done{ActionOutcome::Revoked{"phone"}}});
  EXPECT_EQ(toast_texts(*page_), std::vector<std::string>{"Revoked \"phone\""});

  // Removed from the server: the data question, which the server's answer alone never raises.
  reply({ConnectionReply::Unreachable{"127.0.0.1:7710", ConnectProblem::UnknownDevice{}}});
  // The flag is a request to whoever owns the page; the page does not delete the data itself. It
  // is raised by confirming the dialog and not by the server's reply, so a server cannot wipe a
  // device by rejecting it.
  EXPECT_FALSE(page_->forget_requested);
  EXPECT_TRUE(shows(w(), "What it got from home, logins, notes and clips, is still on it."));
  click("Delete it here...");
  EXPECT_TRUE(shows(w(), "Delete home's data from this device?"));
  EXPECT_TRUE(shows(w(),
                    "Its logins, notes and clips on this device are deleted now, and the "
                    "vault locks. The server keeps its own copy: with a new invite, this "
                    "device gets them back."));
  click("Cancel");
  EXPECT_FALSE(page_->forget_requested);
  click("Delete it here...");
  click("Delete");
  EXPECT_TRUE(page_->forget_requested);

  // From here the test acts as the owner: it takes the request by clearing the flag and then
  // reports how the deletion went. Text means a failure and leaves data_deleted unset; nullopt
  // means success.
  page_->forget_requested = false;
  page_->report_wipe(loop_->context(), std::string("clips.db: permission denied"));
  EXPECT_FALSE(page_->data_deleted);
  page_->report_wipe(loop_->context(), std::nullopt);
  EXPECT_TRUE(page_->data_deleted);
  EXPECT_EQ(toast_texts(*page_).back(), "Deleted home's logins, notes and clips from this device");
  // Index 1, since the toast for the revoked phone is still first and the success comes last.
  EXPECT_EQ(toast_texts(*page_).at(1), "Could not delete all of it: clips.db: permission denied");
  // The reports were made outside the loop, so it has to be woken to draw the changed banner.
  loop_->waker().wake();
  loop_->settle();
  EXPECT_TRUE(shows(w(), "home's logins, notes and clips are deleted here."));
  EXPECT_FALSE(shows(w(), "Delete it here..."));
}

TEST_F(PageTest, CopyingShowsWhyItCouldNot) {
  open();
  click("Copy key");
  EXPECT_EQ(
      std::get<ui::desktop::fakes::FakeClipboard::WroteText>(desktop_.board().calls().back()).text,
      proto::to_string(page_->device_key));
  // Makes the next write alone fail, as if another program held the clipboard.
  desktop_.board().write_fails.next(ui::desktop::ClipboardError::NotOwner{});
  click("Copy key");
  // The page holds either a clipboard or the reason why it has none, and that reason goes into the
  // toast.
  page_->clipboard = std::string("the clipboard is not open yet");
  click("Copy key");
  EXPECT_EQ(toast_texts(*page_),
            (std::vector<std::string>{"Copied the key",
                                      "Could not copy: another program holds the clipboard",
                                      "Could not copy: the clipboard is not open yet"}));
}

TEST_F(PageTest, OwnInvites) {
  open();
  reply({connected_status()});
  click("Invite a device");
  EXPECT_EQ(sent(), just(ConnectionRequest::Invite{}));
  proto::Invite invite = make_invite();
  base::SecretString code;
  invite.fmt(code);
  // No user is named, so the code is for another device of one's own. With a name, as in the test
  // that adds a user, it is shown among the users instead.
  reply({ConnectionReply::Done{ActionOutcome::Invited{invite, std::nullopt, 0}}});
  EXPECT_TRUE(shows(w(),
                    "On the new device, paste it in tovarn hub's Server page, or run tovarn "
                    "join CODE NAME. It works once, within 24 hours."));
  EXPECT_TRUE(shows(w(), code.view()));
  click("Copy code");
  EXPECT_EQ(
      std::get<ui::desktop::fakes::FakeClipboard::WroteText>(desktop_.board().calls().back()).text,
      code.view());
  // Asking again hides the old code until the new one comes.
  click("Invite a device");
  EXPECT_FALSE(shows(w(), code.view()));
}

TEST_F(PageTest, WorkerGone) {
  open();
  // Dropping the receiving end makes the page's next send fail, which is how it learns that the
  // worker has ended. Replies travel on a channel of their own, so the status below still arrives
  // and stays until the click.
  requests_.reset();  // the worker ended
  reply({connected_status()});
  EXPECT_TRUE(page_->status);
  click("Invite a device");
  EXPECT_FALSE(page_->status);
  EXPECT_EQ(page_->notice, "The connection worker stopped unexpectedly.");
  EXPECT_TRUE(shows(w(), "The connection worker stopped unexpectedly."));
}

TEST_F(PageTest, WithoutAWorkerRequestsAreDropped) {
  // No channels exist in this test, so sent() and reply() cannot be used and the page's own fields
  // are checked.
  open(false);
  click("Connect");  // no address: the notice
  type("address", "10.0.0.9");
  click("Connect");
  // A valid address clears the notice even though the request has nowhere to go; a missing worker
  // is not treated as one that stopped.
  EXPECT_FALSE(page_->notice);
  EXPECT_FALSE(page_->take_replies());
}

// ---- administering users

class UsersTest : public PageTest {
 protected:
  void SetUp() override {
    // The base set-up makes the folder that open() reads, so it has to come first.
    PageTest::SetUp();
    open();
    // Set before the status arrives, since the users stay hidden while the vault is locked.
    page_->vault_unlocked = true;
    reply({connected_status(true)});
  }

  // The worker's next status shows `user`'s devices.
  void show(const std::string& user, std::vector<proto::Device> devices) {
    // The devices travel inside a full status, so the user list has to be in it again; a bare one
    // would replace it with an empty list.
    ServerStatus s = connected_status(true);
    s.shown = ShownDevices{user, std::move(devices)};
    reply({s});
  }

  ui::testing::Widget user_row(std::string_view name) { return w().find(ui::Key("user", name)); }
};

TEST_F(UsersTest, TheListAndOwnDetails) {
  const auto texts = shown_texts(w());
  auto at = std::find(texts.begin(), texts.end(), "Users");
  ASSERT_NE(at, texts.end());
  // Taken from the heading to the end of the page, so the check also covers the order of the cards
  // below the users.
  const std::vector<std::string> card(at, texts.end());
  const std::vector<std::string> expected = {"Users",
                                             "Add member",
                                             "Add admin",
                                             "alice (you)",
                                             "admin",
                                             "bob",
                                             "member",
                                             "carol",
                                             "member, disabled",
                                             "This device",
                                             "Its public key identifies it to this server.",
                                             key_hex(page_->device_key),
                                             "Copy key"};
  EXPECT_EQ(card, expected);

  w().click(user_row("alice"));
  loop_->settle();
  // The click marks the row and asks the worker; the details wait for a status that carries this
  // user's devices.
  EXPECT_EQ(sent(), just(ConnectionRequest::ShowDevicesOf{"alice"}));
  EXPECT_FALSE(shows(w(), "alice's devices"));  // not until the worker has them
  EXPECT_TRUE(user_row("alice").chosen());
  show("alice", connected_status().devices);
  EXPECT_TRUE(shows(w(), "alice's devices"));
  EXPECT_TRUE(shows(w(), "Make member"));
  EXPECT_FALSE(shows(w(), "Disable"));
  EXPECT_FALSE(shows(w(), "Remove..."));
  EXPECT_EQ(w().find_all("rename").size(), 1u);
  EXPECT_EQ(w().field("rename").text(), "alice");
  // The second click closes the details and tells the worker that no user is shown.
  w().click(user_row("alice"));
  loop_->settle();
  EXPECT_EQ(sent(), just(ConnectionRequest::ShowDevicesOf{std::nullopt}));
  EXPECT_FALSE(shows(w(), "alice's devices"));
  // The handle must not outlive the field, or the page would go on reading text from a widget that
  // is gone.
  EXPECT_FALSE(page_->rename_field.valid());
}

TEST_F(UsersTest, AnotherUsersDetails) {
  w().click(user_row("bob"));
  loop_->settle();
  // Drops the request for bob's devices that the click sent.
  sent();
  show("bob", {});
  EXPECT_TRUE(shows(w(), "No devices yet."));
  click("Make admin");
  click("Disable");
  click("Invite a device");  // the first is this user's own; the details' one comes later
  EXPECT_EQ(sent(), (std::vector<ConnectionRequest>{
                        ConnectionRequest::Users{UserAction::SetRole{"bob", true}},
                        ConnectionRequest::Users{UserAction::SetEnabled{"bob", true}},
                        ConnectionRequest::Invite{},
                    }));
  show("bob", {device("bob", "tablet", 4)});
  EXPECT_TRUE(shows(w(), "tablet"));
  click("Revoke...");  // alice's phone comes first
  EXPECT_TRUE(shows(w(), "Revoke \"phone\"?"));
  click("Cancel");
  // Found by the device's key, because "Revoke..." stands on the page for alice's phone as well.
  auto revokes = w().find_all(ui::Key("device", proto::to_string(key_of(4))));
  ASSERT_EQ(revokes.size(), 1u);
  // The button is the last child of the device's row.
  w().click(revokes[0].descendant(ui::Kind::Row).children().back());
  loop_->settle();
  EXPECT_TRUE(shows(w(), "Revoke \"bob/tablet\"?"));
  click("Revoke");
  // Another user's device goes out as a user action with the owner's name, while one's own needs
  // the device name alone.
  EXPECT_EQ(sent(), just(ConnectionRequest::Users{UserAction::RevokeDevice{"bob", "tablet"}}));

  // Renaming: blanks and the same name are refused; a new name follows the details.
  type("rename", "  ");
  click("Rename");
  type("rename", "bob");
  click("Rename");
  EXPECT_EQ(toast_texts(*page_), (std::vector<std::string>{"Enter the user's new name first",
                                                           "Enter the user's new name first"}));
  EXPECT_TRUE(sent().empty());
  type("rename", " robert ");
  click("Rename");
  // The details move to the new name at once, without waiting for the worker. Left on bob, they
  // would match no user in the next status.
  EXPECT_EQ(page_->shown_user, "robert");
  EXPECT_EQ(sent(), just(ConnectionRequest::Users{UserAction::RenameUser{"bob", "robert"}}));
}

TEST_F(UsersTest, RemovingNeedsTheExactName) {
  w().click(user_row("bob"));
  loop_->settle();
  show("bob", {});
  click("Remove...");
  EXPECT_TRUE(shows(w(),
                    "This deletes bob, their devices and all their data on the server. Type "
                    "bob to go on."));
  EXPECT_EQ(w().field("remove-confirm").placeholder(), "bob");
  // Empties the queue, so the check after the wrong name sees just what Remove sent.
  sent();
  // Case counts, so "Bob" does not confirm. The dialog stays open for another try.
  type("remove-confirm", "Bob");
  click("Remove");
  EXPECT_EQ(toast_texts(*page_), std::vector<std::string>{"Type bob to remove them"});
  EXPECT_EQ(page_->removing_user, "bob");
  EXPECT_TRUE(sent().empty());
  click("Cancel");
  EXPECT_FALSE(page_->removing_user);
  EXPECT_FALSE(page_->remove_confirm_field.valid());
  click("Remove...");
  // Blanks around the name are trimmed before the comparison, so this one confirms.
  type("remove-confirm", " bob ");
  click("Remove");
  EXPECT_FALSE(page_->removing_user);
  // The details close along with the dialog, as the user they belong to is being removed.
  EXPECT_FALSE(page_->shown_user);
  EXPECT_EQ(sent(), just(ConnectionRequest::Users{UserAction::RemoveUser{"bob"}}));
}

TEST_F(UsersTest, AddingAUser) {
  click("Add admin");
  EXPECT_EQ(toast_texts(*page_), std::vector<std::string>{"Enter the new user's name first"});
  type("new-user", " dave ");
  w().press("Enter");
  loop_->settle();
  // Enter in the field adds a member, as the false shows; making an admin takes a click on its own
  // button.
  EXPECT_EQ(sent(), just(ConnectionRequest::Users{UserAction::AddUser{"dave", false}}));
  proto::Invite invite = make_invite();
  base::SecretString code;
  invite.fmt(code);
  // This reply names dave, so the code appears with the users and its text speaks of "they" and
  // not of one's own device.
  reply({ConnectionReply::Done{ActionOutcome::Invited{invite, "dave", 0}}});
  EXPECT_EQ(w().field("new-user").text(), "");
  EXPECT_TRUE(shows(w(),
                    "Invite code for a device of dave: they paste it on tovarn hub's Server "
                    "page, or run tovarn join CODE NAME. It works once, within 24 hours."));
  EXPECT_TRUE(shows(w(), code.view()));
  click("Copy code");
  EXPECT_EQ(toast_texts(*page_).back(), "Copied the invite code");
}

TEST_F(UsersTest, ALockedVaultHidesTheUsers) {
  // The status still holds the users, so it is the lock alone that hides them. The flag is set
  // from outside the loop, which therefore has to be woken to draw the page again.
  page_->vault_unlocked = false;
  loop_->waker().wake();
  loop_->settle();
  EXPECT_TRUE(shows(w(), "Unlock the vault to manage the users of this server."));
  EXPECT_FALSE(shows(w(), "Add member"));
  EXPECT_FALSE(page_->new_user_field.valid());
}

}  // namespace
}  // namespace tovarn::hub
