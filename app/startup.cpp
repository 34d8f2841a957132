#include "app/startup.h"

#include "app/appinfo.h"
#include "app/instance.h"
#include "setup/setup.h"

int appMain(const std::vector<std::string>& args) {
  initProcessValues();
  if (setup(args) == setupOutcome::done) return 0;
  attachResources();
  run();
  return 0;
}
