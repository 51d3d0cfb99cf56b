/*
 * Passes a window's events to the code that owns it: quick access, the passkey window, or
 * otherwise the main page. Each path ends by syncing the desktop, so changes made while handling
 * events are seen there. The main path also serves requests left as flags in the app, clearing
 * each as it reads it.
 */
#include <utility>

#include "tovarn/pass/app.hpp"
#include "tovarn/pass/background.hpp"
#include "tovarn/pass/hooks.hpp"
#include "tovarn/pass/passkey_window.hpp"
#include "tovarn/pass/quick.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/ui/desktop/file_dialogs.hpp"
#include "tovarn/ui/style.hpp"

namespace tovarn::pass {
namespace {

void open_chooser(PassApp& app, ImportFile file) {
  // The request has already been taken from the app by then, so without a desktop it is dropped,
  // not retried.
  if (app.desktop == nullptr) return;
  ui::desktop::OpenFileOptions options;
  if (file == ImportFile::Database) {
    options.title = "Import logins";
    options.filters = {{"Bitwarden or KeePass", {"json", "kdbx"}}};
  } else {
    options.title = "The database's key file";
  }
  app.choosers.push_back({app.desktop->file_dialogs().open_file(options), file});
}

Darkness darkness_of(const ui::Theme& theme) {
  const ui::Color c = theme.color(ui::Role::WindowBackground);
  // The limit is half of the channels' maximum sum of 3: a background of 0.2 each sums to 0.6 and
  // is dark, while exactly 1.5 is light.
  return c.r + c.g + c.b < 1.5f ? Darkness::Dark : Darkness::Light;
}

}  // namespace

void pass_router(PassApp& app, ui::WindowContext& w, std::span<const ui::Event> events) {
  if (app.quick && app.quick->window == w.window) {
    if (quick::keys(app, w.loop, w.state, events)) w.redraw();
    background::sync_desktop(app, w.loop);
    return;
  }
  if (app.passkey_window && app.passkey_window->window == w.window) {
    if (passkey_update(app, w.loop, w.state, events)) w.redraw();
    background::sync_desktop(app, w.loop);
    return;
  }
  if (pass_update(app, w.loop, w.state, events)) w.redraw();
  if (siteicons::update_icons(app.icons, w, app.shell.device.settings.site_icons)) w.redraw();
  // The exchange stands first so that the flag is cleared even when the window already has focus.
  // These requests are read after pass_update, so one it sets is served in the same pass.
  if (std::exchange(app.raise_request, false) && !w.loop.window_has_focus(w.window))
    (void)w.loop.raise_window(w.window, {});
  if (std::exchange(app.attention_request, false)) w.loop.request_attention(w.window);
  if (auto file = std::exchange(app.chooser_request, std::nullopt)) open_chooser(app, *file);
  background::set_darkness(app, darkness_of(w.state.theme()));
  background::sync_desktop(app, w.loop);
}

namespace app {

void tick(PassApp& app, ui::Context& ctx) {
  // While the shell is not shown, the page is still updated, with its stored state and no events.
  if (!app.shell.shown) (void)pass_update(app, ctx, app.shell.page_state, {});
  background::sync_desktop(app, ctx);
}

}  // namespace app

namespace hooks {

void tick(PassApp& app, ui::Context& ctx) {
  app::tick(app, ctx);
}

}  // namespace hooks

}  // namespace tovarn::pass
