/*
 * Passes the command line to notes_main and exits with its status.
 */
#include "tovarn/notes_app/notes_main.hpp"

int main(int argc, char** argv) {
  return tovarn::notes_app::notes_main(argc, argv);
}
