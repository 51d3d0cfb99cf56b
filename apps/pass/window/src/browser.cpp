/*
 * Answers what browsers ask through the agent: greeting, pairing, listing logins for a page,
 * filling one and saving one. answer_request empties the queue and sends each request either to
 * answer_app or to answer_browser, which checks the token and hands passkey requests on before it
 * looks at the vaults. Answering moves the PendingRequest away, so data read from it must be used
 * first. A pairing is the exception to the immediate answer: it is parked in app.pairing_prompt
 * until allow_pairing, refuse_pairing or pairing_timeout settles it.
 */
#include "tovarn/pass/browser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "tovarn/agent/tokens.hpp"
#include "tovarn/base/error.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/passkey_window.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/vault/totp.hpp"

namespace tovarn::pass {
namespace {

using agent::Request;
using agent::Response;

bool any_unlocked(const PassApp& app) {
  return std::ranges::any_of(servers::vaults_in_order(app),
                             [](const ServerVault* v) { return v->unlocked(); });
}

// With more than the active vault there, rows name their server and their ids carry the vault's
// index.
bool several_servers(const PassApp& app) {
  return !app.others.empty();
}

// The page's site; none for an address without "://" or one that does not parse. The address
// is not trimmed.
std::optional<Site> page_site(std::string_view url) {
  const std::size_t split = url.find("://");
  if (split == std::string_view::npos) return std::nullopt;
  return browsers::parse_host(url.substr(0, split), url.substr(split + 3));
}

// One matching website is enough; a login without websites fits no page.
bool fits(const vault::LoginEntry& entry, const Site& page) {
  return std::ranges::any_of(entry.login.websites, [&](const base::SecretString& website) {
    return browsers::site_matches(website.view(), page);
  });
}

// Looks for the vault's own index, which is not its place in the list.
const ServerVault* vault_with_index(const PassApp& app, std::uint64_t index) {
  for (const ServerVault* v : servers::vaults_in_order(app))
    if (v->index == index) return v;
  return nullptr;
}

// The token a browser's request names itself by; none for a hello without one.
std::optional<std::string_view> token_of(const Request& request) {
  // The view points into the request and must not be used after that is moved. The last arm takes
  // every kind with a token, so a new kind without one needs an arm of its own to compile.
  return std::visit(
      base::Overloaded{
          [](const agent::requests::Hello& r) -> std::optional<std::string_view> {
            if (!r.token) return std::nullopt;
            return r.token->view();
          },
          [](const agent::requests::Show&) -> std::optional<std::string_view> {
            return std::nullopt;
          },
          [](const auto& r) -> std::optional<std::string_view> { return r.token.view(); },
      },
      request.kind);
}

// These go to answer_app and never reach the pairing check in answer_browser.
bool for_apps(const Request& request) {
  return request.is<Request::Keys>() || request.is<Request::Vaults>() ||
         request.is<Request::Lock>() || request.is<Request::Show>();
}

bool is_passkey(const Request& request) {
  return request.is<Request::PasskeyCreate>() || request.is<Request::PasskeyGet>() ||
         request.is<Request::PasskeyCancel>() || request.is<Request::Passkeys>() ||
         request.is<Request::PasskeyUse>();
}

// An unknown token gets the same reply as none, so only a paired browser learns whether a vault is
// unlocked.
Response hello(const PassApp& app, const Request::Hello& r) {
  if (!r.token || !browser::paired(app.browsers, r.token->view()))
    return Response::Hello{agent::HelloState::Unpaired};
  return Response::Hello{any_unlocked(app) ? agent::HelloState::Unlocked
                                           : agent::HelloState::Locked};
}

// An address that gives no site is NotFound, while a good address without logins is an empty list.
// Locked vaults are skipped, so the rows may not cover every server.
Response logins(const PassApp& app, const Request::Logins& r) {
  std::optional<Site> page = page_site(r.url);
  if (!page) return Response::NotFound{};
  std::vector<agent::Match> rows;
  const bool several = several_servers(app);
  for (const ServerVault* v : servers::vaults_in_order(app))
    if (v->unlocked()) browser::matching_logins(rows, *v, *page, several);
  return Response::Logins{std::move(rows)};
}

// Takes an id as matching_logins wrote it: "2/abc" is item abc in the vault with index 2, and a
// plain "abc" is looked for in the active vault.
Response fill(const PassApp& app, const Request::Fill& r) {
  std::uint64_t index = app.active.index;
  std::string_view item = r.id;
  if (const std::size_t slash = r.id.find('/'); slash != std::string::npos) {
    std::optional<std::uint64_t> named = browser::parse_vault_index(r.id.substr(0, slash));
    if (!named) return Response::NotFound{};
    index = *named;
    // Cut from a view of r.id: substr on the string itself would make a temporary and leave item
    // pointing at nothing.
    item = std::string_view(r.id).substr(slash + 1);
  }
  const ServerVault* vault = vault_with_index(app, index);
  if (!vault) return Response::NotFound{};
  std::optional<Site> page = page_site(r.url);
  if (!page) return Response::NotFound{};
  const UnlockedView* view = vault->view();
  if (!view) return Response::NotFound{};
  auto found = std::ranges::find_if(view->logins, [&](const vault::LoginEntry& e) {
    // The page is checked again here, so knowing an id is not enough to get a login for a site it
    // does not belong to.
    return proto::to_string(e.id) == item && fits(e, *page);
  });
  if (found == view->logins.end()) return Response::NotFound{};
  const vault::Login& login = found->login;
  std::optional<base::SecretString> code;
  if (!login.totp.empty()) {
    auto params = vault::TotpParams::parse(login.totp.view());
    // A one-time code key that does not parse fails the whole fill; the password is not sent
    // without its code.
    if (!params)
      return Response::Error{
          fmt::format("the login's one-time code key: {}", to_string(params.error()))};
    // The params' copy of the key wipes itself when they go.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // A clock set before 1970 would give a negative number and, once cast, a huge one, so it is
    // held at 0.
    code = vault::totp::code(*params, static_cast<std::uint64_t>(std::max<std::int64_t>(0, now)));
  }
  return Response::Fill{std::string(login.username.view()), login.password, std::move(code)};
}

// Picks the vault to offer in: first one that already has this user for this site, so it is
// updated there; then the active one if unlocked; then the first unlocked one.
Response save(PassApp& app, const Request::Save& r) {
  std::optional<Site> page = page_site(r.url);
  std::optional<std::uint64_t> chosen;
  if (page) {
    for (const ServerVault* v : servers::vaults_in_order(app)) {
      const UnlockedView* view = v->view();
      if (view && !browser::logins_for_site_and_user(*view, *page, r.username).empty()) {
        chosen = v->index;
        break;
      }
    }
    if (!chosen && !app.active.unlocked())
      for (const ServerVault* v : servers::vaults_in_order(app))
        if (v->unlocked()) {
          chosen = v->index;
          break;
        }
  }
  // chosen is also empty when the address gave no site; the active vault's offer_save then gives
  // the answer.
  if (!chosen || *chosen == app.active.index)
    return browser::offer_save(app, r.url, r.username, r.password);
  // The swap lasts for this call only: nothing else sees the other vault active.
  Response answer = Response::Locked{};
  // answer keeps its first value, Locked, unless the callback runs.
  servers::with_slot(app, *chosen, [&](PassApp& a) {
    answer = browser::offer_save(a, r.url, r.username, r.password);
  });
  return answer;
}

// Checks the request and turns it into a waiting question. Only one can wait: a second browser is
// told so at once instead of replacing the first.
void pair(PassApp& app, ui::Context& ctx, PendingRequest request, ui::Instant now) {
  const auto& r = *request.request.get_if<Request::Pair>();
  if (!any_unlocked(app)) return std::move(request).answer(Response::Locked{});
  if (app.pairing_prompt)
    return std::move(request).answer(Response::Error{"another browser is waiting to pair"});
  std::optional<std::string> code = agent::protocol::pairing_code(r.token.view());
  if (!code) return std::move(request).answer(Response::Error{"the token is not 32 bytes in hex"});
  std::string name = browser::pairing_name(r.browser);
  std::string text = fmt::format(
      "{} wants to fill logins from this vault. Allow it only if the tovarn pass extension shows "
      "the code {}.",
      name, *code);
  // Copied now, because r points into request, which is moved into the prompt below.
  base::SecretString token = r.token;
  // "Deny" is the default button: Enter alone never pairs a browser.
  app.pairing_prompt.emplace(WaitingPairing{
      .question = ui::MessageDialog(std::string(browser::kPairingTitle), std::move(text),
                                    {"Deny", "Allow"}, 0),
      .request = std::move(request),
      .token = std::move(token),
      .name = std::move(name),
      .code = std::move(*code),
      .asked_at = now,
  });
  app.attention_request = true;
  (void)ctx;
}

// Hello and Pair come before the token check, since a browser that is not yet paired must be able
// to send them.
void answer_browser(PassApp& app, ui::Context& ctx, PendingRequest request, ui::Instant now) {
  const Request& r = request.request;
  if (const auto* h = r.get_if<Request::Hello>()) return std::move(request).answer(hello(app, *h));
  if (r.is<Request::Pair>()) return pair(app, ctx, std::move(request), now);

  std::optional<std::string_view> token = token_of(r);
  if (!token || !browser::paired(app.browsers, *token))
    return std::move(request).answer(Response::Unpaired{});
  // Before the lock check, so a passkey request reaches answer_passkey even when every vault is
  // locked.
  if (is_passkey(r)) return answer_passkey(app, ctx, std::move(request));
  if (!any_unlocked(app)) {
    // Makes sync_notifications offer to unlock. Only asking for a login sets it; a save that meets
    // locked vaults does not.
    if (r.is<Request::Logins>() || r.is<Request::Fill>()) app.shell.browser_wants_login = true;
    return std::move(request).answer(Response::Locked{});
  }
  Response answer = std::visit(
      base::Overloaded{
          [&](const Request::Logins& l) { return logins(app, l); },
          [&](const Request::Fill& f) { return fill(app, f); },
          [&](const Request::Save& s) { return save(app, s); },
          [](const auto&) -> Response { return Response::Error{"not a browser request"}; },
      },
      r.kind);
  // Moved only now: the handlers above read from the request by reference.
  std::move(request).answer(std::move(answer));
}

// 64 hex digits, in either case, are 32 bytes.
bool is_hex_token(std::string_view token) {
  return token.size() == 64 && std::ranges::all_of(token, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

// True when at least one request was taken, whatever its answer was.
bool answer_request(PassApp& app, ui::Context& ctx) {
  if (!app.agent_requests) return false;
  // Taken out in one go, so requests that arrive while these are being answered wait for the next
  // call.
  std::vector<PendingRequest> taken = browser::drain_requests(*app.agent_requests);
  if (taken.empty()) return false;
  for (PendingRequest& request : taken) {
    const ui::Instant now = ctx.now();
    if (for_apps(request.request))
      answer_app(app, ctx, std::move(request));
    else
      answer_browser(app, ctx, std::move(request), now);
  }
  return true;
}

namespace browser {

std::vector<PendingRequest> drain_requests(base::Receiver<PendingRequest>& queue) {
  std::vector<PendingRequest> out;
  while (auto next = queue.try_recv()) out.push_back(std::move(*next));
  return out;
}

// The stored token must itself be well formed, so a damaged or empty entry in the list never
// matches, not even an empty token. The comparison is exact, letter case included.
bool paired(const Pairings& list, std::string_view token) {
  return std::ranges::any_of(list.entries, [&](const Pairing& p) {
    return is_hex_token(p.token.view()) && p.token.view() == token;
  });
}

// Control characters go first, so that spaces they were hiding at the ends are trimmed too. A name
// with nothing left becomes "A browser".
std::string pairing_name(std::string_view browser) {
  const std::string stripped = strip_control_chars(browser);
  std::string name(text::trim(stripped));
  return name.empty() ? std::string("A browser") : name;
}

// Accepts digits with at most one leading plus: "+7" is 7, while "+", "-1" and an empty text give
// none.
std::optional<std::uint64_t> parse_vault_index(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as the unsigned value would wrap silently. With
    // 1844674407370955161 so far, a 5 still fits and gives the maximum; for a 6 the limit is one
    // lower, so it is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Appends to rows, so calls for several vaults build one list. A locked vault adds nothing.
void matching_logins(std::vector<agent::Match>& rows, const ServerVault& vault, const Site& page,
                     bool several) {
  const UnlockedView* view = vault.view();
  if (!view) return;
  for (const vault::LoginEntry& entry : view->logins) {
    if (!fits(entry, page)) continue;
    agent::Match row{.id = proto::to_string(entry.id),
                     .title = std::string(entry.login.title.view()),
                     .username = std::string(entry.login.username.view())};
    // With index 2 and label Work, item abc becomes "2/abc" and a shared one shows "Work, shared";
    // fill splits the id at the slash. With one server the id stays plain and only shared logins
    // are marked.
    if (several) {
      row.id = fmt::format("{}/{}", vault.index, row.id);
      row.server = entry.shared ? fmt::format("{}, shared", vault.label) : vault.label;
    } else if (entry.shared) {
      row.server = "Shared";
    }
    rows.push_back(std::move(row));
  }
}

// The user name must match exactly, letter case included. The pointers lead into view.logins and
// are good only until that list changes.
std::vector<const vault::LoginEntry*> logins_for_site_and_user(const UnlockedView& view,
                                                               const Site& page,
                                                               std::string_view username) {
  std::vector<const vault::LoginEntry*> out;
  for (const vault::LoginEntry& entry : view.logins)
    if (entry.login.username.view() == username && fits(entry, page)) out.push_back(&entry);
  return out;
}

// The answer to the pairing question, from the dialog or a notification. Closing the dialog counts
// as a refusal, and so does every button but 1, which is Allow.
void allow_pairing(PassApp& app, ui::Context& ctx, bool closed, std::uint32_t button) {
  if (!app.pairing_prompt) return;
  WaitingPairing waiting = std::move(*app.pairing_prompt);
  // Cleared before answering, so the same prompt cannot be answered twice and the next browser may
  // ask.
  app.pairing_prompt.reset();
  if (closed || button != 1) return std::move(waiting.request).answer(Response::Refused{});
  // Saved before the browser hears Paired, so it is never told of a pairing that the list does not
  // hold.
  if (auto added = app.browsers.add(waiting.token.view(), waiting.name); !added) {
    std::move(waiting.request).answer(Response::Error{"could not save the pairing"});
    return app::report_error(app, ctx, "Could not save the pairing",
                             base::error_chain(added.error()));
  }
  std::move(waiting.request).answer(Response::Paired{});
  app::show_notice(app, ctx, ui::NoticeKind::Success,
                   fmt::format("{} is paired with tovarn pass.", waiting.name));
}

// Refuses without a dialog's answer, as when time runs out; with no prompt waiting it does
// nothing.
void refuse_pairing(PassApp& app) {
  if (!app.pairing_prompt) return;
  WaitingPairing waiting = std::move(*app.pairing_prompt);
  app.pairing_prompt.reset();
  std::move(waiting.request).answer(Response::Refused{});
}

// Returns true only in the call that refuses an expired prompt. Before the deadline it makes sure
// that a wake is coming, so the timeout is met even when nothing else happens.
bool pairing_timeout(PassApp& app, ui::Context& ctx) {
  if (!app.pairing_prompt) return false;
  const ui::Instant deadline = app.pairing_prompt->asked_at + kPairingWait;
  if (ctx.now() >= deadline) {
    refuse_pairing(app);
    return true;
  }
  // wake_asked lives in the prompt, so each pairing asks for its wake once, however often this
  // runs.
  if (!std::exchange(app.pairing_prompt->wake_asked, true)) ctx.wake_at(deadline);
  return false;
}

}  // namespace browser
}  // namespace tovarn::pass
