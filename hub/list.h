// The hub page's list: the catalog, sorted, with the hub's state.
#pragma once
#include "core/frame.h"

namespace hub {

core::routeResult apiList(const core::httpRequest& req);

}  // namespace hub
