#pragma once
// Runs another program, such as the sqlite3 command, as an independent check on what a test wrote.

#include <string>
#include <vector>

namespace tovarn::testing {

struct ProgramOutput {
  bool exited_zero = false;
  std::string text;  // standard output and standard error together
};

// argv[0] is a path, or a name looked up on PATH.
ProgramOutput run_program(const std::vector<std::string>& argv);

}  // namespace tovarn::testing
