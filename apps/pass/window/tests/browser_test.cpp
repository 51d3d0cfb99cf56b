// The window's answers on the real browser socket: a vault made by the real worker against the
// test server, the real router and main view in the headless loop, the desktop's fakes, and
// clients that speak the socket's frames. Pairing codes, one-time codes and keyrings are checked
// against Python and oathtool.

#include "tovarn/pass/browser.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tovarn/agent/socket.hpp"
#include "tovarn/agent/tokens.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/changes.hpp"
#include "tovarn/pass/hooks.hpp"
#include "tovarn/pass/main_view.hpp"
#include "tovarn/pass/pairing.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/ui/desktop/fakes/desktop.hpp"
#include "tovarn/vault/totp.hpp"
#include "vault_fixture.hpp"

namespace tovarn::pass {
namespace {

using namespace std::chrono_literals;
namespace fakes = ui::desktop::fakes;
using base::SecretString;

// The hub's share for these tests: the real router and main view, the desktop's fakes, and the
// browser socket bound in a temporary folder and served from the start hook.
class Host final : public ui::App, public ui::desktop::Listener {
 public:
  // The folder in `dir` is a member, so it exists before this body binds the socket in it. EXPECT
  // does not stop the test, so the result is checked a second time before std::get, which would
  // throw on the other alternative.
  explicit Host(PassApp& a) : app(a) {
    auto bound = BrowserSocket::bind(socket());
    EXPECT_TRUE(bound && std::holds_alternative<BrowserSocket>(*bound));
    if (bound && std::holds_alternative<BrowserSocket>(*bound))
      app::set_browser_socket(app, std::move(std::get<BrowserSocket>(*bound)));
  }
  PassApp& app;
  // Set in start(), once open_window has put the window's id in the shell; not to be read before
  // the loop has started.
  ui::WindowId main;
  tovarn::testing::TempDir dir;
  fakes::FakeDesktop desktop;

  [[nodiscard]] std::filesystem::path socket() const { return dir / "pass.sock"; }

  // The order matters in the middle: open_window fills `shell.window`, which the next line
  // dereferences. The desktop gets the loop's waker first, so that its events can reach the loop.
  void start(ui::Context& ctx) override {
    app::set_desktop(app, desktop);
    desktop.deliver_to(ctx.waker());
    background::open_window(app, ctx);
    main = *app.shell.window;
    app::start(app, ctx);
  }
  void view(ui::WindowContext& w, ui::Builder& b) override { pass_main_view(app, w.window, b); }
  void update(ui::WindowContext& w, std::span<const ui::Event> events) override {
    pass_router(app, w, events);
  }
  void tick(ui::Context& ctx) override { hooks::tick(app, ctx); }
  void window_opened(ui::WindowContext& w) override { app::window_opened(app, w); }
  void window_shown(ui::WindowContext& w) override { app::window_shown(app, w); }
  void window_closed(ui::Context& ctx, ui::WindowId id, const ui::Geometry& g) override {
    app::window_closed(app, ctx, id, g);
  }
  // Passes on answers to notifications alone; other desktop events are dropped here.
  void desktop_event(ui::Context& ctx, const ui::desktop::Event& event) override {
    if (const auto* e = std::get_if<ui::desktop::NotificationAnswered>(&event))
      hooks::notification_action(app, ctx, e->id, e->action);
  }
};

// One connection to the socket, as the bridge or the notes program holds it.
class Client {
 public:
  // A failed connect is reported but does not end the test; `fd_` then stays empty. The loop is
  // held by reference and must outlive the client, because receive() drives it.
  Client(const std::filesystem::path& socket, ui::testing::HeadlessLoop& loop) : loop_(loop) {
    auto fd = agent::protocol::connect_socket(socket);
    EXPECT_TRUE(fd);
    if (fd) fd_ = std::move(*fd);
  }
  // Writes one frame and returns without running the loop, so the hub sees it only at the next
  // receive() or settle().
  void send(std::string_view json) {
    EXPECT_TRUE(agent::protocol::write_frame(
        fd_.get(), {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}));
  }
  // The next answer, the loop running meanwhile; "eof" when the hub closed the connection, and
  // "none" when nothing came within `limit`.
  std::string receive(std::chrono::milliseconds limit = 30s) {
    // The limit is real time on the steady clock, not the loop's time that a test moves with
    // advance().
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      // The hub that answers runs in this same loop, so each round gives it turns before looking
      // for a frame. A plain blocking read here would wait for an answer nobody is producing.
      loop_.settle();
      pollfd p{fd_.get(), POLLIN, 0};
      // Waits at most 20 ms so the loop gets its next turn soon. A closed connection also makes
      // poll return above zero, and the read below then tells it from a frame.
      if (::poll(&p, 1, 20) > 0) {
        auto frame = agent::protocol::read_frame(fd_.get());
        if (!frame) return "error";
        // The outer result says whether the read worked, the inner one whether there was a frame:
        // an empty inner value is the orderly end of the connection.
        if (!*frame) return "eof";
        return {reinterpret_cast<const char*>((*frame)->data()), (*frame)->size()};
      }
    }
    return "none";
  }
  // Takes the next frame on the connection as the answer. On a subscribed connection that may be a
  // pushed message, so those tests call receive() for pushes first.
  std::string ask(std::string_view json) {
    send(json);
    return receive();
  }

