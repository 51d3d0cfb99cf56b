#pragma once
// Copying a login's user name, password or current one-time code. Every copied value is handled
// as a secret: the window remembers it with a deadline and clears the clipboard then, while the
// clipboard still holds it (idle.hpp).

#include <cstdint>
#include <string>

#include "tovarn/base/one_of.hpp"
#include "tovarn/proto/item.hpp"
#include "tovarn/ui/app.hpp"

namespace tovarn::pass {

struct PassApp;

enum class CopyField : std::uint8_t { Username, Password, Code };

namespace copy_outcome {
// An empty field, or a code asked of a login without a key: nothing copied, nothing to show.
struct Nothing {
  friend bool operator==(const Nothing&, const Nothing&) = default;
};
struct Copied {  // for an info notice: "Password copied. The clipboard clears in 20 s."
  std::string message;
  friend bool operator==(const Copied&, const Copied&) = default;
};
struct Failed {  // for an error notice
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace copy_outcome

struct CopyOutcome
    : base::OneOf<copy_outcome::Nothing, copy_outcome::Copied, copy_outcome::Failed> {
  using Nothing = copy_outcome::Nothing;
  using Copied = copy_outcome::Copied;
  using Failed = copy_outcome::Failed;
  using OneOf::OneOf;
};

namespace open {
// Copies the field of the active vault's login with that id as a secret and records it for
// clearing after the vault's clipboard time.
[[nodiscard]] CopyOutcome copy_field(PassApp& app, ui::Context& ctx, const proto::ItemId& id,
                                     CopyField field);
}  // namespace open

}  // namespace tovarn::pass
