#include "setup/setup.h"

namespace setup {


// Installing into the profile and removal come later; until then every start serves.
setupOutcome setup(const std::vector<std::string>&) { return setupOutcome::proceed; }

}  // namespace setup