 private:
  ui::testing::HeadlessLoop& loop_;
  base::UniqueFd fd_;
};

// Gives the command's standard output without its trailing newlines, so it compares directly with
// an expected string. The exit status is ignored, and a command that cannot be started gives an
// empty string.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A missing file reads as an empty string, so a comparison with expected content fails rather than
// throws.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The token of the browser that ends up paired: 64 hex digits, which is 32 bytes.
constexpr std::string_view kToken =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// A second well-formed token, for a browser that is asked about or refused but not stored.
constexpr std::string_view kOther =
    "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
// Given both to the vault and to oathtool, whose -b option reads it as base32.
constexpr std::string_view kTotpKey = "JBSWY3DPEHPK3PXP";

// `rest` is ready JSON members without a leading comma, put in unescaped: request("lock", "")
// gives {"type":"lock","token":""}, and a non-empty `rest` follows after a comma.
std::string request(std::string_view type, std::string_view token, std::string_view rest = {}) {
  std::string json =
      "{\"type\":\"" + std::string(type) + "\",\"token\":\"" + std::string(token) + "\"";
  if (!rest.empty()) json += "," + std::string(rest);
  return json + "}";
}

// An empty `totp` means a login without a one-time code, and its fill answer then has no "totp"
// member.
vault::Login login(std::string_view title, std::string_view user, std::string_view password,
                   std::vector<std::string_view> websites, std::string_view totp = {}) {
  vault::Login l;
  l.title = SecretString(title);
  l.username = SecretString(user);
  l.password = SecretString(password);
  for (std::string_view w : websites) l.websites.emplace_back(w);
  l.totp = SecretString(totp);
  return l;
}

struct Link : pass::testing::RealVault<Host> {
  ui::testing::HeadlessLoop& l() { return *loop; }
  Client client() { return Client(host->socket(), *loop); }

  // Writes to the active server's vault, so a test with two servers must select the right one
  // first. The reload brings the new entry into the view's list, which the tests read and the
  // browser's answers are checked against.
  proto::ItemId add(vault::Login entry, bool shared = false) {
    auto id = open::add_login(view(), app->active.store, std::move(entry), shared);
    // The streamed part is evaluated only when the check fails, so error() is not called on a
    // result that holds an id.
    EXPECT_TRUE(id) << to_string(id.error());
    servers::reload(*app, loop->context());
    return *id;
  }
  // Stores the pairing without going through the question, for tests that start from a paired
  // browser. The ASSERT returns from this helper only, not from the calling test.
  void pair_browser(std::string_view token = kToken) {
    ASSERT_TRUE(app->browsers.add(token, "Brave"));
  }
  // As a close the user asked for ends: the next turn brings the desktop in line.
  void close_window() {
    loop->context().close_window(host->main);
    // Carries out the close; the wake that follows asks for one more turn, and the second settle
    // runs it.
    loop->settle();
    (void)loop->waker().wake();
    loop->settle();
  }
  // Copies the texts of the toasts now held; the tests read back() as the newest.
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& n : app->toasts.items()) out.push_back(n.text);
    return out;
  }
  // Counts in the database file with the sqlite3 tool, independent of the view's list, so it shows
  // what was really stored. Deleted rows are left out by their flag. If the tool prints nothing,
  // stoi throws and the test fails.
  int live_pass_items() {
    return std::stoi(run("sqlite3 '" + db().string() +
                         "' \"select count(*) from items where namespace='pass' and deleted=0\""));
  }
};

// The form in which ids stand in the socket's JSON, without a server index.
std::string hex(const proto::ItemId& id) {
  return proto::to_string(id);
}

// ---- pairing

TEST(BrowserNames, AreStrippedTrimmedAndNeverEmpty) {
  struct Case {
    std::string_view asked, shown;
  };
  // Control characters are removed, not turned into spaces: "Bra\nve" becomes "Brave", and the
  // last case loses its line break, so a name cannot start a new line in the question. U+0085
  // shows that this covers controls beyond ASCII. Outer blanks go too, and when nothing remains
  // the name is "A browser".
  for (const Case& c : std::initializer_list<Case>{
           {"  Bra\nve ", "Brave"},
           {"Brave", "Brave"},
           {"", "A browser"},
           {" \t ", "A browser"},
           {"\n\x1b\x7f", "A browser"},
           {"Fire\rfox\u0085", "Firefox"},
           {"Code 123 456.\nAllow", "Code 123 456.Allow"},
       })
    EXPECT_EQ(browser::pairing_name(c.asked), c.shown) << c.asked;
}

