/*
 * Holds the parts of the desktop work that depend only on their arguments: notification texts,
 * tray entry ids, the tray's icon and menu, the shortcut list, and clearing a copied secret from
 * the clipboard. Entry ids make a round trip: tray_description writes them into the menu, and
 * parse_entry_id reads the chosen one back. Notification action ids travel the same way, out in
 * notification_text and back as the user's answer.
 */
#include <fmt/format.h>

#include <charconv>
#include <chrono>

#include "tovarn/base/error.hpp"
#include "tovarn/base/secret.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/padlock.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::pass::background {
namespace {

using ui::desktop::Notification;
using namespace std::chrono_literals;

// Starts with a space because it is joined straight to the end of a sentence.
constexpr std::string_view kAnswerThere = " Click to answer in tovarn pass.";

}  // namespace

// Returns none for a pairing or an offer whose data is missing, which tells the caller that the
// question no longer stands.
std::optional<Notification> notification_text(const NotificationKind& kind, bool have_actions,
                                              const std::optional<PairingQuestion>& pairing,
                                              const std::optional<OfferQuestion>& offer) {
  Notification n;
  n.app_id = std::string(kAppId);
  // The hint to click is added only where notifications have no buttons; with buttons it gives an
  // empty text.
  auto suffix = [&](std::string_view text) { return have_actions ? std::string_view() : text; };
  if (kind.is<NotificationKind::Pairing>()) {
    if (!pairing) return std::nullopt;
    n.title = "Pair a browser?";
    n.body = fmt::format(
        "{} wants to fill logins from this vault. Allow it only if the tovarn pass extension shows "
        "the code {}.{}",
        pairing->browser, pairing->code, suffix(kAnswerThere));
    // notification_action compares these ids as text, as it does "save", "later" and "unlock"
    // below. An id changed only here would come back and match nothing.
    n.actions = {{"allow", "Allow"}, {"deny", "Deny"}};
    n.expiry = 120s;
  } else if (kind.is<NotificationKind::SaveOffer>()) {
    if (!offer) return std::nullopt;
    // A known title means the login already exists, so the question is about its password;
    // otherwise it is about a new login for the website.
    n.title = offer->existing_title
                  ? fmt::format("Update the password of {}?", *offer->existing_title)
                  : fmt::format("Save the login for {}?", offer->website);
    n.body = fmt::format("A login form was sent on {}; tovarn pass can keep it.{}", offer->website,
                         suffix(kAnswerThere));
    n.actions = {{"save", offer->existing_title ? "Update" : "Save"}, {"later", "Not now"}};
    n.expiry = 120s;
  } else if (kind.is<NotificationKind::Locked>()) {
    n.title = "tovarn pass is locked";
    n.body = fmt::format("The browser wants a login. Unlock tovarn pass to fill it.{}",
                         suffix(" Click to unlock."));
    n.actions = {{"unlock", "Unlock"}};
  } else {
    n.title = "tovarn keeps running";
    n.body =
        "In the tray, so your browser can fill logins and the shortcuts work. Quit it from the "
        "tray icon's menu, or with Ctrl+Q in this window; Settings, Background changes this.";
  }
  // Done once at the end for all kinds, so the branches above need not ask about buttons.
  if (!have_actions) n.actions.clear();
  return n;
}

// The prefix keeps the two number ranges apart: "pass-1" and "hub-1" are different entries.
std::string tray_entry_id(TrayItemId item) {
  return fmt::format("pass-{}", static_cast<std::uint32_t>(item));
}

std::string hub_entry_id(std::uint32_t hub_item) {
  return fmt::format("hub-{}", hub_item);
}

// The reverse of tray_entry_id and hub_entry_id. "hub-12" gives hub with number 12; an unknown
// prefix gives none.
std::optional<ChosenItem> parse_entry_id(std::string_view id) {
  ChosenItem chosen;
  if (id.starts_with("pass-"))
    id.remove_prefix(5);
  else if (id.starts_with("hub-"))
    id.remove_prefix(4), chosen.hub = true;
  else
    return std::nullopt;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), chosen.number);
  // The whole rest must be a number: "hub-12x" stops at the x, "hub-" has no digits, and a number
  // too big for the field sets an error, so all three give none.
  if (ec != std::errc() || end != id.data() + id.size() || id.empty()) return std::nullopt;
  // Only the app's own items have a known last number; hub numbers are not limited here.
  if (!chosen.hub && chosen.number > static_cast<std::uint32_t>(TrayItemId::Quit))
    return std::nullopt;
  return chosen;
}

