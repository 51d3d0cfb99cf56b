/*
 * Copies one field of a login to the clipboard and reports how it went. The login is looked up by
 * id in the unlocked view at the moment of the copy, so a vault locked or a login removed in the
 * meantime ends in a message. Once the clipboard has accepted the value, the copy is recorded
 * together with the delay after which it is to be cleared.
 */
#include "tovarn/pass/copy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <variant>

#include "tovarn/base/error.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/idle.hpp"
#include "tovarn/pass/texts.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/vault/totp.hpp"

namespace tovarn::pass::open {

CopyOutcome copy_field(PassApp& app, ui::Context& ctx, const proto::ItemId& id, CopyField field) {
  UnlockedView* view = app.active.view();
  if (view == nullptr) return CopyOutcome::Failed{"The vault is locked."};
  auto entry = std::ranges::find_if(view->logins, [&](const auto& e) { return e.id == id; });
  if (entry == view->logins.end()) return CopyOutcome::Failed{"This login is gone."};
  const vault::Login& login = entry->login;
  base::SecretString value;
  const char* label = "";
  switch (field) {
    case CopyField::Username:
      value = login.username, label = "Username";
      break;
    case CopyField::Password:
      value = login.password, label = "Password";
      break;
    case CopyField::Code: {
      // No one-time code set up is not an error, unlike a stored key that does not parse.
      if (login.totp.empty()) return CopyOutcome::Nothing{};
      auto params = vault::TotpParams::parse(login.totp.view());
      if (!params)
        return CopyOutcome::Failed{fmt::format("No code: {}.", base::error_chain(params.error()))};
      // The clock is divided by 1000 to whole seconds, rounding down: 59999 gives 59.
      const auto seconds = static_cast<std::uint64_t>(app.clock() / 1000);
      value = vault::totp::code(*params, seconds);
      label = "One-time code";
      break;
    }
  }
  // Checked before the clipboard is touched, so an empty field does not replace what is there.
  if (value.empty()) return CopyOutcome::Nothing{};
  ui::desktop::Clipboard* board = app::clipboard_handle(app);
  if (board == nullptr)
    return CopyOutcome::Failed{fmt::format("Could not copy: {}", app::clipboard_missing(app))};
  if (auto copied = board->write_secret(value); !copied)
    return CopyOutcome::Failed{
        fmt::format("Could not copy: {}", base::error_chain(copied.error()))};
  const std::chrono::seconds delay = view->settings.clipboard_clear();
  // Recorded after the write succeeded, and last to use the value, which is moved away here.
  app::record_copy(app, ctx, std::move(value), delay);
  return CopyOutcome::Copied{
      fmt::format("{} copied. The clipboard clears in {}.", label,
                  short_duration(static_cast<std::uint64_t>(delay.count())))};
}

}  // namespace tovarn::pass::open