// The whole text must be ASCII digits after at most one plus; leading zeros are fine, so "007" is
// 7. The largest 64-bit value, 18446744073709551615, is taken and the next number is refused
// instead of wrapping to 0. The Arabic digit one is refused as well.
TEST(VaultIndexes, TakeDigitsWithOnePlusAndNoOverflow) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> index;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"0", 0},
           {"1", 1},
           {"+1", 1},
           {"007", 7},
           {"18446744073709551615", 18446744073709551615ULL},
           {"18446744073709551616", std::nullopt},
           {"99999999999999999999", std::nullopt},
           {"", std::nullopt},
           {"+", std::nullopt},
           {"-", std::nullopt},
           {"-1", std::nullopt},
           {"++1", std::nullopt},
           {"1a", std::nullopt},
           {" 1", std::nullopt},
           {"١", std::nullopt},
       })
    EXPECT_EQ(browser::parse_vault_index(c.text), c.index) << c.text;
}

// The list holds malformed entries, and asking with exactly their text must still give false:
// equality alone is not enough, the token must also have the right form. An empty stored token
// therefore does not pair a browser that sends an empty one.
TEST(PairedTokens, CountOnlyEntriesOfSixtyFourHexDigits) {
  Pairings list;
  list.entries.push_back({SecretString(""), "Broken"});
  list.entries.push_back({SecretString("abc"), "Short"});
  list.entries.push_back({SecretString(kToken), "Brave"});
  // The right length with one wrong character: 63 digits and a "g", so a check of length alone
  // would let it pass.
  list.entries.push_back({SecretString(std::string(kOther.substr(0, 63)) + "g"), "Not hex"});
  EXPECT_TRUE(browser::paired(list, kToken));
  EXPECT_FALSE(browser::paired(list, ""));
  EXPECT_FALSE(browser::paired(list, "abc"));
  EXPECT_FALSE(browser::paired(list, std::string(kOther.substr(0, 63)) + "g"));
  // Well formed but not listed, so the form alone does not pair either.
  EXPECT_FALSE(browser::paired(list, kOther));
}

// One run through the life of the question. The first browser is allowed and stored; the later
// rounds use the other token, so an unchanged pairing file proves that refusals store nothing.
TEST(Pairing, AskAllowRefuseAndTimeOut) {
  Link v;
  ASSERT_TRUE(v.create());
  Client first = v.client();
  EXPECT_EQ(first.ask(R"({"type":"hello","token":null})"),
            R"({"type":"hello","state":"unpaired"})");
  EXPECT_EQ(first.ask(request("hello", kToken)), R"({"type":"hello","state":"unpaired"})");

  // The question, with the code the extension computes from the token.
  const int attention = v.l().attention_requests(v.host->main);
  // In the raw string \n stays two characters, a JSON escape; the hub decodes it to a line break
  // and then cleans the name to "Brave".
  first.send(request("pair", kToken, R"("browser":"  Bra\nve ")"));
  // The answer is held back until the user decides. This wait also runs the loop, without which
  // the prompt checked next would not exist yet.
  EXPECT_EQ(first.receive(300ms), "none");
  ASSERT_TRUE(v.app->pairing_prompt);
  // The first eight digits as a number, modulo one million, in two groups of three: 01234567 in
  // hex is 19088743, which leaves 88743 and is shown as "088 743". The zero padding keeps the code
  // at seven characters.
  const std::string code =
      run("/usr/bin/python3 -c 'n = int(\"" + std::string(kToken.substr(0, 8)) +
          "\", 16) % 1000000; print(f\"{n // 1000:03d} {n % 1000:03d}\")'");
  ASSERT_EQ(code.size(), 7u);
  EXPECT_EQ(v.app->pairing_prompt->question.title(), "Pair a browser?");
  const std::string text =
      "Brave wants to fill logins from this vault. Allow it only if the "
      "tovarn pass extension shows the code " +
      code + ".";
  EXPECT_EQ(v.app->pairing_prompt->question.text(), text);
  EXPECT_TRUE(v.window().try_find_text(text));
  EXPECT_GT(v.l().attention_requests(v.host->main), attention);

  // One question at a time: the second browser gets an error at once, and the first one's question
  // stays open for the click on Allow below.
  Client second = v.client();
  EXPECT_EQ(second.ask(request("pair", kOther, R"("browser":"Other")")),
            R"({"type":"error","message":"another browser is waiting to pair"})");

  v.window().click(v.window().find_text("Allow"));
  EXPECT_EQ(first.receive(), R"({"type":"paired"})");
  EXPECT_FALSE(v.app->pairing_prompt);
  // The file holds one line for each pairing: the token, a space, and the cleaned name.
  EXPECT_EQ(file_text(v.start.files.browsers), std::string(kToken) + " Brave\n");
  EXPECT_EQ(v.notices().back(), "Brave is paired with tovarn pass.");
  EXPECT_EQ(first.ask(request("hello", kToken)), R"({"type":"hello","state":"unlocked"})");

  // Deny, and closing the dialog, refuse; nothing is stored.
  for (bool close : {false, true}) {
    Client asking = v.client();
    asking.send(request("pair", kOther, R"("browser":"")"));
    EXPECT_EQ(asking.receive(300ms), "none");
    ASSERT_TRUE(v.app->pairing_prompt);
    EXPECT_EQ(v.app->pairing_prompt->name, "A browser");
    if (close)
      v.window().dismiss({&v.window().state(), v.app->pairing_prompt->question.overlay()});
    else
      v.window().click(v.window().find_text("Deny"));
    EXPECT_EQ(asking.receive(), R"({"type":"refused"})");
  }
  EXPECT_EQ(file_text(v.start.files.browsers), std::string(kToken) + " Brave\n");

  // Unanswered: refused at the first update 120 s after it was asked, not before.
  Client waiting = v.client();
  waiting.send(request("pair", kOther, R"("browser":"Late")"));
  EXPECT_EQ(waiting.receive(300ms), "none");
  // One second inside the limit; the receive after it gives the loop turns in which a refusal that
  // came too early would show. The further second then reaches 120.
  v.l().advance(119s);
  EXPECT_EQ(waiting.receive(300ms), "none");
  v.l().advance(1s);
  EXPECT_EQ(waiting.receive(), R"({"type":"refused"})");

  // A token that is not 64 hex digits.
  EXPECT_EQ(waiting.ask(request("pair", "abc", R"("browser":"B")")),
            R"({"type":"error","message":"the token is not 32 bytes in hex"})");

  // Locking refuses a waiting question at once; a locked device asks nothing.
  waiting.send(request("pair", kOther, R"("browser":"Late")"));
  EXPECT_EQ(waiting.receive(300ms), "none");
  // The open question ends as "refused", while a pair request sent after the lock gets "locked"
  // and raises no question. The paired browser's hello changes from "unlocked" to "locked", not to
  // "unpaired".
  servers::lock_all(*v.app, v.l().context());
  EXPECT_EQ(waiting.receive(), R"({"type":"refused"})");
  EXPECT_EQ(waiting.ask(request("pair", kOther, R"("browser":"Late")")), R"({"type":"locked"})");
  EXPECT_EQ(first.ask(request("hello", kToken)), R"({"type":"hello","state":"locked"})");
}

