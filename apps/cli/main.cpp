#include <sys/prctl.h>
#include <sys/resource.h>

#include "cli/cli.hpp"

int main(int argc, char** argv) {
  // A core dump would hold the device key in the clear; before anything reads it, this process
  // writes none and lets no other process of its user read its memory.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  return tovarn::cli::program_main(argc, argv);
}
