/*
 * Moves `body` into a std::thread and detaches it; if the thread cannot start, the reason is
 * printed and flushed before abort ends the process.
 */
#include "detached_thread.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace tovarn::hub::detail {

void spawn_detached(std::move_only_function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    fmt::print(stderr, "tovarn-hub: failed to spawn thread: {}\n", e.code().message());
    std::fflush(stderr);
    std::abort();
  }
}

}  // namespace tovarn::hub::detail
