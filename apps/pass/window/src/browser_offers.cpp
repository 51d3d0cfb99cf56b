// Logins a page sent: kept as offers on the vault page until the user saves or drops them.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <variant>

#include "tovarn/pass/app.hpp"
#include "tovarn/pass/browser.hpp"
#include "tovarn/pass/changes.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_states.hpp"

namespace tovarn::pass {
namespace {

using agent::Response;

// What a new login of the offer gets as its website: the host in brackets when it holds ":"
// (an IPv6 address), and the port only when the page's address named one.
std::string website_of(const Site& page, std::string_view site) {
  const std::string host =
      site.find(':') != std::string_view::npos ? fmt::format("[{}]", site) : std::string(site);
  if (page.port) return fmt::format("{}://{}:{}", page.scheme, host, *page.port);
  return fmt::format("{}://{}", page.scheme, host);
}

vault::Login new_login(const SaveOffer& offer) {
  vault::Login login;
  login.title = base::SecretString(offer.site);
  login.username = base::SecretString(offer.username);
  login.password = offer.password;
  login.websites.emplace_back(offer.website);
  return login;
}

// Runs after a save attempt that returned no error, even one that stored nothing because the login
// was deleted or changed elsewhere: the reload then brings the page up to date. The result of the
// sync command is ignored on purpose.
void saved(PassApp& app, ui::Context& ctx) {
  servers::reload(app, ctx);
  (void)servers::send_command(app, VaultCommand::SyncNow{});
}

}  // namespace

namespace browser {

// Drops the offers that match both site and username and keeps the rest in order. offer_save calls
// it before adding, so a repeated login replaces its older offer and moves to the back of the
// queue.
void retain_other_offers(UnlockedView& view, std::string_view site, std::string_view username) {
  std::erase_if(view.save_offers,
                [&](const SaveOffer& o) { return o.site == site && o.username == username; });
}

// Checks run from the address to the vault to the password, so a bad address is reported even
// while no vault is open. Nothing is stored here: the login waits in save_offers until
// save_offered_login takes it.
Response offer_save(PassApp& app, std::string_view url, std::string_view username,
                    const base::SecretString& password) {
  const std::size_t split = url.find("://");
  std::optional<Site> page;
  if (split != std::string_view::npos)
    page = browsers::parse_host(url.substr(0, split), url.substr(split + 3));
  if (!page || (page->scheme != "http" && page->scheme != "https"))
    return Response::Error{"not a web page"};
  UnlockedView* view = app.active.view();
  if (!view) return Response::Locked{};
  if (password.empty()) return Response::Error{"no password to save"};
  std::vector<const vault::LoginEntry*> same_user =
      logins_for_site_and_user(*view, *page, username);
  // One login with this username and password is enough to stay quiet, even if others for the same
  // user hold a different password.
  if (std::ranges::any_of(same_user, [&](const vault::LoginEntry* e) {
        return e->login.password.view() == password.view();
      }))
    return Response::Known{};
  std::optional<SaveOffer::Existing> existing;
  // Several logins may match; the first becomes the one to update. Only its id and title are kept,
  // because the list may be reloaded before the user decides.
  if (!same_user.empty())
    existing = SaveOffer::Existing{same_user.front()->id,
                                   std::string(same_user.front()->login.title.view())};
  std::string_view site = page->host;
  if (site.starts_with("www.")) site.remove_prefix(4);
  SaveOffer offer{.site = std::string(site),
                  .website = website_of(*page, site),
                  .username = std::string(username),
                  .password = password,
                  .existing = std::move(existing)};
  retain_other_offers(*view, offer.site, offer.username);
  view->save_offers.push_back(std::move(offer));
  app.attention_request = true;
  return Response::Asked{};
}

// Handles the front offer only. It leaves the queue first, so declining needs nothing more than
// the return.
void save_offered_login(PassApp& app, ui::Context& ctx, bool accept) {
  UnlockedView* view = app.active.view();
  if (!view || view->save_offers.empty()) return;
  SaveOffer offer = std::move(view->save_offers.front());
  view->save_offers.pop_front();
  if (!accept) return;
  auto failed = [&](std::string_view error) {
    app::report_error(app, ctx, "Could not save the login", error);
  };
  if (!offer.existing) {
    auto added = open::add_login(*view, app.active.store, new_login(offer), false);
    if (!added) return failed(to_string(added.error()));
    return saved(app, ctx);
  }
  const std::string& title = offer.existing->title;
  // Looked up again by id, since the login may have gone from the list while the offer waited.
  auto listed = std::ranges::find(view->logins, offer.existing->id, &vault::LoginEntry::id);
  if (listed == view->logins.end()) {
    app::show_notice(app, ctx, ui::NoticeKind::Warning,
                     fmt::format("{} was deleted meanwhile; nothing was saved.", title));
    return saved(app, ctx);
  }
  // Starting from the login as listed now keeps its other fields; only the password is replaced.
  vault::Login changed = listed->login;
  changed.password = offer.password;
  auto stored = open::update_login(*view, app.active.store, *listed, std::move(changed));
  if (!stored) return failed(to_string(stored.error()));
  // A successful call can still mean that nothing was written, so the outcome has to be looked at
  // as well.
  if (std::holds_alternative<sync::UpdateOutcome::Changed>(stored->kind))
    app::show_notice(
        app, ctx, ui::NoticeKind::Warning,
        fmt::format("{} changed on another device meanwhile; nothing was saved.", title));
  saved(app, ctx);
}

void save_from_notification(std::string_view site, std::string_view username, ui::Context& ctx,
                            bool accept, PassApp& app) {
  UnlockedView* view = app.active.view();
  if (!view || view->save_offers.empty()) return;
  auto it = std::ranges::find_if(view->save_offers, [&](const SaveOffer& o) {
    return o.site == site && o.username == username;
  });
  if (it == view->save_offers.end()) return;
  // Brings the chosen offer to the front, where save_offered_login takes it, without reordering
  // the others: A, B, C with C chosen becomes C, A, B.
  std::rotate(view->save_offers.begin(), it, std::next(it));
  save_offered_login(app, ctx, accept);
}

}  // namespace browser
}  // namespace tovarn::pass
