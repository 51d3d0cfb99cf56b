// Passkey requests and the passkey window on real vaults made by the worker against the test
// server, with the requests of a paired browser coming through the real browser socket from
// client threads and taken by the window's turns: a
// creation and a sign-in checked by python-fido2's relying party, the ways a waiting request
// ends, the deadlines, where a new passkey is stored, and the window's keys.

#include "tovarn/pass/passkey_window.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tovarn/agent/socket.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/changes.hpp"
#include "tovarn/pass/hooks.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/passkey/key.hpp"
#include "tovarn/passkey/webauthn.hpp"
#include "tovarn/testing/program.hpp"
#include "vault_fixture.hpp"

namespace tovarn::pass {
namespace {

using namespace std::chrono_literals;
using agent::Response;
using base::SecretString;
namespace webauthn = tovarn::passkey::webauthn;

// One label below example.com, the rp id most requests name, so the requests that succeed also
// show that a parent domain is accepted as rp id.
constexpr std::string_view kOrigin = "https://login.example.com";
// Used for the vault of each server, which is why the same words unlock both in the window test.
constexpr std::string_view kPassword = "correct horse battery";
// The paired browser's token.
const SecretString kToken(std::string(64, 'a'));

// The requests carry challenges, user handles and credential ids as base64url text; this encodes
// readable test strings the same way.
std::string b64(std::string_view bytes) {
  return webauthn::encode_base64url(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The vault window as the hub routes it: the main window shows the lock forms, the passkey
// window its view; frames go through the router, closing through the core's hook.
class Host final : public ui::App {
 public:
  explicit Host(PassApp& a) : app(a) {}
  PassApp& app;
  ui::WindowId main;

  void start(ui::Context& ctx) override {
    servers::start_workers(app, ctx);
    main = ctx.open_window({.title = "tovarn pass", .width = 960, .height = 640});
  }
  void update(ui::WindowContext& w, std::span<const ui::Event> events) override {
    pass_router(app, w, events);
  }
  void tick(ui::Context& ctx) override {
    // Each tick calls the update with no events, which lets the app move on without any input to
    // the main window.
    if (ui::WindowState* state = ctx.window_state(main)) (void)pass_update(app, ctx, *state, {});
    background::sync_desktop(app, ctx);
  }
  void view(ui::WindowContext& w, ui::Builder& b) override {
    // The app opens the passkey window itself, so it is recognised by its id. Returning here keeps
    // the lock form out of it.
    if (app.passkey_window && app.passkey_window->window == w.window) {
      passkey_window_view(app, b);
      return;
    }
    if (LockForm* form = app.active.form()) {
      form->password.view(b, b.root(), "create-password", {});
      if (form->repeat) form->repeat->view(b, b.root(), "create-repeat");
    }
  }
  void window_closed(ui::Context& ctx, ui::WindowId id, const ui::Geometry& g) override {
    // The case that closes the window relies on this call: through it the core hears of the
    // closing and can answer the waiting request.
    app::window_closed(app, ctx, id, g);
  }
};

// One test server and server folder per label, a vault made on each through the worker, and
// the browser socket with its queue.
struct Vaults {
  // The order of these members matters, as they are destroyed in reverse: the loop goes before the
  // host it runs, the host before the app it refers to, and the servers after everything that
  // talks to them. The unique_ptr keeps a server's address fixed while the vector grows, since the
  // device is handed a bare pointer.
  std::vector<std::unique_ptr<tovarn::testing::TestServer>> servers;
  testing::Device device;
  std::optional<PassApp> app;
  std::optional<Host> host;
  std::optional<ui::testing::HeadlessLoop> loop;
  std::filesystem::path socket = device.temp / "run" / "pass.sock";

  // The app, host and loop are optionals because the list of servers has to be built first. The
  // browser socket is bound last, so no request can arrive before the vaults exist.
  explicit Vaults(const std::vector<std::string>& labels) {
    std::vector<ServerStart> starts;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      servers.push_back(std::make_unique<tovarn::testing::TestServer>());
      starts.push_back(device.server(fmt::format("s{}", i), labels[i], servers.back().get()));
    }
    app.emplace(testing::make_app(std::move(starts)));
    host.emplace(*app);
    loop.emplace(*host);
    loop->start();
    for (std::uint64_t index : servers::indexes(*app)) EXPECT_TRUE(create(index)) << index;
    // Making the vaults selected each server in turn; this puts the first one back as the active
    // one.
    servers::select(*app, servers::indexes(*app).front());
    auto bound = BrowserSocket::bind(socket);
    // Success alone does not mean a socket, as the value is a variant; std::get below needs this
    // alternative.
    EXPECT_TRUE(bound && std::holds_alternative<BrowserSocket>(*bound));
    // The callback wakes the loop, so a request that came in on another thread gets a turn to be
    // taken.
    app->agent_requests = BrowserSocket::spawn(std::get<BrowserSocket>(std::move(*bound)),
                                               [waker = loop->waker()] { return waker.wake(); });
    // Requests are matched to this entry by their token; one with another token is answered with
    // Unpaired.
    app->browsers.entries.push_back({kToken, "Brave"});
  }

  // Types the new vault's password into the main window's lock form, which belongs to the selected
  // server; hence the select first. False means that one of the two waits ran out.
  bool create(std::uint64_t index) {
    servers::select(*app, index);
    redraw();
    if (!testing::run_until(*loop, [&] { return app->active.state.is<VaultState::NoVault>(); }))
      return false;
    auto& w = main();
    w.type(w.field("create-password"), kPassword);
    w.type(w.field("create-repeat"), kPassword);
    // This host draws no Create button, so the form is sent with Return from the repeat field.
    w.focus(w.field("create-repeat"));
    w.press("Return");
    // Waits for the shared keyring too and not only for the unlock, because some tests add shared
    // logins right after the construction.
    return testing::run_until(*loop, [&] {
      return app->active.unlocked() && app->active.view()->shared_keyring.has_value();
    });
  }

  ui::testing::WindowDriver& main() { return loop->window(host->main); }
  // A window lasts only as long as its request, so tests take the driver again after asking for
  // something new.
  ui::testing::WindowDriver& passkey_window() {
    EXPECT_TRUE(app->passkey_window);
    return loop->window(app->passkey_window->window);
  }
  void redraw() {
    loop->context().request_redraw(host->main);
    loop->settle();
  }

  // A client on its own connection: the answer's text, or what went wrong.
  std::future<std::string> send(const agent::Request& request) {
    const base::SecretBytes bytes = agent::protocol::encode_request(request);
    // The client needs a thread of its own: its read blocks until the window answers, and the
    // window takes its turns on the test's thread. The path and the text are copied into the
    // closure, as the thread outlives this call. The future's destructor waits for that thread, so
    // the request has to be answered or its connection ended before the future goes.
    return std::async(
        std::launch::async, [path = socket, text = std::string(bytes.begin(), bytes.end())] {
          auto fd = agent::protocol::connect_socket(path);
          // Failures come back as plain text, which response_of() then fails to decode and prints.
          if (!fd) return "connect: " + fd.error().message();
          auto sent = agent::protocol::write_frame(
              fd->get(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
          if (!sent) return "write: " + to_string(sent.error());
          auto frame = agent::protocol::read_frame(fd->get());
          // Covers both a read that failed and a connection that ended without a frame.
          if (!frame || !*frame) return std::string("no answer");
          return std::string((*frame)->begin(), (*frame)->end());
        });
  }
  // Sends the request and lets the window's turns take it off the queue, as they do every
  // request: until it is answered, or waits in the passkey window.
  std::future<std::string> ask(const agent::Request& request) {
    // The name tells this request's wait from another's. While "1/0/wait" is on screen, asking
    // "1/0/second" must run on until its refusal arrives and not stop because a window is open.
    // Requests of other kinds leave the name empty, so only an answer ends their wait.
    std::string name;
    if (const auto* c = request.get_if<agent::Request::PasskeyCreate>()) name = c->request;
    if (const auto* g = request.get_if<agent::Request::PasskeyGet>()) name = g->request;
    std::future<std::string> answer = send(request);
    EXPECT_TRUE(testing::run_until(
        *loop,
        [&] {
          return answer.wait_for(0s) == std::future_status::ready ||
                 (app->passkey_request && app->passkey_request->request == name &&
                  app->passkey_window);
        },
        20s));
    return answer;
  }

  void add(std::uint64_t index, vault::Login login, bool shared = false) {
    // with_slot shows the given server as the active one inside the callback, so the code works on
    // a.active whichever server is selected. The reload puts the new login into the view.
    servers::with_slot(*app, index, [&](PassApp& a) {
      auto id = open::add_login(*a.active.view(), a.active.store, std::move(login), shared);
      EXPECT_TRUE(id) << to_string(id.error());
      servers::reload(a, loop->context());
    });
  }
  // Returns a copy, which stays usable after the callback but does not follow later changes; tests
  // fetch it again after each step.
  std::vector<vault::LoginEntry> logins(std::uint64_t index) {
    std::vector<vault::LoginEntry> out;
    servers::with_slot(*app, index, [&](PassApp& a) { out = a.active.view()->logins; });
    return out;
  }
};

// Waits without turning the loop, so the answer must already be on its way: callers settle the
// loop or use ask() first. get() empties the future, so each answer can be read once.
std::string text_of(std::future<std::string>& answer) {
  if (answer.wait_for(20s) != std::future_status::ready) return "still waiting";
  return answer.get();
}

// Text that does not decode fails the check and is then wrapped in an Error response, so the
// caller's comparison still has something to print.
Response response_of(std::future<std::string>& answer) {
  const std::string text = text_of(answer);
  auto decoded = agent::protocol::decode_response(text);
  EXPECT_TRUE(decoded) << text;
  return decoded ? std::move(*decoded) : Response{Response::Error{text}};
}

// Only polls, so the answer can still be read afterwards.
bool waiting(std::future<std::string>& answer) {
  return answer.wait_for(0s) != std::future_status::ready;
}

// Takes the challenge and the user id as readable text and encodes them here; a test that wants a
// malformed value overwrites the field afterwards. The two algorithms are ES256 (-7) and RS256
// (-257), and the timeout is in milliseconds.
agent::CreateOptions create_options(std::string challenge, std::string user_id,
                                    std::string user_name) {
  return {.challenge = b64(challenge),
          .rp_id = "example.com",
          .rp_name = "Example",
          .user_id = b64(user_id),
          .user_name = std::move(user_name),
          .display_name = "Ann A.",
          .algorithms = {-7, -257},
          .exclude = {},
          .timeout = 60'000};
}

// The name goes in as the request's id, by which ask() recognises it and a PasskeyCancel refers to
// it.
agent::Request creation(std::string name, agent::CreateOptions options) {
  return agent::Request::PasskeyCreate{.token = kToken,
                                       .request = std::move(name),
                                       .origin = std::string(kOrigin),
                                       .options = std::move(options)};
}

// With an empty allow list the page names no credential, so the choice is among the passkeys
// stored for the rp id.
agent::Request sign_in(std::string name, std::string challenge,
                       std::vector<std::string> allow = {}) {
  return agent::Request::PasskeyGet{
      .token = kToken,
      .request = std::move(name),
      .origin = std::string(kOrigin),
      .options = {.challenge = b64(challenge), .rp_id = "example.com", .allow = std::move(allow)}};
}

Response failed(std::string_view name, std::string_view message) {
  return Response::passkey_failed(std::string(name), std::string(message));
}

TEST(PasskeyRequests, DeadlinesHoldThePagesTimeTo30To600Seconds) {
  // Times below the range are raised and times above it cut: 5'000 ms becomes 30 s, 900'000 ms
  // becomes 600 s, and 45'500 ms stays. Zero counts as a very short time and gives 30 s, while no
  // time at all gives 300 s. Both bounds are tested as values of their own.
  const struct {
    std::optional<std::uint64_t> timeout;
    std::chrono::milliseconds time;
  } cases[] = {{5'000, 30s},  {45'500, 45'500ms}, {900'000, 600s}, {std::nullopt, 300s},
               {30'000, 30s}, {600'000, 600s},    {0, 30s}};
  for (const auto& c : cases)
    EXPECT_EQ(passkey::request_time(c.timeout), c.time) << c.timeout.value_or(999);
}

TEST(PasskeyRequests, CreationAndSignInPassARelyingPartyOnPythonFido2) {
  Vaults v({"Test"});
  const std::string create_challenge = "a challenge of thirty-two bytes!";
  // ask() returns here because the window is open, not because there is an answer; the future
  // stays pending until the click below.
  auto created = v.ask(creation("1/0/create", create_options(create_challenge, "ann-1", "ann")));

  // Nothing is answered until the user decides in the window the core opened.
  ASSERT_TRUE(v.app->passkey_window);
  EXPECT_EQ(v.loop->options(v.app->passkey_window->window).title, "tovarn pass: passkey");
  EXPECT_EQ(v.loop->options(v.app->passkey_window->window).width, 460);
  EXPECT_EQ(v.loop->options(v.app->passkey_window->window).height, 380);
  auto& w = v.passkey_window();
  for (std::string_view shown :
       {"tovarn pass", "Create a passkey for example.com", "Asked by https://login.example.com",
        "As ann", "On a new login", "Use another device", "Cancel", "Create"})
    EXPECT_TRUE(w.try_find_text(shown)) << shown;
  EXPECT_TRUE(waiting(created));
  w.click(w.find("passkey-main"));
  v.loop->settle();
  // Kept as text because the future can be read only once and the Python script below gets the
  // answer exactly as the browser would.
  const std::string created_text = text_of(created);
  ASSERT_TRUE(agent::protocol::decode_response(created_text)->is<Response::PasskeyCreated>())
      << created_text;
  EXPECT_FALSE(v.app->passkey_window);
  EXPECT_FALSE(v.app->passkey_request);

  // A new own login, titled with the rp name, for the site.
  auto logins = v.logins(0);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].login.title.view(), "Example");
  EXPECT_FALSE(logins[0].shared);
  ASSERT_EQ(logins[0].login.websites.size(), 1u);
  // The website is made from the rp id and not from the origin, which was login.example.com.
  EXPECT_EQ(logins[0].login.websites[0].view(), "https://example.com");
  ASSERT_EQ(logins[0].login.passkeys.size(), 1u);
  // Refers into the local copy of the logins, so the credential id can still be read after the
  // sign-in.
  const vault::Passkey& stored = logins[0].login.passkeys[0];
  EXPECT_EQ(stored.rp_id, "example.com");
  EXPECT_EQ(std::string(stored.user_handle.begin(), stored.user_handle.end()), "ann-1");
  EXPECT_EQ(stored.private_key.size(), 138u);

  const std::string get_challenge = "another challenge, for signing in";
  auto asserted = v.ask(sign_in("1/0/get", get_challenge));
  auto& s = v.passkey_window();
  EXPECT_TRUE(s.try_find_text("Sign in to example.com"));
  EXPECT_TRUE(s.try_find_text("ann"));
  EXPECT_TRUE(s.try_find_text("Ann A."));
  s.click(s.find_text("Sign in"));
  v.loop->settle();
  const std::string asserted_text = text_of(asserted);

  // The script gets the rp id, the origin, both answers and both challenges. As it checks them
  // with another library, a mistake that this project's encoder and decoder share would still
  // show.
  auto checked = tovarn::testing::run_program(
      {"/usr/bin/python3", std::string(TOVARN_TEST_DIR) + "/passkey_rp.py", "example.com",
       std::string(kOrigin), created_text, asserted_text, b64(create_challenge),
       b64(get_challenge)});
  EXPECT_TRUE(checked.exited_zero) << checked.text;
  EXPECT_EQ(checked.text, "ok\n");

  // The quiet list and use: no window.
  const std::string id = webauthn::encode_base64url(stored.credential_id);
  auto listed = v.ask(agent::Request::Passkeys{
      .token = kToken, .origin = std::string(kOrigin), .rp_id = "example.com"});
  EXPECT_EQ(
      response_of(listed),
      Response(Response::Passkeys{.passkeys = {agent::PasskeyMatch{
                                      .id = id, .user_name = "ann", .display_name = "Ann A."}}}));
  // No rp id is given and the origin is an IP address: listing gives an empty list, while using a
  // passkey from such an origin is declined in a later test.
  auto nothing = v.ask(agent::Request::Passkeys{.token = kToken, .origin = "https://127.0.0.1"});
  EXPECT_EQ(response_of(nothing), Response(Response::Passkeys{}));
  // The request names the credential itself, so there is nothing to choose and it is answered
  // without the window.
  auto used = v.ask(agent::Request::PasskeyUse{
      .token = kToken,
      .origin = std::string(kOrigin),
      .options = {.challenge = b64(get_challenge), .rp_id = "example.com"},
      .id = id});
  EXPECT_TRUE(response_of(used).is<Response::PasskeyAsserted>());
  // The id is well-formed base64url but belongs to nothing stored, which gives an error and not a
  // decline.
  auto unknown = v.ask(agent::Request::PasskeyUse{
      .token = kToken,
      .origin = std::string(kOrigin),
      .options = {.challenge = b64(get_challenge), .rp_id = "example.com"},
      .id = b64("no such id")});
  EXPECT_EQ(response_of(unknown), failed("NotAllowedError", "tovarn pass has no such passkey"));
  EXPECT_FALSE(v.app->passkey_window);

  // An excluded credential is named, and "OK" answers that it exists.
  auto options = create_options("x", "ann-1", "ann");
  // The first entry is no base64url; it must be passed over without hiding the real id that
  // follows.
  options.exclude = {"!!", id};
  auto again = v.ask(creation("1/0/again", options));
  auto& e = v.passkey_window();
  EXPECT_TRUE(e.try_find_text("tovarn pass has a passkey for example.com already: ann."));
  // The page hears that the passkey exists only after this click; until then its request just
  // waits.
  e.click(e.find_text("OK"));
  v.loop->settle();
  EXPECT_EQ(
      response_of(again),
      failed("InvalidStateError", "tovarn pass has a passkey of this site for this user already"));

  // Locked: the list and the quiet use say so.
  servers::lock_all(*v.app, v.loop->context());
  auto locked = v.ask(agent::Request::Passkeys{.token = kToken, .origin = std::string(kOrigin)});
  EXPECT_EQ(response_of(locked), Response(Response::Locked{}));
}

TEST(PasskeyRequests, TheUserThePageAndTheClockEndAWaitingRequest) {
  Vaults v({"Test"});
  // One way to end the waiting creation, and the answer its client must then get. The cases share
  // one set of vaults, so each has to leave nothing waiting, or the next creation would be
  // refused.
  struct Case {
    const char* name;
    std::function<void(Vaults&)> end;
    Response answer;
  };
  const Case cases[] = {
      {"Cancel",
       [](Vaults& h) { h.passkey_window().click(h.passkey_window().find("passkey-cancel")); },
       failed("NotAllowedError", "the user cancelled")},
      {"Escape", [](Vaults& h) { h.passkey_window().press("Escape"); },
       failed("NotAllowedError", "the user cancelled")},
      {"Use another device",
       [](Vaults& h) { h.passkey_window().click(h.passkey_window().find("passkey-other")); },
       Response::PasskeyDeclined{}},
      {"closing the window",
       [](Vaults& h) { h.loop->request_close(h.app->passkey_window->window); },
       failed("NotAllowedError", "the user closed tovarn pass's window")},
      {"the page's time",
       [](Vaults& h) {
         // The page asked for 5 s, which is raised to 30: after 29 s the request still waits, and
         // one second more ends it. advance() moves the loop's clock, so the test does not sleep.
         h.loop->advance(29s);
         EXPECT_TRUE(h.app->passkey_request && !h.app->passkey_request->answered);
         h.loop->advance(1s);
       },
       failed("NotAllowedError", "the page's time ran out")},
      {"the page gives up",
       [](Vaults& h) {
         // Two answers come from one cancel: the cancelling client gets Cancelled, and the
         // creation it names gets the failure below.
         auto cancelled = h.ask(agent::Request::PasskeyCancel{kToken, "1/0/wait"});
         EXPECT_EQ(response_of(cancelled), Response(Response::Cancelled{}));
       },
       failed("NotAllowedError", "the page gave up")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = create_options("challenge", "ann-1", "ann");
    options.timeout = 5'000;
    auto first = v.ask(creation("1/0/wait", options));
    ASSERT_TRUE(v.app->passkey_request);
    // Measured on the loop's own clock, the one advance() moves, so the difference can be compared
    // exactly.
    EXPECT_EQ(v.app->passkey_request->deadline - v.loop->now(), 30s);
    // Not the first button, which Enter would press: Enter creates.
    auto& w = v.passkey_window();
    EXPECT_EQ(w.focused().id(), w.find("passkey-main").id());

    // A second creation is refused at once; the first waits on, and a cancel naming another
    // request leaves it too.
    auto second = v.ask(creation("1/0/second", options));
    EXPECT_EQ(response_of(second),
              failed("NotAllowedError", "another passkey request waits in tovarn pass"));
    auto other = v.ask(agent::Request::PasskeyCancel{kToken, "1/0/other"});
    EXPECT_EQ(response_of(other), Response(Response::Cancelled{}));
    EXPECT_TRUE(waiting(first));

    c.end(v);
    // Lets the answer go out and the window close before response_of() blocks this thread.
    v.loop->settle();
    EXPECT_EQ(response_of(first), c.answer);
    EXPECT_FALSE(v.app->passkey_request);
    EXPECT_FALSE(v.app->passkey_window);
    // Only the main window is left, so no case leaves a stray one behind.
    EXPECT_EQ(v.loop->windows().size(), 1u);
  }
  // None of these endings may store anything, though each began as a creation.
  EXPECT_TRUE(v.logins(0).empty());
}

TEST(PasskeyRequests, RefusedRequestsGoToTheBrowsersOwnAuthenticator) {
  Vaults v({"Test"});
  // Starts from options that would be accepted and changes one field, so a decline can be put down
  // to that field.
  auto with = [](auto change) {
    auto options = create_options("challenge", "ann-1", "ann");
    change(options);
    return options;
  };
  // Each request breaks one rule. "a+b" uses a character of plain base64 that base64url replaces.
  // "Q" is a single character, which carries 6 bits and so less than a byte. "ample.com" ends the
  // host login.example.com as text but does not start at a label, and "com" does start at one but
  // is a public suffix.
  const struct {
    const char* name;
    agent::Request request;
  } cases[] = {
      {"only RS256", creation("a", with([](auto& o) { o.algorithms = {-257}; }))},
      {"a challenge that is no base64url",
       creation("b", with([](auto& o) { o.challenge = "a+b"; }))},
      {"a user handle that is no base64url", creation("c", with([](auto& o) { o.user_id = "Q"; }))},
      {"an rp id above the origin's", creation("d", with([](auto& o) { o.rp_id = "ample.com"; }))},
      {"a public suffix", creation("e", with([](auto& o) { o.rp_id = "com"; }))},
      {"plain http", agent::Request::PasskeyCreate{.token = kToken,
                                                   .request = "f",
                                                   .origin = "http://login.example.com",
                                                   .options = create_options("c", "u", "ann")}},
      {"a sign-in with nothing stored", sign_in("g", "challenge")},
      {"a use of an IP address", agent::Request::PasskeyUse{.token = kToken,
                                                            .origin = "https://127.0.0.1",
                                                            .options = {.challenge = b64("c")},
                                                            .id = b64("id")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = v.ask(c.request);
    EXPECT_EQ(response_of(answer), Response(Response::PasskeyDeclined{}));
    // The decline comes before the user is asked anything, so no window may have opened.
    EXPECT_FALSE(v.app->passkey_window);
  }
  // A browser that is not paired is told so, whatever it asks.
  agent::Request stranger = creation("i", create_options("challenge", "ann-1", "ann"));
  // Everything but the token is as in an accepted creation, so only the pairing can be the reason
  // for the answer.
  std::get<agent::Request::PasskeyCreate>(stranger.kind).token = SecretString(std::string(64, 'b'));
  auto unpaired = v.ask(stranger);
  EXPECT_EQ(response_of(unpaired), Response(Response::Unpaired{}));

  // An empty algorithm list is ES256.
  auto shown = v.ask(creation("h", with([](auto& o) { o.algorithms.clear(); })));
  EXPECT_TRUE(v.app->passkey_window);
  v.passkey_window().press("Escape");
  v.loop->settle();
  EXPECT_EQ(response_of(shown), failed("NotAllowedError", "the user cancelled"));
}

// The credential id is the handle plus one byte, so passkeys with different handles get different
// ids, and no id equals its handle. The private key is a real one, as the sign-in test has to sign
// with it.
vault::Passkey stored_passkey(std::string_view handle, std::string_view user) {
  vault::Passkey p;
  p.credential_id = wire::Bytes(handle.begin(), handle.end());
  p.credential_id.push_back(0xEE);
  p.rp_id = "example.com";
  p.rp_name = SecretString("Example");
  p.user_handle = base::SecretBytes(handle.begin(), handle.end());
  p.user_name = SecretString(user);
  auto key = tovarn::passkey::key::generate_key();
  EXPECT_TRUE(key);
  if (key) p.private_key = key->pkcs8();
  return p;
}

// The websites are stored exactly as given, spaces included, so the matching of untidy entries can
// be tested.
vault::Login login(std::string_view title, std::string_view user,
                   std::vector<std::string_view> websites, std::vector<vault::Passkey> keys = {}) {
  vault::Login l;
  l.title = SecretString(title);
  l.username = SecretString(user);
  l.password = SecretString("hunter22");
  for (std::string_view w : websites) l.websites.emplace_back(w);
  l.passkeys = std::move(keys);
  return l;
}

// Where new passkeys go, on two unlocked vaults: "Test" (index 0) and "Other" (index 1).
TEST(PasskeyRequests, StoreRules) {
  Vaults v({"Test", "Other"});
  // Spaces, a www label and a path around the site must not keep this login from matching
  // example.com.
  v.add(1, login("Mail", "ann", {"  https://www.example.com/login "}));
  // Ends in the letters of example.com without being a subdomain of it, so it must not match.
  v.add(0, login("Lookalike", "ann", {"https://notexample.com"}));
  // Has no website at all; it can be found only through the passkeys for example.com it already
  // holds.
  v.add(0,
        login("Shop", "bob", {}, {stored_passkey("bob-1", "bob"), stored_passkey("bob-2", "bob")}));
  // A bare host without a scheme has to match as well, here on a shared login.
  v.add(0, login("Team", "eve", {"example.com"}), true);

  struct Case {
    const char* name;
    std::string user, handle, rp_name;
    // The vault clicked in the window, which decides only when a new login is made. In the first
    // case 0 is chosen, and the passkey still goes to Mail in vault 1.
    std::uint64_t chosen;
    std::string target_line;
    // The vault, the login's title and shared flag, its passkeys' user handles in order.
    std::uint64_t vault;
    std::string title;
    bool shared;
    std::vector<std::string> handles;
  };
  // The cases run in this order on the same vaults and build on each other. Shop starts with bob-1
  // and bob-2; storing bob-1 again drops the old one and adds the new at the end, giving bob-2,
  // bob-1; bob-3 then comes after them.
  const Case cases[] = {
      {"a login of the user under the rp id takes it, in whatever vault",
       "ann",
       "ann-1",
       "Example",
       0,
       "On your login “Mail”",
       1,
       "Mail",
       false,
       {"ann-1"}},
      {"the same user handle is replaced",
       "bob",
       "bob-1",
       "Example",
       1,
       "On your login “Shop”",
       0,
       "Shop",
       false,
       {"bob-2", "bob-1"}},
      {"another user handle is kept",
       "bob",
       "bob-3",
       "Example",
       1,
       "On your login “Shop”",
       0,
       "Shop",
       false,
       {"bob-2", "bob-1", "bob-3"}},
      {"a shared login takes it for everyone",
       "eve",
       "eve-1",
       "Example",
       1,
       "On the shared login “Team”, for everyone",
       0,
       "Team",
       true,
       {"eve-1"}},
      {"else a new own login in the chosen vault, titled with the rp name",
       "cat",
       "cat-1",
       "Example Shop",
       1,
       "On a new login",
       1,
       "Example Shop",
       false,
       {"cat-1"}},
      {"a blank rp name gives the rp id",
       "dan",
       "dan-1",
       " \t",
       0,
       "On a new login",
       0,
       "example.com",
       false,
       {"dan-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = create_options("challenge", c.handle, c.user);
    options.rp_name = c.rp_name;
    auto answer = v.ask(creation(c.name, options));
    auto& w = v.passkey_window();
    EXPECT_TRUE(w.try_find_text("Keep it on"));
    w.click(w.find(ui::Key("passkey-vault", c.chosen)));
    v.loop->settle();
    // Read after the click on a vault, to show that choosing one does not override a login that
    // matches.
    EXPECT_TRUE(w.try_find_text(c.target_line)) << c.target_line;
    w.click(w.find("passkey-main"));
    v.loop->settle();
    EXPECT_TRUE(response_of(answer).is<Response::PasskeyCreated>());

    // Fetched after the answer, when the passkey has been stored, and from the vault where it must
    // be, not the one chosen.
    const auto logins = v.logins(c.vault);
    auto it = std::ranges::find_if(
        logins, [&](const vault::LoginEntry& e) { return e.login.title.view() == c.title; });
    ASSERT_NE(it, logins.end());
    EXPECT_EQ(it->shared, c.shared);
    std::vector<std::string> handles;
    for (const vault::Passkey& p : it->login.passkeys)
      handles.emplace_back(p.user_handle.begin(), p.user_handle.end());
    // Compared with its order, so a passkey replaced in place would fail as well as one lost.
    EXPECT_EQ(handles, c.handles);
    // Only a new login gets its website from the request; the others keep what they had.
    if (c.target_line == "On a new login") {
      ASSERT_EQ(it->login.websites.size(), 1u);
      EXPECT_EQ(it->login.websites[0].view(), "https://example.com");
    }
  }
  // Nothing else was touched: the look-alike site's login holds no passkey.
  for (const vault::LoginEntry& e : v.logins(0))
    if (e.login.title.view() == "Lookalike") {
      EXPECT_TRUE(e.login.passkeys.empty());
    }
}

TEST(PasskeyWindow, UnlocksSelectsWithArrowsAndHeadsRowsByServer) {
  Vaults v({"Test", "Other"});
  // Three passkeys for example.com in two vaults, in the order the window lists them: bob in Test,
  // ann in Other, and eve among the shared logins of Other. Two of the logins have the same title
  // and user, so the server's name has to tell them apart.
  v.add(0, login("Shop", "bob", {}, {stored_passkey("bob-1", "bob")}));
  v.add(1, login("Shop", "bob", {}, {stored_passkey("ann-1", "ann")}));
  v.add(1, login("Team", "eve", {}, {stored_passkey("eve-1", "eve")}), true);
  servers::lock_all(*v.app, v.loop->context());

  auto answer = v.ask(sign_in("1/0/get", "challenge"));
  auto& w = v.passkey_window();
  EXPECT_TRUE(w.try_find_text("Unlock tovarn pass to use your passkeys."));
  EXPECT_EQ(w.focused().id(), w.field("passkey-password").id());
  // Enter with nothing typed does nothing.
  w.press("Return");
  v.loop->settle();
  EXPECT_TRUE(v.app->active.state.is<VaultState::Locked>());
  EXPECT_FALSE(v.app->active.form()->busy);
  w.type(w.field("passkey-password"), kPassword);
  w.press("Return");
  v.loop->settle();
  EXPECT_TRUE(w.try_find_text("Unlocking..."));
  ASSERT_TRUE(testing::run_until(*v.loop, [&] { return v.app->active.unlocked(); }));
  // The second vault is unlocked by a direct call and not through the window, whose typed password
  // is already used.
  servers::unlock_server(*v.app, 1, SecretString(kPassword));
  // The two logins are the own Shop and the shared Team. Waiting for both, and for the shared
  // keyring, makes sure that all three rows exist before the arrows are tried.
  ASSERT_TRUE(testing::run_until(*v.loop, [&] {
    const UnlockedView* other = servers::slot(*v.app, 1).view();
    return other && other->shared_keyring && other->logins.size() == 2;
  }));
  v.loop->settle();

  // Two vaults: the server names head their rows, shared ones "Other, shared". The field is gone
  // and its focus went to the main button.
  auto& s = v.passkey_window();
  EXPECT_EQ(s.focused().id(), s.find("passkey-main").id());
  for (std::string_view shown : {"Test", "Other", "Other, shared", "bob", "ann", "eve"})
    EXPECT_TRUE(s.try_find_text(shown)) << shown;
  EXPECT_TRUE(waiting(answer));
  // The selection starts at row 0 and does not wrap: Up stays at 0, Down goes to 1 and then 2,
  // another Down stays at 2, and Up comes back to 1, the row that is then used.
  const struct {
    const char* key;
    std::size_t selected;
  } moves[] = {{"Up", 0}, {"Down", 1}, {"Down", 2}, {"Down", 2}, {"Up", 1}};
  for (const auto& m : moves) {
    // Where the desktop's own arrow handling leaves the focus: the arrow brings it back.
    s.focus(s.find("passkey-other"));
    s.press(m.key);
    v.loop->settle();
    EXPECT_EQ(v.app->passkey_request->selected, m.selected) << m.key;
    EXPECT_EQ(s.focused().id(), s.find("passkey-main").id()) << m.key;
  }
  // Return acts on the main button, to which the last arrow brought the focus back.
  s.press("Return");
  v.loop->settle();
  Response signed_in = response_of(answer);
  ASSERT_TRUE(signed_in.is<Response::PasskeyAsserted>());
  // ann's handle, from row 1, shows that the selected row was used and not simply the first.
  EXPECT_EQ(signed_in.get_if<Response::PasskeyAsserted>()->credential.user_handle, b64("ann-1"));
}

TEST(PasskeyWindow, ASignInWithNothingInTheUnlockedVaultIsDeclinedWithoutTheUser) {
  Vaults v({"Test"});
  servers::lock_all(*v.app, v.loop->context());
  auto answer = v.ask(sign_in("1/0/get", "challenge"));
  // While the vault is locked nobody can tell that it has no passkey for the site, so the window
  // opens; with the vault unlocked the same request is declined at once.
  ASSERT_TRUE(v.app->passkey_window);
  auto& w = v.passkey_window();
  w.type(w.field("passkey-password"), kPassword);
  w.press("Return");
  // Nothing is clicked after the password: the request has to go away by itself once the unlocked
  // vault turns out to have nothing to offer.
  ASSERT_TRUE(testing::run_until(*v.loop, [&] { return !v.app->passkey_request; }));
  EXPECT_EQ(response_of(answer), Response(Response::PasskeyDeclined{}));
}

}  // namespace
}  // namespace tovarn::pass