// Deny comes first because allow stores the pairing. Exactly one notification in the second round
// also shows that the answered one left the screen.
TEST(Pairing, TheNotificationAnswersAQuestionWhileTheWindowIsClosed) {
  Link v;
  ASSERT_TRUE(v.create());
  v.close_window();
  auto& shown = v.host->desktop.notifications();
  for (const std::string_view action : {"deny", "allow"}) {
    Client c = v.client();
    c.send(request("pair", kToken, R"("browser":"Brave")"));
    EXPECT_EQ(c.receive(300ms), "none");
    ASSERT_EQ(shown.on_screen().size(), 1u);
    // Refers into the desktop's list, which answer() may change, so `n` is not used after that
    // call.
    const auto& n = shown.on_screen().front();
    EXPECT_EQ(n.notification.title, "Pair a browser?");
    EXPECT_TRUE(n.notification.body.starts_with(
        "Brave wants to fill logins from this vault. Allow it only if the tovarn pass extension "
        "shows the code "));
    ASSERT_TRUE(shown.answer(n.id, std::string(action)));
    EXPECT_EQ(c.receive(), action == "allow" ? R"({"type":"paired"})" : R"({"type":"refused"})");
  }
  // One line only: the denied round left nothing behind.
  EXPECT_EQ(file_text(v.start.files.browsers), std::string(kToken) + " Brave\n");
}

// ---- logins and fill

