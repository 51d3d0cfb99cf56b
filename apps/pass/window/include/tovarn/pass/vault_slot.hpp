#pragma once
// The state of one server's vault slot: still looking, the create form, the unlock form, or the
// unlocked vault's view, which the slot owns.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tovarn/base/one_of.hpp"
#include "tovarn/ui/kit/password_field.hpp"

namespace tovarn::pass {

// Defined with the unlocked view; the slot only owns one.
class UnlockedView;
struct UnlockedViewDelete {
  void operator()(UnlockedView* view) const;
};
using UnlockedViewBox = std::unique_ptr<UnlockedView, UnlockedViewDelete>;

// A line under a lock form.
struct LockNotice {
  static constexpr std::uint8_t kPlain = 0;
  static constexpr std::uint8_t kSuccess = 1;
  static constexpr std::uint8_t kWarning = 2;
  static constexpr std::uint8_t kError = 3;

  std::uint8_t kind = kPlain;
  std::optional<std::string> text;
  friend bool operator==(const LockNotice&, const LockNotice&) = default;
};

// The lock screen's form: one field to unlock, two to create.
struct LockForm {
  static constexpr std::uint8_t kNoStrength = 255;

  ui::PasswordField password{"Master password"};
  std::optional<ui::PasswordField> repeat;  // "Repeat the master password", create form only
  LockNotice notice;
  std::uint8_t strength = kNoStrength;  // the strength label, filled by the update
  double strength_bits = 0;
  bool busy = false;   // an Unlock or Create is under way
  bool focus = false;  // focus the password field on the next frame; the view clears it

  [[nodiscard]] static LockForm unlock(LockNotice notice = {}) {
    LockForm form;
    form.notice = std::move(notice);
    form.focus = true;
    return form;
  }
  [[nodiscard]] static LockForm create() {
    LockForm form;
    form.repeat.emplace("Repeat the master password");
    form.focus = true;
    return form;
  }
};

namespace vault_state {
// The store holds no key item yet; the first sync tells whether the server has a vault.
struct Looking {};
// The server has no vault: the create form.
struct NoVault {
  LockForm form;
};
// A vault exists: the unlock form.
struct Locked {
  LockForm form;
};
struct Unlocked {
  UnlockedViewBox view;
};
}  // namespace vault_state

struct VaultState : base::OneOf<vault_state::Looking, vault_state::NoVault, vault_state::Locked,
                                vault_state::Unlocked> {
  using Looking = vault_state::Looking;
  using NoVault = vault_state::NoVault;
  using Locked = vault_state::Locked;
  using Unlocked = vault_state::Unlocked;
  using OneOf::OneOf;
};

}  // namespace tovarn::pass
