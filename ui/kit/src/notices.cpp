/*
 * Keeps a list of short messages, draws them as a stack of cards and drops each one when its close
 * button is clicked or its time is up. show() adds a notice with a fixed expiry time, and view()
 * draws the list and asks to be woken at the earliest expiry. events() then removes notices and
 * reports why each one went. The caller passes in the current time, so no clock is read here.
 */
#include "tovarn/ui/kit/notices.hpp"

#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::ui {

Role notice_role(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::Plain:
      return Role::Text;
    case NoticeKind::Success:
      return Role::Success;
    case NoticeKind::Warning:
      return Role::Warning;
    case NoticeKind::Error:
      return Role::Error;
  }
  // Reached only by a value outside the enumerators.
  return Role::Text;
}

namespace {
const Icon& notice_icon(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::Plain:
      return icons::info();
    case NoticeKind::Success:
      return icons::success();
    case NoticeKind::Warning:
      return icons::warning();
    case NoticeKind::Error:
      return icons::error();
  }
  return icons::info();
}
}  // namespace

Notices::Notices(std::chrono::milliseconds duration) : duration_(duration) {}

// The id comes from a rising counter, so it still names the same notice after others have been
// removed. A duration given here replaces the default for this notice only.
std::uint64_t Notices::show(NoticeKind kind, std::string text, Instant now,
                            std::optional<std::chrono::milliseconds> duration) {
  Notice n;
  n.id = next_id_++;
  n.kind = kind;
  n.text = std::move(text);
  n.expires = now + duration.value_or(duration_);
  items_.push_back(std::move(n));
  return items_.back().id;
}

void Notices::view(Builder& b, WidgetId parent) {
  if (items_.empty()) return;
  // No background: clicks pass through where there is no notice.
  Style layer;
  layer.padding = Edges::all(16);
  layer.align = Align::End;
  layer.justify = Justify::End;
  WidgetId overlay = b.overlay(parent, layer);
  WidgetId stack = b.column(overlay, Style{}.spacing(8).fixed_width(360));
  std::optional<Instant> first;
  for (Notice& n : items_) {
    const Role role = notice_role(n.kind);
    Style s;
    s.padding = Edges{12, 6, 10, 10};
    s.gap = 10;
    s.align = Align::Start;
    s.radius = 8;
    s.background = Paint::of(Role::Surface);
    s.border = n.kind == NoticeKind::Plain ? Paint::of(Role::Border) : Paint::of(role, 0.6f);
    s.border_width = 1;
    s.shadow = Shadow{Paint::of(Role::Backdrop, 0.5f), 0, 4, 12};
    // Keyed by id and not by position, so the remaining rows keep their widgets when an earlier
    // notice goes away.
    b.key(Key("notice", n.id));
    WidgetId row = b.row(stack, s);
    b.icon(row, notice_icon(n.kind), 18,
           Paint::of(n.kind == NoticeKind::Plain ? Role::Info : role));
    b.text(row, n.text, TextStyle{}.role(role).wrapped());
    n.close_button = square_icon_button(b, row, icons::close(), "Close", 14,
                                        {.look = ButtonLook::Flat, .focusable = false});
    // Finds the soonest expiry, which need not be the first in the list because durations can
    // differ.
    if (!first || n.expires < *first) first = n.expires;
  }
  if (first) b.wake_at(*first);
}

std::vector<NoticeEvent> Notices::events(const WindowState& state, std::span<const Event> events,
                                         Instant now) {
  std::vector<NoticeEvent> out;
  for (const Event& e : events) {
    if (e.kind != EventKind::Click) continue;
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      // A notice that has not been drawn yet has no valid button and cannot be closed by a click.
      if (it->close_button.valid() && it->close_button == e.widget && state.exists(e.widget)) {
        out.push_back({NoticeEvent::Kind::Closed, it->id});
        items_.erase(it);
        // The erase has made the iterator invalid, and one click closes only one notice.
        break;
      }
    }
  }
  // Runs after the clicks, so a notice clicked just as it expires is reported once, as Closed.
  for (auto it = items_.begin(); it != items_.end();) {
    // The comparison includes equality, so waking exactly at the expiry time already removes the
    // notice.
    if (it->expires <= now) {
      out.push_back({NoticeEvent::Kind::RanOut, it->id});
      it = items_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void Notices::forget_drawn() {
  for (Notice& n : items_) n.close_button = {};
}

}  // namespace tovarn::ui
