#include "relay.hpp"
