#include <gtest/gtest.h>

#include "tovarn/hub/hub_app.hpp"
