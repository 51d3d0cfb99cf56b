/*
 * Answers the passkey requests that reach the program and holds the passkey operations its window
 * shares. `answer_passkey` picks a handler by the request's kind: creating and signing in are
 * parked in `app.passkey_request` until the window decides, while cancelling, listing and the
 * popup's sign-in get their answer at once. A parked request is answered through `answer_waiting`,
 * which uses up its reply and marks it answered. Passkeys are passed around as copies with a vault
 * index and login id, and looked up again before they are used to sign.
 */
#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "tovarn/base/check.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/moves.hpp"
#include "tovarn/pass/passkey_window.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/sites.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/passkey/key.hpp"
#include "tovarn/passkey/webauthn.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::pass {
namespace {

namespace webauthn = tovarn::passkey::webauthn;
using agent::Response;

constexpr std::string_view kAnotherWaits = "another passkey request waits in tovarn pass";

bool any_unlocked(const PassApp& app) {
  return std::ranges::any_of(servers::vaults_in_order(app),
                             [](const ServerVault* v) { return v->unlocked(); });
}

// An answered request can still sit in the slot; it no longer blocks a new one.
bool waits(const PassApp& app) {
  return app.passkey_request && !app.passkey_request->answered;
}

// Spends the pending request, so callers do this as their last step with it.
void answer(PendingRequest& pending, Response response) {
  std::move(pending).answer(std::move(response));
}

// Ids that do not decode are dropped: an allow list of only bad ids allows every passkey.
std::vector<wire::Bytes> decode_ids(const std::vector<std::string>& ids) {
  std::vector<wire::Bytes> out;
  for (const std::string& id : ids)
    if (auto bytes = webauthn::decode_base64url(id)) out.emplace_back(bytes->begin(), bytes->end());
  return out;
}

std::optional<wire::Bytes> decode_plain(std::string_view text) {
  auto bytes = webauthn::decode_base64url(text);
  if (!bytes) return std::nullopt;
  return wire::Bytes(bytes->begin(), bytes->end());
}

// The view points into `s`, which has to outlive it.
std::optional<std::string_view> opt_view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// Overwrites whatever the slot holds, so callers check `waits` first; otherwise a waiting request
// would lose its place without an answer.
void wait_in_window(PassApp& app, PendingRequest pending, PasskeyRequest request) {
  request.reply.emplace(std::move(pending));
  app.passkey_request.emplace(std::move(request));
}

// Checks the request before it may take the window: a bad origin, algorithm list, challenge or
// user id is declined even while another request waits.
void create(PassApp& app, ui::Context& ctx, PendingRequest pending,
            const agent::Request::PasskeyCreate& r) {
  auto rp_id = webauthn::check_origin(r.origin, opt_view(r.options.rp_id));
  if (!rp_id) return answer(pending, Response::PasskeyDeclined{});
  const auto& algorithms = r.options.algorithms;
  // An empty list passes. A list such as [-8, -257] is declined because it lacks -7.
  if (!algorithms.empty() && std::ranges::find(algorithms, -7) == algorithms.end())
    return answer(pending, Response::PasskeyDeclined{});
  auto challenge = decode_plain(r.options.challenge);
  auto user_handle = webauthn::decode_base64url(r.options.user_id);
  if (!challenge || !user_handle) return answer(pending, Response::PasskeyDeclined{});
  PasskeyRequestKind::Create kind{.rp_name = r.options.rp_name,
                                  .user_handle = std::move(*user_handle),
                                  .user_name = r.options.user_name,
                                  .display_name = r.options.display_name,
                                  .exclude = decode_ids(r.options.exclude)};
  const ui::Instant deadline = ctx.now() + passkey::request_time(r.options.timeout);
  // The request that came first keeps the window; the newcomer is refused rather than queued.
  if (waits(app))
    return answer(pending, Response::passkey_failed("NotAllowedError", std::string(kAnotherWaits)));
  PasskeyRequest request(r.request, r.origin, std::move(*rp_id), std::move(*challenge),
                         std::move(kind), r.top_origin, deadline);
  wait_in_window(app, std::move(pending), std::move(request));
}

// Parks a sign-in for the window, after the same origin and challenge checks as `create`.
void get(PassApp& app, ui::Context& ctx, PendingRequest pending,
         const agent::Request::PasskeyGet& r) {
  auto rp_id = webauthn::check_origin(r.origin, opt_view(r.options.rp_id));
  if (!rp_id) return answer(pending, Response::PasskeyDeclined{});
  auto challenge = decode_plain(r.options.challenge);
  if (!challenge) return answer(pending, Response::PasskeyDeclined{});
  std::vector<wire::Bytes> allow = decode_ids(r.options.allow);
  // With a vault open and no fitting passkey, the request is declined without the window. While
  // all vaults are locked nothing can be known yet, so it waits, and `expire_request` repeats this
  // test once one is unlocked.
  if (any_unlocked(app) && passkey::find_passkeys(app, *rp_id, allow).empty())
    return answer(pending, Response::PasskeyDeclined{});
  const ui::Instant deadline = ctx.now() + passkey::request_time(r.options.timeout);
  if (waits(app))
    return answer(pending, Response::passkey_failed("NotAllowedError", std::string(kAnotherWaits)));
  PasskeyRequest request(r.request, r.origin, std::move(*rp_id), std::move(*challenge),
                         PasskeyRequestKind::Get{std::move(allow)}, r.top_origin, deadline);
  wait_in_window(app, std::move(pending), std::move(request));
}

// Two replies are involved: the waiting request gets its failure if the names match, and the
// cancel message itself gets Cancelled in either case.
void cancel(PassApp& app, PendingRequest pending, const agent::Request::PasskeyCancel& r) {
  if (waits(app) && app.passkey_request->request == r.request)
    passkey::answer_waiting(app, Response::passkey_failed("NotAllowedError", "the page gave up"));
  answer(pending, Response::Cancelled{});
}

void list(PassApp& app, PendingRequest pending, const agent::Request::Passkeys& r) {
  // Checked first, so that the caller can tell locked vaults from an empty list of passkeys.
  if (!any_unlocked(app)) return answer(pending, Response::Locked{});
  auto rp_id = webauthn::check_origin(r.origin, opt_view(r.rp_id));
  if (!rp_id) return answer(pending, Response::Passkeys{});
  Response::Passkeys out;
  // The empty third argument means no filter: the site's passkeys from the unlocked vaults are
  // listed.
  for (FoundPasskey& found : passkey::find_passkeys(app, *rp_id, {}))
    out.passkeys.push_back({.id = webauthn::encode_base64url(found.credential_id),
                            .user_name = std::move(found.user_name),
                            .display_name = std::move(found.display_name),
                            .server = std::move(found.server)});
  answer(pending, std::move(out));
}

// The popup's click is the user's consent: it signs without the window.
void use(PassApp& app, PendingRequest pending, const agent::Request::PasskeyUse& r) {
  if (!any_unlocked(app)) return answer(pending, Response::Locked{});
  auto rp_id = webauthn::check_origin(r.origin, opt_view(r.options.rp_id));
  if (!rp_id) return answer(pending, Response::PasskeyDeclined{});
  auto challenge = decode_plain(r.options.challenge);
  auto id = decode_plain(r.id);
  if (!challenge || !id) return answer(pending, Response::PasskeyDeclined{});
  std::vector<FoundPasskey> found =
      passkey::find_passkeys(app, *rp_id, decode_ids(r.options.allow));
  // The id is sought among the passkeys already filtered by `rp_id` and the decoded allow list, so
  // naming the id of another site's passkey finds nothing.
  auto chosen = std::ranges::find(found, *id, &FoundPasskey::credential_id);
  if (chosen == found.end())
    return answer(pending,
                  Response::passkey_failed("NotAllowedError", "tovarn pass has no such passkey"));
  auto signed_in = passkey::assert_with(app, *chosen, *rp_id, r.origin, r.top_origin, *challenge);
  if (!signed_in)
    return answer(pending, Response::passkey_failed("NotAllowedError", signed_in.error()));
  answer(pending, Response::PasskeyAsserted{std::move(*signed_in)});
}

// The host of a stored website, taken as https when it names no scheme.
bool website_fits(std::string_view website, std::string_view rp_id) {
  website = text::trim(website);
  std::string_view scheme = "https";
  std::string_view rest = website;
  if (auto at = website.find("://"); at != std::string_view::npos) {
    scheme = website.substr(0, at);
    rest = website.substr(at + 3);
  }
  std::optional<Site> site = browsers::parse_host(scheme, rest);
  if (!site) return false;
  const std::string& host = site->host;
  return host == rp_id || (host.size() > rp_id.size() && host.ends_with(rp_id) &&
                           host[host.size() - rp_id.size() - 1] == '.');
}

// A login fits through a passkey it already has for exactly this `rp_id`, or through one of its
// websites, where subdomains count too.
bool fits_site(const vault::Login& login, std::string_view rp_id) {
  return std::ranges::any_of(login.passkeys,
                             [&](const vault::Passkey& p) { return p.rp_id == rp_id; }) ||
         std::ranges::any_of(login.websites, [&](const base::SecretString& w) {
           return website_fits(w.view(), rp_id);
         });
}

// Asked before a slot is used by index, because a server can be removed while a request waits.
bool names_slot(const PassApp& app, std::uint64_t index) {
  std::vector<std::uint64_t> all = servers::indexes(app);
  return std::ranges::find(all, index) != all.end();
}

// Returns a pointer into `view.logins`, or null when the id is not there. It must not be kept
// across a change of that list.
const vault::LoginEntry* listed_login(const UnlockedView& view, const proto::ItemId& id) {
  auto it = std::ranges::find(view.logins, id, &vault::LoginEntry::id);
  return it == view.logins.end() ? nullptr : &*it;
}

// Writes the passkey into `app.active`, so the target's vault has to be the active one during the
// call; `store_passkey` sees to that through `with_slot`. It moves the fields out of `made`, which
// is used up afterwards.
base::Result<void, std::string> store_in_active(PassApp& app, ui::Context& ctx,
                                                passkey::NewPasskey& made,
                                                const PasskeyTarget& target,
                                                std::string_view rp_id) {
  using Failed = std::unexpected<std::string>;
  UnlockedView* view = app.active.view();
  if (!view) return Failed("The vault is locked.");
  auto could_not = [](const vault::VaultError& e) {
    return Failed(fmt::format("Could not save the passkey: {}", to_string(e)));
  };
  if (target.is<PasskeyTarget::NewLogin>()) {
    // A new login goes into the private vault, titled and named from the request, with the site's
    // https address as its website.
    vault::Login login;
    login.title = std::move(made.title);
    login.username = std::move(made.user_name);
    login.websites.emplace_back(fmt::format("https://{}", rp_id));
    login.passkeys.push_back(std::move(made.passkey));
    auto added = view->private_vault().add_login(app.active.store, std::move(login));
    if (!added) return could_not(added.error());
  } else if (const auto* into = target.get_if<PasskeyTarget::Login>()) {
    const vault::LoginEntry* entry = listed_login(*view, into->login);
    if (!entry) return Failed("The login was deleted meanwhile.");
    // The change is made on a copy, because `update_login` below takes the listed entry as well as
    // the new content.
    vault::Login copy = entry->login;
    // Has to run before the push: afterwards it would remove the new passkey too, as that has the
    // same site and user. It also reads fields of `made.passkey` that the push moves away.
    passkey::retain_other_passkeys(copy.passkeys, made.passkey.rp_id, made.passkey.user_handle);
    copy.passkeys.push_back(std::move(made.passkey));
    // An entry is saved back to the space it came from. The shared space can be absent, and then
    // nothing is written.
    std::optional<vault::ItemSpace> space = view->private_vault();
    if (entry->shared) space = view->shared_vault();
    if (!space)
      return Failed(
          "Could not save the passkey: the shared logins are not open on this device yet");
    auto saved = space->update_login(app.active.store, *entry, std::move(copy));
    if (!saved) return could_not(saved.error());
    // The update call itself succeeded here, but its outcome says that the login changed
    // elsewhere, so the user is told to try again.
    if (std::holds_alternative<sync::UpdateOutcome::Changed>(saved->kind))
      return Failed("The login changed on another device meanwhile; try again.");
  } else {
    return Failed("Unlock tovarn pass first.");
  }
  // Reached after a successful write alone. It stays last because `view` and `entry` point into
  // data that a reload may replace.
  servers::reload_and_sync(app, ctx);
  return {};
}

}  // namespace

