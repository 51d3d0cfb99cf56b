// The requests of paired apps (the notes program): keys and vault lists that stay subscribed,
// locking every vault, and bringing the hub's home window forward.

#include <utility>

#include "tovarn/base/overloaded.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/browser.hpp"
#include "tovarn/pass/pairing.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/unlocked.hpp"

namespace tovarn::pass {
namespace {

using agent::Request;
using agent::Response;

constexpr std::string_view kBusy = "tovarn pass is busy; try again in a moment";

// The first answer goes out while the request is kept: later answers use the same reply.
void subscribe(PassApp& app, PendingRequest request, std::string_view token, bool vaults) {
  Response first =
      vaults ? Response(Response::Vaults{collect_vault_keys(servers::vaults_in_order(app))})
             : servers::keys_answer(app);
  if (!request.reply.send(std::move(first))) return;  // the app has gone already
  app.app_subscriptions.entries.push_back({std::move(request), base::SecretString(token), vaults});
}

void lock_every(PassApp& app, ui::Context& ctx, PendingRequest request) {
  // All or nothing: a vault in the middle of an operation keeps every vault as it is.
  for (const ServerVault* v : servers::vaults_in_order(app))
    if (const UnlockedView* view = v->view(); view && view->operation_running())
      return std::move(request).answer(Response::Error{std::string(kBusy)});
  servers::lock_all(app, ctx);
  std::move(request).answer(Response::Locked{});
}

}  // namespace

void answer_app(PassApp& app, ui::Context& ctx, PendingRequest request) {
  if (const auto* show = request.request.get_if<Request::Show>()) {
    app.show_request = show->page;
    return std::move(request).answer(Response::Shown{});
  }
  // A copy: the request moves on into a subscription.
  const base::SecretString token = std::visit(base::Overloaded{
                                                  [](const Request::Keys& r) { return r.token; },
                                                  [](const Request::Vaults& r) { return r.token; },
                                                  [](const Request::Lock& r) { return r.token; },
                                                  [](const auto&) { return base::SecretString(); },
                                              },
                                              request.request.kind);
  if (!browser::paired(app.apps, token.view()))
    return std::move(request).answer(Response::Unpaired{});
  if (request.request.is<Request::Keys>())
    return subscribe(app, std::move(request), token.view(), false);
  if (request.request.is<Request::Vaults>())
    return subscribe(app, std::move(request), token.view(), true);
  if (request.request.is<Request::Lock>()) return lock_every(app, ctx, std::move(request));
  std::move(request).answer(Response::Error{"not a request of an app"});
}

}  // namespace tovarn::pass
