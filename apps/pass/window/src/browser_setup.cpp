/*
 * Draws the dialog that walks the user through connecting Brave, and carries out what its buttons
 * ask for. The view only reads the dialog state and the browser lookup; it ties each button to a
 * SetupRequest through the caller's bind function. The action function takes such a request,
 * changes the dialog or writes to the clipboard, and returns a notice only for copying. The
 * outcome of a setup run is kept in the dialog's result, which the next drawing of the view shows
 * under step 1.
 */
#include "tovarn/pass/browser_setup.hpp"

#include <filesystem>
#include <utility>

#include "tovarn/base/error.hpp"
#include "tovarn/ui/desktop/error.hpp"
#include "tovarn/ui/kit/dialog_blocks.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::pass {
namespace {

// The text width below follows from this: 460 - 40 - 18 - 10 = 392. Change the padding, number
// column or gap in step and that sum must change too.
constexpr float kWidth = 460;
// What is left of the card for a step's text: its padding, the number's column and the gap.
constexpr float kTextWidth = kWidth - 2 * 20 - 18 - 10;

// A numbered step: the number in an 18-pixel column, then the text and whatever follows it.
ui::WidgetId step(ui::Builder& b, ui::WidgetId card, int number, std::string_view text) {
  // Rows keep their height: wrapped lines are not to be squeezed by a short window.
  ui::WidgetId row = b.row(card, ui::Style{}.spacing(10).shrink_by(0));
  ui::Style number_column = ui::Style{}.fixed_width(18);
  // Without this a long text beside it could squeeze the number's column below its 18 pixels.
  number_column.shrink = 0;
  b.text(b.column(row, number_column), std::to_string(number) + ".", ui::TextStyle{}.bold());
  ui::WidgetId body = b.column(row, ui::Style{}.spacing(6).grow_by(1));
  b.text(body, text, ui::TextStyle{}.wrapped(kTextWidth));
  // The body is returned so that callers can put buttons, results or copy fields under the text,
  // aligned with it.
  return body;
}

// The text and a "Copy" button that copies exactly it.
void copy_field(ui::Builder& b, ui::WidgetId parent, std::string text, const BindSetup& bind) {
  ui::WidgetId row = b.row(parent, ui::Style{}.spacing(8).align_items(ui::Align::Center));
  b.text(b.column(row, ui::Style{}.grow_by(1)), text, ui::TextStyle{}.wrapped());
  ui::WidgetId copy = b.button(row, "Copy");
  // The text is moved into the request only here, after the label above has used it.
  bind(copy, SetupRequest{SetupRequest::Kind::Copy, std::move(text)});
}

}  // namespace

