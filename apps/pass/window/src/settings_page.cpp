/*
 * Draws the modal screen of the active vault and carries out the actions of its settings page.
 * pass_settings_view lays an overlay and picks the builder for the open modal; for settings,
 * settings_page draws the section list and hands the content column to one function per section.
 * Buttons and checkboxes do no work themselves: each widget id is bound in app.widget_actions to a
 * PassAction, and settings_action applies those of the Settings kind. Dropdowns bind no action
 * here; their ids are stored in page.choices. Device-wide switches live in app.shell.device, while
 * the shown section and the dropdown choices live in the modal.
 */
#include "tovarn/pass/settings_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "tovarn/base/error.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/pass/autostart.hpp"
#include "tovarn/pass/collection_dialogs.hpp"
#include "tovarn/pass/import_dialog.hpp"
#include "tovarn/pass/install.hpp"
#include "tovarn/pass/login_list.hpp"
#include "tovarn/pass/settings_dialogs.hpp"
#include "tovarn/pass/siteicons.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/ui/kit/dialog_blocks.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::pass {
namespace {

using ui::Role;
using ui::Style;
using ui::TextStyle;
using ui::WidgetId;

// The order here is the order of the list on the left of the page. A new section needs an entry
// here and a case in the switch of settings_page; with too few entries the array would fill up
// with the enum's zero value.
constexpr std::array<SettingsSection, kSettingsSections> kSections{
    SettingsSection::Locking,    SettingsSection::Security,    SettingsSection::Icons,
    SettingsSection::Background, SettingsSection::QuickAccess, SettingsSection::Import,
    SettingsSection::Browsers};

// The action is moved into the binding while the page is built, so it carries the values of that
// moment, such as the position of a browser in the list.
void bind(PassApp& app, WidgetId id, PassAction action) {
  app.widget_actions.bind(id, ui::Binding<PassAction>::click(std::move(action)));
}

// `make` turns the new state of the checkbox into one kind of SettingsAction. It is copied into
// the binding and runs after the build has ended, so it must not hold references to locals of the
// function that builds the page; the callers pass lambdas that capture nothing.
template <class Make>
void bind_toggle(PassApp& app, WidgetId id, Make make) {
  app.widget_actions.bind(
      id, ui::Binding<PassAction>::toggle([make](bool on) -> std::optional<PassAction> {
        return PassAction::Settings{SettingsAction{make(on)}};
      }));
}

void note(ui::Builder& b, WidgetId parent, std::string_view text) {
  b.text(parent, text, TextStyle{}.sized(12).role(Role::Muted).wrapped());
}

void banner(ui::Builder& b, WidgetId parent, ui::BannerKind kind, std::string_view text) {
  ui::banner(b, parent, kind, ui::banner_icon(kind), text);
}

// Draws one duration dropdown and stores its widget id in the choice, since no action is bound to
// it here. `choice` must belong to the page's lasting state, not to a temporary.
DurationChoice& dropdown(ui::Builder& b, WidgetId parent, DurationChoice& choice,
                         std::string_view key) {
  // The key has to be set right before the dropdown it names. Callers build the surrounding row as
  // an argument, so that row is finished by the time this runs and does not take the key.
  b.key(key);
  choice.dropdown = b.dropdown(parent, choice.labels, static_cast<int>(choice.selected),
                               {.width = DurationChoice::kWidth});
  return choice;
}

// Needs no PassApp because both controls are dropdowns without a bound action. The choices come
// from page.choices, which settings_page passes through lock_choices first.
void locking(ui::Builder& b, WidgetId content, SettingsPage& page) {
  dropdown(b,
           settings::row(b, content, "Lock after no input",
                         "The vault locks itself when you leave it alone."),
           page.choices.idle_lock, "lock-after");
  dropdown(b,
           settings::row(b, content, "Clear copied passwords after",
                         "The clipboard is emptied, if it still holds what was copied."),
           page.choices.clipboard, "clear-after");
  note(b, content, "Both belong to this vault and apply on all your devices.");
}

// Each button only opens a further dialog or asks for confirmation; no key or password changes
// from this function.
void security(PassApp& app, ui::Builder& b, WidgetId content, const UnlockedView& view) {
  WidgetId r =
      settings::row(b, content, "Master password", "Unlocks this vault on all your devices.");
  bind(app, b.button(r, "Change..."), PassAction::Modal{ModalAction::OpenChangePassword{}});
  r = settings::row(b, content, "Vault key",
                    "After a lost device or a leaked password: encrypt everything again with a "
                    "new key.");
  bind(app, b.button(r, "Replace..."), PassAction::Modal{ModalAction::OpenReplaceVaultKey{}});
  // A vault without a shared keyring gets no row at all, which also keeps generation() from being
  // read through an empty value.
  if (view.shared_keyring) {
    r = settings::row(b, content, "Shared key",
                      fmt::format("Seals the shared logins (generation {}). After a lost device: "
                                  "a new one, which devices that knew the old one never get.",
                                  view.shared_keyring->generation()));
    // While this flag is set a replacement counts as running: the button is greyed out, reads
    // \"Replacing...\" and gets no action, so a second one cannot be started from here.
    const bool replacing = view.shared_key_flags.show_next_outcome;
    // The label changes between the two states, so the button gets a fixed key of its own.
    b.key("replace-shared");
    const WidgetId button =
        b.button(r, replacing ? "Replacing..." : "Replace...", {.enabled = !replacing});
    if (!replacing) bind(app, button, PassAction::Settings{SettingsAction::ReplaceShared{}});
  }
  memory_protection_text(b, content, app.memory_protection);
}

// The checkbox shows the stored device setting. Its toggle raises SiteIcons, and the handler in
// settings_action also deletes the kept icons when the setting goes off, as the text promises.
void icons(PassApp& app, ui::Builder& b, WidgetId content) {
  const WidgetId box = settings::checkbox_row(
      b, content, app.shell.device.settings.site_icons, true, "Show each site's own icon",
      "Fetched from the site of a login's first website, in the background, and kept on this "
      "device. This tells the site, and nobody else, that this device has a login there. Turn it "
      "off to fetch nothing and remove what was kept. A login can opt out in its own icon "
      "settings.");
  bind_toggle(app, box, [](bool on) { return SettingsAction::SiteIcons{on}; });
}

// The two checkboxes get their state from different places: the first from the saved device
// settings, the second from whether the autostart entry exists, so there is no saved copy that
// could disagree with the entry.
void background(PassApp& app, ui::Builder& b, WidgetId content) {
  const bool tray = app.shell.tray.available;
  // Without a tray the box is drawn empty and disabled even when close_to_tray is saved as true.
  // The saved value is left alone, so the box is ticked again once a tray is available.
  const WidgetId keep = settings::checkbox_row(
      b, content, tray && app.shell.device.settings.close_to_tray, tray,
      "Keep running when the window closes",
      tray ? "tovarn stays in the tray, so your browser can fill logins and the shortcuts work. "
             "Quit from the tray icon's menu, or with Ctrl+Q."
           : "This desktop shows no tray icons, so closing the window quits tovarn. On GNOME the "
             "AppIndicator extension adds them.");
  if (tray) bind_toggle(app, keep, [](bool on) { return SettingsAction::KeepRunning{on}; });
  // window_start stores either the paths or the text of the error. With an error there is nothing
  // to check or write, so the banner takes the place of the checkbox.
  if (!app.shell.autostart) {
    banner(b, content, ui::BannerKind::Error,
           fmt::format("Starting at login is not available: {}", app.shell.autostart.error()));
  } else {
    const WidgetId start = settings::checkbox_row(
        b, content, autostart::entry_exists(*app.shell.autostart), true, "Start at login",
        "tovarn, in the tray without a window, so your browser can fill logins right away.");
    bind_toggle(app, start, [](bool on) { return SettingsAction::StartAtLogin{on}; });
    // This warning comes in addition to the checkbox, which keeps working; the entry would point
    // at a program in a folder that builds rewrite.
    if (autostart::runs_from_build_folder(*app.shell.autostart))
      banner(b, content, ui::BannerKind::Warning,
             fmt::format("This tovarn runs from a build folder ({}), which changes with every "
                         "build. Install it with scripts/install-apps.sh, and turn this on there.",
                         app.shell.autostart->exe.string()));
  }
  note(b, content, "Both apply to this device only.");
}

// What is drawn depends on app.shortcuts.support: a reason why shortcuts are unavailable, a portal
// where the desktop holds the keys, or anything else, where the keys are picked here. An empty
// support counts as the last case, so the checkbox is usable and the dropdown shows.
void quick_access(PassApp& app, ui::Builder& b, WidgetId content, SettingsPage& page) {
  const std::optional<ui::desktop::ShortcutSupport>& support = app.shortcuts.support;
  const auto* unavailable =
      support ? std::get_if<ui::desktop::ShortcutsUnavailable>(&*support) : nullptr;
  const bool on = app.shell.device.settings.quick_access;
  // With shortcuts unavailable the box is disabled but still shows the saved value, unlike the
  // tray checkbox above, which is drawn empty.
  const WidgetId box = settings::checkbox_row(
      b, content, on, unavailable == nullptr, "Open quick access with a shortcut",
      "A small window over any app: type to find a login; Enter copies its password, "
      "Shift+Enter its username, Ctrl+T its 2FA code.");
  if (!unavailable) bind_toggle(app, box, [](bool v) { return SettingsAction::QuickAccess{v}; });
  if (unavailable) {
    banner(b, content, ui::BannerKind::Warning,
           fmt::format("This desktop has no global shortcuts: {}",
                       base::error_chain(unavailable->reason)));
  } else if (on) {
    // The portal's keys are shown as plain text, because they are changed in the desktop's
    // settings and a dropdown here could not set them. Until a description has arrived the row
    // reads \"not confirmed yet\".
    if (support && std::holds_alternative<ui::desktop::ShortcutsPortal>(*support)) {
      settings::row(
          b, content,
          fmt::format("Keys: {}", app.shortcuts.quick_description.value_or("not confirmed yet")),
          "The desktop asks you to confirm them and keeps them: change them in its "
          "settings (KDE: System Settings, Keyboard, Shortcuts, tovarn hub).");
    } else {
      const WidgetId r =
          settings::row(b, content, "Keys", "Pressed in any app, they open quick access.");
      SettingsChoices& c = page.choices;
      // The id is kept in key_dropdown, and the selected entry is the one that the QuickKeys
      // handler moves after a successful save.
      b.key("quick-keys");
      c.key_dropdown = b.dropdown(r, c.keys, static_cast<int>(c.key_selected),
                                  {.width = SettingsChoices::kKeyWidth});
    }
  }
  // Shown whatever the state above, so an error stays visible when the shortcut is switched off
  // too.
  if (app.shortcuts.quick_error)
    banner(b, content, ui::BannerKind::Error, *app.shortcuts.quick_error);
}

void import_section(PassApp& app, ui::Builder& b, WidgetId content) {
  const WidgetId r = settings::row(b, content, "Bitwarden or KeePass",
                                   "Logins from a Bitwarden JSON export or a KeePass database "
                                   "(.kdbx). Ones the vault has already are left out.");
  bind(app, b.button(r, "Import..."), PassAction::Import{ImportAction::Open{}});
}

// `paired` holds the names in the order of app.browsers.entries. That order matters, because the
// Remove buttons send a position and not a name.
void browsers(PassApp& app, ui::Builder& b, WidgetId content,
              const std::vector<std::string>& paired) {
  ui::hint_text(
      b, content,
      "Fill logins from tovarn pass in your browser, and keep the ones you sign in with.");
  const auto* install = std::get_if<install::BrowserInstall>(&app.browser_install);
  // browser_install holds either the install data or a text saying why there is none. With the
  // text, set_up is false without asking installed_state, and the button still opens the dialog,
  // which receives that reason.
  const bool set_up = install && install::installed_state(*install);
  const WidgetId r = settings::row(b, content, "Brave", set_up ? "Set up." : "Not set up yet.");
  bind(app, b.button(r, "Set up..."),
       PassAction::Setup{SetupRequest{.kind = SetupRequest::Kind::Open, .text = {}}});
  Style label;
  label.margin.top = 8;
  b.text(b.column(content, label), "Paired browsers", TextStyle{}.bold());
  if (paired.empty()) {
    ui::hint_text(b, content,
                  "No browser paired yet. Once one is set up, open its tovarn pass extension and "
                  "click Pair.");
    return;
  }
  for (std::size_t i = 0; i < paired.size(); ++i) {
    // Key and action use the same index, so two browsers with the same name stay apart. With three
    // paired browsers the buttons carry 0, 1 and 2.
    b.key(ui::Key("paired", i));
    const WidgetId line = b.row(content, Style{}.spacing(8).align_items(ui::Align::Center));
    b.text(line, paired[i], TextStyle{}.wrapped());
    // An empty column that takes up the free width and so pushes the Remove button to the right
    // edge.
    b.column(line, Style{}.grow_by(1));
    bind(app, b.button(line, "Remove"),
         PassAction::Settings{SettingsAction::RemoveBrowser{static_cast<std::uint64_t>(i)}});
  }
}

// Returns the card that holds the whole page. The Close button hangs off the card and not the
// content column, so it stays in place whichever section is shown.
WidgetId settings_page(PassApp& app, ui::Builder& b, WidgetId parent, UnlockedView& view,
                       SettingsPage& page) {
  // Has to run before a section is built, since the dropdowns of the Locking and QuickAccess
  // sections are drawn from page.choices.
  lock_choices(page.choices, view.settings, b.state());
  std::vector<std::string> paired;
  paired.reserve(app.browsers.entries.size());
  for (const Pairing& p : app.browsers.entries) paired.push_back(p.name);

  const WidgetId card = ui::dialog_heading(b, parent, "Settings", 700);
  const WidgetId columns = b.row(card, Style{}.spacing(20));
  const WidgetId list = b.column(columns, Style{}.spacing(2).fixed_width(150));
  for (SettingsSection section : kSections) {
    const bool shown = section == page.section;
    b.key(ui::Key("section", settings_section_name(section)));
    Style entry = Style{}.pad(ui::Edges::xy(10, 6)).rounded(4);
    if (shown) entry.fill(ui::Paint::of(Role::Selection));
    // The button has no label of its own; the text is added as a child so that its colour can tell
    // the shown section from the others.
    const WidgetId button = b.button(list, {}, {.look = ui::ButtonLook::Flat}, entry);
    b.text(button, settings_section_name(section),
           TextStyle{}.role(shown ? Role::Text : Role::Muted));
    bind(app, button, PassAction::Settings{SettingsAction::Section{section}});
  }
  const WidgetId content = b.column(columns, Style{}.spacing(14).grow_by(1));
  // Only the chosen section is built, so widgets of the other sections do not exist and the ids
  // stored for their dropdowns are not renewed in this build.
  switch (page.section) {
    case SettingsSection::Locking:
      locking(b, content, page);
      break;
    case SettingsSection::Security:
      security(app, b, content, view);
      break;
    case SettingsSection::Icons:
      icons(app, b, content);
      break;
    case SettingsSection::Background:
      background(app, b, content);
      break;
    case SettingsSection::QuickAccess:
      quick_access(app, b, content, page);
      break;
    case SettingsSection::Import:
      import_section(app, b, content);
      break;
    case SettingsSection::Browsers:
      browsers(app, b, content, paired);
      break;
  }
  const WidgetId buttons = ui::spacer(b, card);
  bind(app, b.button(buttons, "Close"), PassAction::Modal{ModalAction::Close{}});
  return card;
}

// Writes pass.device after `change`; a failed write puts every device setting back.
bool write_device(PassApp& app, ui::Context& ctx, const auto& change) {
  device::DeviceSettingsFile& file = app.shell.device;
  // The copy covers all the settings, so `change` may touch several fields and a failed save still
  // undoes them together.
  const device::DeviceSettings before = file.settings;
  change(file.settings);
  // The failure is reported here. Callers use the result only to decide whether their follow-up
  // work may go ahead.
  if (auto written = file.save(); !written) {
    file.settings = before;
    app::report_error(app, ctx, "Could not save this device's settings",
                      base::error_chain(written.error()));
    return false;
  }
  return true;
}

// True when the settings page is the open modal and has its state. The tests run from left to
// right, each guarding the next pointer, so after a true result view->modal->settings can be
// dereferenced.
bool page_open(const UnlockedView* view) {
  return view && view->modal && view->modal->kind == ModalScreen::Kind::Settings &&
         view->modal->settings;
}

}  // namespace

