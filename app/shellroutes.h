// The shell's own routes: ping, state, terms accepted, quit.
#pragma once
#include <functional>

#include "core/frame.h"

namespace app {

core::routeResult apiPing(const core::httpRequest&);
core::routeResult apiState(const core::httpRequest&);
core::routeResult apiAccept(const core::httpRequest&);
core::jsonHandler apiQuit(std::function<void()> quit);

}  // namespace app
