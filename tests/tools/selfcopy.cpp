// Copies a program over an installed one as the self-installation does, for the
// crash tests of that copy:
//   selfcopy once SRC DST STEP   one copy that ends the process (exit 86), as a
//                                kill would, just before its STEP-th file step;
//                                exit 0 when the copy went through first, 1 on failure
//   selfcopy loop SRC_A SRC_B DST  copies A and B over DST in turn until killed
#include <string>

#include "platform/failpoint.h"
#include "setup/setup.h"
#include "tests/support/toolmain.h"

int toolMain(const std::vector<std::string>& args) {
  if (args.size() == 5 && args[1] == "once") {
    plat::ScopedFileStepEndForTests end(std::stoi(args[4]));
    return setup::copyFile(args[2], args[3]) ? 0 : 1;
  }
  if (args.size() == 5 && args[1] == "loop") {
    for (bool first = true;; first = !first)
      if (!setup::copyFile(first ? args[2] : args[3], args[4])) return 1;
  }
  return 2;
}
