/*
 * Takes the user through importing logins from a Bitwarden JSON export or a KeePass database. The
 * dialog's stage says where the import stands: the view draws that stage and binds its widgets to
 * import actions, and run_import answers an action by changing or replacing the stage. Reading the
 * file is handed to the worker as a vault command, and import actions are dropped while it runs;
 * writing the logins happens directly in add_logins. The view also notes the ids of its text
 * fields in the dialog, because the actions fetch the typed text from the window through them.
 */
#include "tovarn/pass/import_dialog.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cerrno>
#include <optional>
#include <utility>
#include <variant>

#include "tovarn/base/file.hpp"
#include "tovarn/base/io.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/pass/app.hpp"
#include "tovarn/pass/collection_dialogs.hpp"
#include "tovarn/pass/moves.hpp"
#include "tovarn/pass/setup_error.hpp"
#include "tovarn/pass/unlocked.hpp"
#include "tovarn/pass/vault_states.hpp"
#include "tovarn/text/text.hpp"
#include "tovarn/ui/kit/dialog_blocks.hpp"
#include "tovarn/ui/kit/widgets.hpp"

namespace tovarn::import {

base::Result<bool, std::error_code> is_keepass(const std::filesystem::path& path) {
  // Non-blocking, so a FIFO in the file's place cannot hold the window up.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // An error means that the file could not be opened or read, which next_step shows to the user;
  // false only means that it is some other format. The decision rests on the first bytes, so a
  // database with an unusual file name is still recognized.
  if (!fd) return std::unexpected(std::error_code(errno, std::system_category()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  // Opening a directory for reading succeeds, so it has to be caught here. It gets its own error
  // code, which tells the user more than the general one below.
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));
  // Checked before the first read, because reading from a device or FIFO could wait or use up data
  // that belongs to someone else.
  if (!S_ISREG(st.st_mode)) return std::unexpected(base::not_a_regular_file());
  std::array<std::uint8_t, 4> head{};
  auto n = base::read_full(fd.get(), head);
  if (!n) return std::unexpected(n.error());
  // A file of fewer than four bytes, an empty one included, counts as another format and not as an
  // error, so next_step passes it on as an export.
  if (*n < head.size()) return false;
  return head == std::array<std::uint8_t, 4>{0x03, 0xD9, 0xA2, 0x9A};
}

}  // namespace tovarn::import

