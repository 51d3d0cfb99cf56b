#include "tovarn/hub/hub_app.hpp"

namespace tovarn::hub {}  // namespace tovarn::hub
