#pragma once
// One pass of the notes window's update, run on every turn of the loop (input, a wake-up, at
// least every 3 seconds): the store's data version is polled, the window's events and messages
// are carried out, the open note is stored a second after its last change, and the hub link's
// and the sync worker's channels are drained without waiting.
//
//   bool changed = notes_update(app, view, ctx, events);   // the update hook draws again if so
//
// Main thread only; nothing here blocks.

#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "tovarn/notes_app/app.hpp"
#include "tovarn/notes_app/main_view.hpp"
#include "tovarn/notes_app/messages.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/event.hpp"

namespace tovarn::notes_app {

// The forced wake-up's period, and the pause between an edit and its store.
inline constexpr auto kPollEvery = std::chrono::seconds(3);
inline constexpr auto kSaveAfter = std::chrono::seconds(1);

// The whole pass (routing.hpp gives its order); true when anything happened that can change
// what the window shows.
bool notes_update(NotesApp& app, MainView& view, ui::WindowContext& ctx,
                  std::span<const ui::Event> events);

// The shell's own steps of the pass, each true when it changed anything:
// the wake-up re-armed to come within `kPollEvery`, and the lists reloaded when another
// connection wrote notes.db since the last look;
bool poll_step(NotesApp& app, ui::Context& ctx);
// the open note's pending edit stored once its time has come;
bool save_when_due(NotesApp& app, ui::Context& ctx);
// every event waiting from the hub link, then from the sync worker, taken without waiting.
bool drain_hub(NotesApp& app, ui::Context& ctx);
bool drain_worker(NotesApp& app, ui::Context& ctx);

// Carries out one message; `sender` is the widget clicked, where the output menu opens.
void on_msg(NotesApp& app, ui::Context& ctx, const NotesMsg& msg,
            std::optional<ui::WidgetId> sender = std::nullopt);

// One event of the hub link.
void on_hub_event(NotesApp& app, ui::Context& ctx, HubEvent event);
// One batch of the sync worker's events, in arrival order: sends and the server's state first,
// then the last status with what a finished round asks for.
void on_worker_events(NotesApp& app, ui::Context& ctx, std::vector<WorkerEvent> events);

}  // namespace tovarn::notes_app
