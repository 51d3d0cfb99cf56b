#pragma once
// The hub's tick: the work no window event starts. It runs at most once per loop turn, when the
// loop was woken (a worker, a desktop event, a second start) or a wake-up time it asked for has
// come. It never blocks: every worker's channel is read without waiting and each step works on
// what is there. Failures are one line on standard error each; the tick goes on with the next.
//
// In order: the vault window's own tick; the quick note (a save that waited for its vault, a
// close); the clip history (secret clips, the clip-sync workers' reports, the end of a pause, the
// hourly expiry of old clips); the sent-notes workers' reports; received notes filed into the
// Inbox of every unlocked server, each told of in a notification; the Server pages' replies, with
// a notification for each new device of the user's.

#include <string>
#include <string_view>

#include "tovarn/hub/hub_app.hpp"
#include "tovarn/ui/app.hpp"
#include "tovarn/ui/desktop/notifications.hpp"

namespace tovarn::hub {

// One tick.
void hub_tick(HubApp& hub, ui::Context& ctx);

namespace tick {

// The notifications the tick shows; `label` is the server's, given only with two or more servers
// for a received note.
[[nodiscard]] ui::desktop::Notification received_note(std::string_view sender,
                                                      std::string_view title,
                                                      std::string_view label);
[[nodiscard]] ui::desktop::Notification new_device(std::string_view name, std::string_view label,
                                                   std::string_view added_by);

}  // namespace tick
}  // namespace tovarn::hub
