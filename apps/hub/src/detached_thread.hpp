#pragma once

#include <functional>

namespace tovarn::hub::detail {

// Runs `body` on a new thread that nobody joins: the hub never waits for a worker that may sit in
// a network call. A thread that cannot be started ends the process, as the hub cannot go on
// without its workers.
void spawn_detached(std::move_only_function<void()> body);

}  // namespace tovarn::hub::detail
