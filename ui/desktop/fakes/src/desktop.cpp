/*
 * Ties the fakes to one shared event target, so that a single `deliver_to` redirects them
 * together, even after construction.
 */
#include "tovarn/ui/desktop/fakes/desktop.hpp"

namespace tovarn::ui::desktop::fakes {

namespace {

// Every fake hands its events to the desktop's one target, which `deliver_to` may change.
Sink forward(const std::shared_ptr<Sink>& target) {
  // Looks the target up at each event, and drops the event while the sink is empty.
  return [target](Event e) {
    if (*target) (*target)(std::move(e));
  };
}

}  // namespace

// Relies on `target_` being declared before the fakes, since members initialise in declaration
// order.
FakeDesktop::FakeDesktop()
    : target_(std::make_shared<Sink>()),
      tray_(forward(target_)),
      notifications_(forward(target_)),
      shortcuts_(forward(target_)),
      board_(forward(target_)),
      file_dialogs_(forward(target_)),
      printer_(forward(target_)) {}

FakeDesktop::FakeDesktop(Sink sink) : FakeDesktop() {
  deliver_to(std::move(sink));
}

FakeDesktop::FakeDesktop(const Waker& waker) : FakeDesktop() {
  deliver_to(waker);
}

ClipboardResult<Clipboard*> FakeDesktop::clipboard() {
  if (auto e = clipboard_fails.take()) return std::unexpected(std::move(*e));
  return &board_;
}

}  // namespace tovarn::ui::desktop::fakes
