// A passkey creation and a sign-in as the hub's window thread runs them: the request checked and
// put in the slot (`answer_passkey`), the passkey window built, its main button clicked, and for
// a creation the key made, stored in the user's login in a real pass.db (which is read again)
// and the credential written; for a sign-in the passkey found and the assertion signed. Each
// beside its floor measured in the same run: a bare OpenSSL P-256 key generation, and a bare
// ECDSA P-256 SHA-256 signature of a 69-byte message with a loaded key. The counter `ratio` is
// the time per request over its floor's. The window's frame is drawn into a window state with
// no toolkit behind it.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tovarn/base/channel.hpp"
#include "tovarn/client/servers.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/changes.hpp"
#include "tovarn/pass/passkey_window.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/passkey/key.hpp"
#include "tovarn/passkey/webauthn.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/builder.hpp"
#include "tovarn/ui/event.hpp"
#include "tovarn/ui/window_state.hpp"

namespace {

using namespace tovarn;
using Clock = std::chrono::steady_clock;

double keygen_floor_ns = 0;
double sign_floor_ns = 0;

std::string b64(std::string_view s) {
  return passkey::webauthn::encode_base64url(
      std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// The loop as the passkey window's frames see it; the clock is the real one.
class Loop final : public ui::Context {
 public:
  ui::WindowId open_window(const ui::WindowOptions&) override { return {}; }
  void close_window(ui::WindowId) override {}
  ui::Result<void> raise_window(ui::WindowId, std::string_view) override { return {}; }
  [[nodiscard]] bool window_exists(ui::WindowId) const override { return true; }
  [[nodiscard]] bool window_has_focus(ui::WindowId) const override { return true; }
  ui::WindowState* window_state(ui::WindowId) override { return nullptr; }
  void request_redraw(ui::WindowId) override {}
  void wake_at(ui::Instant) override {}
  void end() override {}
  void set_keep_running(bool) override {}
  [[nodiscard]] ui::Waker waker() const override { return {}; }
  [[nodiscard]] ui::Instant now() const override { return ui::BootClock::now(); }
  void announce(std::string_view, ui::Urgency) override {}
};

struct Hub {
  std::filesystem::path root = std::filesystem::temp_directory_path() /
                               ("tovarn-passkey-bench-" + std::to_string(::getpid()));
  std::optional<pass::PassApp> app;
  Loop loop;
  ui::WindowState window;

  Hub() {
    client::Profile profile{root / "config", root / "data"};
    client::ServerDirs dirs = profile.server("s");
    if (!dirs.create_config_dir()) std::abort();
    std::filesystem::create_directories(dirs.data);
    pass::ServerStart start{"s", "Home", dirs, pass::PassFiles::locate(dirs.data, root / "data")};
    auto made = pass::pass_app_new({start}, {8192, 1, 1}, std::string("no clipboard"));
    if (!made) std::abort();
    app.emplace(std::move(*made));
    vault::Key key;
    for (auto& b : key.mut()) b = 7;
    app->active.state = pass::VaultState::Unlocked{pass::UnlockedViewBox(new pass::UnlockedView(
        vault::UnlockedVault{vault::Keyring(key), {}, {}, {}, {8192, 1, 1}}, 0))};
    vault::Login login;
    login.title = base::SecretString("Example");
    login.username = base::SecretString("ann");
    login.websites.emplace_back("https://example.com");
    pass::UnlockedView& view = *app->active.view();
    if (!pass::open::add_login(view, app->active.store, std::move(login), false)) std::abort();
    if (!view.reload_logins(app->active.store)) std::abort();
    app->passkey_window.emplace();
  }
  ~Hub() {
    app.reset();
    std::filesystem::remove_all(root);
  }

  // One request through the window: put in the slot, one frame drawn, Enter pressed in the next.
  void run(const agent::Request& request) {
    auto [reply, answers] = base::channel<agent::Response>();
    pass::answer_passkey(*app, loop, {std::move(reply), request});
    {
      ui::Builder b(window, loop.now());
      pass::passkey_window_view(*app, b);
      b.finish();
    }
    const ui::Event enter{.kind = ui::EventKind::KeyPressed,
                          .detail = static_cast<std::uint8_t>(ui::KeyCode::Enter)};
    (void)pass::passkey_update(*app, loop, window, std::span(&enter, 1));
    auto answer = answers.try_recv();
    if (!answer || answer->is<agent::Response::PasskeyFailed>() ||
        answer->is<agent::Response::PasskeyDeclined>())
      std::abort();
    app->passkey_request.reset();
  }
};

Hub& hub() {
  static Hub h;
  return h;
}

const base::SecretString kToken(std::string(64, 'a'));

template <class F>
void measure(benchmark::State& state, double* floor_out, double floor_ns, F f) {
  const auto start = Clock::now();
  for (auto _ : state) f();
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  if (floor_out) *floor_out = ns;
  if (!floor_out && floor_ns > 0) state.counters["ratio"] = ns / floor_ns;
}

void BM_Floor_Keygen(benchmark::State& state) {
  measure(state, &keygen_floor_ns, 0, [] {
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!pkey) std::abort();
    benchmark::DoNotOptimize(pkey);
    EVP_PKEY_free(pkey);
  });
}

// The same user and handle each time: the login keeps one passkey, replaced.
void BM_WindowCreatesAPasskey(benchmark::State& state) {
  Hub& h = hub();
  const agent::Request request = agent::Request::PasskeyCreate{
      .token = kToken,
      .request = "1/0/create",
      .origin = "https://login.example.com",
      .options = {.challenge = b64("a challenge of thirty-two bytes!"),
                  .rp_id = "example.com",
                  .rp_name = "Example",
                  .user_id = b64("ann-1"),
                  .user_name = "ann",
                  .algorithms = {-7}}};
  measure(state, nullptr, keygen_floor_ns, [&] { h.run(request); });
}

void BM_Floor_Sign(benchmark::State& state) {
  auto key = passkey::key::generate_key();
  if (!key) std::abort();
  std::array<std::uint8_t, 69> message{};
  message.fill(0x33);
  std::array<std::uint8_t, 80> signature{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  measure(state, &sign_floor_ns, 0, [&] {
    std::size_t size = signature.size();
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key->evp()) != 1 ||
        EVP_DigestSign(ctx, signature.data(), &size, message.data(), message.size()) != 1)
      std::abort();
    benchmark::DoNotOptimize(signature);
  });
  EVP_MD_CTX_free(ctx);
}

void BM_WindowSignsIn(benchmark::State& state) {
  Hub& h = hub();
  const agent::Request request = agent::Request::PasskeyGet{
      .token = kToken,
      .request = "1/0/get",
      .origin = "https://login.example.com",
      .options = {.challenge = b64("another challenge"), .rp_id = "example.com"}};
  measure(state, nullptr, sign_floor_ns, [&] { h.run(request); });
}

BENCHMARK(BM_Floor_Keygen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowCreatesAPasskey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor_Sign)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowSignsIn)->Unit(benchmark::kMicrosecond);

}  // namespace
