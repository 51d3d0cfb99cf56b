#pragma once
// Notifications in memory: the fake keeps what is on screen, and the test answers, closes or
// refuses them. Ids count from 1, as the real service's do; events go to the sink as the real
// one's do.
//
//   ... the program runs: notifications.show({.title = "Save this login?", ...}) ...
//   ASSERT_EQ(notes.on_screen().size(), 1u);
//   const auto id = notes.on_screen()[0].id;
//   EXPECT_TRUE(notes.answer(id, "save"));      // NotificationAnswered{id, "save"}
//   notes.show_fails.next(DesktopError::NoNotificationServer{});

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tovarn/ui/desktop/events.hpp"
#include "tovarn/ui/desktop/fakes/failure.hpp"
#include "tovarn/ui/desktop/notifications.hpp"

namespace tovarn::ui::desktop::fakes {

class FakeNotifications final : public Notifications {
 public:
  explicit FakeNotifications(Sink sink) : sink_(std::move(sink)) {}

  // ---- the program's side
  bool have_actions() override { return have_actions_; }
  Result<std::uint64_t> show(const Notification& notification) override;
  Result<void> withdraw(std::uint64_t id) override;

  // ---- what the program did, in order; a call that returned an error leaves no record
  struct Shown {
    std::uint64_t id;
    Notification notification;  // as given, actions included even when the server has none
    friend bool operator==(const Shown&, const Shown&) = default;
  };
  struct Withdrawn {
    std::uint64_t id;
    friend bool operator==(const Withdrawn&, const Withdrawn&) = default;
  };
  using Call = std::variant<Shown, Withdrawn>;
  [[nodiscard]] const std::vector<Call>& calls() const { return calls_; }
  // On screen now, oldest first: shown, and not yet answered, closed, refused or withdrawn.
  [[nodiscard]] const std::vector<Shown>& on_screen() const { return on_screen_; }

  // ---- how the server behaves
  void set_have_actions(bool have) { have_actions_ = have; }  // true at first
  Failure<DesktopError> show_fails;                           // NoBus, NoNotificationServer
  Failure<DesktopError> withdraw_fails;                       // NotWithdrawn

  // ---- what the user and the server do; each takes the notification off the screen
  // The user chooses one of its actions, or (none) the notification itself:
  // NotificationAnswered. False, and nothing is sent, when it is not on screen, the action is not
  // one of its own, or the server shows no actions.
  [[nodiscard]] bool answer(std::uint64_t id, std::optional<std::string> action = std::nullopt);
  // The user closes it, or it expires: nothing is sent. False when it is not on screen.
  [[nodiscard]] bool close(std::uint64_t id);
  // The server did not show it after all (NotificationRefused): NotificationFailed.
  [[nodiscard]] bool refuse(std::uint64_t id, DesktopError error);

 private:
  bool take_off(std::uint64_t id);

  Sink sink_;
  bool have_actions_ = true;
  std::uint64_t next_ = 1;
  std::vector<Shown> on_screen_;
  std::vector<Call> calls_;
};

}  // namespace tovarn::ui::desktop::fakes
