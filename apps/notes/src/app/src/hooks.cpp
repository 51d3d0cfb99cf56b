/*
 * Connects the notes app to the UI loop: the start opens the window and the background channels,
 * each update handles events and waiting output, and desktop events bring back the answers of
 * dialogs and print jobs. Output requests wait in output_queue until the update hook empties it. A
 * request that opened a dialog moves to output_jobs with the dialog's id, since the answer comes
 * later as a separate event. Drawing and updates for a window other than the program's own are
 * ignored.
 */
#include "tovarn/notes_app/hooks.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>
#include <vector>

#include "tovarn/base/check.hpp"
#include "tovarn/base/overloaded.hpp"
#include "tovarn/notes_app/output_jobs.hpp"
#include "tovarn/notes_app/output_texts.hpp"
#include "tovarn/notes_app/update.hpp"

namespace tovarn::notes_app {

ui::WindowOptions notes_window_options(ui::RgbaImage icon) {
  return {.title = "tovarn notes",
          .app_id = std::string(kAppId),
          .width = 1000,
          .height = 680,
          .icon = std::move(icon)};
}

void notes_start_hook(NotesApp& app, ui::Context& ctx) {
  // Set first, because both background ends below are given a copy with which to wake the loop.
  app.waker = [waker = ctx.waker()] { return waker.wake(); };
  // Channels the app already has are kept; a worker is spawned only when there is no sender for
  // one. The hub link below follows the same rule.
  if (!app.worker_commands) {
    auto ends = sync_worker::spawn(app.server_dirs(), app.server().notes_db, *app.waker);
    app.worker_commands.emplace(std::move(ends.commands));
    app.worker_events.emplace(std::move(ends.events));
  }
  if (!app.hub_commands) {
    auto link = hub_link::start(app.socket_path, app.token_path, *app.waker);
    app.hub_commands.emplace(std::move(link.commands));
    app.hub_events.emplace(std::move(link.events));
  }
}

// Returns true when there was a request at all, even if no dialog opened, and the caller then
// redraws.
bool carry_out_output(NotesApp& app, ui::Context& ctx) {
  // The whole queue is taken out first, so a request added while these are carried out waits for
  // the next update.
  std::vector<OutputRequest> queue = std::exchange(app.output_queue, {});
  if (queue.empty()) return false;
  base::expects(app.desktop != nullptr, "the desktop's services are set before the loop runs");
  ui::desktop::FileDialogs& dialogs = app.desktop->file_dialogs();
  for (OutputRequest& request : queue) {
    std::optional<std::uint64_t> dialog;
    if (const auto* md = request.get_if<OutputRequest::ExportMarkdown>()) {
      dialog = dialogs.save_file(
          {.title = "Export the note as Markdown",
           .suggested_name = fmt::format("{}.md", suggested_file_name(app, md->note).view()),
           .filters = {{"Markdown", {"md"}}}});
    } else if (const auto* pdf = request.get_if<OutputRequest::ExportPdf>()) {
      dialog = dialogs.save_file(
          {.title = "Export the note as PDF",
           .suggested_name = fmt::format("{}.pdf", suggested_file_name(app, pdf->note).view()),
           .filters = {{"PDF", {"pdf"}}}});
    } else if (const auto* tree = request.get_if<OutputRequest::ExportTree>()) {
      dialog = dialogs.choose_folder(fmt::format("Export “{}” into this folder", tree->name));
    } else if (const auto* print = request.get_if<OutputRequest::Print>()) {
      print_note(app, ctx, print->note);
    }
    // Printing gives no dialog id, so it leaves no entry here. The request is moved only now,
    // after the branches above have read it through pointers.
    if (dialog) app.output_jobs.push_back({.dialog = *dialog, .request = std::move(request)});
  }
  return true;
}

void notes_update_hook(NotesApp& app, MainView& view, ui::WindowContext& ctx,
                       std::span<const ui::Event> events) {
  bool redraw = notes_update(app, view, ctx, events);
  // Taking the notice also clears it, so it is shown once. This comes after notes_update, so a
  // notice deferred there appears in the same pass.
  if (auto deferred = std::exchange(app.deferred_notice, std::nullopt)) {
    app.notices.show(deferred->kind, std::move(deferred->text), ctx.loop.now());
    redraw = true;
  }
  // The |= operator does not short-circuit, so the output is carried out even when a redraw is
  // already due.
  redraw |= carry_out_output(app, ctx.loop);
  if (redraw) ctx.redraw();
}

void NotesProgram::start(ui::Context& ctx) {
  if (app_.desktop != nullptr) app_.desktop->deliver_to(ctx.waker());
  window_ = ctx.open_window(options_);
  notes_start_hook(app_, ctx);
}

void NotesProgram::view(ui::WindowContext& ctx, ui::Builder& b) {
  if (ctx.window == window_) notes_main_view(app_, view_, b);
}

void NotesProgram::update(ui::WindowContext& ctx, std::span<const ui::Event> events) {
  if (ctx.window == window_) notes_update_hook(app_, view_, ctx, events);
}

// A cancelled and a failed dialog both reach dialog_closed as an empty list of paths. Events
// without an arm of their own fall to the last one and cause no redraw.
void NotesProgram::desktop_event(ui::Context& ctx, const ui::desktop::Event& event) {
  namespace d = ui::desktop;
  // A second start comes to the front; the file dialogs' answers and the print jobs' ends are
  // the output's.
  const bool redraw = std::visit(
      base::Overloaded{
          [&](const d::SecondStart& e) {
            (void)ctx.raise_window(window_, e.activation_token);
            return false;
          },
          [&](const d::FilesChosen& e) { return dialog_closed(app_, ctx, e.request, e.paths); },
          [&](const d::FileDialogCancelled& e) { return dialog_closed(app_, ctx, e.request, {}); },
          [&](const d::FileDialogFailed& e) { return dialog_closed(app_, ctx, e.request, {}); },
          [&](const d::PrintFinished& e) {
            print_finished(app_, e.job, e.outcome);
            return true;
          },
          [&](const d::PrintFailed& e) {
            print_failed(app_, e.job, e.error);
            return true;
          },
          [](const auto&) { return false; },
      },
      event);
  if (redraw) ctx.request_redraw(window_);
}

}  // namespace tovarn::notes_app
