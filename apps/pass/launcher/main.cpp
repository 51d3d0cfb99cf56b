/*
 * Hands the command line to `launcher_main` and makes its return value the exit status.
 */
#include "tovarn/pass/launcher.hpp"

int main(int argc, char** argv) {
  return tovarn::pass::launcher_main(argc, argv);
}