// Builds the card from the current state and changes none of it. When no browser was found the
// steps are left out, and only the error and the Close button appear.
ui::WidgetId browser_setup_view(ui::Builder& b, ui::WidgetId parent,
                                const BrowserSetupDialog& dialog,
                                const BrowserAvailability& browser, const BindSetup& bind) {
  b.key("browser-setup");
  ui::WidgetId card = ui::dialog_heading(b, parent, "Fill logins in Brave", kWidth);
  if (!browser) {
    ui::banner(b, card, ui::BannerKind::Error, ui::icons::warning(), browser.error());
  } else {
    const install::BrowserInstall& at = *browser;
    // Only a warning: the steps below are still shown for a Flatpak Brave.
    if (install::is_flatpak_brave(at))
      ui::banner(b, card, ui::BannerKind::Warning, ui::icons::warning(),
                 "This Brave is a Flatpak: its sandbox cannot start tovarn pass's helper, so "
                 "filling works only in a Brave installed from the system's packages.");

    // Asked anew each time the view is built, so the button's label follows what is on disk rather
    // than what this dialog did.
    bool installed = install::installed_state(at);
    ui::WidgetId one =
        step(b, card, 1, "Let Brave reach tovarn pass and put the extension in place.");
    ui::WidgetId set_up = b.button(one, installed ? "Set up again" : "Set up", {},
                                   ui::Style{}.align_self(ui::Align::Start));
    bind(set_up, SetupRequest{SetupRequest::Kind::SetUp, {}});
    // The empty state means setup has not been run since the dialog was opened; only then is the
    // hint about an earlier installation useful.
    if (std::holds_alternative<std::monostate>(dialog.result)) {
      if (installed) ui::hint_text(b, one, "Done already; again after updating tovarn pass.");
    } else if (const auto* failed = std::get_if<setup_result::Failed>(&dialog.result)) {
      b.text(one, failed->text, ui::TextStyle{}.role(ui::Role::Error).wrapped(kTextWidth));
    } else {
      b.text(one, "Done.", ui::TextStyle{}.role(ui::Role::Success));
    }

    ui::WidgetId two = step(b, card, 2,
                            "Open Brave's extensions page (paste the address into Brave's address "
                            "bar) and turn on \"Developer mode\" at the top right:");
    copy_field(b, two, "brave://extensions", bind);
    ui::WidgetId three = step(b, card, 3, "Click \"Load unpacked\" and choose this folder:");
    // The folder comes from the install that was found, so the path shown is the one for this
    // user's browser data.
    copy_field(b, three, (at.data_dir / install::kExtensionFolder).string(), bind);
    step(b, card, 4,
         "Pin \"tovarn pass\": the puzzle icon in Brave's toolbar, then the pin next to it.");
    ui::WidgetId five = step(b, card, 5,
                             "Optional: a key to open it, such as Ctrl+Shift+L, at \"Activate the "
                             "extension\" on this page:");
    copy_field(b, five, "brave://extensions/shortcuts", bind);
    step(b, card, 6,
         "Open the extension and click \"Pair\"; tovarn pass asks here with a code to compare.");
  }
  ui::WidgetId buttons = ui::spacer(b, card);
  bind(b.button(buttons, "Close"), SetupRequest{SetupRequest::Kind::Close, {}});
  return card;
}

// Returns a notice for copying, whether it worked or not; the flag in it is true for a failure.
// Setup failures go into the dialog's result instead.
std::optional<SetupNotice> browser_setup_action(
    std::optional<BrowserSetupDialog>& dialog, const SetupRequest& request,
    const BrowserAvailability& browser,
    const ui::desktop::ClipboardResult<ui::desktop::Clipboard*>& clipboard) {
  using Kind = SetupRequest::Kind;
  if (request.kind == Kind::Open) {
    // Opening while already open starts afresh, which clears an earlier result.
    dialog.emplace();
    return std::nullopt;
  }
  // A request can arrive after the dialog was closed; it is then dropped, and the code below may
  // rely on a dialog being there.
  if (!dialog) return std::nullopt;
  switch (request.kind) {
    case Kind::Close:
      dialog.reset();
      return std::nullopt;
    case Kind::SetUp:
      if (!browser) {
        dialog->result = setup_result::Failed{browser.error()};
      } else if (auto report = install::install_browser(*browser)) {
        dialog->result = setup_result::Done{std::move(*report)};
      } else {
        // The report from the condition above is still in scope here and holds the error.
        dialog->result = setup_result::Failed{text(report.error())};
      }
      return std::nullopt;
    case Kind::Copy: {
      // The clipboard itself may be unavailable, which is told apart from a write that fails; both
      // end in the same kind of notice.
      if (!clipboard)
        return SetupNotice{true, "Could not copy: " + base::error_chain(clipboard.error())};
      if (auto copied = (*clipboard)->write_text(request.text); !copied)
        return SetupNotice{true, "Could not copy: " + base::error_chain(copied.error())};
      return SetupNotice{false, "Copied."};
    }
    // Already handled before the switch, as it is the one request that needs no open dialog.
    case Kind::Open:
      break;
  }
  return std::nullopt;
}

}  // namespace tovarn::pass
