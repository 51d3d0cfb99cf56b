#pragma once
// Runs another program, such as the sqlite3 command, as an independent check on what a test wrote;
// and the shell commands and polling of the tests that drive a desktop (xdotool, xclip).

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tovarn::testing {

struct ProgramOutput {
  bool exited_zero = false;
  std::string text;  // standard output and standard error together
};

// argv[0] is a path, or a name looked up on PATH.
ProgramOutput run_program(const std::vector<std::string>& argv);

// A shell command's standard output; its standard error goes where the command sends it.
std::string shell_output(const std::string& command);

// Polls `done` every 100 ms until it holds or `limit` has passed; whether it held.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace tovarn::testing
