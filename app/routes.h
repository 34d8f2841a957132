// The route table: every route of every subsystem behind the Host guard.
#pragma once
#include <functional>
#include <string>

#include "core/http.h"

namespace app {

// The guarded handler for a server listening at `address`; `quit` ends the process.
core::httpHandler handler(std::function<void()> quit, const std::string& address);

}  // namespace app