// Serves every modal kind, not just settings. Returns nothing when no vault view is active, when
// no modal is open, or when the modal lacks the state its kind needs.
std::optional<WidgetId> pass_settings_view(PassApp& app, ui::Builder& b) {
  UnlockedView* view = app.active.view();
  if (!view || !view->modal) return std::nullopt;
  ModalScreen& modal = *view->modal;
  const WidgetId layer = b.overlay(b.root(), Style{}.fill_width().fill_height(), true);
  std::optional<WidgetId> built;
  switch (modal.kind) {
    case ModalScreen::Kind::Generator:
      if (modal.generator)
        built = generator_view(b, layer, app.widget_actions, *modal.generator, app.generator);
      break;
    case ModalScreen::Kind::Settings:
      if (modal.settings) built = settings_page(app, b, layer, *view, *modal.settings);
      break;
    // Both kinds share one dialog and one password state; the last argument tells it which of the
    // two it is drawing.
    case ModalScreen::Kind::ChangePassword:
    case ModalScreen::Kind::ReplaceVaultKey:
      built = password_dialog_view(b, layer, app.widget_actions, modal.password,
                                   modal.kind == ModalScreen::Kind::ReplaceVaultKey);
      break;
    case ModalScreen::Kind::Import:
      built = import_dialog_view(b, layer, app.widget_actions, modal.import);
      break;
    case ModalScreen::Kind::BrowserSetup:
      if (modal.setup) {
        // Turns the variant into a value or an error, so the dialog gets the reason as an error
        // when the install data is missing.
        const BrowserAvailability browser = std::visit(
            base::Overloaded{
                [](const install::BrowserInstall& i) -> BrowserAvailability { return i; },
                [](const std::string& why) -> BrowserAvailability { return std::unexpected(why); },
            },
            app.browser_install);
        // The dialog reports its requests through this callback, which wraps them as
        // PassAction::Setup and binds them like any other click.
        built = browser_setup_view(b, layer, *modal.setup, browser,
                                   [&app](WidgetId id, SetupRequest request) {
                                     bind(app, id, PassAction::Setup{std::move(request)});
                                   });
      }
      break;
    case ModalScreen::Kind::Collection:
      if (modal.collection)
        built =
            collection_dialog(b, layer, app.widget_actions, *modal.collection, app.active.label);
      break;
  }
  // The window's Lock keys close the screen rather than lock the vault: bound for the layer that
  // holds it.
  view->modal_focus = built ? layer : WidgetId{};
  // The shortcut is looked up in the registered Lock action instead of being repeated here, so the
  // two cannot drift apart. If no such action is found, nothing is bound.
  if (built)
    if (const ui::Action* lock = app.actions->find(static_cast<std::uint32_t>(PassCommand::Lock)))
      b.bind_keys(layer, lock->shortcut);
  return built;
}

