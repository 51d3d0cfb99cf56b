#pragma once
// Notifications through the desktop's notification server.
//
// `show` answers at once with this program's id for the notification; the server is asked in
// the background, so its refusal comes later as NotificationFailed with that id.
//
//   auto id = notifications.show({.title = "Save this login?", .body = site,
//                                 .actions = {{"save", "Save"}, {"later", "Not now"}},
//                                 .app_id = "dev.tovarn.Pass"});
//   if (!id) log(base::error_chain(id.error()));    // NoBus, NoNotificationServer
//   ...
//   notifications.withdraw(*id);                     // it is no longer needed
//
// Events: NotificationAnswered{id, action} when the user chooses an action (none: the
// notification itself was clicked), NotificationFailed{id, error}. A notification that expires
// or that the user closes sends nothing. A test uses fakes::FakeNotifications.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovarn/ui/desktop/error.hpp"

namespace tovarn::ui::desktop {

struct NotificationAction {
  std::string id{};  // what NotificationAnswered names
  std::string label{};
  friend bool operator==(const NotificationAction&, const NotificationAction&) = default;
};
struct Notification {
  std::string title{};
  std::string body{};                         // plain text; escaped when the server reads markup
  std::vector<NotificationAction> actions{};  // dropped when the server offers no actions
  std::optional<std::chrono::milliseconds> expiry{};  // none: the server's default; zero: never
  std::string app_id{};                               // the desktop entry's name
  friend bool operator==(const Notification&, const Notification&) = default;
};

// Main thread only.
class Notifications {
 public:
  virtual ~Notifications() = default;
  // Whether the server shows actions; without them a notification can only be clicked.
  [[nodiscard]] virtual bool have_actions() = 0;
  // The id that answers and failures name, counting from 1.
  virtual Result<std::uint64_t> show(const Notification& notification) = 0;
  // Takes a shown notification back; one already gone (answered, closed, never shown) is fine.
  // Fails with NotWithdrawn when the server refuses.
  virtual Result<void> withdraw(std::uint64_t id) = 0;
};

}  // namespace tovarn::ui::desktop
