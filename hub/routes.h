// The hub's routes, registered behind the JSON frame in their fixed order.
#pragma once
#include "core/frame.h"

namespace hub {

void hubRoutes(const core::routeFn& route);

}  // namespace hub