// The reply is not a parameter: `wait_in_window` puts it in just before the request is parked.
PasskeyRequest::PasskeyRequest(std::string request_name, std::string origin_text, std::string rp,
                               wire::Bytes challenge_bytes, PasskeyRequestKind request_kind,
                               std::optional<std::string> top, ui::Instant until)
    : request(std::move(request_name)),
      origin(std::move(origin_text)),
      rp_id(std::move(rp)),
      challenge(std::move(challenge_bytes)),
      kind(std::move(request_kind)),
      top_origin(std::move(top)),
      deadline(until) {}

void answer_passkey(PassApp& app, ui::Context& ctx, PendingRequest pending) {
  // Each branch works on a copy of the request's fields: the pending request moves on with its
  // own.
  agent::Request request = pending.request;
  // `pending` is moved in the one branch that runs. Callers must pass one of the five passkey
  // kinds, as any other ends in the fault.
  std::visit(
      base::Overloaded{
          [&](const agent::Request::PasskeyCreate& r) { create(app, ctx, std::move(pending), r); },
          [&](const agent::Request::PasskeyGet& r) { get(app, ctx, std::move(pending), r); },
          [&](const agent::Request::PasskeyCancel& r) { cancel(app, std::move(pending), r); },
          [&](const agent::Request::Passkeys& r) { list(app, std::move(pending), r); },
          [&](const agent::Request::PasskeyUse& r) { use(app, std::move(pending), r); },
          [](const auto&) { base::fault("answer_passkey: not a passkey request"); },
      },
      request.kind);
}

