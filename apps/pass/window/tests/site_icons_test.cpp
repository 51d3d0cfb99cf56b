// Site icons in the login list's rows and the opened login's header, through the window's router
// and the real icon thread, answering from icons kept in the cache folder (no network).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tovarn/pass/hooks.hpp"
#include "tovarn/pass/login_detail.hpp"
#include "tovarn/pass/login_list.hpp"
#include "tovarn/pass/siteicons.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/ui/testing/driver.hpp"
#include "tovarn/ui/testing/loop.hpp"
#include "tovarn/vault/keyring.hpp"
#include "vault_fixture.hpp"

namespace tovarn::pass {
namespace {

// The list beside the opened login, updated through the router as the hub runs it.
class Host final : public ui::App {
 public:
  explicit Host(PassApp& a) : app(a) {}
  PassApp& app;
  ui::WindowId main;

  void start(ui::Context& ctx) override {
    main = ctx.open_window({.title = "tovarn pass", .width = 960, .height = 640});
  }
  void update(ui::WindowContext& w, std::span<const ui::Event> events) override {
    pass_router(app, w, events);
  }
  void view(ui::WindowContext&, ui::Builder& b) override {
    app::prune_widget_state(app, b.state());
    login_list_view(app, b, b.root());
    (void)login_detail_view(app, b, b.root());
  }
};

vault::LoginEntry entry(std::string_view title, std::vector<std::string_view> websites,
                        bool letter_only = false) {
  vault::LoginEntry e;
  e.id = *proto::ItemId::random();
  e.login.title = base::SecretString(title);
  for (std::string_view w : websites) e.login.websites.emplace_back(w);
  if (letter_only) e.login.icon = vault::LoginIcon{.letter = {}, .colour = 0, .letter_only = true};
  return e;
}

TEST(SiteIconsInTheWindow, RowsAndTheOpenedLoginShowKeptIcons) {
  testing::Device device;
  PassApp app = testing::make_app({device.server("s", "Test")});
  auto keyring = vault::Keyring::new_random();
  ASSERT_TRUE(keyring);
  app.active.state = VaultState::Unlocked{UnlockedViewBox(new UnlockedView(
      vault::UnlockedVault{std::move(*keyring), {}, {}, {}, testing::kTestKdf}, 0))};
  UnlockedView& view = *app.active.view();
  // The first website the rule takes is the second: ftp has no icon.
  const vault::LoginEntry mail = entry("Mail", {"ftp://files.example", "Mail.Example:8443/inbox"});
  const vault::LoginEntry bank = entry("Bank", {"https://bank.example"}, true);
  const vault::LoginEntry wiki = entry("Wiki", {"localhost"});
  view.logins = {mail, bank, wiki};
  view.set_selection({mail.id});

  // Both hosts' icons are kept on this device: the thread answers without fetching.
  const siteicons::Icon red{2, 2, std::vector<std::uint8_t>(16, 0xff)};
  for (const char* host : {"mail.example", "bank.example"})
    ASSERT_TRUE(siteicons::store(app.shell.icons, host, red));

  Host host(app);
  ui::testing::HeadlessLoop loop(host);
  loop.start();
  auto& w = loop.window(host.main);
  auto images = [&] { return w.all(ui::Kind::Image).size(); };
  auto row_image = [&](const vault::LoginEntry& e) {
    return bool(w.find(ui::Key("login", proto::to_string(e.id))).descendant(ui::Kind::Image));
  };

  // Off (the default): letter tiles, no thread.
  loop.context().request_redraw(host.main);
  loop.settle();
  EXPECT_EQ(images(), 0u);
  EXPECT_FALSE(app.icons.running());

  app.shell.device.settings.site_icons = true;
  loop.context().request_redraw(host.main);
  ASSERT_TRUE(testing::run_until(loop, [&] { return images() == 2; })) << images();
  EXPECT_TRUE(app.icons.running());
  EXPECT_TRUE(row_image(mail));
  EXPECT_FALSE(row_image(bank)) << "the login asks for its letter tile";
  EXPECT_FALSE(row_image(wiki));

  // Opening the bank drops the header's icon; the mail's row keeps its own.
  view.set_selection({bank.id});
  loop.context().request_redraw(host.main);
  loop.settle();
  EXPECT_EQ(images(), 1u);
  EXPECT_TRUE(row_image(mail));
}

}  // namespace
}  // namespace tovarn::pass
