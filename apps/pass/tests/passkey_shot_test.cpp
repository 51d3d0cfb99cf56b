// The passkey window drawn with real widgets offscreen and saved as PNGs in the working folder,
// for a person to look at: a sign-in over two unlocked servers (headings, the chosen row), a
// creation with the vault choice, and the locked window with its password field.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>

#include "page_shot.hpp"
#include "tovarn/pass/passkey_window.hpp"
#include "tovarn/pass/vault_states.hpp"

namespace tovarn::pass {
namespace {

using shots::PageShot;

// The id fills all three bytes of the credential id, so 2 gives 2, 2, 2, and different numbers
// keep the passkeys apart. The rp_id is the one that request() asks for.
vault::Passkey passkey(std::uint8_t id, std::string_view user, std::string_view display) {
  vault::Passkey p;
  p.credential_id = {id, id, id};
  p.rp_id = "example.com";
  p.user_name = base::SecretString(user);
  p.display_name = base::SecretString(display);
  return p;
}

// Adds passkeys to both vaults of the base fixture and draws the passkey window in place of the
// main one.
class PasskeyShot : public PageShot {
 protected:
  void SetUp() override {
    // Must come first: the views and logins changed below are made there.
    PageShot::SetUp();
    // Home: "Mail" (own) and "Wiki" (shared) hold passkeys; Work: one login with one.
    UnlockedView& home = *app->active.view();
    // Indexes 0 and 3 follow the order of the base fixture's list. The second passkey has an empty
    // display name, so the picture covers that case too.
    home.logins[0].login.passkeys = {passkey(1, "ann@example.com", "Ann Lee"),
                                     passkey(2, "ann.work", "")};
    home.logins[3].login.passkeys = {passkey(3, "team", "The team")};
    ServerVault& work = servers::slot(*app, servers::indexes(*app).back());
    vault::LoginEntry e;
    e.login.title = base::SecretString("Example");
    e.login.username = base::SecretString("ann");
    e.login.passkeys = {passkey(4, "ann", "Ann at work")};
    // 40 is used by no login or collection of the base fixture.
    e.id = shots::id_of(40);
    work.view()->logins.push_back(std::move(e));
  }

  // Puts a fresh request and a fresh window state into the app, replacing earlier ones. Changes to
  // passkey_request must therefore come after this call, and before shoot_window, which draws from
  // the app alone.
  void request(PasskeyRequestKind kind, std::optional<std::string> top = std::nullopt) {
    app->passkey_request.emplace("1/0/r", "https://login.example.com", "example.com",
                                 wire::Bytes{1, 2, 3}, std::move(kind), std::move(top),
                                 ui::Instant{});
    app->passkey_window.emplace();
  }

  void shoot_window(const std::string& file) {
    ui::qt::Surface surface({.title = std::string(kPasskeyWindowTitle),
                             .width = kPasskeyWindowWidth,
                             .height = kPasskeyWindowHeight});
    surface.show();
    for (int i = 0; i < 3; ++i) {
      surface.frame([&](ui::Builder& b) { passkey_window_view(*app, b); });
      for (int j = 0; j < 5; ++j) QCoreApplication::processEvents();
      // The same size again, after the first frame gave the window its content; the two later
      // frames draw the new layout.
      if (i == 0) surface.resize(kPasskeyWindowWidth, kPasskeyWindowHeight);
    }
    const shots::fs::path out = shots::fs::current_path() / file;
    auto saved = surface.save_png(out.string());
    ASSERT_TRUE(saved) << base::error_chain(saved.error());
    EXPECT_GT(shots::fs::file_size(out), 1000u);
  }
};

TEST_F(PasskeyShot, SignInOverTwoServers) {
  request(PasskeyRequestKind::Get{});
  // Set after request(), which would otherwise replace it.
  app->passkey_request->selected = 2;
  shoot_window("passkey_sign_in.png");
}

TEST_F(PasskeyShot, CreationWithTheVaultChoice) {
  // The one test that passes a value for top; the sign-in and locked pictures leave it empty.
  request(PasskeyRequestKind::Create{.rp_name = "Example",
                                     .user_handle = base::SecretBytes{9, 9},
                                     .user_name = "bob",
                                     .display_name = "Bob",
                                     .exclude = {}},
          "https://shop.example.net");
  app->passkey_request->notice = "The login changed on another device meanwhile; try again.";
  shoot_window("passkey_create.png");
}

TEST_F(PasskeyShot, LockedWithItsPasswordField) {
  // Both vaults are locked, not just the active one. The logins and passkeys that SetUp added go
  // with the unlocked state they were held in.
  for (ServerVault* v : servers::vaults_in_order(*app))
    v->state = VaultState::Locked{
        app::lock_form(app::notice(LockNotice::kError, "That is not the master password."))};
  request(PasskeyRequestKind::Get{});
  shoot_window("passkey_locked.png");
}

}  // namespace
}  // namespace tovarn::pass