// The result is compared with the one last applied, so everything that should update the tray has
// to show up in it.
ui::desktop::TrayDescription tray_description(const TrayState& tray, bool any_unlocked,
                                              bool question) {
  ui::desktop::TrayDescription d;
  // A hub icon, once set, takes the padlock's place whether or not a vault is unlocked.
  d.icon_svg = tray.hub_icon ? tray.hub_icon->svg : padlock_svg(any_unlocked);
  // A waiting question outranks the panel's darkness. Otherwise a dark panel gets a light icon, a
  // light one a dark icon, and an unknown one a middle grey.
  if (question)
    d.tint = {0.95f, 0.62f, 0.16f, 1};
  else if (tray.darkness == Darkness::Dark)
    d.tint = {0.88f, 0.89f, 0.90f, 1};
  else if (tray.darkness == Darkness::Light)
    d.tint = {0.19f, 0.21f, 0.23f, 1};
  else
    d.tint = {0.55f, 0.57f, 0.60f, 1};
  d.tooltip = question       ? "tovarn: a question waits for you"
              : any_unlocked ? "tovarn: the vault is unlocked"
                             : "tovarn: the vault is locked";
  // The app's own entries are always added, with an empty label if no action is found; hub entries
  // without an action are left out.
  auto own = [&](TrayItemId item, bool enabled = true) {
    const ui::Action* a = tray.actions.find(static_cast<std::uint32_t>(item));
    d.menu.push_back(ui::desktop::TrayItem{tray_entry_id(item), a ? a->label : "", enabled});
  };
  auto hub = [&](const std::vector<std::uint32_t>& numbers) {
    for (std::uint32_t n : numbers)
      if (const ui::Action* a = tray.actions.find(kHubTrayBase + n))
        d.menu.push_back(ui::desktop::TrayItem{hub_entry_id(n), a->label, a->enabled});
  };
  hub(tray.hub_before);
  own(TrayItemId::Open);
  hub(tray.hub_after);
  d.menu.push_back(ui::desktop::TraySeparator{});
  if (any_unlocked)
    own(TrayItemId::Lock);
  else
    own(TrayItemId::Unlock);
  d.menu.push_back(ui::desktop::TraySeparator{});
  own(TrayItemId::Quit);
  return d;
}

// Keys that do not parse leave out only the quick shortcut and set quick_error; the extra
// shortcuts are still listed.
ShortcutList shortcut_list(const device::DeviceSettings& settings,
                           const std::vector<GlobalShortcut>& extra) {
  ShortcutList out;
  if (settings.quick_access) {
    // Keys that were never set fall back to the default; an empty text that was set does not, and
    // goes to the parser.
    std::string keys = settings.quick_keys.value_or(std::string(kDefaultQuickKeys));
    if (auto chord = ui::parse_chord(keys))
      out.list.push_back({std::string(kQuickShortcutLabel), *chord, kQuickShortcutId});
    else
      out.quick_error = text::capitalize_first(
          fmt::format("the keys {} are not valid: {}", keys, base::error_chain(chord.error())));
  }
  out.list.insert(out.list.end(), extra.begin(), extra.end());
  return out;
}

std::vector<ui::desktop::Shortcut> to_desktop(const std::vector<GlobalShortcut>& list) {
  std::vector<ui::desktop::Shortcut> out;
  for (const GlobalShortcut& s : list) out.push_back({s.id, s.label, ui::to_string(s.keys)});
  return out;
}

// Clears the clipboard only while it still holds the copied secret, so something copied since is
// kept. Returns an error's text, or none both when it was cleared and when it was left alone.
std::optional<std::string> clear_if_unchanged(ui::desktop::Clipboard& board,
                                              const base::SecretString& copied) {
  auto held = board.read_text();
  if (!held) return base::error_chain(held.error());
  bool same = held->has_value() && **held == copied.view();
  // Wiped after the comparison, which needs it, and before the return below, so the text read back
  // does not stay in memory on either path.
  if (held->has_value()) base::wipe(**held);
  if (!same) return std::nullopt;
  if (auto cleared = board.clear(); !cleared) return base::error_chain(cleared.error());
  return std::nullopt;
}

}  // namespace tovarn::pass::background
