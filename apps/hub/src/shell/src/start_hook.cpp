/*
 * Brings the hub to life once its loop runs: it starts the vault window's side, the page workers,
 * the clip stores' sync and the inbox workers, then opens the window the start mode asks for.
 * Background work wakes the loop through copies of one waker. The clipboard is handed out before
 * the recording switch is applied.
 */
#include "tovarn/hub/start_hook.hpp"

#include <string>
#include <variant>

#include "tovarn/base/error.hpp"
#include "tovarn/hub/clip_history.hpp"
#include "tovarn/hub/hub.hpp"
#include "tovarn/hub/notes_store.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/hooks.hpp"

namespace tovarn::hub::host {

namespace {

// The desktop's clipboard, or why there is none.
std::variant<ui::desktop::Clipboard*, std::string> clipboard(HubApp& hub) {
  if (hub.pass.desktop == nullptr) return std::string(history::kClipboardNotOpen);
  auto board = hub.pass.desktop->clipboard();
  if (!board) return base::error_chain(board.error());
  return *board;
}

}  // namespace

void start_hook(HubApp& hub, ui::Context& ctx) {
  pass::app::start(hub.pass, ctx);
  const ui::Waker waker = ctx.waker();
  for (ServerSlot& slot : hub.slots) slot.page.start_worker(waker);

  for (ServerSlot& slot : hub.slots) slot.page.clipboard = clipboard(hub);
  pass::app::set_clipboard(hub.pass, clipboard(hub));
  hub.clips.clipboard = clipboard(hub);

  history::apply_recording_switch(hub.clips, hub, ctx);
  for (history::ClipStore& store : hub.clips.stores) store.start_sync(waker);
  // The waker is captured by value, as the callback may be called long after this function has
  // returned.
  for (NotesStore& store : hub.notes)
    worker::start_inbox_worker(store, [waker] { return waker.wake(); });

  switch (hub.start) {
    case StartMode::Pass:
      pass::background::raise_window(hub.pass, ctx);
      break;
    case StartMode::Home:
      raise_home(hub, ctx);
      break;
    // No window opens.
    case StartMode::Background:
      break;
  }
}

}  // namespace tovarn::hub::host
