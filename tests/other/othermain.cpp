// The program under a different version number, so that the tests can start one
// version while another runs. Everything but the version is the real program.
#include "core/appinfo.h"
#include "platform/entry.h"
#include "tests/support/toolmain.h"

using namespace core;

int toolMain(const std::vector<std::string>& args) {
  appInfo.Version = QUORVI_OTHER_VERSION;
  return appMain(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
}
