// Self-installation and removal, run before anything else at start.
#pragma once
#include <string>
#include <vector>

namespace setup {

enum class setupOutcome { proceed, done };

// Tells start-up whether this process goes on to serve or has done its work.
setupOutcome setup(const std::vector<std::string>& args);

}  // namespace setup
