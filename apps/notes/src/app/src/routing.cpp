/*
 * Passes one frame's events through the app in a fixed order and reports whether anything changed,
 * together with the commands that ran. Polling comes first, each handler then gets the same event
 * span, and the hub and the worker are drained last. The steps share state through the app object,
 * so a later one sees what an earlier one did. Results are joined with |=, which does not
 * short-circuit, so a step runs even when a change is already known.
 */
#include "tovarn/notes_app/routing.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "tovarn/notes_app/body/choosers.hpp"
#include "tovarn/notes_app/command_set.hpp"
#include "tovarn/notes_app/commands.hpp"
#include "tovarn/notes_app/editor_pane.hpp"
#include "tovarn/notes_app/folders/events.hpp"
#include "tovarn/notes_app/messages.hpp"
#include "tovarn/notes_app/note_list.hpp"
#include "tovarn/notes_app/notes_graph.hpp"
#include "tovarn/notes_app/tags.hpp"
#include "tovarn/notes_app/update.hpp"

namespace tovarn::notes_app {
namespace {

bool delete_answers(NotesApp& app, ui::WindowContext& ctx, std::span<const ui::Event> events) {
  if (!app.dialogs.delete_note) return false;
  bool any = false;
  for (const ui::DialogAnswer& answer : app.dialogs.delete_note->answers(ctx.state, events)) {
    any = true;
    answer_delete(app, ctx.loop, answer);
    // An answer may close the dialog, and what is left in the list then belongs to no open
    // question.
    if (!app.dialogs.delete_note) break;
  }
  return any;
}

bool clicked_messages(NotesApp& app, ui::WindowContext& ctx, std::span<const ui::Event> events) {
  bool any = false;
  for (const ui::Event& e : events) {
    if (!e.is_primary_click()) continue;
    // Looked up anew for each click, so a second click in the same frame meets the table the first
    // one left behind.
    const NotesMsg* msg = click_message(app, e.widget);
    if (msg == nullptr) continue;
    any = true;
    // A message may change the table (a server switch, a closed note), so it runs on a copy.
    const NotesMsg copy = *msg;
    on_msg(app, ctx.loop, copy, e.widget);
  }
  return any;
}

}  // namespace

RoutedFrame route_frame(NotesApp& app, MainView& /*view*/, ui::WindowContext& ctx,
                        std::span<const ui::Event> events) {
  ui::Context& loop = ctx.loop;
  bool changed = poll_step(app, loop);                                    // 1
  changed |= !app.notices.events(ctx.state, events, loop.now()).empty();  // 2
  changed |= delete_answers(app, ctx, events);                            // 3
  // Only collected here; they run at step 9, once the palette has added its choices and the text
  // steps have taken this frame's events.
  std::vector<Cmd> commands = triggered_commands(app, events);            // 4
  {                                                                       // 5
    PaletteOutcome palette = palette_events(app, ctx.state, events);
    changed |= palette.any();
    commands.insert(commands.end(), palette.chosen.begin(), palette.chosen.end());
  }
  changed |= search_events(app, ctx.state, events);           // 6
  changed |= tag_field_events(app, loop, ctx.state, events);  // 7
  changed |= body_text_events(app, loop, ctx.state, events);  // 18 and 19's text, see below
  changed |= clicked_messages(app, ctx, events);              // 8
  changed |= !commands.empty();                               // 9
  run_commands(app, loop, commands);
  // After the text steps and the commands, so that a save due now includes what this frame
  // changed.
  changed |= save_when_due(app, loop);  // 10
  changed |= folder_picker_events(app, ctx.state, events);
  changed |= notes_menu_action(app, ctx, events);                      // 11
  changed |= go_to_events(app, ctx, events);                           // 12
  // Asked for again at step 17 and not kept, since the steps between may change which editor is
  // shown.
  changed |= insert_link_events(app, ctx, shown_editor(app), events);  // 13
  changed |= send_to_events(app, ctx, events);                         // 14
  changed |= graph_events(app, loop, events);                          // 15
  changed |= view_switch_events(app, ctx.state, events);               // 16
  changed |= completion_events(app, ctx, shown_editor(app), events);   // 17
  changed |= editor_events(app, loop, ctx.state, events);              // 18
  changed |= preview_events(app, loop, ctx.state, events);             // 19
  changed |= output_menu_events(app, loop, ctx.state, events);         // 20
  changed |= drain_hub(app, loop);                                     // 21
  changed |= drain_worker(app, loop);                                  // 22
  return {.changed = changed, .commands = std::move(commands)};
}

}  // namespace tovarn::notes_app