namespace passkey {

// Gives how long a request may wait: five minutes when the page names no time, otherwise the
// page's time kept between 30 seconds and ten minutes. So 1,000 becomes 30,000, 60,000 stays, and
// 3,600,000 becomes 600,000.
std::chrono::milliseconds request_time(std::optional<std::uint64_t> timeout_ms) {
  using std::chrono::milliseconds;
  constexpr std::uint64_t kLeast = 30'000;
  constexpr std::uint64_t kMost = 600'000;
  if (!timeout_ms) return milliseconds(300'000);
  // Clamping comes before the cast, so a huge unsigned value cannot turn negative.
  return milliseconds(static_cast<std::int64_t>(std::clamp(*timeout_ms, kLeast, kMost)));
}

// Collects the site's passkeys by vault order and then login order, skipping locked vaults. An
// empty `allowed` means no filter. The window calls this again for drawing and for signing and
// picks by position, so the order has to stay the same for the same vaults.
std::vector<FoundPasskey> find_passkeys(const PassApp& app, std::string_view rp_id,
                                        std::span<const wire::Bytes> allowed) {
  std::vector<const ServerVault*> vaults = servers::vaults_in_order(app);
  const auto unlocked = std::ranges::count_if(vaults, [](auto* v) { return v->unlocked(); });
  std::vector<FoundPasskey> out;
  for (const ServerVault* v : vaults) {
    const UnlockedView* view = v->view();
    if (!view) continue;
    for (const vault::LoginEntry& entry : view->logins)
      for (const vault::Passkey& p : entry.login.passkeys) {
        if (p.rp_id != rp_id) continue;
        if (!allowed.empty() && std::ranges::find(allowed, p.credential_id) == allowed.end())
          continue;
        std::string server;
        // The vault's label matters once two vaults are open. With one open, a shared entry reads
        // "Shared" and a private one has no label; with two, a vault labelled "Home" gives "Home,
        // shared" and "Home".
        if (unlocked < 2)
          server = entry.shared ? "Shared" : "";
        else
          server = entry.shared ? fmt::format("{}, shared", v->label) : v->label;
        out.push_back({.credential_id = p.credential_id,
                       .user_name = std::string(p.user_name.view()),
                       .display_name = std::string(p.display_name.view()),
                       .server = std::move(server),
                       .vault = v->index,
                       .login = entry.id});
      }
  }
  return out;
}

std::optional<std::string> excluded_user(const PassApp& app, std::string_view rp_id,
                                         std::span<const wire::Bytes> excluded) {
  // Without this return, an empty list would reach `find_passkeys` as no filter, and a passkey for
  // any user of the site would count as excluded.
  if (excluded.empty()) return std::nullopt;
  std::vector<FoundPasskey> found = find_passkeys(app, rp_id, excluded);
  if (found.empty()) return std::nullopt;
  return std::move(found.front().user_name);
}

// Picks where a new passkey goes. A login in an unlocked vault with the same user name and a
// fitting site comes first, even before `chosen_vault`. Failing that, it is a new login in the
// chosen vault, then in the active one, then in the first unlocked one, and Nowhere when all are
// locked.
PasskeyTarget suggest_target(const PassApp& app, std::string_view rp_id, std::string_view user_name,
                             std::optional<std::uint64_t> chosen_vault) {
  std::vector<const ServerVault*> vaults = servers::vaults_in_order(app);
  for (const ServerVault* v : vaults) {
    const UnlockedView* view = v->view();
    if (!view) continue;
    for (const vault::LoginEntry& entry : view->logins)
      if (entry.login.username.view() == user_name && fits_site(entry.login, rp_id))
        return PasskeyTarget::Login{.title = std::string(entry.login.title.view()),
                                    .login = entry.id,
                                    .shared = entry.shared,
                                    .vault = v->index};
  }
  // The chosen vault may have been locked or removed since the click, so its index is checked
  // against the present list.
  auto unlocked = [&](std::uint64_t index) {
    return std::ranges::any_of(vaults, [&](auto* v) { return v->index == index && v->unlocked(); });
  };
  if (chosen_vault && unlocked(*chosen_vault)) return PasskeyTarget::NewLogin{*chosen_vault};
  if (app.active.unlocked()) return PasskeyTarget::NewLogin{app.active.index};
  for (const ServerVault* v : vaults)
    if (v->unlocked()) return PasskeyTarget::NewLogin{v->index};
  return PasskeyTarget::Nowhere{};
}

std::vector<VaultName> unlocked_vault_names(const PassApp& app) {
  std::vector<VaultName> out;
  for (const ServerVault* v : servers::vaults_in_order(app))
    if (v->unlocked()) out.push_back({v->index, v->label});
  return out;
}

// Signs in with a passkey found earlier. `found` is a copy that may be out of date, so slot,
// vault, login and passkey are looked up again, and the private key is read from the stored entry.
// An error comes back as text to show or send on.
base::Result<agent::AssertedCredential, std::string> assert_with(
    PassApp& app, const FoundPasskey& found, std::string_view rp_id, std::string_view origin,
    const std::optional<std::string>& top_origin, std::span<const std::uint8_t> challenge) {
  using Failed = std::unexpected<std::string>;
  if (!names_slot(app, found.vault)) return Failed("The server is gone.");
  const UnlockedView* view = servers::slot(app, found.vault).view();
  if (!view) return Failed("The vault is locked.");
  const vault::LoginEntry* entry = listed_login(*view, found.login);
  // Stays null both when the login is gone and when it merely lost this passkey; one message
  // covers the two cases.
  const vault::Passkey* stored = nullptr;
  if (entry) {
    auto it = std::ranges::find(entry->login.passkeys, found.credential_id,
                                &vault::Passkey::credential_id);
    if (it != entry->login.passkeys.end()) stored = &*it;
  }
  if (!stored) return Failed("The passkey was deleted meanwhile.");
  auto key = tovarn::passkey::key::load_key(stored->private_key);
  if (!key) return Failed(to_string(key.error()));
  auto signed_in = webauthn::sign_assertion(*key, rp_id, origin, opt_view(top_origin), challenge);
  if (!signed_in) return Failed(to_string(signed_in.error()));
  // The signature covers a hash of exactly these JSON bytes, so they are encoded as they are and
  // must not be reformatted.
  const std::string& client_data = signed_in->client_data_json;
  return agent::AssertedCredential{
      .id = webauthn::encode_base64url(stored->credential_id),
      .client_data_json = webauthn::encode_base64url(
          std::span(reinterpret_cast<const std::uint8_t*>(client_data.data()), client_data.size())),
      .authenticator_data = webauthn::encode_base64url(signed_in->authenticator_data),
      .signature = webauthn::encode_base64url(signed_in->signature),
      .user_handle = webauthn::encode_base64url(stored->user_handle)};
}

base::Result<void, std::string> store_passkey(PassApp& app, ui::Context& ctx, NewPasskey passkey,
                                              const PasskeyTarget& target, std::string_view rp_id) {
  // Stays empty for a target that is neither a login nor a new login, which means that no vault
  // was open to choose.
  std::optional<std::uint64_t> index;
  if (const auto* login = target.get_if<PasskeyTarget::Login>()) index = login->vault;
  if (const auto* fresh = target.get_if<PasskeyTarget::NewLogin>()) index = fresh->vault;
  if (!index) return std::unexpected<std::string>("Unlock tovarn pass first.");
  if (!names_slot(app, *index)) return std::unexpected<std::string>("The vault is locked.");
  // The lambda fills this by reference, and its value is returned right after, so `with_slot` has
  // to run the lambda before it returns.
  base::Result<void, std::string> stored;
  servers::with_slot(app, *index,
                     [&](PassApp& a) { stored = store_in_active(a, ctx, passkey, target, rp_id); });
  return stored;
}

// Removes the passkeys that match both site and user handle. Passkeys for another user of the same
// site stay, as do those for other sites.
void retain_other_passkeys(std::vector<vault::Passkey>& passkeys, std::string_view rp_id,
                           std::span<const std::uint8_t> user_handle) {
  std::erase_if(passkeys, [&](const vault::Passkey& p) {
    return p.rp_id == rp_id && std::ranges::equal(p.user_handle, user_handle);
  });
}

void answer_waiting(PassApp& app, agent::Response response) {
  if (!app.passkey_request) return;
  PasskeyRequest& request = *app.passkey_request;
  // The reply is taken out before it is used, so a second call finds none and sends nothing. The
  // request itself stays in the slot, marked as answered.
  if (auto reply = std::exchange(request.reply, std::nullopt))
    std::move(*reply).answer(std::move(response));
  request.answered = true;
}

// Ends the waiting request when its time is up or when no passkey can serve it. Returns true if it
// answered, so that the caller knows something changed.
bool expire_request(PassApp& app, ui::Context& ctx) {
  if (!waits(app)) return false;
  PasskeyRequest& request = *app.passkey_request;
  if (ctx.now() >= request.deadline) {
    answer_waiting(app, Response::passkey_failed("NotAllowedError", "the page's time ran out"));
    return true;
  }
  // Asks for a wake-up at the deadline, so that the check above runs then even if the user does
  // nothing.
  ctx.wake_at(request.deadline);
  // A vault unlocked since the request came may hold nothing for the site.
  if (const auto* get = request.kind.get_if<PasskeyRequestKind::Get>();
      get && any_unlocked(app) && find_passkeys(app, request.rp_id, get->allow).empty()) {
    answer_waiting(app, Response::PasskeyDeclined{});
    return true;
  }
  return false;
}

}  // namespace passkey

}  // namespace tovarn::pass
