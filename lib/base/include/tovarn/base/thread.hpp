#pragma once
// Starting threads. A worker the program runs on (a vault, sync or connection worker) cannot be
// done without, so `start_worker` ends the process when the system refuses the thread; a thread
// the program can do without (one per socket connection, say) goes through `try_start_detached`
// and the caller decides what the refusal means.

#include <expected>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>

namespace tovarn::base {

// Starts `body` on a thread nobody joins, named `name` (at most 15 bytes) when one is given.
// The system's error when no thread could be started; `body` is dropped then.
[[nodiscard]] std::expected<void, std::error_code> try_start_detached(
    std::move_only_function<void()> body, const char* name = nullptr);

// The same for a thread its owner joins.
[[nodiscard]] std::expected<std::jthread, std::error_code> try_start_joinable(
    std::move_only_function<void()> body, const char* name = nullptr);

// Starts a detached worker; when the system refuses, writes "<program>: failed to spawn thread:
// <reason>" to standard error and ends the process.
void start_worker(std::string_view program, std::move_only_function<void()> body,
                  const char* name = nullptr);

}  // namespace tovarn::base
