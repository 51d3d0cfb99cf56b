/*
 * Clears a copied secret from the clipboard once its time is up, and locks vaults that have gone
 * without input. Both work by deadline: a check compares the context's time with the deadline,
 * asks for a wake-up while it lies ahead and acts once it is reached, so the checks have to run
 * again after a wake-up. The pending copy is in app.copied_secret, the lock wake-up already asked
 * for in the active vault's idle_wake.
 */
#include "tovarn/pass/idle.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>
#include <variant>

#include "tovarn/pass/app.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/texts.hpp"
#include "tovarn/pass/vault_states.hpp"

namespace tovarn::pass::app {

std::optional<std::string> clear_copied_secret(std::optional<CopiedSecret>& copied,
                                               ui::desktop::Clipboard* clipboard) {
  // The copy is taken out before anything can fail, so it is tried once: a later call finds
  // nothing and returns nullopt, even if this one failed.
  std::optional<CopiedSecret> taken = std::exchange(copied, std::nullopt);
  if (!taken || clipboard == nullptr) return std::nullopt;
  return background::clear_if_unchanged(*clipboard, taken->text);
}

void clear_clipboard_at_exit(std::optional<CopiedSecret>& copied,
                             ui::desktop::Clipboard* clipboard) {
  if (auto error = clear_copied_secret(copied, clipboard))
    fmt::print(stderr, "tovarn-pass: could not clear the clipboard: {}\n", *error);
}

ui::desktop::Clipboard* clipboard_handle(const PassApp& app) {
  auto* handle = std::get_if<ui::desktop::Clipboard*>(&app.clipboard);
  return handle ? *handle : nullptr;
}

std::string clipboard_missing(const PassApp& app) {
  auto* why = std::get_if<std::string>(&app.clipboard);
  return why ? *why : std::string("the clipboard is not open");
}

void record_copy(PassApp& app, ui::Context& ctx, base::SecretString text,
                 std::chrono::seconds delay) {
  const ui::Instant deadline = ctx.now() + delay;
  ctx.wake_at(deadline);
  app.copied_secret.reset();
  app.copied_secret = CopiedSecret{std::move(text), deadline};
}

void check_copied_secret(PassApp& app, ui::Context& ctx) {
  if (!app.copied_secret) return;
  // A wake-up may belong to an older copy. Copy at 0 s and again at 20 s, each for 30 s: the
  // wake-up at 30 s finds the deadline at 50 s and waits on.
  if (ctx.now() < app.copied_secret->deadline) {
    ctx.wake_at(app.copied_secret->deadline);
    return;
  }
  if (auto error = clear_copied_secret(app))
    app::show_notice(app, ctx, ui::NoticeKind::Error,
                     fmt::format("Could not clear the clipboard: {}", *error));
}

std::optional<std::string> clear_copied_secret(PassApp& app) {
  return clear_copied_secret(app.copied_secret, clipboard_handle(app));
}

void clear_clipboard_at_exit(PassApp& app) {
  clear_clipboard_at_exit(app.copied_secret, clipboard_handle(app));
}

std::optional<ui::Instant> idle_deadline(const PassApp& app, UnlockedView& view, ui::Instant now) {
  if (view.operation_running()) return std::nullopt;
  // The view counts from the unlock; the first look after it is in the same turn.
  if (!view.unlocked_at) view.unlocked_at = now;
  ui::Instant last = *view.unlocked_at;
  // The later time counts. With an unlock at 100 s, input at 40 s and a limit of 60 s, the
  // deadline is 160 s, not 100 s.
  if (app.last_input_elsewhere && *app.last_input_elsewhere > last)
    last = *app.last_input_elsewhere;
  return last + view.settings.idle_lock();
}

bool check_idle_lock(PassApp& app, ui::Context& ctx) {
  UnlockedView* view = app.active.view();
  if (view == nullptr) return false;
  bool redraw = false;
  if (view->wake_up_ms && *view->wake_up_ms <= app.clock()) {
    view->wake_up_ms.reset();
    redraw = true;
  }
  const ui::Instant now = ctx.now();
  std::optional<ui::Instant> deadline =
      app::busy(app) ? std::nullopt : idle_deadline(app, *view, now);
  if (!deadline) {
    // Forgetting the wake-up makes the next check that has a deadline ask for one again.
    app.active.idle_wake.reset();
    return redraw;
  }
  if (now < *deadline) {
    if (app.active.idle_wake != deadline) {
      ctx.wake_at(*deadline);
      app.active.idle_wake = deadline;
    }
    return redraw;
  }
  const auto seconds = static_cast<std::uint64_t>(view->settings.idle_lock().count());
  servers::lock(app, ctx,
                app::notice(LockNotice::kPlain, fmt::format("Locked after {} without input.",
                                                            short_duration(seconds))));
  return true;
}

bool check_idle_locks(PassApp& app, ui::Context& ctx) {
  bool redraw = false;
  // The check stands left of the ||; on the right, a redraw found in one slot would skip the
  // check, and so the lock, of the slots after it.
  for (std::uint64_t index : servers::indexes(app))
    servers::with_slot(app, index, [&](PassApp& a) { redraw = check_idle_lock(a, ctx) || redraw; });
  return redraw;
}

}  // namespace tovarn::pass::app
