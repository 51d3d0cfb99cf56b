#pragma once
// A tray in memory: it keeps what the program showed, and the test plays the user and the
// desktop. Events go to the sink exactly as the real tray's do.
//
//   FakeTray tray(sink);                         // or FakeDesktop's tray()
//   ... the program runs: tray.set({...}) ...
//   ASSERT_TRUE(tray.shown());
//   EXPECT_EQ(tray.shown()->tooltip, "tovarn: the vault is locked");
//   EXPECT_TRUE(tray.choose("quit"));           // TrayItemChosen{"quit"}
//   EXPECT_FALSE(tray.choose("lock"));          // disabled: nothing is sent
//   tray.refuse(DesktopError::TrayRefused{});   // TrayFailed, the icon is gone

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "tovarn/ui/desktop/events.hpp"
#include "tovarn/ui/desktop/fakes/failure.hpp"
#include "tovarn/ui/desktop/tray.hpp"

namespace tovarn::ui::desktop::fakes {

class FakeTray final : public Tray {
 public:
  explicit FakeTray(Sink sink) : sink_(std::move(sink)) {}

  // ---- the program's side
  bool available() override { return available_; }
  Result<void> set(const TrayDescription& tray) override;
  void remove() override;

  // ---- what the program did, in order; a call that returned an error leaves no record
  struct Set {
    TrayDescription tray;
    friend bool operator==(const Set&, const Set&) = default;
  };
  struct Removed {
    friend bool operator==(const Removed&, const Removed&) = default;
  };
  using Call = std::variant<Set, Removed>;
  [[nodiscard]] const std::vector<Call>& calls() const { return calls_; }
  // The icon as the desktop shows it now; none: no icon.
  [[nodiscard]] const std::optional<TrayDescription>& shown() const { return shown_; }

  // ---- how the desktop behaves
  void set_available(bool available) { available_ = available; }  // true at first
  Failure<DesktopError> set_fails;  // NoBus, TrayIcon, TrayNotExported

  // ---- what the user and the desktop do
  // The user chooses an item of the shown menu: TrayItemChosen. False, and nothing is sent, when
  // no enabled item has that id.
  [[nodiscard]] bool choose(std::string_view item);
  // The user clicks the icon: TrayActivated. False when no icon is shown.
  [[nodiscard]] bool activate();
  // The desktop drops the icon later (TrayRefused, say): TrayFailed. False when none is shown.
  [[nodiscard]] bool refuse(DesktopError error);

 private:
  Sink sink_;
  bool available_ = true;
  std::optional<TrayDescription> shown_;
  std::vector<Call> calls_;
};

}  // namespace tovarn::ui::desktop::fakes
