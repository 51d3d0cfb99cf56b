#pragma once
// The window's answers to what reaches the local socket: the browser extension (through the
// bridge) and the paired apps. `answer_request` runs on every update of the vault window, also
// while it is closed, and answers each waiting request within the turn, except a pairing, which
// waits for the user's answer (at most 120 s), and the keys and vaults requests, which stay open
// as subscriptions. Main thread only; nothing here blocks.
//
//   changed = answer_request(app, ctx) || changed;       // each update
//   changed = browser::pairing_timeout(app, ctx) || changed;
//   browser::allow_pairing(app, ctx, false, 1);          // the question's "Allow"
//   browser::save_offered_login(app, ctx, true);         // the page's offer banner, "Save"
//
// Only tokens of 64 hex digits in the pairing files count: a damaged line with an empty or short
// token pairs nobody. A browser's name is shown and stored without control characters, so a
// name cannot add a false line to the pairing question.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovarn/agent/messages.hpp"
#include "tovarn/base/channel.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/pass/browser_socket.hpp"
#include "tovarn/pass/pairings.hpp"
#include "tovarn/pass/sites.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/vault/items.hpp"

namespace tovarn::pass {

struct PassApp;
struct ServerVault;
class UnlockedView;

// Takes every waiting request and answers it (or keeps it: a pairing, a subscription); true
// when it took at least one.
bool answer_request(PassApp& app, ui::Context& ctx);

// Keys, vaults, lock and show: the requests of paired apps (show needs no token).
void answer_app(PassApp& app, ui::Context& ctx, PendingRequest request);

namespace browser {

// How long a pairing question waits for the user.
inline constexpr std::chrono::seconds kPairingWait{120};
inline constexpr std::string_view kPairingTitle = "Pair a browser?";

// Every request waiting now, in arrival order, without waiting.
[[nodiscard]] std::vector<PendingRequest> drain_requests(base::Receiver<PendingRequest>& queue);

// Whether `token` is one of the list's tokens; entries that are not 64 hex digits never match.
[[nodiscard]] bool paired(const Pairings& list, std::string_view token);

// The name a pairing is shown and stored under: control characters gone, white space trimmed,
// "A browser" when nothing is left.
[[nodiscard]] std::string pairing_name(std::string_view browser);

// The vault index before the "/" of a fill id: decimal digits with one optional leading "+",
// fitting 64 bits; none otherwise.
[[nodiscard]] std::optional<std::uint64_t> parse_vault_index(std::string_view text);

// Appends the rows of the vault's logins that fit the page; `several`: more than one server.
void matching_logins(std::vector<agent::Match>& rows, const ServerVault& vault, const Site& page,
                     bool several);

// The active vault's logins, in list order, with exactly that user name and a website that fits
// the page.
[[nodiscard]] std::vector<const vault::LoginEntry*> logins_for_site_and_user(
    const UnlockedView& view, const Site& page, std::string_view username);

// Drops the offers of that site and user name.
void retain_other_offers(UnlockedView& view, std::string_view site, std::string_view username);

// The answer to a save request for the active vault: Known, Asked (an offer kept), or an error.
[[nodiscard]] agent::Response offer_save(PassApp& app, std::string_view url,
                                         std::string_view username,
                                         const base::SecretString& password);

// The active vault's first offer: stored (a new own login, or the new password of the login it
// names) when `accept`, dropped otherwise.
void save_offered_login(PassApp& app, ui::Context& ctx, bool accept);
// The offer with that site and user name first, then as `save_offered_login`.
void save_from_notification(std::string_view site, std::string_view username, ui::Context& ctx,
                            bool accept, PassApp& app);

// Ends the waiting pairing question: allowed only when not `closed` and `button` is 1.
void allow_pairing(PassApp& app, ui::Context& ctx, bool closed, std::uint32_t button);
// Refuses the waiting pairing question, if any.
void refuse_pairing(PassApp& app);
// Refuses a question asked 120 s or more ago; else asks for a wake-up at that moment. True when
// it refused one.
bool pairing_timeout(PassApp& app, ui::Context& ctx);

}  // namespace browser
}  // namespace tovarn::pass