TEST(Logins, RowsFillAndTheOneTimeCode) {
  Link v;
  ASSERT_TRUE(v.create());
  v.pair_browser();
  // Four logins for the matching rules: one with a one-time code, one shared with two websites,
  // one for another site only, and one whose key cannot be used. Websites are given with and
  // without a scheme, and both forms match.
  const auto mail = v.add(login("Mail", "ann", "pw1", {"https://x.y"}, kTotpKey));
  const auto team = v.add(login("Team", "bob", "pw2", {"other.example", "x.y"}), true);
  const auto other = v.add(login("Other", "cy", "pw3", {"other.example"}));
  const auto broken = v.add(login("Broken", "dee", "pw4", {"x.y"}, "otpauth://hotp/x?secret=A"));
  Client c = v.client();

  EXPECT_EQ(c.ask(request("logins", kToken, R"("url":"https://www.x.y/a")")),
            R"({"type":"logins","logins":[{"id":")" + hex(broken) +
                R"(","title":"Broken","username":"dee"},{"id":")" + hex(mail) +
                R"(","title":"Mail","username":"ann"},{"id":")" + hex(team) +
                R"(","title":"Team","username":"bob","server":"Shared"}]})");
  // Text without a scheme is answered "not-found", while a proper address that is not a web page
  // gives an empty list.
  EXPECT_EQ(c.ask(request("logins", kToken, R"("url":"x.y")")), R"({"type":"not-found"})");
  EXPECT_EQ(c.ask(request("logins", kToken, R"("url":"ftp://x.y/")")),
            R"({"type":"logins","logins":[]})");
  EXPECT_EQ(c.ask(request("logins", kOther, R"("url":"https://x.y/")")), R"({"type":"unpaired"})");

  // The code of the same 30 s step as oathtool's; asked again when the step turned meanwhile.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Taken before the request, to compare the 30 s step at both ends of the two calls.
    const std::time_t before = std::time(nullptr);
    const std::string answer =
        c.ask(request("fill", kToken, R"("url":"https://x.y/login","id":")" + hex(mail) + "\""));
    const std::string expected = run(std::string("oathtool --totp -b ") + std::string(kTotpKey));
    // If the step turned in between, the two codes may rightly differ: a start at second 59 is
    // step 1 and an end at second 60 is step 2. That round is thrown away.
    if (before / 30 != std::time(nullptr) / 30) continue;
    EXPECT_EQ(answer,
              R"({"type":"fill","username":"ann","password":"pw1","totp":")" + expected + "\"}");
    break;
  }
  EXPECT_EQ(c.ask(request("fill", kToken, R"("url":"https://x.y/","id":")" + hex(team) + "\"")),
            R"({"type":"fill","username":"bob","password":"pw2"})");
  // The test parses the same key to get the expected error text, so the check follows the parser's
  // wording. The bad key does not hide the login from the list above; only its fill fails.
  auto hotp = vault::TotpParams::parse("otpauth://hotp/x?secret=A");
  ASSERT_FALSE(hotp);
  EXPECT_EQ(c.ask(request("fill", kToken, R"("url":"https://x.y/","id":")" + hex(broken) + "\"")),
            R"({"type":"error","message":"the login's one-time code key: )" +
                to_string(hotp.error()) + "\"}");

  struct Case {
    std::string url, id, answer;
  };
  const std::string filled = R"({"type":"fill","username":"bob","password":"pw2"})";
  // An id is the bare hex form or "index/hex", with an optional plus on the index. A bad, missing
  // or too large index gives "not-found", not an error. The page is checked too: `other` is
  // refused for x.y and filled for its own site, so knowing an id is not enough.
  for (const Case& k : std::vector<Case>{
           {"https://x.y/", "+0/" + hex(team), filled},
           {"https://x.y/", "0/" + hex(team), filled},
           {"https://x.y/", hex(other), R"({"type":"not-found"})"},
           {"https://other.example/", hex(other),
            R"({"type":"fill","username":"cy","password":"pw3"})"},
           {"https://x.y/", "-1/" + hex(team), R"({"type":"not-found"})"},
           {"https://x.y/", "/x", R"({"type":"not-found"})"},
           {"https://x.y/", "/" + hex(team), R"({"type":"not-found"})"},
           {"https://x.y/", "1/" + hex(team), R"({"type":"not-found"})"},
           {"https://x.y/", "18446744073709551616/" + hex(team), R"({"type":"not-found"})"},
           {"x.y", hex(team), R"({"type":"not-found"})"},
           {"https://x.y/", "", R"({"type":"not-found"})"},
       })
    EXPECT_EQ(c.ask(request("fill", kToken, R"("url":")" + k.url + R"(","id":")" + k.id + "\"")),
              k.answer)
        << k.id << " " << k.url;

  // Locked: logins and fill ask the window core for its notification, a save does not.
  servers::lock_all(*v.app, v.l().context());
  // The save must come first: the logins request below sets the flag, and after it the check for
  // false would prove nothing.
  EXPECT_EQ(c.ask(request("save", kToken, R"("url":"https://x.y/","username":"a","password":"p")")),
            R"({"type":"locked"})");
  EXPECT_FALSE(v.app->shell.browser_wants_login);
  EXPECT_EQ(c.ask(request("logins", kToken, R"("url":"https://x.y/")")), R"({"type":"locked"})");
  EXPECT_TRUE(v.app->shell.browser_wants_login);
}

TEST(Logins, TwoServersNameTheirVaultsAndSavesGoWhereTheUserIs) {
  Link v;
  ASSERT_TRUE(v.create());
  v.pair_browser();
  tovarn::testing::TestServer other;
  auto index = servers::add_server(*v.app, v.l().context(), v.device.server("t", "B", &other));
  ASSERT_TRUE(index);
  ASSERT_EQ(*index, 1u);
  // create() and add() work on the active server, so the second one is selected while its vault
  // and logins are made, and the first again afterwards.
  servers::select(*v.app, 1);
  ASSERT_TRUE(v.create());  // the second server's vault, made the same way
  const auto mail_b = v.add(login("Mail", "bob", "pw-b", {"x.y"}));
  const auto team_b = v.add(login("Team", "tim", "pw-t", {"https://x.y"}), true);
  servers::select(*v.app, 0);
  v.redraw();
  ASSERT_EQ(v.app->active.index, 0u);
  const auto mail_a = v.add(login("Mail", "ann", "pw-a", {"https://www.x.y"}));
  Client c = v.client();

  // With two servers each id starts with its server's index and each row names its server; a
  // shared login reads "B, shared" where a single server gave just "Shared".
  EXPECT_EQ(c.ask(request("logins", kToken, R"("url":"https://www.x.y/")")),
            R"({"type":"logins","logins":[{"id":"0/)" + hex(mail_a) +
                R"(","title":"Mail","username":"ann","server":"Test"},{"id":"1/)" + hex(mail_b) +
                R"(","title":"Mail","username":"bob","server":"B"},{"id":"1/)" + hex(team_b) +
                R"(","title":"Team","username":"tim","server":"B, shared"}]})");
  for (const std::string& id : {"1/" + hex(mail_b), "+1/" + hex(mail_b)})
    EXPECT_EQ(c.ask(request("fill", kToken, R"("url":"https://x.y/","id":")" + id + "\"")),
              R"({"type":"fill","username":"bob","password":"pw-b"})");
  // The bare id belongs to a login in vault 1, yet without its index it is not found there.
  EXPECT_EQ(c.ask(request("fill", kToken, R"("url":"https://x.y/","id":")" + hex(mail_b) + "\"")),
            R"({"type":"not-found"})");
  // Indexes 0 and 1 exist, so 2 is the first one out of range.
  EXPECT_EQ(c.ask(request("fill", kToken, R"("url":"https://x.y/","id":"2/)" + hex(mail_b) + "\"")),
            R"({"type":"not-found"})");

  // Bob's login lives in the second vault only: the offer goes there, the first stays active.
  EXPECT_EQ(c.ask(request("save", kToken,
                          R"("url":"https://x.y/","username":"bob","password":"pw-new")")),
            R"({"type":"asked"})");
  EXPECT_EQ(v.app->active.index, 0u);
  EXPECT_TRUE(v.view().save_offers.empty());
  // Read through the slot, because v.view() gives the active server's view only.
  const UnlockedView* second = servers::slot(*v.app, 1).view();
  ASSERT_TRUE(second);
  ASSERT_EQ(second->save_offers.size(), 1u);
  // `existing` set means accepting replaces that login; empty, as for "cy" below, means a new one
  // is made.
  ASSERT_TRUE(second->save_offers.front().existing);
  EXPECT_EQ(second->save_offers.front().existing->id, mail_b);
  // A user no vault knows: the active vault's page.
  EXPECT_EQ(
      c.ask(request("save", kToken, R"("url":"https://x.y/","username":"cy","password":"pw-c")")),
      R"({"type":"asked"})");
  ASSERT_EQ(v.view().save_offers.size(), 1u);
  EXPECT_FALSE(v.view().save_offers.front().existing);
}

// ---- offers to save

TEST(Offers, AskKnowSaveAndUpdate) {
  Link v;
  ASSERT_TRUE(v.create());
  v.pair_browser();
  const auto mail = v.add(login("Mail", "ann", "pw1", {"https://x.y"}));
  Client c = v.client();
  // The values go into the JSON unescaped, so callers pass plain text without quotes or
  // backslashes.
  auto save = [&](std::string_view url, std::string_view user, std::string_view password) {
    return c.ask(request("save", kToken,
                         R"("url":")" + std::string(url) + R"(","username":")" + std::string(user) +
                             R"(","password":")" + std::string(password) + "\""));
  };

  // Same site, user and password as a stored login: nothing to offer. The page's path plays no
  // part.
  EXPECT_EQ(save("https://x.y/login", "ann", "pw1"), R"({"type":"known"})");
  EXPECT_EQ(save("ftp://x.y/", "ann", "pw9"), R"({"type":"error","message":"not a web page"})");
  EXPECT_EQ(save("x.y", "ann", "pw9"), R"({"type":"error","message":"not a web page"})");
  EXPECT_EQ(save("https://x.y/", "ann", ""), R"({"type":"error","message":"no password to save"})");
  // None of the four answers above may leave an offer behind.
  EXPECT_TRUE(v.view().save_offers.empty());

  // Where offers point: site without "www.", the website a new login gets, the login replaced.
  EXPECT_EQ(save("https://www.x.y/login", "new", "pw2"), R"({"type":"asked"})");
  EXPECT_EQ(save("http://[::1]:8080/a", "new", "pw3"), R"({"type":"asked"})");
  EXPECT_EQ(save("https://x.y/", "ann", "changed"), R"({"type":"asked"})");
  EXPECT_EQ(save("https://www.x.y/again", "new", "pw4"), R"({"type":"asked"})");
  // A reference, so later changes to the list show here. Four saves leave three offers: the last
  // one has the site and user of the first, replaces it and goes to the end, while the same user
  // on "::1" keeps its own.
  auto& offers = v.view().save_offers;
  ASSERT_EQ(offers.size(), 3u);
  // The site is the bare host, without brackets and port; the website stored with a login keeps
  // scheme, brackets and port, and drops the path.
  EXPECT_EQ(offers[0].site, "::1");
  EXPECT_EQ(offers[0].website, "http://[::1]:8080");
  EXPECT_EQ(offers[1].site, "x.y");
  ASSERT_TRUE(offers[1].existing);
  EXPECT_EQ(offers[1].existing->id, mail);
  EXPECT_EQ(offers[1].existing->title, "Mail");
  EXPECT_EQ(offers[2].website, "https://x.y");
  EXPECT_EQ(offers[2].username, "new");
  EXPECT_EQ(offers[2].password.view(), "pw4");  // the newer offer replaced the first
  EXPECT_FALSE(offers[2].existing);

  // The banner: declining drops the first; accepting the update changes Mail's password.
  const int before = v.live_pass_items();
  // Answers the front offer, here the one for "::1". The update for Mail moves to the front, and
  // the next answer applies to it.
  browser::save_offered_login(*v.app, v.l().context(), false);
  ASSERT_EQ(offers.size(), 2u);
  app::handle_action(*v.app, v.l().context(), v.window().state(),
                     PassAction::Open{OpenAction::AnswerSaveOffer{true}});
  // An update changes the login in place, so the count of live rows stays the same.
  EXPECT_EQ(v.live_pass_items(), before);
  auto listed = std::ranges::find(v.view().logins, mail, &vault::LoginEntry::id);
  ASSERT_NE(listed, v.view().logins.end());
  EXPECT_EQ(listed->login.password.view(), "changed");
  // The list already holds the new password, so the same save is no longer offered.
  EXPECT_EQ(save("https://x.y/", "ann", "changed"), R"({"type":"known"})");

  // The notification's Save, answered while the window is closed, stores a new login.
  v.close_window();
  // One offer is left when the window closes, and it is now shown as a notification.
  auto& shown = v.host->desktop.notifications();
  ASSERT_EQ(shown.on_screen().size(), 1u);
  EXPECT_EQ(shown.on_screen().front().notification.title, "Save the login for https://x.y?");
  ASSERT_TRUE(shown.answer(shown.on_screen().front().id, "save"));
  v.l().settle();
  EXPECT_EQ(v.live_pass_items(), before + 1);
  EXPECT_TRUE(v.view().save_offers.empty());
  auto added = std::ranges::find_if(
      v.view().logins, [](const vault::LoginEntry& e) { return e.login.username.view() == "new"; });
  ASSERT_NE(added, v.view().logins.end());
  // A new login takes the site as its title and the website as its only address, and goes to the
  // private vault.
  EXPECT_EQ(added->login.title.view(), "x.y");
  ASSERT_EQ(added->login.websites.size(), 1u);
  EXPECT_EQ(added->login.websites[0].view(), "https://x.y");
  EXPECT_FALSE(added->shared);
  EXPECT_EQ(save("https://x.y/", "new", "pw4"), R"({"type":"known"})");
}

TEST(Offers, ALoginDeletedOrChangedMeanwhileIsNotOverwritten) {
  Link v;
  ASSERT_TRUE(v.create());
  v.pair_browser();
  const auto mail = v.add(login("Mail", "ann", "pw1", {"https://x.y"}));
  Client c = v.client();
  const int before = v.live_pass_items();
  const std::string offer =
      request("save", kToken, R"("url":"https://x.y/","username":"ann","password":"pw2")");

  // Changed on another device: the stored version moved on since the list was read.
  EXPECT_EQ(c.ask(offer), R"({"type":"asked"})");
  {
    vault::LoginEntry stale = v.view().logins.front();
    vault::Login changed = stale.login;
    changed.notes = SecretString("elsewhere");
    // Stored without a reload, so the view's list and the offer still hold the older version;
    // accepting then meets a newer one and is refused.
    auto stored = open::update_login(v.view(), v.app->active.store, stale, std::move(changed));
    ASSERT_TRUE(stored);
  }
  browser::save_offered_login(*v.app, v.l().context(), true);
  EXPECT_EQ(v.notices().back(), "Mail changed on another device meanwhile; nothing was saved.");

  EXPECT_EQ(c.ask(offer), R"({"type":"asked"})");
  // Mail was added without sharing, so it is deleted from the private vault.
  auto deleted = v.view().private_vault().delete_item(v.app->active.store, mail);
  ASSERT_TRUE(deleted);
  servers::reload(*v.app, v.l().context());  // as after a sync that brought the deletion
  browser::save_offered_login(*v.app, v.l().context(), true);
  EXPECT_EQ(v.notices().back(), "Mail was deleted meanwhile; nothing was saved.");
  // Only the deletion counts: the refused save did not bring the login back as a new one.
  EXPECT_EQ(v.live_pass_items(), before - 1);
}

// ---- apps

TEST(Apps, KeysVaultsLockAndShow) {
  pass::testing::RealVault<Host> v;
  // The app keeps the notes program's token in a file. The read can fail or find no token, and
  // both are checked before the value is used.
  auto token = agent::protocol::read_token_file(v.app->notes_token_path);
  ASSERT_TRUE(token && *token);
  const std::string notes(token->value().view());
  Client keys(v.host->socket(), *v.loop);
  // "locked" is an answer, not an end: the connection stays subscribed, and the keys arrive on it
  // after create() without a second request.
  EXPECT_EQ(keys.ask(request("keys", notes)), R"({"type":"locked"})");
  ASSERT_TRUE(v.create());
  const std::string answer = keys.receive();
  const std::string prefix = R"({"type":"keys","generation":1,"keyring":")";
  ASSERT_TRUE(answer.starts_with(prefix)) << answer;
  // 80 hex digits are 40 bytes; the comparison below shows that nothing but the closing quote and
  // brace follows them.
  const std::string keyring = answer.substr(prefix.size(), 80);
  EXPECT_EQ(answer, prefix + keyring + "\"}");
  // Python reads the first eight bytes as two little-endian 32-bit numbers, both 1 here, which
  // leaves 32 bytes after them.
  EXPECT_EQ(run("/usr/bin/python3 -c 'import struct; b = bytes.fromhex(\"" + keyring +
                "\"); n, g = struct.unpack(\"<II\", b[:8]); print(len(b), n, g)'"),
            "40 1 1");

  // A browser's token, or none at all, is no app; an unpaired keys request ends its connection.
  Client refused(v.host->socket(), *v.loop);
  EXPECT_EQ(refused.ask(request("keys", kToken)), R"({"type":"unpaired"})");
  EXPECT_EQ(refused.receive(), "eof");
  Client other(v.host->socket(), *v.loop);
  // Unlike the refused keys request, a refused lock leaves the connection open; it is used again
  // for everything below.
  EXPECT_EQ(other.ask(request("lock", "")), R"({"type":"unpaired"})");
  EXPECT_EQ(other.ask(request("lock", kToken)), R"({"type":"unpaired"})");
  // And the notes program is no browser.
  EXPECT_EQ(other.ask(request("hello", notes)), R"({"type":"hello","state":"unpaired"})");
  EXPECT_EQ(other.ask(request("logins", notes, R"("url":"https://x.y/")")),
            R"({"type":"unpaired"})");

  // Two servers: the second, locked, lists its folder and name only.
  ServerStart second = v.device.server("t", "B");
  ASSERT_TRUE(servers::add_server(*v.app, v.loop->context(), second));
  Client vaults(v.host->socket(), *v.loop);
  // This request also subscribes: the connection gets a new list after the lock further down.
  const std::string listed = vaults.ask(request("vaults", notes));
  const std::string locked = R"({"server":"t","name":"B"}]})";
  EXPECT_TRUE(listed.starts_with(
      R"({"type":"vaults","vaults":[{"server":"s","name":"Test","generation":1,"keyring":")"))
      << listed;
  EXPECT_TRUE(listed.ends_with(locked)) << listed;

  // Show needs no token.
  EXPECT_EQ(other.ask(R"({"type":"show","page":"device"})"), R"({"type":"shown"})");
  EXPECT_EQ(v.app->show_request, agent::ShowPage::Device);
  // Without a page the request means the home page, which replaces the one asked for before.
  EXPECT_EQ(other.ask(R"({"type":"show"})"), R"({"type":"shown"})");
  EXPECT_EQ(v.app->show_request, agent::ShowPage::Home);

  // Lock: refused as a whole while a vault runs an operation.
  v.view().modal = ModalScreen::password_dialog(ModalScreen::Kind::ChangePassword);
  // Set by hand to look like a running operation; the vault must still be unlocked after the
  // refused lock.
  v.view().modal->password.busy = true;
  EXPECT_EQ(other.ask(request("lock", notes)),
            R"({"type":"error","message":"tovarn pass is busy; try again in a moment"})");
  EXPECT_TRUE(v.app->active.unlocked());
  v.view().modal.reset();
  EXPECT_EQ(other.ask(request("lock", notes)), R"({"type":"locked"})");
  EXPECT_FALSE(v.app->active.unlocked());
  // The next message after the keys, so neither show nor the refused lock sent this subscriber
  // anything.
  EXPECT_EQ(keys.receive(), R"({"type":"locked"})");
  // The entry loses its generation and keyring once locked; folder and name remain.
  EXPECT_EQ(vaults.receive(),
            R"({"type":"vaults","vaults":[{"server":"s","name":"Test"},)" + locked);
  // Locking what is already locked gives the same answer, not an error.
  EXPECT_EQ(other.ask(request("lock", notes)), R"({"type":"locked"})");

  // Unpairing ends both subscriptions.
  ASSERT_TRUE(app::disconnect_notes(*v.app));
  // Both get a last message before the connection closes, so an app can tell unpairing from a hub
  // that went away.
  for (Client* sub : {&keys, &vaults}) {
    EXPECT_EQ(sub->receive(), R"({"type":"unpaired"})");
    EXPECT_EQ(sub->receive(), "eof");
  }
}

// Calls answer_app directly, which fixes the order: the receiving end is certainly gone before the
// request is answered. Both kinds of subscription are tried.
TEST(Apps, ASubscriptionWhoseAppLeftFirstIsNotKept) {
  pass::testing::RealVault<Host> v;
  auto token = agent::protocol::read_token_file(v.app->notes_token_path);
  ASSERT_TRUE(token && *token);
  for (bool vaults : {false, true}) {
    auto [reply, answers] = base::channel<agent::Response>();
    { auto gone = std::move(answers); }
    // Both requests carry the valid token, so they are not turned away as unpaired before the
    // point under test.
    agent::Request asked = vaults ? agent::Request(agent::Request::Vaults{token->value()})
                                  : agent::Request(agent::Request::Keys{token->value()});
    answer_app(*v.app, v.loop->context(), PendingRequest{std::move(reply), std::move(asked)});
  }
  // An entry kept here would have no receiver left to push to.
  EXPECT_TRUE(v.app->app_subscriptions.entries.empty());
}

}  // namespace
}  // namespace tovarn::pass
