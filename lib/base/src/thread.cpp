/*
 * Starts named threads and reports a failed start as an error code instead of an exception, except
 * in start_worker, which prints the reason and aborts.
 */
#include "tovarn/base/thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "tovarn/base/error.hpp"

namespace tovarn::base {

namespace {

template <class Thread>
std::expected<Thread, std::error_code> start(std::move_only_function<void()> body,
                                             const char* name) {
  try {
    // The thread is still joinable while it is named, so its handle stays valid even if body has
    // already returned. A name the system refuses, such as one over 15 characters on Linux, is
    // ignored.
    Thread thread(std::move(body));
    // Named from here, so that it has its name before anyone can look.
    if (name) (void)::pthread_setname_np(thread.native_handle(), name);
    return thread;
  } catch (const std::system_error& e) {
    return std::unexpected(e.code());
  }
}

}  // namespace

std::expected<void, std::error_code> try_start_detached(std::move_only_function<void()> body,
                                                        const char* name) {
  auto thread = start<std::thread>(std::move(body), name);
  if (!thread) return std::unexpected(thread.error());
  // Destroying a std::thread that is still joinable would terminate the process.
  thread->detach();
  return {};
}

std::expected<std::jthread, std::error_code> try_start_joinable(
    std::move_only_function<void()> body, const char* name) {
  return start<std::jthread>(std::move(body), name);
}

void start_worker(std::string_view program, std::move_only_function<void()> body,
                  const char* name) {
  auto started = try_start_detached(std::move(body), name);
  if (started) return;
  // The view need not be null-terminated, so its length is passed as the precision.
  std::fprintf(stderr, "%.*s: failed to spawn thread: %s\n", static_cast<int>(program.size()),
               program.data(), io_text(started.error()).c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tovarn::base
