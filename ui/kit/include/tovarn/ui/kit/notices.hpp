#pragma once
// Notices (toasts): short messages over everything that run out after a while or are closed.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tovarn/ui/builder.hpp"

namespace tovarn::ui {

enum class NoticeKind : std::uint8_t { Plain, Success, Warning, Error };

struct Notice {
  std::uint64_t id = 0;
  NoticeKind kind = NoticeKind::Plain;
  std::string text{};
  Instant expires{};
  WidgetId close_button{};  // as drawn in the last frame
};

struct NoticeEvent {
  enum class Kind : std::uint8_t { Closed, RanOut };
  Kind kind = Kind::Closed;
  std::uint64_t id = 0;
  friend bool operator==(const NoticeEvent&, const NoticeEvent&) = default;
};

class Notices {
 public:
  explicit Notices(std::chrono::milliseconds duration = std::chrono::seconds(4));

  std::uint64_t show(NoticeKind kind, std::string text, Instant now,
                     std::optional<std::chrono::milliseconds> duration = std::nullopt);
  // Draws the notices over the window and asks for a frame when the first one runs out.
  void view(Builder& b, WidgetId parent);
  // Closed notices (their close button) and those that ran out by `now`; both are removed.
  std::vector<NoticeEvent> events(const WindowState& state, std::span<const Event> events,
                                  Instant now);
  // Forgets the ids of the drawn widgets (the window closed).
  void forget_drawn();
  void clear() { items_.clear(); }

  [[nodiscard]] const std::vector<Notice>& items() const { return items_; }
  [[nodiscard]] bool empty() const { return items_.empty(); }

 private:
  std::chrono::milliseconds duration_{};
  std::vector<Notice> items_{};
  std::uint64_t next_id_ = 1;
};

Role notice_role(NoticeKind kind);

}  // namespace tovarn::ui