namespace tovarn::pass {
namespace {

using ui::WidgetId;
using Bind = ui::Binding<PassAction>;
namespace stage = import_stage;

constexpr std::string_view kTitle = "Import logins";
constexpr std::string_view kPasswordPlaceholder = "The database's password";
constexpr std::string_view kWorkerGone = "The background worker stopped; restart tovarn pass.";

// A muted line that wraps: paths and counts make long lines in a narrow card.
void hint(ui::Builder& b, WidgetId card, std::string_view text) {
  b.text(card, text, ui::TextStyle{}.role(ui::Role::Muted).wrapped());
}

PassAction act(ImportAction action) {
  return PassAction::Import{std::move(action)};
}

void bind_click(ui::ActionMap<PassAction>& actions, WidgetId id, PassAction action) {
  actions.bind(id, Bind::click(std::move(action)));
}

void cancel_button(ui::Builder& b, ui::ActionMap<PassAction>& actions, WidgetId buttons,
                   bool enabled = true) {
  // Cancel sends a Modal action and not an Import one, so the check in idle_dialog does not hold
  // it back. A view that must stay open during a read has to pass enabled as false, as
  // keepass_view does.
  const WidgetId cancel = b.button(buttons, "Cancel", {.enabled = enabled});
  bind_click(actions, cancel, PassAction::Modal{ModalAction::Close{}});
}

void error_line(ui::Builder& b, WidgetId card, const std::optional<std::string>& error) {
  if (error) b.text(card, *error, ui::TextStyle{}.role(ui::Role::Error).wrapped());
}

void choose_file_view(ui::Builder& b, ui::ActionMap<PassAction>& actions, ImportDialog& dialog,
                      WidgetId card, const stage::ChooseFile& s) {
  hint(b, card,
       "From Bitwarden: its plain JSON export (not the encrypted one). From KeePass: the "
       "database itself (.kdbx).");
  const WidgetId row = b.row(card, ui::Style{}.spacing(8).fill_width());
  b.key("import-path");
  const WidgetId path = b.text_field(
      row, {.placeholder = "/path/to/export.json", .focus = dialog.focus}, ui::Style{}.grow_by(1));
  // Enter sends Next with quiet set and the button below sends it without, so Enter in an empty
  // field does nothing while the button asks for a file.
  actions.bind(path, Bind::submit([](std::string_view) -> std::optional<PassAction> {
                 return act(ImportAction::Next{true});
               }));
  // Kept for next_step, which reads the typed path through this id, and for file_chosen, which
  // writes the chosen path into it.
  dialog.path_field = path;
  // The wish for focus holds for one build. Left set, it would ask for the focus again at each
  // redraw, even after the user had moved to another widget.
  dialog.focus = false;
  bind_click(actions, b.button(row, "Choose file..."), act(ImportAction::ChooseFile{false}));
  error_line(b, card, s.error);

  const WidgetId buttons = ui::spacer(b, card);
  cancel_button(b, actions, buttons);
  bind_click(actions, ui::dialog_button(b, buttons, "Next", false), act(ImportAction::Next{false}));
}

void keepass_view(ui::Builder& b, ui::ActionMap<PassAction>& actions, ImportDialog& dialog,
                  WidgetId card, const stage::KeePass& s) {
  hint(b, card,
       fmt::format("{} is a KeePass database. Open it with its password, key file, or "
                   "both.",
                   display(s.path)));
  // Both fields are disabled while the database is being read, so what they show stays what the
  // running command was given.
  dialog.password.view(b, card, "import-password", {.enabled = !s.busy, .focus = dialog.focus});
  dialog.focus = false;

  const WidgetId row = b.row(card, ui::Style{}.spacing(8).fill_width());
  b.key("import-keyfile");
  const WidgetId key_file = b.text_field(
      row, {.placeholder = "Key file (if it has one)", .enabled = !s.busy}, ui::Style{}.grow_by(1));
  dialog.key_file_field = key_file;
  // Left enabled while busy; the action is dropped then.
  bind_click(actions, b.button(row, "Choose file..."), act(ImportAction::ChooseFile{true}));
  error_line(b, card, s.error);

  const WidgetId buttons = ui::spacer(b, card);
  cancel_button(b, actions, buttons, !s.busy);
  bind_click(actions,
             ui::dialog_button(b, buttons, s.busy ? "Reading..." : "Read the database", s.busy),
             act(ImportAction::ReadDatabase{}));
}

void preview_view(ui::Builder& b, ui::ActionMap<PassAction>& actions, WidgetId card,
                  const stage::Preview& s) {
  const import::Import& read = s.read;
  const std::uint64_t logins = read.logins.size();
  b.text(card, fmt::format("{} to import.", count_noun(logins, "login")),
         ui::TextStyle{}.wrapped());
  // One and many get whole sentences of their own because the verb changes along with the noun
  // ("comes", "come"). A count of zero gets no line.
  if (read.totp_keys == 1)
    hint(b, card, "1 login comes with a one-time code key.");
  else if (read.totp_keys > 1)
    hint(b, card, fmt::format("{} logins come with a one-time code key.", read.totp_keys));
  if (read.fields_to_notes == 1)
    hint(b, card,
         "1 field without a place of its own (a custom field, or a one-time code key "
         "tovarn pass cannot use) goes into the notes.");
  else if (read.fields_to_notes > 1)
    hint(b, card,
         fmt::format("{} fields without a place of their own (custom fields, one-time "
                     "code keys tovarn pass cannot use) go into the notes.",
                     read.fields_to_notes));
  if (read.passkeys == 1)
    hint(b, card, "1 passkey comes in, on its login.");
  else if (read.passkeys > 1)
    hint(b, card, fmt::format("{} passkeys come in, on their logins.", read.passkeys));
  // Two secure notes and one card give "Left out: 2 secure notes, 1 card."; if nothing was left
  // out, the line is not drawn.
  if (auto left_out = import_left_out_texts(read); !left_out.empty())
    hint(b, card, fmt::format("Left out: {}.", fmt::join(left_out, ", ")));
  for (const base::SecretString& problem : read.passkey_problems)
    hint(b, card, fmt::format("Passkey left out: {}.", problem.view()));
  // The sentence about passkeys appears only if the file brought some. It prepares the user for a
  // duplicate login that is left out but still hands its passkeys to the login in the vault.
  hint(b, card,
       read.passkeys > 0
           ? "Logins that are in the vault already (same title, username and first "
             "website) are left out; their passkeys go to the vault's login, if it lacks "
             "them."
           : "Logins that are in the vault already (same title, username and first "
             "website) are left out.");

  const WidgetId buttons = ui::spacer(b, card);
  cancel_button(b, actions, buttons);
  bind_click(actions,
             ui::dialog_button(b, buttons, fmt::format("Import {}", count_noun(logins, "login")),
                               logins == 0),
             act(ImportAction::AddLogins{}));
}

void done_view(ui::Builder& b, ui::ActionMap<PassAction>& actions, WidgetId card,
               const stage::Done& s) {
  const import::ImportOutcome& summary = s.summary;
  b.text(card,
         summary.duplicates > 0
             ? fmt::format("Imported {}; {} left out.", count_noun(summary.added, "login"),
                           count_noun(summary.duplicates, "duplicate"))
             : fmt::format("Imported {}.", count_noun(summary.added, "login")),
         ui::TextStyle{}.wrapped());
  if (summary.passkeys_added == 1)
    hint(b, card, "1 passkey was added to a login in the vault already.");
  else if (summary.passkeys_added > 1)
    hint(b, card,
         fmt::format("{} passkeys were added to logins in the vault already.",
                     summary.passkeys_added));
  // Only the JSON export is plain text on the disk. A KeePass database is encrypted itself, so
  // there is no call to delete it.
  if (!s.from_keepass)
    ui::banner(b, card, ui::BannerKind::Warning, ui::banner_icon(ui::BannerKind::Warning),
               fmt::format("The export holds your passwords unencrypted. Delete it now: {}",
                           display(s.path)));
  const WidgetId buttons = ui::spacer(b, card);
  bind_click(actions, ui::dialog_button(b, buttons, "Close", false),
             PassAction::Modal{ModalAction::Close{}});
}

// The open dialog of the active vault, when its actions may run now.
ImportDialog* idle_dialog(PassApp& app) {
  // Null if no vault is unlocked, if another dialog or none is open, or if a read is running. The
  // last case keeps a second click from starting another read or replacing the stage under the
  // running one.
  UnlockedView* view = app.active.view();
  if (!view || !view->modal || view->modal->kind != ModalScreen::Kind::Import) return nullptr;
  if (view->modal->import.reading()) return nullptr;
  return &view->modal->import;
}

std::string field_text(const ui::WindowState& window, const std::optional<WidgetId>& field) {
  // An id noted by an earlier build may name a widget that is gone by now. That gives an empty
  // text, just like a field left empty, so callers need only one test.
  if (!field || !window.exists(*field)) return {};
  return std::string(text::trim(window.text(*field)));
}

void next_step(PassApp& app, ui::WindowState& window, ImportDialog& dialog, bool quiet) {
  const std::string typed = field_text(window, dialog.path_field);
  if (typed.empty()) {
    // A quiet call leaves the stage as it is, with any error it already shows.
    if (!quiet) dialog.stage = stage::ChooseFile{"Enter or choose the file to import."};
    return;
  }
  const std::filesystem::path path(typed);
  auto keepass = import::is_keepass(path);
  if (!keepass) {
    // The error goes into a new ChooseFile stage, so an older message is replaced. The path field
    // is not touched here, and the user can correct what was typed.
    dialog.stage = stage::ChooseFile{
        fmt::format("Could not read {}: {}", typed, base::io_text(keepass.error()))};
    return;
  }
  if (*keepass) {
    // The old field object is the one that can reach its widget in the window, so a password typed
    // for an earlier file is cleared before that object is replaced. An object that was never
    // built has nothing to clear.
    if (dialog.password.built(window)) dialog.password.clear(window);
    dialog.password = ui::PasswordField(std::string(kPasswordPlaceholder));
    dialog.stage = stage::KeePass{path, std::nullopt, false};
    dialog.focus = true;
    return;
  }
  // Whatever is not KeePass goes to the worker as an export, with neither password nor key file.
  // If the command cannot be sent, no answer will come to end the Reading stage, so the dialog
  // goes back to the file choice.
  dialog.stage = stage::Reading{path};
  if (!servers::send_command(app, VaultCommand::Import{path, std::nullopt, std::nullopt}))
    dialog.stage = stage::ChooseFile{std::string(kWorkerGone)};
}

void read_database(PassApp& app, ui::WindowState& window, ImportDialog& dialog) {
  // Points into dialog.stage and holds only as long as the stage is not replaced; this function
  // changes its members but never assigns a new stage. In another stage the action is ignored.
  auto* s = std::get_if<stage::KeePass>(&dialog.stage);
  if (!s) return;
  // Asks whether something was typed without taking it. An empty password counts as none: with
  // just a key file given, the command carries no password at all rather than an empty one.
  const bool has_password = dialog.password.built(window) && [&] {
    const base::SecretString* typed = window.secret_text(dialog.password.input());
    return typed && !typed->view().empty();
  }();
  const std::string key_file = field_text(window, dialog.key_file_field);
  if (!has_password && key_file.empty()) {
    s->error = "Enter the database's password or key file.";
    return;
  }
  VaultCommand::Import command{s->path, std::nullopt, std::nullopt};
  if (has_password) command.password = dialog.password.take(window);
  if (!key_file.empty()) command.key_file = std::filesystem::path(key_file);
  s->error.reset();
  // The stage stays KeePass, marked busy, instead of turning into Reading, so the form and its key
  // file remain in view. If sending fails, busy is taken back, since idle_dialog would otherwise
  // go on dropping the actions needed to try again.
  s->busy = true;
  if (!servers::send_command(app, std::move(command))) {
    s->busy = false;
    s->error = std::string(kWorkerGone);
  }
}

void add_logins(PassApp& app, ui::Context& ctx, UnlockedView& view, ImportDialog& dialog) {
  auto* s = std::get_if<stage::Preview>(&dialog.stage);
  if (!s) return;
  // Moved out first, because assigning dialog.stage below destroys the object that s points to.
  // Both ways out of here set a new stage, so the emptied preview is not drawn.
  stage::Preview taken = std::move(*s);
  auto written =
      import::to_vault_items(app.active.store, view.vault.keyring, std::move(taken.read));
  if (!written) {
    const std::string error = import::error_text(written.error());
    // There is no way back to the preview after a failure, as the logins it held were given away
    // for writing. The user starts again from the file.
    dialog.stage = stage::ChooseFile{text::capitalize_first(error)};
    app::report_error(app, ctx, "Could not import", error);
    return;
  }
  // The path and the source go along because done_view needs them for its advice to delete the
  // export.
  dialog.stage = stage::Done{std::move(taken.path), *written, taken.from_keepass};
  // Comes last: dialog lies inside the view, and neither is used here once the reload has run.
  servers::reload_and_sync(app, ctx);
}

}  // namespace

ImportDialog import_password_field() {
  ImportDialog dialog;
  // The stage keeps its default. The first view with a text field uses up the focus, so typing can
  // begin as soon as the dialog opens.
  dialog.focus = true;
  return dialog;
}

WidgetId import_dialog_view(ui::Builder& b, WidgetId parent, ui::ActionMap<PassAction>& actions,
                            ImportDialog& dialog) {
  const WidgetId card = ui::dialog_heading(b, parent, kTitle, 460);
  // The stages are handed on as const references into dialog.stage, while the dialog itself can be
  // changed. A view may note field ids and use up the focus, but replacing the stage would leave
  // its own s dangling.
  std::visit(base::Overloaded{
                 [&](const stage::ChooseFile& s) { choose_file_view(b, actions, dialog, card, s); },
                 [&](const stage::KeePass& s) { keepass_view(b, actions, dialog, card, s); },
                 [&](const stage::Reading&) { hint(b, card, "Reading the export..."); },
                 [&](const stage::Preview& s) { preview_view(b, actions, card, s); },
                 [&](const stage::Done& s) { done_view(b, actions, card, s); },
             },
             dialog.stage);
  return card;
}

std::string import_kind_text(std::uint64_t count, std::string_view noun) {
  // Nouns that do not simply take an s at the end have a line of their own below. Without it, two
  // of "entry in the recycle bin" would read "2 entry in the recycle bins", so a new noun of this
  // sort needs a line too.
  if (count == 1) return fmt::format("1 {}", noun);
  if (noun == "identity") return fmt::format("{} identities", count);
  if (noun == "item of an unknown kind") return fmt::format("{} items of an unknown kind", count);
  if (noun == "item in the trash") return fmt::format("{} items in the trash", count);
  if (noun == "entry in the recycle bin")
    return fmt::format("{} entries in the recycle bin", count);
  return fmt::format("{} {}s", count, noun);
}

std::vector<std::string> import_left_out_texts(const import::Import& read) {
  // The order here is the order in the text. The nouns must match the ones import_kind_text
  // compares with, letter for letter, or their plural falls back to a bare s.
  const std::pair<std::uint64_t, std::string_view> kinds[] = {
      {read.secure_notes, "secure note"},
      {read.cards, "card"},
      {read.identities, "identity"},
      {read.ssh_keys, "SSH key"},
      {read.unknown_kind, "item of an unknown kind"},
      {read.in_trash, "item in the trash"},
      {read.passkeys_left_out, "passkey"},
      {read.in_recycle_bin, "entry in the recycle bin"},
      {read.attachments, "attachment"},
  };
  std::vector<std::string> out;
  for (const auto& [count, noun] : kinds)
    if (count > 0) out.push_back(import_kind_text(count, noun));
  return out;
}

namespace app {

void run_import(PassApp& app, ui::Context& ctx, ui::WindowState& window,
                const ImportAction& action) {
  UnlockedView* view = app.active.view();
  if (!view) return;
  // Handled before idle_dialog, which would find no import dialog yet. It replaces whatever dialog
  // is open, so an import begun earlier starts afresh.
  if (action.is<ImportAction::Open>()) {
    view->modal = ModalScreen::import_dialog(import_password_field());
    return;
  }
  ImportDialog* dialog = idle_dialog(app);
  if (!dialog) return;
  std::visit(base::Overloaded{
                 [](const ImportAction::Open&) {},
                 [&](const ImportAction::ChooseFile& a) {
                   // Only notes which file is wanted. The path comes back through file_chosen,
                   // whose key_file flag then picks the field to fill.
                   app.chooser_request = a.key_file ? ImportFile::KeyFile : ImportFile::Database;
                 },
                 [&](const ImportAction::Next& a) { next_step(app, window, *dialog, a.quiet); },
                 [&](const ImportAction::ReadDatabase&) { read_database(app, window, *dialog); },
                 [&](const ImportAction::AddLogins&) { add_logins(app, ctx, *view, *dialog); },
             },
             action.kind);
}

}  // namespace app

namespace import_dialog {

void file_chosen(PassApp& app, ui::Context& ctx, ui::WindowState& window, bool key_file,
                 std::string_view path) {
  UnlockedView* view = app.active.view();
  // Checked anew, because the user may have closed the dialog or the vault may have locked while
  // the file chooser was open.
  if (!view || !view->modal || view->modal->kind != ModalScreen::Kind::Import) return;
  ImportDialog& dialog = view->modal->import;
  const std::optional<WidgetId>& field = key_file ? dialog.key_file_field : dialog.path_field;
  if (field && window.exists(*field)) window.set_text(*field, lossy_utf8(path));
  // An import file moves on at once, as if Next had been clicked. A key file only fills its field,
  // since a password may have to go with it.
  if (!key_file) app::run_import(app, ctx, window, ImportAction::Next{false});
}

bool password_submitted(ImportDialog& dialog, const ui::WindowState& window,
                        std::span<const ui::Event> events, bool& changed) {
  // All events are gone through, even after a submit, so none is left unhandled. changed is only
  // ever set to true: the caller has to start it at false and can collect over several calls.
  bool submitted = false;
  for (ui::PasswordEvent e : dialog.password.events(window, events)) {
    changed = true;
    if (e == ui::PasswordEvent::Submitted) submitted = true;
  }
  return submitted;
}

}  // namespace import_dialog

}  // namespace tovarn::pass
