/*
 * Runs the modal dialogs of an unlocked vault: password generator, settings, and the two password
 * dialogs. In each round the view functions draw a dialog, store its widget ids in the dialog's
 * state and bind the buttons and check boxes; modal::widget_actions turns the remaining events
 * into actions by matching those ids, and modal::save_settings carries out the actions. The
 * generator's recipe lives in app.generator, outside the dialog, so it outlasts a closed one.
 * Password changes are checked here and then sent to the worker as a command, with the form marked
 * busy meanwhile.
 */
#include "tovarn/pass/settings_dialogs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>

#include "tovarn/base/error.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/pass/tiles.hpp"
#include "tovarn/pass/update.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/ui/kit/dialog_blocks.hpp"
#include "tovarn/vault/lifecycle.hpp"

namespace tovarn::pass {
namespace {

using ui::Role;
using ui::Style;
using ui::TextStyle;
using ui::WidgetId;

// These limits serve both as the number field's range and as the clamp in edit_recipe, so a length
// from any source ends up within them.
constexpr std::uint64_t kMinLength = 8, kMaxLength = 128;
constexpr std::uint64_t kMinWords = 3, kMaxWords = 20;

// The separator choice's segments and the characters they stand for.
const std::array<ui::Segment, 5> kSeparatorSegments{
    {{"-", {}}, {"space", {}}, {".", {}}, {"_", {}}, {"none", {}}}};
// Must keep the order of kSeparatorSegments: a chosen position is looked up here, and a recipe's
// separator is searched here to find the segment to mark. The empty last entry is "none".
constexpr std::array<std::optional<char32_t>, 5> kSeparators{U'-', U' ', U'.', U'_', std::nullopt};
// The position carries the meaning: 1 is Words, both when drawing and when widget_actions reads
// the choice.
const std::array<ui::Segment, 2> kKindSegments{{{"Characters", {}}, {"Words", {}}}};
// Same order as the cases in class_flag and the flags array in generator_view, since one index is
// used for all three.
constexpr std::array<std::string_view, 4> kClassLabels{"Lowercase a-z", "Uppercase A-Z",
                                                       "Digits 0-9", "Symbols !#$%"};

template <class A>
void bind_click(ui::ActionMap<PassAction>& actions, WidgetId id, A action) {
  actions.bind(id, ui::Binding<PassAction>::click(PassAction::Modal{ModalAction{action}}));
}

// make turns the new tick state into an action. It is captured by value because the callback runs
// after the view function has returned.
template <class F>
void bind_toggle(ui::ActionMap<PassAction>& actions, WidgetId id, F make) {
  actions.bind(id, ui::Binding<PassAction>::toggle([make](bool on) -> std::optional<PassAction> {
                 return PassAction::Modal{ModalAction{make(on)}};
               }));
}

// Points into the given recipe, so a write through it changes the recipe directly. An index above
// 3 gives null, which edit_recipe ignores.
bool* class_flag(vault::Recipe::Characters& c, std::uint8_t index) {
  switch (index) {
    case 0:
      return &c.lower;
    case 1:
      return &c.upper;
    case 2:
      return &c.digits;
    case 3:
      return &c.symbols;
    default:
      return nullptr;
  }
}

// Whether the action changes the generator, which then draws a new preview.
bool generator_step(const ModalAction& action) {
  // OpenGenerator and Regenerate are in the list although they leave the recipe as it is: they too
  // end in a newly drawn password.
  return action.is<ModalAction::OpenGenerator>() || action.is<ModalAction::GeneratorKind>() ||
         action.is<ModalAction::GeneratorLength>() || action.is<ModalAction::GeneratorClass>() ||
         action.is<ModalAction::AvoidAmbiguous>() || action.is<ModalAction::Separator>() ||
         action.is<ModalAction::Capitalize>() || action.is<ModalAction::Regenerate>();
}

// Applies one action to the recipe. One of the two pointers is null, according to the recipe's
// kind, so an action meant for the other kind changes nothing, and actions without a case here are
// ignored.
void edit_recipe(vault::Recipe& recipe, const ModalAction& action) {
  auto* chars = std::get_if<vault::Recipe::Characters>(&recipe.kind);
  auto* words = std::get_if<vault::Recipe::Words>(&recipe.kind);
  std::visit(base::Overloaded{
                 [&](const ModalAction::GeneratorKind& a) {
                   // Choosing the kind already in use keeps the user's settings; only a real
                   // change goes back to the starting recipe. The assignment replaces what chars
                   // and words point to, so neither may be used after it.
                   if ((words != nullptr) != a.words) recipe = starting_recipe(a.words);
                 },
                 [&](const ModalAction::GeneratorLength& a) {
                   // Out-of-range numbers are pulled in, not refused: 200 characters become 128,
                   // and 0 becomes 8.
                   if (chars)
                     chars->length = std::clamp<std::uint64_t>(a.length, kMinLength, kMaxLength);
                   if (words)
                     words->count = std::clamp<std::uint64_t>(a.length, kMinWords, kMaxWords);
                 },
                 [&](const ModalAction::GeneratorClass& a) {
                   if (!chars) return;
                   if (bool* flag = class_flag(*chars, a.index)) *flag = a.on;
                 },
                 [&](const ModalAction::AvoidAmbiguous& a) {
                   if (chars) chars->avoid_ambiguous = a.on;
                 },
                 [&](const ModalAction::Separator& a) {
                   if (words) words->separator = a.separator;
                 },
                 [&](const ModalAction::Capitalize& a) {
                   if (words) words->capitalize = a.on;
                 },
                 [](const auto&) {},
             },
             action.kind);
}

// An empty lock or clear keeps the present value, so each dropdown can save its own setting
// without knowing the other. Settings::make then checks the pair together.
void save_vault_settings(PassApp& app, ui::Context& ctx, UnlockedView& view,
                         std::optional<std::uint64_t> lock, std::optional<std::uint64_t> clear) {
  using std::chrono::seconds;
  const seconds idle = lock ? seconds(*lock) : view.settings.idle_lock();
  const seconds clip = clear ? seconds(*clear) : view.settings.clipboard_clear();
  auto made = vault::Settings::make(idle, clip);
  if (!made)
    return app::report_error(app, ctx, "Could not save the settings",
                             base::error_chain(made.error()));
  // The store is written first: if that fails, view.settings still holds the old values and
  // matches what is stored.
  if (auto saved = vault::save_settings(view.vault.keyring, app.active.store, *made); !saved)
    return app::report_error(app, ctx, "Could not save the settings",
                             base::error_chain(saved.error()));
  view.settings = *made;
  // From here on the new settings are in the local store, which is why the result of the sync
  // request can be dropped.
  app.active.idle_wake.reset();
  (void)servers::send_command(app, VaultCommand::SyncNow{});
}

// Returns a copy, so the caller can clear the field and still use the text. A field that is not
// drawn reads as empty.
base::SecretString field_text(const ui::WindowState& window, const ui::PasswordField& field) {
  if (!field.built(window)) return {};
  const base::SecretString* text = window.secret_text(field.input());
  return text ? *text : base::SecretString{};
}

// Checks the form, empties the fields and sends the command. The first failed check sets the error
// and returns, with the typed text left in place for correction and nothing sent.
void submit(PassApp& app, ui::WindowState& window, ModalScreen& modal) {
  PasswordForm& form = modal.password;
  const bool replace = modal.kind == ModalScreen::Kind::ReplaceVaultKey;
  base::SecretString current = field_text(window, form.current);
  base::SecretString fresh = field_text(window, form.new_password);
  const base::SecretString repeat = field_text(window, form.repeat);
  if (current.empty()) {
    form.error = "Enter the current master password.";
    return;
  }
  if (form.new_wanted && fresh.empty()) {
    form.error = "Choose a new master password.";
    return;
  }
  // Without new_wanted the two new fields are not drawn and both read as empty, so these checks
  // are skipped rather than failing on them.
  if (form.new_wanted && fresh.view() != repeat.view()) {
    form.error = "The new passwords differ.";
    return;
  }
  // Clearing comes after the copies are taken and the checks have passed. Fields that are not
  // drawn are passed over.
  for (ui::PasswordField* field : {&form.current, &form.new_password, &form.repeat})
    if (field->built(window)) field->clear(window);
  // Set before sending, so that the dialog is already locked while the command is under way.
  form.busy = true;
  form.error.reset();
  form.strength.reset();
  // For ReplaceVaultKey an empty optional means that the master password stays the same;
  // ChangePassword has a new one in every case.
  VaultCommand command =
      replace ? VaultCommand(VaultCommand::ReplaceVaultKey{
                    std::move(current),
                    form.new_wanted ? std::optional(std::move(fresh)) : std::nullopt})
              : VaultCommand(VaultCommand::ChangePassword{std::move(current), std::move(fresh)});
  if (servers::send_command(app, std::move(command))) return;
  // Sending may have changed the app's state, so the view and its dialog are looked up again
  // instead of going through form, which could refer to a dialog that is gone.
  UnlockedView* view = app.active.view();
  if (!view || !view->modal ||
      (view->modal->kind != ModalScreen::Kind::ChangePassword &&
       view->modal->kind != ModalScreen::Kind::ReplaceVaultKey))
    return;
  // Nothing will answer a command that was not sent, so busy must be taken back here or the dialog
  // would stay locked.
  view->modal->password.busy = false;
  view->modal->password.error = std::string(kWorkerStoppedText);
}

// An empty field removes the strength line instead of rating an empty password.
void password_input(const ui::WindowState& window, PasswordForm& form) {
  const base::SecretString text = field_text(window, form.new_password);
  if (text.empty())
    form.strength.reset();
  else
    form.strength = password_strength(text.view());
}

Role strength_role(StrengthLevel level) {
  switch (level) {
    case StrengthLevel::Weak:
      return Role::Error;
    case StrengthLevel::Fair:
      return Role::Warning;
    case StrengthLevel::Strong:
      return Role::Success;
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn about a level without a case.
  return Role::Muted;
}

// The placeholder doubles as the label above the field. name goes into the widget key, so it must
// differ between the fields of one dialog; it keeps them apart when fields appear or vanish.
void labelled_password(ui::Builder& b, WidgetId parent, ui::PasswordField& field,
                       std::string_view name, bool enabled, bool focus) {
  WidgetId column = b.column(parent, Style{}.spacing(4));
  b.text(column, field.placeholder());
  field.view(b, column, ui::Key("form", name), {.width = 220, .enabled = enabled, .focus = focus});
}

}  // namespace

// Both recipes lie within the limits above: 6 of 3 to 20 words, 20 of 8 to 128 characters.
vault::Recipe starting_recipe(bool words) {
  if (words) return vault::Recipe::Words{.count = 6, .separator = U'-', .capitalize = false};
  return vault::Recipe::Characters{.length = 20,
                                   .lower = true,
                                   .upper = true,
                                   .digits = true,
                                   .symbols = true,
                                   .avoid_ambiguous = false};
}

// Draws a password from the recipe. A failure comes back as the preview's text with error set, so
// callers must look at the flag before using the text as a password.
GeneratorPreview generator_preview(const vault::Recipe& recipe) {
  auto made = vault::generate::generate(recipe);
  if (made) return {.error = false, .text = std::move(*made)};
  // This error brings its own message, shown as a sentence: "too short" would become "Too short."
  // Other errors show their whole chain without an added full stop.
  if (const auto* range = made.error().get_if<vault::VaultError::RecipeOutOfRange>())
    return {.error = true, .text = base::SecretString(text::capitalize_first(range->text) + ".")};
  return {.error = true,
          .text = base::SecretString(text::capitalize_first(base::error_chain(made.error())))};
}

// Builds the dialog's state from the recipe, including a first password. The widget ids are filled
// in later by generator_view.
GeneratorDialog generator_form(const vault::Recipe& recipe) {
  GeneratorDialog d;
  if (const auto* w = std::get_if<vault::Recipe::Words>(&recipe.kind)) {
    d.words = true;
    d.number_label = "Word count";
    d.number_min = kMinWords;
    d.number_max = kMaxWords;
    d.number = w->count;
    auto at = std::ranges::find(kSeparators, w->separator);
    // A separator that is not among the five leaves the choice unset.
    if (at != kSeparators.end()) d.separator = static_cast<int>(at - kSeparators.begin());
  } else {
    const auto& c = std::get<vault::Recipe::Characters>(recipe.kind);
    d.number_label = "Length";
    d.number_min = kMinLength;
    d.number_max = kMaxLength;
    d.number = c.length;
  }
  GeneratorPreview preview = generator_preview(recipe);
  d.preview_error = preview.error;
  d.preview = std::move(preview.text);
  return d;
}

// Draws from dialog and recipe and writes the new widget ids back into dialog. widget_actions
// needs them, so the dialog must outlive the build.
WidgetId generator_view(ui::Builder& b, WidgetId parent, ui::ActionMap<PassAction>& actions,
                        GeneratorDialog& dialog, const vault::Recipe& recipe) {
  const WidgetId card = ui::dialog_heading(b, parent, "Generate a password", 460);
  b.text(card, "Kind of password", TextStyle{}.sized(12).role(Role::Muted));
  b.key("generator-kind");
  dialog.kind_choice = b.segmented(card, kKindSegments, dialog.words ? 1 : 0);

  const WidgetId number_row = b.row(card, Style{}.spacing(8).align_items(ui::Align::Center));
  b.text(number_row, dialog.number_label);
  // Keyed by kind: the other kind's field starts from its own range.
  b.key(ui::Key("generator-number", dialog.words ? 1 : 0));
  // Only the id is kept; a changed number comes back as a ValueChanged event and passes through
  // whole_number and the clamp.
  dialog.number_field = b.number_field(number_row,
                                       {.min = static_cast<double>(dialog.number_min),
                                        .max = static_cast<double>(dialog.number_max),
                                        .step = 1,
                                        .value = static_cast<double>(dialog.number)},
                                       Style{}.fixed_width(90));

  // Emptied on each build, so that an id from the word form does not linger once the character
  // form is drawn.
  dialog.separator_choice = {};
  if (const auto* w = std::get_if<vault::Recipe::Words>(&recipe.kind)) {
    const WidgetId row = b.row(card, Style{}.spacing(8).align_items(ui::Align::Center));
    b.text(row, "Separator");
    b.key("generator-separator");
    // Passes -1 as the position when the recipe's separator matches none of the segments.
    dialog.separator_choice = b.segmented(row, kSeparatorSegments, dialog.separator.value_or(-1));
    const WidgetId cap = b.check_box(card, "Capitalize words", w->capitalize);
    bind_toggle(actions, cap, [](bool on) { return ModalAction::Capitalize{on}; });
  } else {
    const auto& c = std::get<vault::Recipe::Characters>(recipe.kind);
    const std::array<bool, 4> flags{c.lower, c.upper, c.digits, c.symbols};
    for (std::uint8_t i = 0; i < 4; ++i) {
      const WidgetId box = b.check_box(card, kClassLabels.at(i), flags.at(i));
      // i is copied into the callback, since the loop variable is gone by the time a box is
      // ticked.
      bind_toggle(actions, box, [i](bool on) { return ModalAction::GeneratorClass{i, on}; });
    }
    const WidgetId avoid = b.check_box(card, "Avoid look-alikes (0 O 1 l I)", c.avoid_ambiguous);
    bind_toggle(actions, avoid, [](bool on) { return ModalAction::AvoidAmbiguous{on}; });
  }

  Style box = Style{}.spacing(4).rounded(4).fill(ui::Paint::of(Role::Inset));
  box.padding.left = box.padding.right = 10;
  box.padding.top = box.padding.bottom = 8;
  box.border_width = 1;
  box.border = ui::Paint::of(Role::Border);
  const WidgetId preview = b.column(card, box);
  // On an error the text is a message, so it is shown in the error color and without a strength
  // line.
  if (dialog.preview_error) {
    b.text(preview, dialog.preview.view(), TextStyle{}.role(Role::Error).wrapped());
  } else {
    b.key("generator-password");
    b.text(preview, dialog.preview.view(), TextStyle{}.monospace().wrapped());
    // The strength comes from the recipe, not from the password shown, so it stays the same on
    // Regenerate. It is rounded to whole bits: 77.6 shows as 78.
    b.text(preview, fmt::format("Strength: about {} bits", std::lround(recipe.strength())),
           TextStyle{}.role(Role::Muted));
  }

  const WidgetId buttons = ui::spacer(b, card);
  bind_click(actions, b.button(buttons, "Regenerate"), ModalAction::Regenerate{});
  bind_click(actions, b.button(buttons, "Cancel"), ModalAction::Close{});
  bind_click(actions, ui::dialog_button(b, buttons, "Use password", dialog.preview_error),
             ModalAction::UsePassword{});
  return card;
}

PasswordForm change_password_fields() {
  return {};
}

// One form serves both dialogs; replace picks the texts and adds the explanation and the check
// box. While form.busy is set, the fields, the check box and Cancel are disabled.
WidgetId password_dialog_view(ui::Builder& b, WidgetId parent, ui::ActionMap<PassAction>& actions,
                              PasswordForm& form, bool replace) {
  const WidgetId card =
      ui::dialog_heading(b, parent, replace ? "Replace vault key" : "Change master password", 460);
  if (replace)
    b.text(card,
           "Every login is encrypted again with a new key. Devices that knew the old one cannot "
           "read anything written from now on. If a device was lost, revoke it on the server "
           "first: tovarn-admin revoke NAME",
           TextStyle{}.wrapped());
  const bool enabled = !form.busy;
  const bool focus = form.focus;
  labelled_password(b, card, form.current, "current", enabled, focus);
  // The focus request is used up once the field exists; left set, it would pull the focus back to
  // this field on each build.
  if (focus && form.current.input().valid()) form.focus = false;
  if (replace) {
    const WidgetId also = b.check_box(card, "A new master password too (recommended)",
                                      form.new_wanted, {.enabled = enabled});
    // The new fields are not shown or hidden here: the action changes new_wanted, and the next
    // build follows it.
    bind_toggle(actions, also, [](bool on) { return ModalAction::AlsoNewPassword{on}; });
  }
  if (form.new_wanted) {
    labelled_password(b, card, form.new_password, "new", enabled, false);
    labelled_password(b, card, form.repeat, "repeat", enabled, false);
  }
  // Both lines are optional: strength follows typing in the new password field, and error comes
  // from submit.
  if (form.strength)
    b.text(card, strength_line(*form.strength),
           TextStyle{}.role(strength_role(form.strength->level)).wrapped());
  if (form.error) b.text(card, *form.error, TextStyle{}.role(Role::Error).wrapped());

  const WidgetId buttons = ui::spacer(b, card);
  bind_click(actions, b.button(buttons, "Cancel", {.enabled = enabled}), ModalAction::Close{});
  // The label tells the progress while the worker runs, and form.busy is also handed to the
  // button.
  std::string_view label = replace ? (form.busy ? "Replacing the key..." : "Replace key")
                                   : (form.busy ? "Changing the password..." : "Change password");
  bind_click(actions, ui::dialog_button(b, buttons, label, form.busy), ModalAction::Submit{});
  return card;
}

namespace modal {

std::uint32_t whole_number(double value) {
  // Written as a negated comparison because any comparison with NaN is false, so NaN lands here
  // together with 0 and negatives.
  if (!(value > 0)) return 0;  // negatives and NaN
  const double rounded = std::round(value);
  // Compared before the cast, since converting a double beyond the target's range is undefined.
  // 12.5 becomes 13, and 5000000000 becomes UINT32_MAX.
  if (rounded >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(rounded);
}

// Carries out any modal action, not just saving: it opens and closes dialogs, edits the recipe,
// stores the settings and submits passwords. For a generator step it then refreshes the dialog's
// preview.
void save_settings(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                   const ModalAction& action) {
  UnlockedView* view = app.active.view();
  // While an operation is running every action is dropped, Close included, so the dialog stays to
  // receive the outcome.
  if (!view || (view->modal && view->modal->operation_running())) return;
  // A reference to the view's own optional: assigning it opens or replaces a dialog, resetting it
  // closes the dialog, and the is helper sees the change at once.
  std::optional<ModalScreen>& modal = view->modal;
  const auto is = [&](ModalScreen::Kind kind) { return modal && modal->kind == kind; };
  const bool password_dialog =
      is(ModalScreen::Kind::ChangePassword) || is(ModalScreen::Kind::ReplaceVaultKey);

  std::visit(
      base::Overloaded{
          [&](const ModalAction::OpenGenerator&) {
            // Starts from the recipe last used, not from starting_recipe.
            modal = ModalScreen::generator_screen(generator_form(app.generator));
          },
          [&](const ModalAction::OpenSettings&) {
            // If the device has no quick keys set, the default is shown as the current choice.
            const auto& keys = app.shell.device.settings.quick_keys;
            modal = ModalScreen::settings_page(
                {.choices = settings_dropdowns(view->settings, keys ? *keys : kDefaultQuickKeys),
                 .section = SettingsSection::Locking});
          },
          [&](const ModalAction::OpenChangePassword&) {
            modal = ModalScreen::password_dialog(ModalScreen::Kind::ChangePassword);
          },
          [&](const ModalAction::OpenReplaceVaultKey&) {
            modal = ModalScreen::password_dialog(ModalScreen::Kind::ReplaceVaultKey);
          },
          [&](const ModalAction::Close&) { modal.reset(); },
          [&](const ModalAction::UsePassword&) {
            // With preview_error set the preview holds a message, which must not end up in the
            // login as its password.
            if (!is(ModalScreen::Kind::Generator) || !modal->generator ||
                modal->generator->preview_error)
              return;
            // Copied out because the dialog that owns the preview is closed just below.
            const base::SecretString password = modal->generator->preview;
            editor::put_password(*view, window, password);
            modal.reset();
          },
          [&](const ModalAction::LockAfter& a) {
            // Each of the two duration actions passes only its own value; the other stays as it is
            // in view->settings.
            save_vault_settings(app, ctx, *view, a.seconds, std::nullopt);
          },
          [&](const ModalAction::ClearAfter& a) {
            save_vault_settings(app, ctx, *view, std::nullopt, a.seconds);
          },
          [&](const ModalAction::PasswordInput&) {
            if (password_dialog) password_input(window, modal->password);
          },
          [&](const ModalAction::AlsoNewPassword& a) {
            // Only the key replacement has this check box. The strength goes too, as it described
            // text in a field that is being shown anew or taken away.
            if (!is(ModalScreen::Kind::ReplaceVaultKey)) return;
            modal->password.new_wanted = a.on;
            modal->password.strength.reset();
          },
          [&](const ModalAction::Submit&) {
            if (password_dialog) submit(app, window, *modal);
          },
          [&](const auto&) { edit_recipe(app.generator, action); },
      },
      action.kind);

  // Everything below redraws the generator's password; for other actions the work is done.
  if (!generator_step(action)) return;
  // `view` may have gone only through a command, which no generator step sends.
  if (!is(ModalScreen::Kind::Generator) || !modal->generator) return;
  GeneratorDialog& dialog = *modal->generator;
  // Label, range and separator all depend on the kind, so the dialog's state is built anew, with
  // its own preview, instead of being patched.
  if (action.is<ModalAction::GeneratorKind>()) {
    dialog = generator_form(app.generator);
    return;
  }
  // For the other steps only the preview and the values are replaced; the widget ids in dialog
  // remain.
  GeneratorPreview preview = generator_preview(app.generator);
  dialog.preview_error = preview.error;
  dialog.preview = std::move(preview.text);  // the old password wipes itself
  // Read back from the recipe because edit_recipe may have clamped the number: after an entry of
  // 200 the dialog holds 128.
  if (const auto* c = std::get_if<vault::Recipe::Characters>(&app.generator.kind))
    dialog.number = c->length;
  else if (const auto* w = std::get_if<vault::Recipe::Words>(&app.generator.kind)) {
    dialog.number = w->count;
    auto at = std::ranges::find(kSeparators, w->separator);
    dialog.separator = at == kSeparators.end()
                           ? std::nullopt
                           : std::optional(static_cast<int>(at - kSeparators.begin()));
  }
}

// Collects actions for events that have no binding: choices, number changes and password fields.
// It carries none of them out; they are returned in the order found, and the list is empty when no
// dialog is open.
std::vector<PassAction> widget_actions(PassApp& app, const ui::WindowState& window,
                                       std::span<const ui::Event> events) {
  std::vector<PassAction> out;
  UnlockedView* view = app.active.view();
  if (!view || !view->modal) return out;
  ModalScreen& modal = *view->modal;
  auto modal_action = [&](ModalAction a) { out.emplace_back(PassAction::Modal{std::move(a)}); };

  if (modal.kind == ModalScreen::Kind::Generator && modal.generator) {
    const GeneratorDialog& d = *modal.generator;
    for (const ui::Event& e : events) {
      // Position 1 is Words, as in kKindSegments. The bound keeps other numbers from being read as
      // Characters.
      if (e.kind == ui::EventKind::Chosen && e.widget == d.kind_choice && e.number < 2)
        modal_action(ModalAction::GeneratorKind{e.number == 1});
      else if (e.kind == ui::EventKind::Chosen && d.separator_choice.valid() &&
               e.widget == d.separator_choice && e.number < kSeparators.size())
        modal_action(ModalAction::Separator{kSeparators.at(e.number)});
      else if (e.kind == ui::EventKind::ValueChanged && e.widget == d.number_field)
        modal_action(ModalAction::GeneratorLength{whole_number(e.value)});
    }
  } else if (modal.kind == ModalScreen::Kind::Settings && modal.settings) {
    // A position is turned back into its value through the same lists the dropdown was built from:
    // with 60, 300, 900 in the idle list, position 1 asks for a lock after 300 seconds. The bounds
    // keep at() from throwing.
    const SettingsChoices& c = modal.settings->choices;
    for (const ui::Event& e : events) {
      if (e.kind != ui::EventKind::Chosen) continue;
      if (e.widget == c.idle_lock.dropdown && e.number < c.idle_lock.values.size())
        modal_action(ModalAction::LockAfter{c.idle_lock.values.at(e.number)});
      else if (e.widget == c.clipboard.dropdown && e.number < c.clipboard.values.size())
        modal_action(ModalAction::ClearAfter{c.clipboard.values.at(e.number)});
      else if (e.widget == c.key_dropdown && e.number < c.keys.size())
        out.emplace_back(PassAction::Settings{SettingsAction::QuickKeys{c.keys.at(e.number)}});
    }
  } else if (modal.kind == ModalScreen::Kind::ChangePassword ||
             modal.kind == ModalScreen::Kind::ReplaceVaultKey) {
    PasswordForm& form = modal.password;
    // Enter in this field submits only when it is the sole one; if a new password is wanted, the
    // repeat field submits instead.
    for (ui::PasswordEvent e : form.current.events(window, events))
      if (e == ui::PasswordEvent::Submitted && !form.new_wanted)
        modal_action(ModalAction::Submit{});
    if (form.new_wanted) {
      // A change here has the strength judged anew; Enter in this field does nothing, since the
      // repetition is still to come.
      for (ui::PasswordEvent e : form.new_password.events(window, events))
        if (e == ui::PasswordEvent::Changed) modal_action(ModalAction::PasswordInput{});
      for (ui::PasswordEvent e : form.repeat.events(window, events))
        if (e == ui::PasswordEvent::Submitted) modal_action(ModalAction::Submit{});
    }
  }
  return out;
}

}  // namespace modal
}  // namespace tovarn::pass