namespace settings {

// Applies one action. `view` can be null, so handlers that touch the page ask page_open first;
// those that change device settings work without an open page. std::visit needs a handler for each
// kind, so a new kind without one does not compile.
void settings_action(PassApp& app, ui::Context& ctx, ui::WindowState&,
                     const SettingsAction& action) {
  UnlockedView* view = app.active.view();
  std::visit(
      base::Overloaded{
          [&](const SettingsAction::Section& a) {
            // Changes only the state; settings_page reads it the next time it builds.
            if (page_open(view)) view->modal->settings->section = a.section;
          },
          [&](const SettingsAction::RemoveBrowser& a) {
            if (!page_open(view)) return;
            // On success the result holds the browser's name, which the notice needs because the
            // entry is gone by then.
            auto removed = app.browsers.remove(static_cast<std::size_t>(a.position));
            if (!removed)
              return app::report_error(app, ctx, "Could not remove the browser",
                                       base::error_chain(removed.error()));
            app::show_notice(
                app, ctx, ui::NoticeKind::Plain,
                fmt::format("{} is no longer paired; it has to pair again to fill logins.",
                            *removed));
          },
          [&](const SettingsAction::SiteIcons& a) {
            // The setting is saved before any icon is deleted. If the save fails, both the setting
            // and the icons stay; if only the deletion fails, the setting stays off and the error
            // is shown.
            if (!write_device(app, ctx, [&](device::DeviceSettings& s) { s.site_icons = a.on; }))
              return;
            if (a.on) return;
            if (auto cleared = app.icons.clear(); !cleared)
              app::report_error(app, ctx, "Could not remove the icons kept on this device",
                                cleared.error().message());
          },
          [&](const SettingsAction::KeepRunning& a) {
            (void)write_device(app, ctx,
                               [&](device::DeviceSettings& s) { s.close_to_tray = a.on; });
          },
          [&](const SettingsAction::QuickAccess& a) {
            (void)write_device(app, ctx, [&](device::DeviceSettings& s) { s.quick_access = a.on; });
          },
          [&](const SettingsAction::QuickKeys& a) {
            // The default keys are stored as no value, so the file names keys only when they
            // differ from kDefaultQuickKeys.
            const bool written = write_device(app, ctx, [&](device::DeviceSettings& s) {
              if (a.keys == kDefaultQuickKeys)
                s.quick_keys.reset();
              else
                s.quick_keys = a.keys;
            });
            // The dropdown's selection follows only a successful save, so after a failure it keeps
            // the old entry. Keys that are not in the list leave the selection as it was; keys
            // found third in the list set it to 2.
            if (!written || !page_open(view)) return;
            SettingsChoices& c = view->modal->settings->choices;
            if (auto at = std::ranges::find(c.keys, a.keys); at != c.keys.end())
              c.key_selected = static_cast<std::size_t>(at - c.keys.begin());
          },
          [&](const SettingsAction::StartAtLogin& a) {
            // The page draws no checkbox in this case, but the paths are dereferenced below, so
            // the check is repeated here.
            if (!app.shell.autostart) return;
            // Nothing goes into the device settings: the entry is the state, and background looks
            // for it again at the next build. After a failure the checkbox therefore shows what is
            // really there.
            auto done = a.on ? autostart::write_autostart_entry(*app.shell.autostart)
                             : autostart::remove_entry(*app.shell.autostart);
            if (!done)
              app::report_error(app, ctx, "Could not change starting at login",
                                base::error_chain(done.error()));
          },
          [&](const SettingsAction::ReplaceShared&) {
            // Only puts up the question. The replacement itself belongs to
            // confirm_op::ReplaceSharedKey, which the dialog carries.
            const std::string server = server_name_or_default(app.active.label);
            app.confirm = confirm_dialog(
                "Replace the shared key?",
                fmt::format("Every account's devices on {} take a new key for the shared logins; "
                            "a device that knew only the old one cannot read what is shared from "
                            "now on. Revoke a lost device first: tovarn-admin revoke NAME",
                            server),
                "Replace", confirm_op::ReplaceSharedKey{});
          },
      },
      action.kind);
}

}  // namespace settings
}  // namespace tovarn::pass
