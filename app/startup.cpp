/*
 * Sets the process values first, then either ends after setup or attaches resources and runs.
 */
#include "platform/entry.h"

#include "core/appinfo.h"
#include "app/instance.h"
#include "setup/setup.h"

int appMain(const std::vector<std::string>& args) {
  core::initProcessValues();
  if (setup::setup(args) == setup::setupOutcome::done) return 0;
  core::attachResources();
  app::run();
  return 0;
}
