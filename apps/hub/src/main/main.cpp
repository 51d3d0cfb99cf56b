#include "tovarn/hub/hub_main.hpp"

int main(int argc, char** argv) {
  return tovarn::hub::hub_main(argc, argv);
}
