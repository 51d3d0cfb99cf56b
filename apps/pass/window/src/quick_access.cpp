/*
 * Drives the quick access window: a shortcut opens or closes it, the vaults' state decides what it
 * shows, and each event batch becomes steps that change it. On a pass, keys compares the current
 * status with the one last drawn, asks steps for the pending work and applies it in order; view
 * then collects rows and draws them. The state they share is app.quick, which is empty while no
 * window is open. Closing and opening the main window are only flags set here.
 */
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <variant>

#include "tovarn/pass/app.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/quick.hpp"
#include "tovarn/pass/servers.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/text/text.hpp"

namespace tovarn::pass::quick {
namespace {

// What one copy step leaves in the window.
void copy(PassApp& app, ui::Context& ctx, std::uint64_t vault, const proto::ItemId& login,
          CopyField field) {
  // Starts as Nothing and changes only if the callback below runs, so an outcome left untouched
  // ends in the "has no" message.
  CopyOutcome outcome = CopyOutcome::Nothing{};
  servers::with_slot(app, vault,
                     [&](PassApp& a) { outcome = open::copy_field(a, ctx, login, field); });
  QuickAccess& state = *app.quick;
  // A successful copy closes the window; the other two outcomes leave it open with a message, such
  // as "This login has no 2FA key." for a missing code.
  if (outcome.is<CopyOutcome::Copied>())
    state.close = true;
  else if (const auto* failed = outcome.get_if<CopyOutcome::Failed>())
    state.message = failed->text;
  else
    state.message = fmt::format("This login has no {}.", copy_kind_name(field));
}

// An empty `drawn` counts as different, so a window that has not been drawn yet gets its first
// redraw and focus request.
bool same_status(const std::optional<QuickStatus>& drawn, const QuickStatus& now) {
  return drawn && *drawn == now;
}

}  // namespace

// Works as a toggle: the first press opens the window, and a press while it is open sets the close
// flag instead of opening a second one. Other shortcut ids are ignored.
void show(PassApp& app, ui::Context& ctx, std::uint32_t shortcut) {
  if (shortcut != kQuickShortcutId) return;
  if (!app.quick)
    app.quick =
        unlock_field(ctx.open_window({.title = "tovarn pass", .width = 520, .height = 420}));
  else
    app.quick->close = true;
  background::sync_desktop(app, ctx);
}

void shortcut_failed(PassApp& app, std::string_view error) {
  fmt::print(stderr, "tovarn-pass: no quick access shortcut: {}\n", error);
  app.shortcuts.quick_error = text::capitalize_first(error);
}

// One unlocked vault is enough for Unlocked, even when the active one is locked. Only after that
// does the active vault's lock form supply the notice and the busy flag.
QuickStatus status(const PassApp& app) {
  for (const ServerVault* v : servers::vaults_in_order(app))
    if (v->unlocked()) return QuickStatus::Unlocked{};
  if (const auto* locked = app.active.state.get_if<VaultState::Locked>())
    return QuickStatus::Locked{locked->form.notice.text, locked->form.busy};
  return QuickStatus::NoVault{};
}

// Vaults without a view are left out, so locked ones add no sources. The matches point into the
// views' login entries and must not outlive them.
std::vector<QuickMatch> matches(const PassApp& app, std::string_view query) {
  std::vector<QuickSource> sources;
  for (const ServerVault* v : servers::vaults_in_order(app))
    if (const UnlockedView* view = v->view()) sources.push_back({v->index, v->label, view});
  return matches(sources, query);
}

void view(PassApp& app, ui::Builder& b) {
  if (!app.quick) return;
  QuickStatus now = status(app);
  std::vector<QuickRow> rows;
  if (now.is<QuickStatus::Unlocked>()) rows = collect_rows(matches(app, app.quick->query));
  draw(*app.quick, now, rows, b);
}

bool keys(PassApp& app, ui::Context& ctx, ui::WindowState& window,
          std::span<const ui::Event> events) {
  // Input is recorded for each window passed in, before the check for app.quick, and the stored
  // time only moves forward.
  if (auto input = window.last_input();
      input && (!app.last_input_elsewhere || *input > *app.last_input_elsewhere))
    app.last_input_elsewhere = input;
  if (!app.quick) return false;
  bool redraw = false;
  // The key set is built once per window state; draw installs it again on each frame.
  if (!app.quick->ctrl_t_registered) {
    auto keys = std::make_shared<ui::ActionSet>();
    keys->add({.id = kCodeKey,
               .label = "Copy the one-time code",
               .shortcut = {ui::key_of('T'), ui::Modifiers::Ctrl}});
    app.quick->window_keys = std::move(keys);
    app.quick->ctrl_t_registered = true;
    redraw = true;
  }
  // Locked carries its notice and busy flag, so a change in either also counts as a new status and
  // asks for focus again.
  if (!same_status(app.quick->status, status(app))) {
    app.quick->focus = true;
    redraw = true;
  }
  std::vector<Step> pending = steps(*app.quick, window, events);
  for (Step& s : pending) {
    // The state is looked up afresh for each step, and the remaining steps are dropped once the
    // window's state is gone.
    if (!app.quick) break;
    QuickAccess& state = *app.quick;
    if (const auto* move = std::get_if<step::Move>(&s)) {
      const std::size_t count = matches(app, state.query).size();
      const auto at = static_cast<std::ptrdiff_t>(state.selected) + move->by;
      // Signed arithmetic lets the index go below zero before clamping. With 5 matches, moving
      // down from 4 gives 5, clamped back to 4; with none, last is -1 and the upper bound becomes
      // 0.
      const auto last = static_cast<std::ptrdiff_t>(count) - 1;
      state.selected = static_cast<std::size_t>(
          std::clamp<std::ptrdiff_t>(at, 0, std::max<std::ptrdiff_t>(last, 0)));
      state.message.reset();
    } else if (const auto* selected = std::get_if<step::CopySelected>(&s)) {
      // The search runs again because an earlier step in the same batch may have changed the
      // query; the bounds check covers a list that is now shorter or empty.
      std::vector<QuickMatch> found = matches(app, state.query);
      if (state.selected < found.size()) {
        const QuickMatch& m = found[state.selected];
        copy(app, ctx, m.vault, m.login->id, selected->kind);
      }
    } else if (const auto* row = std::get_if<step::CopyRow>(&s)) {
      copy(app, ctx, row->vault, row->login, CopyField::Password);
    } else if (std::holds_alternative<step::Unlock>(s)) {
      base::SecretString password = state.password.take(window);
      // Submitting an empty field does not start an unlock.
      if (!password.empty()) servers::unlock(app, std::move(password));
    } else if (std::holds_alternative<step::OpenMain>(s)) {
      state.open_main = true;
    } else if (std::holds_alternative<step::Close>(s)) {
      state.close = true;
    } else if (auto* search = std::get_if<step::Search>(&s)) {
      state.query = std::move(search->query);
      // The old index belonged to another result list, so a new query starts at the best match.
      state.selected = 0;
      state.message.reset();
    }
  }
  return redraw || !pending.empty();
}

}  // namespace tovarn::pass::quick
