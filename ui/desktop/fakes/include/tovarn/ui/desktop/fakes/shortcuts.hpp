#pragma once
// Global shortcuts in memory. By default the fake answers a new list at once, as X11 key grabs
// do: every shortcut bound, described by its keys. Held answers let the test answer later, as a
// portal that asks the user does; and the test presses bound shortcuts.
//
//   ... the program runs: shortcuts.set({{1, "Open quick access", "Ctrl+Alt+P"}}) ...
//   EXPECT_EQ(keys.registered().back().at(0).keys, "Ctrl+Alt+P");
//   EXPECT_TRUE(keys.press(1, "token"));          // ShortcutPressed{1, "token"}
//
//   keys.hold_answers(true);                      // the next lists wait for the test:
//   ... shortcuts.set(list) ...
//   keys.refuse(DesktopError::KeysTaken{"Ctrl+Alt+P"});  // ShortcutFailed
//   keys.bind({{100, "Ctrl+Alt+N"}});             // ShortcutsBound with the rest

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovarn/ui/desktop/events.hpp"
#include "tovarn/ui/desktop/fakes/failure.hpp"
#include "tovarn/ui/desktop/shortcuts.hpp"

namespace tovarn::ui::desktop::fakes {

class FakeShortcuts final : public Shortcuts {
 public:
  explicit FakeShortcuts(Sink sink) : sink_(std::move(sink)) {}

  // ---- the program's side
  ShortcutSupport support() override { return support_; }
  void set(const std::vector<Shortcut>& shortcuts) override;

  // ---- what the program did: every list it registered, in order
  [[nodiscard]] const std::vector<std::vector<Shortcut>>& registered() const { return registered_; }
  // The ids the desktop has bound now (a new list unbinds the old one at once).
  [[nodiscard]] const std::vector<std::uint32_t>& bound() const { return bound_; }

  // ---- how the desktop behaves
  // ShortcutsDirect at first. With ShortcutsUnavailable every list fails with its reason.
  void set_support(ShortcutSupport support) { support_ = std::move(support); }
  // Answering at once, a list fails as a whole with this (ShortcutFailed, nothing bound).
  Failure<DesktopError> set_fails;
  // True: lists wait for `bind` and `refuse`.
  void hold_answers(bool hold) { hold_ = hold; }

  // ---- what the desktop and the user do
  // The desktop binds these of the last list (each id must be in it): ShortcutsBound.
  void bind(std::vector<BoundShortcut> shortcuts);
  // All of the last list, described by their keys.
  void bind_all();
  // The desktop refuses (NoModifier, KeysTaken, ShortcutsNotConfirmed, ...): ShortcutFailed.
  void refuse(DesktopError error);
  // The user presses a bound shortcut: ShortcutPressed. False, and nothing is sent, when the id
  // is not bound.
  [[nodiscard]] bool press(std::uint32_t id, std::string activation_token = {});

 private:
  Sink sink_;
  ShortcutSupport support_ = ShortcutsDirect{};
  bool hold_ = false;
  std::vector<std::vector<Shortcut>> registered_;
  std::vector<std::uint32_t> bound_;
};

}  // namespace tovarn::ui::desktop::fakes
