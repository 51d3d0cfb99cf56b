#include "tovarn/cli/cli.hpp"

int main(int argc, char** argv) {
  return tovarn::cli::program_main(argc, argv);
}
